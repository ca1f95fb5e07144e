// The B-tree index and the index manager: key maintenance, reads and record numbers in index
// order, uniqueness checks, distinct keys, scans, estimates and index lifetime.
#include <algorithm>
#include <limits>
#include <optional>

#include "IndexTestFixture.h"
#include "engine/foundation/NimbraTypes.h"
#include "engine/streams/NimbraStreams.h"

namespace nimbra {

namespace {

class IndexBTreeTest : public ::testing::Test {
 protected:
  // Inserts records whose FInteger values are given, ID = position.
  std::vector<TNimbraRecordID> InsertNumbers(const std::vector<int32_t>& numbers) {
    std::vector<TNimbraRecordID> ids;
    for (size_t i = 0; i < numbers.size(); ++i)
      ids.push_back(cursor.Insert(table.MakeRecord(static_cast<int32_t>(i), "row", numbers[i])));
    return ids;
  }

  // FInteger values in the order of an index, read like a cursor does (forward or backward).
  std::vector<int32_t> Walk(int32_t indexID, bool forward = true) {
    std::vector<int32_t> seen;
    std::vector<uint8_t> buffer(static_cast<size_t>(table.Fields.RecordSize()));
    TNimbraRecordRequest request;
    request.IndexID = indexID;
    request.RecordBuffer = buffer.data();
    request.GetRecordMode = forward ? grmNext : grmPrior;
    request.BeforeFirst = forward;
    request.AfterLast = !forward;
    for (;;) {
      table.Indexes->ReadByIndex(request);
      if (request.GetRecordResult != grrRecordRead) break;
      seen.push_back(table.IntegerOf(buffer.data()));
    }
    EXPECT_EQ(request.GetRecordResult, forward ? grrAfterLast : grrBeforeFirst);
    EXPECT_EQ(request.AfterLast, forward);
    EXPECT_EQ(request.BeforeFirst, !forward);
    return seen;
  }

  TTestTable table;
  TTestCursor cursor{table};
};

TEST_F(IndexBTreeTest, IndexOrderFollowsKeysAndDirections) {
  int32_t asc = table.AddIndex({{"FInteger"}});
  int32_t desc = table.AddIndex({{"FInteger", true}});
  InsertNumbers({5, 3, 9, 1, 7});
  cursor.Insert(table.MakeRecord(99, "null", std::nullopt));
  // Null stands first in an ascending column and last in a descending one.
  EXPECT_EQ(Walk(asc), (std::vector<int32_t>{0, 1, 3, 5, 7, 9}));
  EXPECT_EQ(Walk(asc, false), (std::vector<int32_t>{9, 7, 5, 3, 1, 0}));
  EXPECT_EQ(Walk(desc), (std::vector<int32_t>{9, 7, 5, 3, 1, 0}));
  EXPECT_EQ(table.Indexes->PageManager().TotalUseCount(), 0);
}

TEST_F(IndexBTreeTest, BuildingAnIndexTakesExistingRecords) {
  InsertNumbers({4, 2, 8, 6});
  int32_t id = table.AddIndex({{"FInteger"}});
  EXPECT_NE(table.Indexes->IndexDefs().FindByID(id), nullptr);
  EXPECT_EQ(Walk(id), (std::vector<int32_t>{2, 4, 6, 8}));
}

TEST_F(IndexBTreeTest, ReadsFromFlagsAndPositions) {
  int32_t id = table.AddIndex({{"FInteger"}});
  std::vector<TNimbraRecordID> ids = InsertNumbers({30, 10, 20});
  std::vector<uint8_t> buffer(static_cast<size_t>(table.Fields.RecordSize()));
  TNimbraRecordRequest request;
  request.IndexID = id;
  request.RecordBuffer = buffer.data();

  // Before the first record a read yields the first entry whatever the direction.
  request.GetRecordMode = grmPrior;
  request.BeforeFirst = true;
  table.Indexes->ReadByIndex(request);
  EXPECT_EQ(request.GetRecordResult, grrRecordRead);
  EXPECT_EQ(table.IntegerOf(buffer.data()), 10);
  // Fields of the packed record ID are copied out: a reference to one may be misaligned.
  const uint32_t readNo = request.RecordID.RecordNo, expectedNo = ids[1].RecordNo;
  EXPECT_EQ(readNo, expectedNo);
  EXPECT_FALSE(request.BeforeFirst);

  // From a record's position: the neighbours in key order.
  request.GetRecordMode = grmNext;
  table.Indexes->ReadByIndex(request);
  EXPECT_EQ(table.IntegerOf(buffer.data()), 20);
  request.GetRecordMode = grmPrior;
  table.Indexes->ReadByIndex(request);
  table.Indexes->ReadByIndex(request);
  EXPECT_EQ(request.GetRecordResult, grrBeforeFirst);
  EXPECT_TRUE(request.BeforeFirst);

  // A position whose record is gone cannot be found.
  TNimbraRecordRequest stale;
  stale.IndexID = id;
  stale.RecordBuffer = buffer.data();
  stale.GetRecordMode = grmNext;
  stale.RecordID = ids[2];
  cursor.Delete(ids[2]);
  table.Indexes->ReadByIndex(stale);
  EXPECT_EQ(stale.GetRecordResult, grrNotFound);

  request.GetRecordMode = grmCurrent;
  EXPECT_EQ(NativeCodeOf([&] { table.Index(id).GetRecord(request); }), 20053);
}

TEST_F(IndexBTreeTest, UpdatesMoveOnlyChangedKeys) {
  int32_t byNumber = table.AddIndex({{"FInteger"}});
  int32_t byText = table.AddIndex({{"FString"}});
  std::vector<TNimbraRecordID> ids = InsertNumbers({1, 2, 3});
  TNimbraMemoryPageManager& pages =
      static_cast<TNimbraMemoryPageManager&>(table.Indexes->PageManager());
  int32_t textRoot = table.Index(byText).RootPageNo();
  std::vector<uint8_t> before(pages.PageImage(textRoot), pages.PageImage(textRoot) + 4096);
  cursor.Update(ids[0], table.MakeRecord(0, "row", 10));
  EXPECT_EQ(std::memcmp(before.data(), pages.PageImage(textRoot), 4096), 0)
      << "an index whose key did not change is left untouched";
  EXPECT_EQ(Walk(byNumber), (std::vector<int32_t>{2, 3, 10}));
  // A record whose stored key is not in the index cannot be updated there.
  table.Index(byNumber).DeleteRecordKey(table.Stored(ids[1]).data(), ids[1]);
  EXPECT_EQ(NativeCodeOf([&] { cursor.Update(ids[1], table.MakeRecord(1, "row", 20)); }), 20027);
  EXPECT_EQ(pages.TotalUseCount(), 0);
}

TEST_F(IndexBTreeTest, DeleteOfMissingEntryRaises20027AndReleasesPages) {
  int32_t id = table.AddIndex({{"FInteger"}});
  std::vector<int32_t> numbers(2000);
  for (int32_t i = 0; i < 2000; ++i) numbers[i] = i % 50;
  std::vector<TNimbraRecordID> ids = InsertNumbers(numbers);
  TNimbraBTreeIndex& index = table.Index(id);
  std::vector<uint8_t> record = table.Stored(ids[10]);
  TNimbraRecordID wrong = ids[10];
  wrong.RecordNo = 999999;
  EXPECT_EQ(NativeCodeOf([&] { index.DeleteRecordKey(record.data(), wrong); }), 20027);
  EXPECT_EQ(table.Indexes->PageManager().TotalUseCount(), 0);
  // Every entry of a key spread over several leaves is found by its record ID.
  for (int32_t i = 0; i < 2000; i += 50) cursor.Delete(ids[i]);
  index.CheckIntegrity();
  EXPECT_EQ(Walk(id).size(), 1960u);
}

TEST_F(IndexBTreeTest, LeafEntriesStoreTheRecordIDLittleEndian) {
  const int32_t id = table.AddIndex({{"FInteger"}});
  TNimbraBTreeIndex& index = table.Index(id);
  TNimbraRecordID recordID;
  recordID.RecordNo = 0x01020304;
  recordID.HighNo = 0x0506;
  const std::vector<uint8_t> record = table.MakeRecord(1, "row", 7);
  index.InsertRecordKey(record.data(), recordID);

  TNimbraKeyPath path;
  ASSERT_TRUE(index.First(path));
  {
    TNimbraPageHolder leaf(
        table.Indexes->PageManager().GetPage(path.Deepest().PageNo, &index.KeyRef()));
    const uint8_t* payload = leaf->GetPayload(path.Deepest().EntryNo);
    EXPECT_EQ((std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x06, 0x05}),
              std::vector<uint8_t>(payload, payload + 6));
  }
  EXPECT_EQ(recordID, index.RecordIDAt(path));
  // The exact entry is found again by its record ID.
  index.DeleteRecordKey(record.data(), recordID);
  EXPECT_FALSE(index.First(path));
  EXPECT_EQ(table.Indexes->PageManager().TotalUseCount(), 0);
}

TEST_F(IndexBTreeTest, UniquenessIsCheckedNotEnforced) {
  int32_t unique = table.AddIndex({{"FInteger"}}, true);
  int32_t plain = table.AddIndex({{"ID"}});
  std::vector<TNimbraRecordID> ids = InsertNumbers({1, 2});
  cursor.Insert(table.MakeRecord(2, "row", 2));
  EXPECT_EQ(Walk(unique), (std::vector<int32_t>{1, 2, 2})) << "InsertKey takes duplicates";
  TNimbraBTreeIndex& u = table.Index(unique);
  EXPECT_FALSE(u.KeyIsFree(table.MakeRecord(7, "x", 2).data()));
  EXPECT_TRUE(u.KeyIsFree(table.MakeRecord(7, "x", 3).data()));
  EXPECT_TRUE(table.Index(plain).KeyIsFree(table.MakeRecord(0, "x", 0).data()));
  // An update that keeps the key is always allowed; a change to a taken key is not.
  std::vector<uint8_t> old = table.Stored(ids[0]);
  EXPECT_TRUE(u.KeyIsFreeForUpdate(old.data(), table.MakeRecord(0, "changed", 1).data()));
  EXPECT_FALSE(u.KeyIsFreeForUpdate(old.data(), table.MakeRecord(0, "row", 2).data()));
  EXPECT_TRUE(u.KeyIsFreeForUpdate(old.data(), table.MakeRecord(0, "row", 5).data()));
}

TEST_F(IndexBTreeTest, CompareKeysOverLeadingFields) {
  int32_t id = table.AddIndex({{"FInteger"}, {"FString", false, true}});
  TNimbraBTreeIndex& index = table.Index(id);
  auto a = table.MakeRecord(0, "abc", 5);
  auto b = table.MakeRecord(0, "ABD", 5);
  auto c = table.MakeRecord(0, "ABC", 5);
  EXPECT_LT(index.CompareKeys(a.data(), b.data(), 2), 0);
  EXPECT_EQ(index.CompareKeys(a.data(), b.data(), 1), 0);
  EXPECT_EQ(index.CompareKeys(a.data(), c.data(), 2), 0) << "case-insensitive column";
  EXPECT_EQ(index.KeyRef().ColumnCount(), 2) << "the column count is restored";
}

TEST_F(IndexBTreeTest, RecordNumbersInIndexOrder) {
  int32_t id = table.AddIndex({{"FInteger"}});
  EXPECT_EQ(NativeCodeOf([&] {
              TNimbraRecordID out;
              table.Index(id).SetRecNo(nullptr, out, 1);
            }),
            20074);
  std::vector<int32_t> numbers(1000);
  for (int32_t i = 0; i < 1000; ++i) numbers[i] = (i * 7919) % 1000;  // a permutation
  std::vector<TNimbraRecordID> ids = InsertNumbers(numbers);
  TNimbraBTreeIndex& index = table.Index(id);
  for (int32_t i : {0, 1, 369, 370, 371, 998, 999}) {
    std::vector<uint8_t> record = table.Stored(ids[i]);
    EXPECT_EQ(index.GetRecNo(ids[i], record.data(), nullptr), numbers[i] + 1);
    TNimbraRecordID found;
    index.SetRecNo(nullptr, found, numbers[i] + 1);
    // Fields of the packed record ID are copied out: a reference to one may be misaligned.
    const uint32_t foundNo = found.RecordNo, expectedNo = ids[i].RecordNo;
    EXPECT_EQ(foundNo, expectedNo);
  }
  TNimbraRecordID out;
  EXPECT_EQ(NativeCodeOf([&] { index.SetRecNo(nullptr, out, 1001); }), 20075);

  // Within an active bitmap only its records count: keep the even values.
  TNimbraRecordBitmap bitmap(&table);
  bitmap.SetSize(1000);
  for (int32_t i = 0; i < 1000; ++i)
    if (numbers[i] % 2 == 0) bitmap.Include(ids[i]);
  bitmap.SetActive(true);
  for (int32_t i : {0, 5, 500, 999}) {
    if (numbers[i] % 2 != 0) continue;
    std::vector<uint8_t> record = table.Stored(ids[i]);
    EXPECT_EQ(index.GetRecNo(ids[i], record.data(), &bitmap), numbers[i] / 2 + 1);
    TNimbraRecordID found;
    index.SetRecNo(&bitmap, found, numbers[i] / 2 + 1);
    const uint32_t foundNo = found.RecordNo, expectedNo = ids[i].RecordNo;
    EXPECT_EQ(foundNo, expectedNo);
  }
  EXPECT_EQ(NativeCodeOf([&] { index.SetRecNo(&bitmap, out, 501); }), 20075);
  std::vector<uint8_t> gone = table.MakeRecord(0, "row", -5);
  EXPECT_EQ(index.GetRecNo(ids[0], gone.data(), nullptr), -1);
}

TEST_F(IndexBTreeTest, KeepDistinctKeysKeepsFirstOfEach) {
  int32_t id = table.AddIndex({{"FInteger"}});
  std::vector<TNimbraRecordID> ids = InsertNumbers({3, 1, 2, 1});
  TNimbraRecordBitmap bitmap(&table);
  bitmap.SetSize(4);
  bitmap.IncludeAll();
  bitmap.SetActive(true);
  table.Index(id).KeepDistinctKeys(&bitmap);
  EXPECT_EQ(bitmap.GetCount(), 3);
  EXPECT_TRUE(bitmap.Contains(ids[0]));
  EXPECT_TRUE(bitmap.Contains(ids[2]));
  // Of the two records with key 1, exactly the one first in index order stays.
  TNimbraRecordID first;
  table.Index(id).SetRecNo(nullptr, first, 1);
  EXPECT_TRUE(bitmap.Contains(first));
  EXPECT_EQ(bitmap.Contains(ids[1]) + bitmap.Contains(ids[3]), 1);
  EXPECT_EQ(NativeCodeOf([&] { table.Index(id).KeepDistinctKeys(nullptr); }), 20076);
}

class IndexScanTest : public IndexBTreeTest {
 protected:
  void SetUp() override {
    id = table.AddIndex({{"FInteger"}});
    std::vector<int32_t> numbers;
    for (int32_t v = 0; v < 1000; ++v) numbers.push_back(v % 100);  // ten of each 0 .. 99
    ids = InsertNumbers(numbers);
    low = table.MakeRecord(0, "", 30);
    high = table.MakeRecord(0, "", 40);
  }
  TNimbraScanSearchCondition Condition(TNimbraSearchMode mode, const std::vector<uint8_t>& key) {
    TNimbraScanSearchCondition c;
    c.SearchMode = mode;
    c.KeyBuffer = const_cast<uint8_t*>(key.data());
    c.KeyFieldCount = 1;
    c.IndexID = id;
    return c;
  }
  // Values yielded by a scan from the boundary.
  std::vector<int32_t> Scan(bool forward, const TNimbraScanSearchCondition* start,
                            const TNimbraScanSearchCondition* stop) {
    TNimbraBTreeIndex& index = table.Index(id);
    std::unique_ptr<TNimbraIndexScan> state = index.BeginScan();
    std::vector<int32_t> seen;
    TNimbraRecordID rid;
    std::vector<uint8_t> scratch(static_cast<size_t>(table.Fields.RecordSize()));
    bool first = true;
    while (index.ScanStep(first, forward, state.get(), rid, scratch.data(), stop, start)) {
      seen.push_back(table.IntegerOf(table.Stored(rid).data()));
      first = false;
    }
    index.EndScan(state);
    EXPECT_EQ(table.Indexes->PageManager().TotalUseCount(), 0);
    return seen;
  }
  static std::vector<int32_t> Run(int32_t from, int32_t to, bool forward) {
    std::vector<int32_t> v;
    for (int32_t x = from; x <= to; ++x)
      for (int k = 0; k < 10; ++k) v.push_back(x);
    if (!forward) std::reverse(v.begin(), v.end());
    return v;
  }

  int32_t id = 0;
  std::vector<TNimbraRecordID> ids;
  std::vector<uint8_t> low, high;
};

// The records of an equality, read off the leaves after one search, are the ones a forward scan of
// the equality yields, in its order: for every value, for values no record holds, for a run
// over several leaves, and up to a limit below the run's length.
TEST_F(IndexScanTest, EqualRunHoldsWhatAForwardScanOfTheEqualityYields) {
  InsertNumbers(std::vector<int32_t>(700, 42));
  TNimbraBTreeIndex& index = table.Index(id);
  std::vector<uint8_t> scratch(static_cast<size_t>(table.Fields.RecordSize()));
  for (int32_t value = -1; value <= 100; ++value) {
    const std::vector<uint8_t> key = table.MakeRecord(0, "", value);
    const TNimbraScanSearchCondition eq = Condition(ssmEqual, key);
    std::vector<TNimbraRecordID> expected;
    {
      std::unique_ptr<TNimbraIndexScan> state = index.BeginScan();
      TNimbraRecordID rid;
      for (bool first = true;
           index.ScanStep(first, true, state.get(), rid, scratch.data(), nullptr, &eq);
           first = false)
        expected.push_back(rid);
      index.EndScan(state);
    }
    ASSERT_EQ(expected.size(), value == 42 ? 710u : value >= 0 && value < 100 ? 10u : 0u);
    std::vector<TNimbraRecordID> run;
    EXPECT_TRUE(index.CollectEqualRun(eq, run, std::numeric_limits<int64_t>::max())) << value;
    EXPECT_EQ(run, expected) << value;
    if (expected.size() > 1) {
      const auto limit = static_cast<int64_t>(expected.size()) - 1;
      std::vector<TNimbraRecordID> part;
      EXPECT_FALSE(index.CollectEqualRun(eq, part, limit)) << value;
      EXPECT_TRUE(std::equal(part.begin(), part.end(), expected.begin(), expected.begin() + limit))
          << value;
      EXPECT_EQ(part.size(), static_cast<size_t>(limit)) << value;
    }
    EXPECT_EQ(table.Indexes->PageManager().TotalUseCount(), 0) << value;
  }
}

TEST_F(IndexScanTest, RangesBetweenStartAndStop) {
  TNimbraScanSearchCondition ge = Condition(ssmAboveOrEqual, low), gt = Condition(ssmAbove, low),
                             le = Condition(ssmBelowOrEqual, high), lt = Condition(ssmBelow, high),
                             eq = Condition(ssmEqual, low);
  EXPECT_EQ(Scan(true, &ge, &le), Run(30, 40, true));
  EXPECT_EQ(Scan(true, &gt, &lt), Run(31, 39, true));
  EXPECT_EQ(Scan(false, &le, &ge), Run(30, 40, false));
  EXPECT_EQ(Scan(false, &lt, &gt), Run(31, 39, false));
  EXPECT_EQ(Scan(true, &eq, nullptr), Run(30, 30, true));
  EXPECT_EQ(Scan(false, &eq, nullptr), Run(30, 30, false));
  EXPECT_EQ(Scan(true, &ge, nullptr), Run(30, 99, true));
  EXPECT_EQ(Scan(true, &lt, nullptr), Run(0, 39, true));
  EXPECT_EQ(Scan(false, &gt, nullptr), Run(31, 99, false));
  EXPECT_EQ(Scan(true, nullptr, nullptr), Run(0, 99, true));
  // Bounds that exclude each other, and a bound nothing satisfies, give an empty scan.
  TNimbraScanSearchCondition geHigh = Condition(ssmAboveOrEqual, high),
                             leLow = Condition(ssmBelowOrEqual, low);
  EXPECT_TRUE(Scan(true, &geHigh, &leLow).empty());
  std::vector<uint8_t> below = table.MakeRecord(0, "", -1);
  TNimbraScanSearchCondition none = Condition(ssmBelowOrEqual, below);
  EXPECT_TRUE(Scan(true, &ge, &none).empty());
  EXPECT_TRUE(Scan(true, &none, nullptr).empty());
}

TEST_F(IndexScanTest, ContinuingFromACursorRecord) {
  TNimbraBTreeIndex& index = table.Index(id);
  TNimbraScanSearchCondition ge = Condition(ssmAboveOrEqual, low),
                             le = Condition(ssmBelowOrEqual, high);
  // The cursor stands on a record of value 35 (the sixth value 35 is ids[535]).
  auto stepsFrom = [&](size_t at) {
    std::unique_ptr<TNimbraIndexScan> state = index.BeginScan();
    TNimbraRecordID rid = ids[at];
    std::vector<uint8_t> record = table.Stored(rid);
    int32_t count = 0;
    int32_t firstValue = -1;
    while (index.ScanStep(false, true, state.get(), rid, record.data(), &le, &ge)) {
      if (count++ == 0) firstValue = table.IntegerOf(table.Stored(rid).data());
    }
    index.EndScan(state);
    return std::make_pair(count, firstValue);
  };
  // From inside the range the scan goes on after the cursor's entry.
  std::vector<uint8_t> record = table.Stored(ids[535]);
  int64_t position = index.GetRecNo(ids[535], record.data(), nullptr);
  auto [inside, insideFirst] = stepsFrom(535);
  EXPECT_EQ(inside, 410 - position);
  EXPECT_GE(insideFirst, 35);
  // From before the range the scan starts at the range's first entry.
  auto [before, beforeFirst] = stepsFrom(5);
  EXPECT_EQ(before, 110);
  EXPECT_EQ(beforeFirst, 30);

  std::unique_ptr<TNimbraIndexScan> state = index.BeginScan();
  TNimbraRecordID rid;
  EXPECT_EQ(
      NativeCodeOf([&] { index.ScanStep(true, true, nullptr, rid, nullptr, nullptr, nullptr); }),
      20077);
  ASSERT_TRUE(index.ScanStep(true, true, state.get(), rid, nullptr, nullptr, nullptr));
  EXPECT_EQ(NativeCodeOf(
                [&] { index.ScanStep(true, true, state.get(), rid, nullptr, nullptr, nullptr); }),
            20078);
  index.EndScan(state);
}

// An equality scan ends where the key changes. Runs of equal keys here span several leaves (a
// string key fills a leaf with about 37 entries), the scans run both ways, from the run's end or
// from a cursor's record inside it, and a two-column index is scanned on its leading column.
TEST_F(IndexBTreeTest, EqualityScansCoverRunsSpanningLeaves) {
  const int32_t byText = table.AddIndex({{"FString"}});
  const int32_t byTextNumber = table.AddIndex({{"FString"}, {"FInteger"}});
  // 20 records "a", 150 of "m" with numbers 0 .. 149 inserted out of order, 20 of "z".
  std::vector<TNimbraRecordID> run;
  for (int32_t i = 0; i < 20; ++i) cursor.Insert(table.MakeRecord(i, "a", i));
  for (int32_t i = 0; i < 150; ++i)
    run.push_back(cursor.Insert(table.MakeRecord(1000 + i, "m", (i * 37) % 150)));
  for (int32_t i = 0; i < 20; ++i) cursor.Insert(table.MakeRecord(i, "z", i));
  const std::vector<uint8_t> key = table.MakeRecord(0, "m", 0);
  std::vector<TNimbraRecordID> sortedRun = run;
  auto byID = [](const TNimbraRecordID& a, const TNimbraRecordID& b) {
    return a.ToUInt48() < b.ToUInt48();
  };
  std::sort(sortedRun.begin(), sortedRun.end(), byID);

  for (const int32_t id : {byText, byTextNumber}) {
    TNimbraBTreeIndex& index = table.Index(id);
    TNimbraScanSearchCondition equal;
    equal.SearchMode = ssmEqual;
    equal.KeyBuffer = const_cast<uint8_t*>(key.data());
    equal.KeyFieldCount = 1;
    equal.IndexID = id;
    // The records a scan yields, from the run's end or after the cursor's record `from`.
    auto scan = [&](bool forward, const TNimbraScanSearchCondition* stop,
                    std::optional<TNimbraRecordID> from = std::nullopt) {
      std::unique_ptr<TNimbraIndexScan> state = index.BeginScan();
      std::vector<TNimbraRecordID> seen;
      TNimbraRecordID rid = from.value_or(TNimbraRecordID{});
      std::vector<uint8_t> record = from ? table.Stored(*from) : key;
      bool first = !from.has_value();
      while (index.ScanStep(first, forward, state.get(), rid, record.data(), stop, &equal)) {
        seen.push_back(rid);
        first = false;
      }
      index.EndScan(state);
      EXPECT_EQ(table.Indexes->PageManager().TotalUseCount(), 0);
      return seen;
    };
    for (const bool forward : {true, false}) {
      for (const TNimbraScanSearchCondition* stop :
           {&equal, static_cast<decltype(&equal)>(nullptr)}) {
        std::vector<TNimbraRecordID> seen = scan(forward, stop);
        std::sort(seen.begin(), seen.end(), byID);
        EXPECT_EQ(seen, sortedRun) << "index " << id << (forward ? " forward" : " backward");
      }
    }
    // From inside the run the scan yields the rest of it in that direction, and nothing of the
    // neighbouring keys.
    TNimbraKeyPath path;
    ASSERT_TRUE(index.FindRecordPath(run[75], table.Stored(run[75]).data(), &path));
    TNimbraKeyPath first;
    ASSERT_TRUE(index.SearchCondition(equal, true, first));
    const int64_t before = index.GetRecNo(run[75], table.Stored(run[75]).data(), nullptr) -
                           index.GetRecNo(index.RecordIDAt(first),
                                          table.Stored(index.RecordIDAt(first)).data(), nullptr);
    EXPECT_EQ(static_cast<int64_t>(scan(true, &equal, run[75]).size()), 149 - before);
    EXPECT_EQ(static_cast<int64_t>(scan(false, &equal, run[75]).size()), before);
  }
  // The run does spread over several leaves.
  TNimbraKeyPath firstPath, lastPath;
  TNimbraScanSearchCondition equal;
  equal.SearchMode = ssmEqual;
  equal.KeyBuffer = const_cast<uint8_t*>(key.data());
  equal.KeyFieldCount = 1;
  ASSERT_TRUE(table.Index(byText).SearchCondition(equal, true, firstPath));
  ASSERT_TRUE(table.Index(byText).SearchCondition(equal, false, lastPath));
  EXPECT_NE(lastPath.Deepest().PageNo, firstPath.Deepest().PageNo);
}

// A range scan yields the entries between its bounds in index order, on an index of a text and a
// descending number whose runs of one text span leaves, with bounds over the leading column or
// both columns, both ways, from its start or on from a record before, inside or past the range.
TEST_F(IndexBTreeTest, RangeScansOverLeadingColumnsYieldTheEntriesBetweenTheirBounds) {
  const int32_t id = table.AddIndex({{"FString"}, {"FInteger", true}});
  const std::string texts[] = {"a", "m", "z"};
  for (int32_t i = 0; i < 180; ++i) {
    const int32_t k = (i * 67) % 180;  // 67 and 180 are coprime: every pair once
    cursor.Insert(table.MakeRecord(i, texts[k % 3], k / 3));
  }
  using TKey = std::pair<std::string, int32_t>;
  // Key order over the first `columns` columns: text ascending, then number descending.
  auto compare = [](const TKey& a, const TKey& b, int32_t columns) {
    if (a.first != b.first) return a.first < b.first ? -1 : 1;
    if (columns < 2 || a.second == b.second) return 0;
    return a.second > b.second ? -1 : 1;
  };
  auto holds = [&](const TKey& entry, TNimbraSearchMode mode, const TKey& bound, int32_t columns) {
    const int c = compare(entry, bound, columns);
    switch (mode) {
      case ssmEqual:
        return c == 0;
      case ssmBelow:
        return c < 0;
      case ssmBelowOrEqual:
        return c <= 0;
      case ssmAbove:
        return c > 0;
      case ssmAboveOrEqual:
        return c >= 0;
      case ssmNone:
        break;
    }
    return true;
  };
  TNimbraBTreeIndex& index = table.Index(id);
  std::vector<TKey> ordered;
  std::vector<TNimbraRecordID> orderedIDs;
  {
    TNimbraKeyPath path;
    for (bool more = index.First(path); more; more = index.Next(path)) {
      orderedIDs.push_back(index.RecordIDAt(path));
      const std::vector<uint8_t> record = table.Stored(orderedIDs.back());
      ordered.emplace_back(table.StringOf(record.data()), table.IntegerOf(record.data()));
    }
  }
  ASSERT_EQ(ordered.size(), 180u);
  struct TBound {
    TNimbraSearchMode Mode;
    TKey Key;
    int32_t Columns;
  };
  struct TCase {
    bool Forward;
    TBound Start;
    std::optional<TBound> Stop;
  };
  const TCase cases[] = {
      {true, {ssmAboveOrEqual, {"m", 0}, 1}, TBound{ssmBelowOrEqual, {"m", 0}, 1}},
      {true, {ssmAboveOrEqual, {"m", 30}, 2}, TBound{ssmBelow, {"m", 10}, 2}},
      {true, {ssmAbove, {"a", 0}, 1}, TBound{ssmBelowOrEqual, {"m", 45}, 2}},
      {true, {ssmBelow, {"m", 0}, 1}, std::nullopt},
      {true, {ssmBelowOrEqual, {"m", 20}, 2}, std::nullopt},
      {true, {ssmAboveOrEqual, {"m", 0}, 1}, TBound{ssmBelowOrEqual, {"a", 0}, 1}},
      {false, {ssmBelowOrEqual, {"m", 5}, 2}, TBound{ssmAbove, {"a", 0}, 1}},
      {false, {ssmBelow, {"z", 0}, 1}, TBound{ssmAboveOrEqual, {"m", 40}, 2}},
      {false, {ssmBelowOrEqual, {"m", 0}, 1}, TBound{ssmAboveOrEqual, {"m", 0}, 1}},
      {false, {ssmAbove, {"m", 0}, 1}, std::nullopt},
      {false, {ssmAboveOrEqual, {"m", 50}, 2}, std::nullopt},
      {false, {ssmBelowOrEqual, {"a", 0}, 1}, TBound{ssmAboveOrEqual, {"m", 0}, 1}},
  };
  // Positions in index order of the records a scan may continue from: each end, each text's
  // first and last entry, and entries inside the runs.
  const size_t cursors[] = {0, 25, 59, 60, 61, 75, 90, 110, 119, 120, 150, 179};
  for (const TCase& c : cases) {
    const TBound& stop = c.Stop.value_or(c.Start);
    auto between = [&](const TKey& key) {
      return holds(key, c.Start.Mode, c.Start.Key, c.Start.Columns) &&
             holds(key, stop.Mode, stop.Key, stop.Columns);
    };
    std::vector<TKey> expected;
    for (const TKey& key : ordered)
      if (between(key)) expected.push_back(key);
    if (!c.Forward) std::reverse(expected.begin(), expected.end());
    std::vector<uint8_t> startKey = table.MakeRecord(0, c.Start.Key.first, c.Start.Key.second);
    std::vector<uint8_t> stopKey = table.MakeRecord(0, stop.Key.first, stop.Key.second);
    TNimbraScanSearchCondition start, end;
    start.SearchMode = c.Start.Mode;
    start.KeyBuffer = startKey.data();
    start.KeyFieldCount = c.Start.Columns;
    start.IndexID = id;
    end.SearchMode = stop.Mode;
    end.KeyBuffer = stopKey.data();
    end.KeyFieldCount = stop.Columns;
    end.IndexID = id;
    // The keys a scan yields from its start, or after the record at position `from`.
    auto scan = [&](std::optional<size_t> from) {
      std::vector<TKey> seen;
      std::unique_ptr<TNimbraIndexScan> state = index.BeginScan();
      TNimbraRecordID rid = from ? orderedIDs[*from] : TNimbraRecordID{};
      std::vector<uint8_t> cursorRecord = from ? table.Stored(rid) : std::vector<uint8_t>();
      for (bool first = !from;
           index.ScanStep(first, c.Forward, state.get(), rid, from ? cursorRecord.data() : nullptr,
                          c.Stop ? &end : nullptr, &start);
           first = false) {
        const std::vector<uint8_t> record = table.Stored(rid);
        seen.emplace_back(table.StringOf(record.data()), table.IntegerOf(record.data()));
      }
      index.EndScan(state);
      return seen;
    };
    const std::string name = std::string(c.Forward ? "forward " : "backward ") + c.Start.Key.first +
                             std::to_string(c.Start.Key.second) + " to " + stop.Key.first +
                             std::to_string(stop.Key.second);
    EXPECT_EQ(scan(std::nullopt), expected) << name;
    // From a record, the scan goes on with the entries after it in its direction.
    for (const size_t at : cursors) {
      std::vector<TKey> after;
      if (c.Forward) {
        for (size_t i = at + 1; i < ordered.size(); ++i)
          if (between(ordered[i])) after.push_back(ordered[i]);
      } else {
        for (size_t i = at; i-- > 0;)
          if (between(ordered[i])) after.push_back(ordered[i]);
      }
      EXPECT_EQ(scan(at), after) << name << " after position " << at;
    }
  }
  EXPECT_EQ(table.Indexes->PageManager().TotalUseCount(), 0);
}

// Collecting the records of an equality gives what a forward scan of it yields, in the same
// order: for a run spanning leaves, at either end of the index, for a key with no entries, and on
// the leading column of a two-column index; a limit cuts the run after that many records.
TEST_F(IndexBTreeTest, CollectingAnEqualRunGivesWhatTheScanYields) {
  const int32_t byText = table.AddIndex({{"FString"}});
  const int32_t byTextNumber = table.AddIndex({{"FString"}, {"FInteger"}});
  TNimbraScanSearchCondition equal;
  equal.SearchMode = ssmEqual;
  equal.KeyFieldCount = 1;
  std::vector<uint8_t> key = table.MakeRecord(0, "m", 0);
  equal.KeyBuffer = key.data();
  // An index without entries has no run.
  std::vector<TNimbraRecordID> none;
  EXPECT_TRUE(table.Index(byText).CollectEqualRun(equal, none, 10));
  EXPECT_TRUE(none.empty());

  // 40 records "a", 150 of "m" inserted between others, 40 of "z".
  for (int32_t i = 0; i < 40; ++i) cursor.Insert(table.MakeRecord(i, "a", i));
  for (int32_t i = 0; i < 300; ++i)
    cursor.Insert(table.MakeRecord(1000 + i, i % 2 == 0 ? "m" : "m" + std::to_string(i), i % 7));
  for (int32_t i = 0; i < 40; ++i) cursor.Insert(table.MakeRecord(i, "z", i));
  for (const int32_t id : {byText, byTextNumber}) {
    TNimbraBTreeIndex& index = table.Index(id);
    equal.IndexID = id;
    for (const char* text : {"a", "m", "z", "q"}) {
      key = table.MakeRecord(0, text, 0);
      equal.KeyBuffer = key.data();
      std::vector<TNimbraRecordID> scanned;
      std::unique_ptr<TNimbraIndexScan> state = index.BeginScan();
      TNimbraRecordID rid;
      for (bool first = true;
           index.ScanStep(first, true, state.get(), rid, nullptr, &equal, &equal); first = false)
        scanned.push_back(rid);
      index.EndScan(state);
      const size_t expected = text[0] == 'q' ? 0 : text[0] == 'm' ? 150 : 40;
      ASSERT_EQ(scanned.size(), expected) << text;
      for (const int64_t limit : {int64_t{0}, int64_t{1}, int64_t{39}, int64_t{40}, int64_t{149},
                                  int64_t{150}, std::numeric_limits<int64_t>::max()}) {
        std::vector<TNimbraRecordID> collected;
        const bool within = index.CollectEqualRun(equal, collected, limit);
        const size_t kept = static_cast<size_t>(std::min<int64_t>(limit, expected));
        EXPECT_EQ(within, static_cast<int64_t>(expected) <= limit)
            << "index " << id << " key " << text << " limit " << limit;
        EXPECT_EQ(collected, std::vector<TNimbraRecordID>(scanned.begin(), scanned.begin() + kept))
            << "index " << id << " key " << text << " limit " << limit;
      }
    }
  }
  EXPECT_EQ(table.Indexes->PageManager().TotalUseCount(), 0);
}

// Deleting every record of a run of equal keys that spans several leaves, in an order unrelated
// to the entries' order, removes each exact entry and keeps the tree sound.
TEST_F(IndexBTreeTest, DeletesInsideARunOfEqualKeysSpanningLeaves) {
  const int32_t byText = table.AddIndex({{"FString"}});
  const int32_t byNumber = table.AddIndex({{"FInteger"}});
  std::vector<TNimbraRecordID> ids;
  for (int32_t i = 0; i < 300; ++i)
    ids.push_back(cursor.Insert(table.MakeRecord(i, i % 50 == 0 ? "b" : "a", i % 3)));
  for (size_t k = 0; k < ids.size(); ++k) {
    const size_t at = (k * 7) % ids.size();  // 7 and 300 are coprime: every record once
    cursor.Delete(ids[at]);
    if (k % 25 == 0 || k + 1 == ids.size()) {
      table.Index(byText).CheckIntegrity();
      table.Index(byNumber).CheckIntegrity();
      EXPECT_EQ(Walk(byNumber).size(), ids.size() - k - 1);
      EXPECT_EQ(Walk(byText).size(), ids.size() - k - 1);
    }
  }
  EXPECT_EQ(table.Indexes->PageManager().TotalUseCount(), 0);
}

// The leaf hints of an index follow its entries through inserts, updates and deletes, and a hint
// that names the wrong page costs only the look: the delete still finds its entry from the root.
TEST_F(IndexBTreeTest, LeafHintsFollowEntriesAndWrongOnesOnlyCostALook) {
  const int32_t byText = table.AddIndex({{"FString"}});
  const int32_t byNumber = table.AddIndex({{"FInteger"}});
  std::vector<TNimbraRecordID> ids;
  for (int32_t i = 0; i < 1500; ++i)
    ids.push_back(
        cursor.Insert(table.MakeRecord(i, "text " + std::to_string(i * 7 % 1500), i % 40)));
  for (size_t i = 0; i < ids.size(); i += 2)
    cursor.Update(ids[i], table.MakeRecord(static_cast<int32_t>(i), "new " + std::to_string(i),
                                           static_cast<int32_t>(i % 70)));
  EXPECT_EQ(table.Index(byNumber).LeafHints(), nullptr) << "number keys keep no hints";
  auto expectHintsOnLeaves = [&](int32_t indexID) {
    TNimbraBTreeIndex& index = table.Index(indexID);
    ASSERT_NE(index.LeafHints(), nullptr);
    for (const TNimbraRecordID& id : ids) {
      const std::vector<uint8_t> record = table.Stored(id);
      TNimbraKeyPath path;
      ASSERT_TRUE(index.FindRecordPath(id, record.data(), &path));
      ASSERT_EQ(index.LeafHints()->Get(id), path.Deepest().PageNo) << id.RecordNo;
    }
  };
  expectHintsOnLeaves(byText);

  // Wrong hints: the root node, the other index's leaf of the same record, a leaf of this index
  // holding other entries, a page number never handed out.
  TNimbraBTreeIndex& index = table.Index(byText);
  TNimbraLeafHints& hints = *index.LeafHints();
  const int32_t otherLeaf = hints.Get(ids.back());
  for (size_t i = 0; i < 200; ++i) {
    const std::vector<uint8_t> record = table.Stored(ids[i]);
    TNimbraKeyPath numberPath;
    ASSERT_TRUE(table.Index(byNumber).FindRecordPath(ids[i], record.data(), &numberPath));
    const int32_t wrong[] = {index.RootPageNo(), numberPath.Deepest().PageNo, otherLeaf, 1 << 20};
    hints.Set(ids[i], wrong[i % 4]);
  }
  for (size_t i = 0; i < 200; ++i) cursor.Delete(ids[i]);
  ids.erase(ids.begin(), ids.begin() + 200);
  index.CheckIntegrity();
  table.Index(byText).CheckIntegrity();
  EXPECT_EQ(Walk(byNumber).size(), ids.size());
  EXPECT_EQ(Walk(byText).size(), ids.size());
  expectHintsOnLeaves(byText);

  // Hints go with the index's pages.
  index.DropStorage();
  EXPECT_EQ(hints.Get(ids.front()), NimbraNoPage);
  EXPECT_EQ(table.Indexes->PageManager().TotalUseCount(), 0);
}

TEST(LeafHintsTest, PageNumbersWidenPastSixteenBitsAndOddRecordIDsGetNone) {
  TNimbraLeafHints hints;
  auto id = [](uint32_t recordNo, uint16_t highNo = 0) {
    TNimbraRecordID recordID;
    recordID.RecordNo = recordNo;
    recordID.HighNo = highNo;
    return recordID;
  };
  EXPECT_EQ(hints.Get(id(5)), NimbraNoPage);
  hints.Set(id(5), 0);
  hints.Set(id(7), 65534);
  EXPECT_EQ(hints.Get(id(5)), 0);
  EXPECT_EQ(hints.Get(id(7)), 65534);
  EXPECT_EQ(hints.Get(id(6)), NimbraNoPage);
  EXPECT_LT(hints.MemoryBytes(), 4 * 8) << "16 bits per record while page numbers fit";
  hints.Set(id(9), 65535);
  EXPECT_GE(hints.MemoryBytes(), 4 * 10);
  EXPECT_EQ(hints.Get(id(9)), 65535);
  EXPECT_EQ(hints.Get(id(7)), 65534) << "kept across the widening";
  EXPECT_EQ(hints.Get(id(5)), 0);
  hints.Set(id(3, 1), 12);
  hints.Set(id(TNimbraLeafHints::MaxRecordNo), 12);
  EXPECT_EQ(hints.Get(id(3, 1)), NimbraNoPage);
  EXPECT_EQ(hints.Get(id(TNimbraLeafHints::MaxRecordNo)), NimbraNoPage);
  hints.Clear();
  EXPECT_EQ(hints.Get(id(7)), NimbraNoPage);
  EXPECT_EQ(hints.MemoryBytes(), 0);
}

// The hints grow only as far as the table's record numbers reach: a far-off number gets no hint
// (and no memory for the numbers below it), while numbers the hints already cover keep theirs
// whatever the limit.
TEST(LeafHintsTest, AFarOffRecordNumberGetsNoHintAndNoMemory) {
  TNimbraLeafHints hints;
  auto id = [](uint32_t recordNo) {
    TNimbraRecordID recordID;
    recordID.RecordNo = recordNo;
    return recordID;
  };
  hints.SetRecordNoLimit(100);
  hints.Set(id(5'000'000), 3);
  EXPECT_EQ(hints.Get(id(5'000'000)), NimbraNoPage);
  EXPECT_LT(hints.MemoryBytes(), 1024);
  hints.Set(id(99), 4);
  EXPECT_EQ(hints.Get(id(99)), 4);
  hints.Set(id(100), 5);
  EXPECT_EQ(hints.Get(id(100)), NimbraNoPage) << "the limit itself lies beyond";
  hints.SetRecordNoLimit(10);
  hints.Set(id(50), 6);
  EXPECT_EQ(hints.Get(id(50)), 6) << "covered already";
  hints.Set(id(99), 7);
  EXPECT_EQ(hints.Get(id(99)), 7) << "an old hint is replaced, not left behind";
  EXPECT_LT(hints.MemoryBytes(), 1024);
}

TEST_F(IndexScanTest, EstimatesFollowTheRange) {
  TNimbraBTreeIndex& index = table.Index(id);
  TNimbraScanSearchCondition ge = Condition(ssmAboveOrEqual, low),
                             le = Condition(ssmBelowOrEqual, high), eq = Condition(ssmEqual, low);
  // 110 records lie between 30 and 40; the estimate is a weighing aid, so allow some slack.
  int64_t range = index.EstimateCount(&le, &ge, 1000);
  EXPECT_NEAR(static_cast<double>(range), 110.0, 25.0);
  EXPECT_NEAR(static_cast<double>(index.EstimateCount(&eq, nullptr, 1000)), 10.0, 10.0);
  std::vector<uint8_t> far = table.MakeRecord(0, "", 500);
  TNimbraScanSearchCondition nothing = Condition(ssmEqual, far);
  EXPECT_EQ(index.EstimateCount(&nothing, nullptr, 1000), 0);
  EXPECT_EQ(index.ConditionDirection(ge), -1);
  EXPECT_EQ(index.ConditionDirection(le), 1);
  EXPECT_EQ(index.ConditionDirection(eq), 0);
}

TEST_F(IndexScanTest, KeyPathsCompareByPosition) {
  TNimbraBTreeIndex& index = table.Index(id);
  auto a = index.NewKeyPath(), b = index.NewKeyPath();
  ASSERT_TRUE(index.FindRecordPath(ids[30], table.Stored(ids[30]).data(), a.get()));
  ASSERT_TRUE(index.FindRecordPath(ids[40], table.Stored(ids[40]).data(), b.get()));
  EXPECT_LT(index.CompareKeyPaths(a.get(), b.get()), 0);
  EXPECT_GT(index.CompareKeyPaths(b.get(), a.get()), 0);
  EXPECT_EQ(index.CompareKeyPaths(a.get(), a.get()), 0);
  EXPECT_EQ(NativeCodeOf([&] { index.CompareKeyPaths(nullptr, b.get()); }), 10384);
  EXPECT_EQ(NativeCodeOf([&] { index.CompareKeyPaths(a.get(), nullptr); }), 10385);
  TNimbraKeyPath empty;
  EXPECT_EQ(NativeCodeOf([&] { index.Next(empty); }), 20068);
  EXPECT_EQ(NativeCodeOf([&] { index.Prior(empty); }), 20069);
  index.FreeKeyPath(a);
  EXPECT_EQ(a, nullptr);
}

TEST(IndexManagerTest, LifetimeOfIndexesAndTheirPages) {
  TTestTable table;
  TTestCursor cursor(table);
  for (int32_t i = 0; i < 500; ++i) cursor.Insert(table.MakeRecord(i, "r", i));
  TNimbraBaseIndexManager& manager = *table.Indexes;
  TNimbraPageManager& pages = manager.PageManager();

  EXPECT_EQ(NativeCodeOf([&] { manager.GetIndex(12345); }), 20018);

  int32_t id = table.AddIndex({{"FInteger"}});
  int32_t temp = manager.FindOrCreateIndex({"ID"}, {"DESC"}, {"CASE"});
  EXPECT_EQ(manager.FindOrCreateIndex({"ID"}, {"DESC"}, {"CASE"}), temp) << "found, not rebuilt";
  const TNimbraIndexDef* tempDef =
      static_cast<TNimbraIndexDef*>(manager.IndexDefs().FindByID(temp));
  ASSERT_NE(tempDef, nullptr);
  EXPECT_TRUE(tempDef->Temporary);
  EXPECT_EQ(tempDef->Name.rfind("TEMPORARY_INDEX_", 0), 0u);
  EXPECT_GT(pages.AllocatedPageCount(), 0u);

  // A definition naming a missing field is refused and leaves nothing behind.
  uint32_t allocated = pages.AllocatedPageCount();
  int32_t count = manager.IndexDefs().GetCount();
  EXPECT_EQ(NativeCodeOf([&] { table.AddIndex({{"NoSuchField"}}); }), 20043);
  EXPECT_EQ(manager.IndexDefs().GetCount(), count);
  EXPECT_EQ(pages.AllocatedPageCount(), allocated);

  // Saving leaves the temporary index out, with its pages.
  TNimbraMemoryStream stream;
  manager.SaveToStream(stream);
  EXPECT_EQ(manager.IndexDefs().FindByID(temp), nullptr);
  TTestTable reloaded;
  stream.SetPosition(0);
  reloaded.Records = std::move(table.Records);
  reloaded.Indexes->LoadFromStream(stream);
  ASSERT_EQ(reloaded.Indexes->IndexDefs().GetCount(), 1);
  int32_t loadedID = reloaded.Indexes->IndexDefs().GetIndexDef(0)->ObjectID;
  TNimbraKeyPath path;
  TNimbraBTreeIndex& loaded = reloaded.Index(loadedID);
  loaded.CheckIntegrity();
  ASSERT_TRUE(loaded.Last(path));
  EXPECT_EQ(loaded.RecordIDAt(path).RecordNo, 499u);
  EXPECT_EQ(reloaded.Indexes->PageManager().AllocatedPageCount(), pages.AllocatedPageCount());
  table.Records = std::move(reloaded.Records);

  // Dropping storage keeps the definition; dropping the index removes both.
  manager.DropIndexStorage(id);
  EXPECT_EQ(static_cast<TNimbraIndexDef*>(manager.IndexDefs().FindByID(id))->RootPageNo, -1);
  manager.DropIndex(id);
  EXPECT_EQ(manager.IndexDefs().FindByID(id), nullptr);

  // Destroying a manager drops its temporary indexes with their pages.
  auto other = std::make_unique<TNimbraMemoryIndexManager>(&table);
  other->FindOrCreateIndex({"FString"}, {"ASC"}, {"CASE"});
  EXPECT_GT(other->PageManager().AllocatedPageCount(), 0u);
  testing::internal::CaptureStderr();
  other.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no page left allocated";
}

// A section that fails to load, in its definitions or in its pages, leaves the manager as it
// was: its definitions, its open indexes and the pages they walk.
TEST(IndexManagerTest, ARefusedSectionLeavesTheIndexesAsTheyWere) {
  TTestTable other;
  other.AddIndex({{"ID", true}});
  other.AddIndex({{"FString"}});
  TNimbraMemoryStream section;
  other.Indexes->SaveToStream(section);
  std::vector<uint8_t> form(section.Memory(), section.Memory() + section.Size());

  TTestTable table;
  TTestCursor cursor(table);
  const int32_t id = table.AddIndex({{"FInteger"}});
  for (int32_t i = 0; i < 5; ++i) cursor.Insert(table.MakeRecord(i, "r", 10 - i));
  TNimbraBaseIndexManager& manager = *table.Indexes;
  auto definitionsForm = [&] {
    TNimbraMemoryStream stream;
    manager.IndexDefs().SaveToStream(stream);
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
  };
  const std::vector<uint8_t> definitions = definitionsForm();
  const int32_t open = manager.OpenIndexCount();
  const uint32_t allocated = manager.PageManager().AllocatedPageCount();

  // Cut in the second definition, cut in the page images, and whole (refused while the manager's
  // page objects are cached).
  for (size_t length : {size_t{30}, form.size() - 100, form.size()}) {
    TNimbraMemoryStream damaged;
    damaged.Write(form.data(), static_cast<int64_t>(length));
    damaged.SetPosition(0);
    EXPECT_NE(NativeCodeOf([&] { manager.LoadFromStream(damaged); }), 0) << length;
    EXPECT_EQ(definitionsForm(), definitions) << length;
    EXPECT_EQ(manager.OpenIndexCount(), open) << length;
    EXPECT_EQ(manager.PageManager().AllocatedPageCount(), allocated) << length;
    TNimbraKeyPath path;
    TNimbraBTreeIndex& index = table.Index(id);
    ASSERT_TRUE(index.First(path)) << length;
    const uint32_t first = index.RecordIDAt(path).RecordNo;
    EXPECT_EQ(first, 4u) << length;
  }
}

}  // namespace

}  // namespace nimbra
