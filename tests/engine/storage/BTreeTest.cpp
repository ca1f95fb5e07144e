// The B-tree: key description, root split, equal keys across leaves, merges, key paths, searches
// at leaf boundaries, integrity checks on damaged trees and release of pages on every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "engine/core/NimbraFieldDefs.h"
#include "engine/core/NimbraIndexDefs.h"
#include "engine/values/NimbraCollation.h"
#include "engine/values/NimbraValueCompare.h"
#include "platform/rtl/SysUtils.h"
#include "tests/engine/storage/BTreeTestSupport.h"

namespace nimbra {

namespace {

// ---------------------------------------------------------------------------------------------
// Key description

TEST(BTreeKeyRefTest, BuildKeyTakesNullBitsAndFieldBytes) {
  // A record of ten fields: a two-byte null bitmap, field 0 (32-bit) at 2, field 9 (16-bit) at 6.
  TNimbraBTreeKeyRef keyRef;
  TNimbraBTreeKeyColumn a, b;
  a.RecordOffset = 2, a.FieldNo = 0, a.Size = 5, a.DataType = dtInt32;
  b.RecordOffset = 6, b.FieldNo = 9, b.Size = 3, b.DataType = dtInt16;
  keyRef.InitColumns({a, b});
  EXPECT_EQ(keyRef.KeyLength(), 8);
  EXPECT_EQ(keyRef.Columns()[1].KeyOffset, 5);

  uint8_t record[8] = {0, 0x02, 0, 0, 0, 0, 0x34, 0x12};  // bit 9 set: field 9 is null
  const int32_t value = -123456;
  std::memcpy(record + 2, &value, 4);
  std::vector<uint8_t> key(8, 0xEE);
  keyRef.BuildKey(record, key.data());
  EXPECT_EQ(key[0], 0);
  EXPECT_EQ(IntOf(key.data()), value);
  EXPECT_EQ(key[5], 1);
  EXPECT_EQ(key[6], 0xEE) << "the bytes after a null byte are left as they are";

  record[1] = 0;
  record[0] = 0x01;  // now field 0 is null and field 9 has a value
  keyRef.BuildKey(record, key.data());
  EXPECT_EQ(key[0], 1);
  EXPECT_EQ(key[5], 0);
  EXPECT_EQ(key[6], 0x34);
  EXPECT_EQ(key[7], 0x12);
}

TEST(BTreeKeyRefTest, CompareKeysOrdersNullsByDirection) {
  auto ascending = MakeKeyRef(dtInt32, 4);
  auto descending = MakeKeyRef(dtInt32, 4, true);
  const auto null = NullKey(5), minus = IntKey(-5), plus = IntKey(5);
  EXPECT_EQ(ascending->CompareKeys(null.data(), minus.data()), -1);
  EXPECT_EQ(ascending->CompareKeys(minus.data(), plus.data()), -1);
  EXPECT_EQ(ascending->CompareKeys(null.data(), NullKey(5).data()), 0);
  EXPECT_EQ(descending->CompareKeys(null.data(), minus.data()), 1);
  EXPECT_EQ(descending->CompareKeys(minus.data(), plus.data()), 1);
}

// Keys of one integer column are compared without the general path; they must order exactly as
// the engine's order orders their values, nulls and descending columns included.
TEST(BTreeKeyRefTest, IntegerKeysOrderAsTheEngineOrdersTheirValues) {
  struct TCase {
    TNimbraDataType DataType;
    int32_t Size;
    std::vector<int64_t> Values;
  };
  const std::vector<TCase> cases = {
      {dtInt32, 4, {INT32_MIN, -70000, -1, 0, 1, 65536, INT32_MAX}},
      {dtDate, 4, {-5, 0, 730000}},
      {dtTime, 4, {0, 1, 86399999}},
      {dtUInt32, 4, {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF}},
      {dtInt64, 8, {INT64_MIN, int64_t{-1} << 32, -1, 0, 1, int64_t{1} << 32, INT64_MAX}},
  };
  for (const TCase& c : cases) {
    // Each value's key (little-endian, as a record buffer holds it), a null key first.
    std::vector<std::vector<uint8_t>> keys = {NullKey(c.Size + 1)};
    for (int64_t value : c.Values) {
      std::vector<uint8_t> key(static_cast<size_t>(c.Size) + 1, 0);
      if (c.Size == 8)
        std::memcpy(key.data() + 1, &value, 8);
      else
        std::memcpy(key.data() + 1, &value, 4);
      keys.push_back(key);
    }
    for (bool descending : {false, true}) {
      auto keyRef = MakeKeyRef(c.DataType, c.Size, descending);
      for (size_t i = 0; i < keys.size(); ++i) {
        for (size_t j = 0; j < keys.size(); ++j) {
          const int expected = CompareValueBuffersSign(keys[i].data() + 1, c.DataType, keys[i][0],
                                                       keys[j].data() + 1, c.DataType, keys[j][0]);
          ASSERT_EQ(expected, (i > j) - (i < j)) << "the values are listed in order";
          EXPECT_EQ(keyRef->CompareKeys(keys[i].data(), keys[j].data()),
                    descending ? -expected : expected)
              << "type " << static_cast<int>(c.DataType) << " keys " << i << ", " << j
              << (descending ? " descending" : "");
        }
      }
      keyRef->SetColumnCount(0);
      EXPECT_EQ(keyRef->CompareKeys(keys[1].data(), keys[2].data()), 0) << "no column compared";
      keyRef->SetColumnCount(1);
      EXPECT_EQ(keyRef->CompareKeys(keys[1].data(), keys[2].data()), descending ? 1 : -1);
    }
  }
}

TEST(BTreeKeyRefTest, CaseInsensitiveColumnIgnoresOnlyCase) {
  auto sensitive = MakeKeyRef(dtString, TestStringDataSize);
  auto insensitive = MakeKeyRef(dtString, TestStringDataSize, false, true);
  const auto lower = StringKey("abc"), upper = StringKey("ABC"), other = StringKey("ABD");
  EXPECT_EQ(insensitive->CompareKeys(lower.data(), upper.data()), 0);
  EXPECT_EQ(insensitive->CompareKeys(lower.data(), other.data()), -1);
  const int locale = CompareStringsUTF8("abc", "ABC", false);
  ASSERT_NE(locale, CollationEqual);
  EXPECT_EQ(sensitive->CompareKeys(lower.data(), upper.data()), locale == CollationLess ? -1 : 1);
}

TEST(BTreeKeyRefTest, LoweredColumnCountComparesLeadingColumnsOnly) {
  TNimbraBTreeKeyRef keyRef;
  TNimbraBTreeKeyColumn a, b;
  a.Size = 5, a.DataType = dtInt32;
  b.Size = 5, b.DataType = dtInt32;
  keyRef.InitColumns({a, b});
  std::vector<uint8_t> x(10, 0), y(10, 0);
  const int32_t one = 1, two = 2;
  std::memcpy(x.data() + 1, &one, 4), std::memcpy(x.data() + 6, &one, 4);
  std::memcpy(y.data() + 1, &one, 4), std::memcpy(y.data() + 6, &two, 4);
  EXPECT_EQ(keyRef.CompareKeys(x.data(), y.data()), -1);
  keyRef.SetColumnCount(1);
  EXPECT_EQ(keyRef.CompareKeys(x.data(), y.data()), 0);
  EXPECT_THROW(keyRef.SetColumnCount(3), rtl::ERangeError);
}

TEST(BTreeKeyRefTest, KeysLongerThanTheLimitAreRefused) {
  EXPECT_NO_THROW(MakeKeyRef(dtString, NimbraMaxKeyLength - 1));
  EXPECT_EQ(NativeErrorOf([] { MakeKeyRef(dtString, NimbraMaxKeyLength); }), 20046);
}

TEST(BTreeKeyRefTest, InitFromDefinitionsResolvesFieldsByName) {
  TNimbraFieldDefs fields;
  TNimbraFieldDef* id = fields.AddFieldDef();
  id->Name = "ID";
  id->SetDataType(aftInteger, 0);
  TNimbraFieldDef* text = fields.AddFieldDef();
  text->Name = "FString";
  text->SetDataType(aftString, 100);
  fields.CalcOffsets();

  TNimbraIndexDef index;
  index.SetColumns({"fstring", "ID"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"});
  TNimbraBTreeKeyRef keyRef;
  keyRef.Init(index, &fields);
  ASSERT_EQ(keyRef.ColumnCount(), 2);
  const TNimbraBTreeKeyColumn& first = keyRef.Columns()[0];
  EXPECT_EQ(first.FieldNo, 1);
  EXPECT_EQ(first.RecordOffset, text->MemoryOffset);
  EXPECT_EQ(first.Size, text->MemoryDataSize + 1);
  EXPECT_EQ(first.DataType, text->DataType);
  EXPECT_TRUE(first.Descending);
  EXPECT_TRUE(first.CaseInsensitive);
  EXPECT_EQ(keyRef.Columns()[1].KeyOffset, first.Size);
  EXPECT_EQ(keyRef.KeyLength(), first.Size + id->MemoryDataSize + 1);

  index.SetColumns({"Missing"}, {"ASC"}, {"CASE"});
  EXPECT_EQ(NativeErrorOf([&] { keyRef.Init(index, &fields); }), 20043);
  EXPECT_EQ(NativeErrorOf([&] { keyRef.Init(index, static_cast<TNimbraFieldDefs*>(nullptr)); }),
            20045);
}

// ---------------------------------------------------------------------------------------------
// Tree fixture: one integer column, 4096-byte pages, pages flushed after every change as the
// index manager does.

class BTreeTest : public ::testing::Test {
 protected:
  explicit BTreeTest(int32_t pageSize = 4096, std::unique_ptr<TNimbraBTreeKeyRef> keyRef = nullptr)
      : Manager(pageSize),
        KeyRef(keyRef ? std::move(keyRef) : MakeKeyRef(dtInt32, 4)),
        Tree(&Manager, KeyRef.get()) {
    Tree.CreateRoot();
    Manager.FlushPages();
  }

  void TearDown() override { EXPECT_EQ(Manager.TotalUseCount(), 0); }

  void Insert(int32_t value, uint32_t recordNo) {
    Tree.Insert(IntKey(value).data(), RecordID(recordNo).data());
    Manager.FlushPages();
  }
  bool Delete(int32_t value, uint32_t recordNo) {
    const bool deleted = Tree.Delete(IntKey(value).data(), RecordID(recordNo).data());
    Manager.FlushPages();
    return deleted;
  }
  std::vector<int32_t> Values() {
    std::vector<int32_t> values;
    for (const auto& entry : WalkLeaves(Tree)) values.push_back(IntOf(entry.Key.data()));
    return values;
  }
  TNimbraPageHolder Fetch(int32_t pageNo) {
    return TNimbraPageHolder(Manager.GetPage(pageNo, KeyRef.get()));
  }

  TTestPageManager Manager;
  std::unique_ptr<TNimbraBTreeKeyRef> KeyRef;
  TNimbraBTree Tree;
};

// The positions a page search answers over runs of equal keys, from entry 0 and from entry 1 (where
// a node's separators start): the first and last of a run, or the insertion point.
TEST_F(BTreeTest, FindPositionAnswersTheEndsOfARunOrTheInsertionPoint) {
  for (const int32_t value : {1, 1, 3, 3, 3, 5}) Insert(value, 1);
  TNimbraPageHolder leaf = Fetch(Tree.RootPageNo());
  ASSERT_EQ(leaf->EntryCount(), 6);
  struct TCase {
    int32_t Key, Start;
    TNimbraFindPositionMode Mode;
    TNimbraFindPositionStatus Status;
    int32_t Position;
  };
  const TCase cases[] = {
      {0, 0, fpmLeftmost, fpsNotFound, 0},  {1, 0, fpmLeftmost, fpsFound, 0},
      {1, 1, fpmLeftmost, fpsFound, 1},     {2, 0, fpmLeftmost, fpsNotFound, 2},
      {3, 0, fpmLeftmost, fpsFound, 2},     {5, 0, fpmLeftmost, fpsFound, 5},
      {6, 0, fpmLeftmost, fpsNotFound, 6},  {0, 0, fpmRightmost, fpsNotFound, 0},
      {1, 0, fpmRightmost, fpsFound, 1},    {1, 1, fpmRightmost, fpsFound, 1},
      {2, 1, fpmRightmost, fpsNotFound, 2}, {3, 0, fpmRightmost, fpsFound, 4},
      {5, 0, fpmRightmost, fpsFound, 5},    {6, 0, fpmRightmost, fpsNotFound, 6},
      {0, 1, fpmAny, fpsNotFound, 1},       {4, 0, fpmAny, fpsNotFound, 5},
  };
  for (const TCase& c : cases) {
    TNimbraFindPositionStatus status;
    EXPECT_EQ(leaf->LeafController().FindPosition(IntKey(c.Key).data(), c.Start, c.Mode, status),
              c.Position)
        << c.Key << " from " << c.Start << " mode " << static_cast<int>(c.Mode);
    EXPECT_EQ(status, c.Status) << c.Key << " from " << c.Start;
  }
  TNimbraFindPositionStatus status;
  const int32_t any = leaf->LeafController().FindPosition(IntKey(3).data(), 0, fpmAny, status);
  EXPECT_EQ(status, fpsFound);
  EXPECT_TRUE(any >= 2 && any <= 4) << any;
}

// A page search of a key of one integer column compares the numbers inline, the ends of a run by
// a bisection without branches; over any page it must answer what the general comparison answers
// entry by entry: over runs of equal keys, null entries (handed to the general comparison), a
// null searched key, descending columns, and numbers past the range of a signed type.
TEST(BTreeFindPositionTest, IntegerKeysAnswerWhatAWalkOfThePageAnswers) {
  struct TCase {
    const char* Name;
    TNimbraDataType DataType;
    int32_t Size;
    bool Descending;
    std::vector<std::optional<int64_t>> Values;  // nullopt: a null key
  };
  const std::vector<std::optional<int64_t>> int32s = {
      INT32_MIN, -70000, -5, -5,    -5,        -1,           0,           0, 7, 7, 7,
      7,         7,      9,  65536, INT32_MAX, std::nullopt, std::nullopt};
  const TCase cases[] = {
      {"int32", dtInt32, 4, false, int32s},
      {"int32 descending", dtInt32, 4, true, int32s},
      {"uint32", dtUInt32, 4, false, {0, 1, 1, 0x7FFFFFFF, 0x80000000, 0x80000000, 0xFFFFFFFF}},
      {"int64",
       dtInt64,
       8,
       false,
       {INT64_MIN, int64_t{-1} << 40, -1, 0, int64_t{1} << 32, int64_t{1} << 32, INT64_MAX,
        std::nullopt}},
      {"int64 descending", dtInt64, 8, true, {-3, 2, 2, int64_t{5} << 33, std::nullopt}},
  };
  for (const TCase& c : cases) {
    auto keyOf = [&](std::optional<int64_t> value) {
      std::vector<uint8_t> key(static_cast<size_t>(c.Size) + 1, 0);
      if (!value) {
        key[0] = 1;
      } else {
        std::memcpy(key.data() + 1, &*value, static_cast<size_t>(c.Size));  // little-endian
      }
      return key;
    };
    TTestPageManager manager;
    auto keyRef = MakeKeyRef(c.DataType, c.Size, c.Descending);
    TNimbraBTree tree(&manager, keyRef.get());
    tree.CreateRoot();
    // Each value three times over, so that every run the page holds is at least three long and
    // the page has runs at both ends.
    std::vector<std::optional<int64_t>> probes = {std::nullopt};
    uint32_t recordNo = 0;
    for (const auto& value : c.Values) {
      for (int k = 0; k < 3; ++k) tree.Insert(keyOf(value).data(), RecordID(recordNo++).data());
      if (!value) continue;
      probes.push_back(value);
      for (const int64_t step : {-1, 1}) {
        int64_t next;
        if (!__builtin_add_overflow(*value, step, &next)) probes.push_back(next);
      }
    }
    TNimbraPageHolder leaf(manager.GetPage(tree.RootPageNo(), keyRef.get()));
    ASSERT_TRUE(leaf->IsLeaf()) << c.Name;
    const int32_t n = leaf->EntryCount();
    ASSERT_EQ(n, static_cast<int32_t>(c.Values.size()) * 3);
    for (const auto& probe : probes) {
      const std::vector<uint8_t> key = keyOf(probe);
      std::vector<int> order;  // the searched key against each entry
      for (int32_t i = 0; i < n; ++i)
        order.push_back(keyRef->CompareKeys(key.data(), leaf->GetEntry(i)));
      for (const int32_t start : {0, 1}) {
        const std::string where = std::string(c.Name) + " key " +
                                  (probe ? std::to_string(*probe) : "null") + " from " +
                                  std::to_string(start);
        int32_t notBelow = start, above = start;
        while (notBelow < n && order[notBelow] > 0) ++notBelow;
        while (above < n && order[above] >= 0) ++above;
        const bool present = notBelow < above;
        TNimbraFindPositionStatus status;
        EXPECT_EQ(leaf->LeafController().FindPosition(key.data(), start, fpmLeftmost, status),
                  notBelow)
            << where;
        EXPECT_EQ(status, present ? fpsFound : fpsNotFound) << where;
        EXPECT_EQ(leaf->LeafController().FindPosition(key.data(), start, fpmRightmost, status),
                  present ? above - 1 : above)
            << where;
        EXPECT_EQ(status, present ? fpsFound : fpsNotFound) << where;
        const int32_t any = leaf->LeafController().FindPosition(key.data(), start, fpmAny, status);
        EXPECT_EQ(status, present ? fpsFound : fpsNotFound) << where;
        if (present) {
          EXPECT_TRUE(any >= notBelow && any < above) << where << ": " << any;
        } else {
          EXPECT_EQ(any, notBelow) << where;
        }
      }
    }
  }
}

TEST_F(BTreeTest, RootLeafSplitsIntoTwoHalvesUnderTheSameRootNumber) {
  const int32_t root = Tree.RootPageNo();
  for (int32_t i = 0; i < 370; ++i) Insert(i * 10, i);
  TNimbraKeyPath path;
  ASSERT_TRUE(Tree.First(path));
  EXPECT_EQ(path.Count(), 1);
  EXPECT_EQ(path.Deepest().EntryNo, 0);

  Insert(5, 1000);  // the 371st entry no longer fits in 4096 bytes
  EXPECT_EQ(Tree.RootPageNo(), root);
  int32_t leftNo, rightNo;
  {
    TNimbraPageHolder page = Fetch(root);
    EXPECT_TRUE(page->IsRoot());
    EXPECT_FALSE(page->IsLeaf());
    ASSERT_EQ(page->EntryCount(), 2);
    EXPECT_EQ(page->EntrySize(), 9);
    const std::vector<uint8_t> zeros(5, 0);
    EXPECT_EQ(std::memcmp(page->GetEntry(0), zeros.data(), 5), 0) << "entry 0 has no key";
    EXPECT_EQ(IntOf(page->GetEntry(1)), 1840) << "the right half's first key";
    leftNo = page->ChildPageNo(0);
    rightNo = page->ChildPageNo(1);
  }
  TNimbraPageHolder left = Fetch(leftNo), right = Fetch(rightNo);
  EXPECT_EQ(left->EntryCount(), 185);
  EXPECT_EQ(right->EntryCount(), 186);
  for (TNimbraBTreePage* half : {left.Get(), right.Get()}) {
    EXPECT_TRUE(half->IsLeaf());
    EXPECT_FALSE(half->IsRoot());
    EXPECT_TRUE(half->CreatedAsRoot());
    EXPECT_EQ(half->KeyLength(), 5);
  }
  EXPECT_EQ(left->PrevPageNo(), NimbraNoPage);
  EXPECT_EQ(left->NextPageNo(), rightNo);
  EXPECT_EQ(right->PrevPageNo(), leftNo);
  EXPECT_EQ(right->NextPageNo(), NimbraNoPage);
  ASSERT_TRUE(Tree.First(path));
  EXPECT_EQ(path.Count(), 2);
  EXPECT_NO_THROW(Tree.CheckIntegrity());
}

// The page images are stored as they are in table streams: their header fields and entries keep
// these bytes (little-endian numbers, -1 for a missing neighbour).
TEST_F(BTreeTest, SplitTreeImagesKeepTheirStoredBytes) {
  for (int32_t i = 0; i < 370; ++i) Insert(i * 10, i);
  Insert(5, 1000);
  ASSERT_EQ(Tree.RootPageNo(), 0);
  auto bytesOf = [&](int32_t pageNo, int32_t offset, int32_t count) {
    const uint8_t* image = Manager.Image(pageNo) + offset;
    return std::vector<uint8_t>(image, image + count);
  };
  using TBytes = std::vector<uint8_t>;
  // Header: IsRoot, IsLeaf, PrevPageNo, NextPageNo, CreatedAsRoot, reserved, KeyLength,
  // EntryCount, reserved.
  const TBytes noPage{0xFF, 0xFF, 0xFF, 0xFF};
  auto header = [](const TBytes& flags, const TBytes& prev, const TBytes& next, uint8_t count) {
    TBytes bytes = flags;
    bytes.insert(bytes.end(), prev.begin(), prev.end());
    bytes.insert(bytes.end(), next.begin(), next.end());
    bytes.insert(bytes.end(), {1, 0, 5, 0, count, 0, 0, 0});
    return bytes;
  };
  // Root node: two entries of a key and a child page number, the first without key.
  EXPECT_EQ(bytesOf(0, 0, 18), header({1, 0}, noPage, noPage, 2));
  EXPECT_EQ(bytesOf(0, 18, 9), (TBytes{0, 0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(bytesOf(0, 27, 9), (TBytes{0, 0x30, 0x07, 0, 0, 2, 0, 0, 0}));
  // Left leaf of 185 entries of a key and a record ID (entry 1: key 5, record 1000), then the
  // right leaf of 186 entries (entry 0: key 1840, record 184).
  EXPECT_EQ(bytesOf(1, 0, 18), header({0, 1}, noPage, {2, 0, 0, 0}, 185));
  EXPECT_EQ(bytesOf(1, 29, 11), (TBytes{0, 5, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0}));
  EXPECT_EQ(bytesOf(2, 0, 18), header({0, 1}, {1, 0, 0, 0}, noPage, 186));
  EXPECT_EQ(bytesOf(2, 18, 11), (TBytes{0, 0x30, 0x07, 0, 0, 0xB8, 0, 0, 0, 0, 0}));
}

TEST_F(BTreeTest, EqualKeysSpreadOverLeavesAndEachIsDeletedByRecordID) {
  std::vector<uint32_t> ids(3000);
  std::iota(ids.begin(), ids.end(), 0u);
  for (uint32_t id : ids) Insert(id % 3 == 0 ? 7 : static_cast<int32_t>(id % 5), id);
  Tree.CheckIntegrity();
  const auto walk = WalkLeaves(Tree);
  std::set<int32_t> leavesWithSeven;
  for (const auto& entry : walk) {
    if (IntOf(entry.Key.data()) == 7) leavesWithSeven.insert(entry.PageNo);
  }
  EXPECT_GT(leavesWithSeven.size(), 2u);

  std::mt19937 random(11);
  std::shuffle(ids.begin(), ids.end(), random);
  for (size_t i = 0; i < ids.size(); ++i) {
    const uint32_t id = ids[i];
    const int32_t value = id % 3 == 0 ? 7 : static_cast<int32_t>(id % 5);
    ASSERT_FALSE(Delete(value, id + 5000)) << "a record ID that was never inserted";
    ASSERT_TRUE(Delete(value, id)) << "id " << id;
    if (i % 250 == 0) Tree.CheckIntegrity();
  }
  EXPECT_TRUE(Values().empty());
}

TEST_F(BTreeTest, EmptiedTreeKeepsItsRootNodeAndFindsNothing) {
  for (int32_t i = 0; i < 2000; ++i) Insert(i, i);
  for (int32_t i = 0; i < 2000; ++i) ASSERT_TRUE(Delete(i, i));
  {
    TNimbraPageHolder root = Fetch(Tree.RootPageNo());
    EXPECT_FALSE(root->IsLeaf());
    EXPECT_TRUE(root->IsRoot());
  }
  TNimbraKeyPath path;
  EXPECT_FALSE(Tree.First(path));
  EXPECT_FALSE(Tree.Last(path));
  for (TNimbraSearchMode mode :
       {ssmNone, ssmEqual, ssmBelow, ssmAbove, ssmBelowOrEqual, ssmAboveOrEqual}) {
    EXPECT_FALSE(Tree.Search(true, IntKey(5).data(), path, mode));
    EXPECT_FALSE(Tree.Search(false, IntKey(5).data(), path, mode));
  }
  EXPECT_FALSE(Tree.FindEntry(IntKey(5).data(), RecordID(5).data(), path));
  EXPECT_EQ(Tree.SearchNotBelow(IntKey(5).data(), path).Get(), nullptr);
  Tree.CheckIntegrity();

  Insert(42, 1);  // an emptied tree takes keys again
  EXPECT_EQ(Values(), std::vector<int32_t>{42});
}

TEST_F(BTreeTest, DropFreesEveryPage) {
  for (int32_t i = 0; i < 5000; ++i) Insert(i * 7 % 5000, i);
  EXPECT_GT(Manager.AllocatedPageCount(), 10u);
  Tree.Drop();
  EXPECT_EQ(Tree.RootPageNo(), NimbraNoPage);
  EXPECT_EQ(Manager.AllocatedPageCount(), 0u);
}

TEST_F(BTreeTest, NullKeysSortFirstAscending) {
  Tree.Insert(IntKey(5).data(), RecordID(1).data());
  Tree.Insert(NullKey(5).data(), RecordID(2).data());
  Tree.Insert(IntKey(-3).data(), RecordID(3).data());
  const auto walk = WalkLeaves(Tree);
  ASSERT_EQ(walk.size(), 3u);
  EXPECT_EQ(walk[0].RecordNo, 2u);
  EXPECT_EQ(walk[1].RecordNo, 3u);
  EXPECT_EQ(walk[2].RecordNo, 1u);
}

TEST_F(BTreeTest, SearchAtALeafBoundary) {
  // Keys 0..369 fill the root leaf; 400 splits it into 0..184 and 185..369, 400.
  for (int32_t i = 0; i < 370; ++i) Insert(i == 184 ? 185 : i, i);
  Insert(400, 999);
  const auto walk = WalkLeaves(Tree);
  ASSERT_EQ(IntOf(walk[184].Key.data()), 185);
  ASSERT_EQ(IntOf(walk[185].Key.data()), 185);
  ASSERT_NE(walk[184].PageNo, walk[185].PageNo) << "185 ends one leaf and starts the next";

  TNimbraKeyPath path;
  ASSERT_TRUE(Tree.Search(true, IntKey(185).data(), path, ssmEqual));
  EXPECT_EQ(path.Deepest().PageNo, walk[184].PageNo);
  EXPECT_EQ(path.Deepest().EntryNo, walk[184].EntryNo);
  ASSERT_TRUE(Tree.Search(false, IntKey(185).data(), path, ssmEqual));
  EXPECT_EQ(path.Deepest().PageNo, walk[185].PageNo);
  EXPECT_EQ(path.Deepest().EntryNo, walk[185].EntryNo);

  EXPECT_FALSE(Tree.Search(false, IntKey(400).data(), path, ssmAbove)) << "400 is the greatest";
  EXPECT_TRUE(Tree.Search(false, IntKey(400).data(), path, ssmAboveOrEqual));
}

// The search that hands back its leaf finds the entry a forward above-or-equal search finds, for
// keys on entries, in the gaps between leaves (where the child it descends into holds nothing
// qualifying), before and after every key, and within a run of equal keys spread over leaves.
TEST_F(BTreeTest, SearchNotBelowFindsWhatAnAboveOrEqualSearchFindsAndHoldsOnlyItsLeaf) {
  uint32_t recordNo = 0;
  for (int32_t i = 0; i < 1500; ++i) Insert(i * 10, recordNo++);
  for (int32_t k = 0; k < 800; ++k) Insert(5000, recordNo++);
  Tree.CheckIntegrity();
  {
    TNimbraPageHolder root = Fetch(Tree.RootPageNo());
    ASSERT_FALSE(root->IsLeaf());
  }
  int gaps = 0;  // keys whose descent ends on a leaf without an entry not below them
  for (int32_t value = -3; value <= 15000; ++value) {
    const std::vector<uint8_t> key = IntKey(value);
    TNimbraKeyPath expected, path;
    const bool found = Tree.Search(true, key.data(), expected, ssmAboveOrEqual);
    TNimbraPageHolder leaf = Tree.SearchNotBelow(key.data(), path);
    ASSERT_EQ(leaf.Get() != nullptr, found) << value;
    if (!found) {
      EXPECT_EQ(Manager.TotalUseCount(), 0) << value;
      continue;
    }
    ASSERT_EQ(path.Count(), expected.Count()) << value;
    for (int32_t level = 0; level < path.Count(); ++level) {
      EXPECT_EQ(path.Level(level).PageNo, expected.Level(level).PageNo) << value;
      EXPECT_EQ(path.Level(level).EntryNo, expected.Level(level).EntryNo) << value;
      EXPECT_EQ(path.Level(level).EntryCount, expected.Level(level).EntryCount) << value;
    }
    EXPECT_EQ(leaf->PageNo(), path.Deepest().PageNo) << value;
    EXPECT_EQ(Manager.TotalUseCount(), 1) << value << ": the leaf alone is held";
    if (path.Deepest().EntryNo == 0 && value % 10 != 0) ++gaps;
  }
  EXPECT_GT(gaps, 0) << "the keys reach past the last entry of some leaf";
  TNimbraKeyPath path;
  EXPECT_EQ(Tree.SearchNotBelow(IntKey(15000).data(), path).Get(), nullptr);
}

// Leaves of [185, 185, 186] entries built by ascending inserts of 10, 20, ...; the middle leaf
// then loses one entry and becomes underfilled.
struct MergeCase {
  const char* Name;
  int ExtraLeft;   // entries added to the left leaf first
  int ExtraRight;  // entries added to the right leaf first
  int Expected;    // -1 merged into the left leaf, +1 into the right, 0 stays
};

class BTreeMergeTest : public BTreeTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(BTreeMergeTest, UnderfilledLeafMergesLeftElseRightElseStays) {
  const MergeCase& c = GetParam();
  for (int32_t i = 1; i <= 556; ++i) Insert(i * 10, i);
  std::vector<int32_t> leaves;
  {
    TNimbraPageHolder root = Fetch(Tree.RootPageNo());
    ASSERT_EQ(root->EntryCount(), 3);
    for (int32_t i = 0; i < 3; ++i) leaves.push_back(root->ChildPageNo(i));
  }
  for (int i = 0; i < c.ExtraLeft; ++i) Insert(11 + i, 10000 + i);
  for (int i = 0; i < c.ExtraRight; ++i) Insert(3711 + i, 20000 + i);
  const int32_t left = Fetch(leaves[0])->EntryCount();
  const int32_t right = Fetch(leaves[2])->EntryCount();
  const auto before = Values();

  ASSERT_TRUE(Delete(1860, 186));  // the middle leaf's first key
  Tree.CheckIntegrity();
  auto expected = before;
  expected.erase(std::find(expected.begin(), expected.end(), 1860));
  EXPECT_EQ(Values(), expected);

  TNimbraPageHolder root = Fetch(Tree.RootPageNo());
  if (c.Expected == 0) {
    EXPECT_EQ(root->EntryCount(), 3);
    EXPECT_TRUE(Manager.IsAllocated(leaves[1]));
    EXPECT_EQ(Fetch(leaves[1])->EntryCount(), 184);
    return;
  }
  EXPECT_EQ(root->EntryCount(), 2);
  EXPECT_FALSE(Manager.IsAllocated(leaves[1]));
  if (c.Expected < 0) {
    EXPECT_EQ(Fetch(leaves[0])->EntryCount(), left + 184);
    EXPECT_EQ(Fetch(leaves[0])->NextPageNo(), leaves[2]);
    EXPECT_EQ(Fetch(leaves[2])->PrevPageNo(), leaves[0]);
  } else {
    TNimbraPageHolder merged = Fetch(leaves[2]);
    EXPECT_EQ(merged->EntryCount(), right + 184);
    EXPECT_EQ(IntOf(merged->GetEntry(0)), 1870);
    EXPECT_EQ(merged->PrevPageNo(), leaves[0]);
    EXPECT_EQ(IntOf(root->GetEntry(1)), 1860) << "the separator drops to the moved entries";
  }
}

INSTANTIATE_TEST_SUITE_P(
    BTreeMerges, BTreeMergeTest,
    // The middle leaf keeps 184 entries; two leaves fit one page up to 370 entries.
    ::testing::Values(MergeCase{"IntoLeft", 0, 0, -1}, MergeCase{"LeftTooFullSoIntoRight", 3, 0, 1},
                      MergeCase{"RightOneEntryTooMany", 3, 1, 0},
                      MergeCase{"NeitherFits", 5, 5, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// Pages of 128 bytes, which this tree's 11-byte leaf entries fill exactly with 10.
class SmallPageBTreeTest : public BTreeTest {
 protected:
  SmallPageBTreeTest() : BTreeTest(128) {}
};

TEST_F(SmallPageBTreeTest, AnEmptiedLeafMergesIntoAnExactlyFullNeighbour) {
  for (int32_t value = 0; value <= 150; value += 10) Insert(value, 1);
  // Leaves 0..40, 50..90 and 100..150; the middle one is filled to its last byte.
  for (int32_t value = 51; value <= 55; ++value) Insert(value, 1);
  for (int32_t value = 0; value <= 40; value += 10) {
    ASSERT_TRUE(Delete(value, 1));
    EXPECT_NO_THROW(Tree.CheckIntegrity()) << "after deleting " << value;
  }
  EXPECT_EQ(Values(), (std::vector<int32_t>{50, 51, 52, 53, 54, 55, 60, 70, 80, 90, 100, 110, 120,
                                            130, 140, 150}));
}

// ---------------------------------------------------------------------------------------------
// Key paths

TEST(KeyPathTest, PositionAndComparison) {
  TNimbraKeyPath first, fourth, deeper;
  first.Push(9, 0, 8);
  fourth.Push(9, 3, 8);
  EXPECT_DOUBLE_EQ(first.GetPosition(), 0.0);
  EXPECT_DOUBLE_EQ(fourth.GetPosition(), 0.375);
  EXPECT_EQ(TNimbraKeyPath::ComparePaths(fourth, fourth), 0);
  EXPECT_EQ(TNimbraKeyPath::ComparePaths(first, fourth), -1);
  EXPECT_EQ(TNimbraKeyPath::ComparePaths(fourth, first), 1);

  deeper.Push(1, 1, 2);
  deeper.Push(9, 3, 8);
  EXPECT_DOUBLE_EQ(deeper.GetPosition(), (3 + 1 * 8) / 16.0);
  EXPECT_EQ(NativeErrorOf([&] { TNimbraKeyPath::ComparePaths(first, deeper); }), 20051);
  TNimbraKeyPath elsewhere;
  elsewhere.Push(1, 1, 2);
  elsewhere.Push(10, 0, 8);
  EXPECT_EQ(NativeErrorOf([&] { TNimbraKeyPath::ComparePaths(deeper, elsewhere); }), 20052);
}

TEST(KeyPathTest, DepthIsLimitedTo32Levels) {
  TNimbraKeyPath path;
  for (int32_t i = 0; i < TNimbraKeyPath::MaxLevels; ++i) path.Push(i, 0, 1);
  EXPECT_TRUE(path.ContainsPage(31));
  EXPECT_FALSE(path.ContainsPage(32));
  EXPECT_THROW(path.Push(32, 0, 1), rtl::ERangeError);
  EXPECT_THROW(path.Level(32), rtl::ERangeError);
  EXPECT_THROW(path.Level(-1), rtl::ERangeError);
  path.Clear();
  EXPECT_THROW(path.Pop(), rtl::ERangeError);
}

// ---------------------------------------------------------------------------------------------
// Damaged trees: every failure names its place and leaves no page in use.

enum class Damage {
  SwapLeafEntries,
  BreakPrevLink,
  BreakNextLink,
  ChildIsRoot,
  ChildMarkedRoot,
  EmptyChildWithNeighbours,
  SeparatorTooLow,
  SeparatorTooHigh,
  SeparatorsDescend
};

struct DamageCase {
  const char* Name;
  Damage Kind;
  int32_t Code;
};

class BTreeDamageTest : public BTreeTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(BTreeDamageTest, CheckIntegrityReportsAndReleasesEverything) {
  for (int32_t i = 0; i < 1500; ++i) Insert(i * 2, i);  // a root node over 6 leaves
  TNimbraPageHolder root = Fetch(Tree.RootPageNo());
  ASSERT_GE(root->EntryCount(), 4);
  const int32_t childNo = root->ChildPageNo(1);
  auto setChild = [&](int32_t i, int32_t pageNo) { std::memcpy(root->GetPayload(i), &pageNo, 4); };
  {
    TNimbraPageHolder child = Fetch(childNo);
    switch (GetParam().Kind) {
      case Damage::SwapLeafEntries: {
        std::vector<uint8_t> saved(child->GetEntry(3), child->GetEntry(4));
        std::memcpy(child->GetEntry(3), child->GetEntry(4), saved.size());
        std::memcpy(child->GetEntry(4), saved.data(), saved.size());
        break;
      }
      case Damage::BreakPrevLink:
        child->SetPrevPageNo(childNo);
        break;
      case Damage::BreakNextLink:
        child->SetNextPageNo(childNo);
        break;
      case Damage::ChildIsRoot:  // a single child, so no sibling link is checked first
        root->SetEntryCount(1);
        setChild(0, Tree.RootPageNo());
        break;
      case Damage::ChildMarkedRoot:  // would be split as a root
        child->SetIsRoot(true);
        break;
      case Damage::EmptyChildWithNeighbours:  // a walk would stop there or miss its neighbours
        child->SetEntryCount(0);
        break;
      case Damage::SeparatorTooLow:  // the child before holds keys above it
        root->SetKey(1, IntKey(IntOf(child->GetEntry(0)) - 20).data());
        break;
      case Damage::SeparatorTooHigh:  // its own child holds keys below it
        root->SetKey(1, IntKey(IntOf(child->GetEntry(0)) + 1).data());
        break;
      case Damage::SeparatorsDescend:
        root->SetKey(2, IntKey(IntOf(root->GetEntry(1)) - 1).data());
        break;
    }
  }
  EXPECT_EQ(NativeErrorOf([&] { Tree.CheckIntegrity(); }), GetParam().Code);
  root.Reset();
  EXPECT_EQ(Manager.TotalUseCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    BTreeDamages, BTreeDamageTest,
    ::testing::Values(DamageCase{"SwapLeafEntries", Damage::SwapLeafEntries, 20028},
                      DamageCase{"BreakPrevLink", Damage::BreakPrevLink, 20033},
                      DamageCase{"BreakNextLink", Damage::BreakNextLink, 20034},
                      DamageCase{"ChildIsRoot", Damage::ChildIsRoot, 20032},
                      DamageCase{"ChildMarkedRoot", Damage::ChildMarkedRoot, 20042},
                      DamageCase{"EmptyChildWithNeighbours", Damage::EmptyChildWithNeighbours,
                                 20066},
                      DamageCase{"SeparatorTooLow", Damage::SeparatorTooLow, 20030},
                      DamageCase{"SeparatorTooHigh", Damage::SeparatorTooHigh, 20031},
                      DamageCase{"SeparatorsDescend", Damage::SeparatorsDescend, 20029}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(BTreeTest, EndKeysOfACircleOfChildLinksAreRefusedNotDescendedWithoutEnd) {
  for (int32_t i = 0; i < 1500; ++i) Insert(i * 2, i);
  {
    TNimbraPageHolder root = Fetch(Tree.RootPageNo());
    const int32_t self = Tree.RootPageNo();
    root->SetEntryCount(1);
    std::memcpy(root->GetPayload(0), &self, 4);
    std::vector<uint8_t> key(static_cast<size_t>(root->KeyLength()));
    EXPECT_EQ(NativeErrorOf([&] { root->GetFirstKey(key.data()); }), 20032);
    EXPECT_EQ(NativeErrorOf([&] { root->GetLastKey(key.data()); }), 20032);
  }
  EXPECT_EQ(Manager.TotalUseCount(), 0);
}

TEST_F(BTreeTest, MissingChildPageFailsEveryOperationAndReleasesAllPages) {
  for (int32_t i = 0; i < 1500; ++i) Insert(i * 2, i);
  int32_t key;
  {
    TNimbraPageHolder root = Fetch(Tree.RootPageNo());
    const int32_t missing = 4000;
    std::memcpy(root->GetPayload(2), &missing, 4);
    key = IntOf(root->GetEntry(2)) + 2;  // routed to child 2
  }
  TNimbraKeyPath path;
  EXPECT_EQ(NativeErrorOf([&] { Tree.Insert(IntKey(key).data(), RecordID(1).data()); }), 10392);
  EXPECT_EQ(Manager.TotalUseCount(), 0);
  EXPECT_EQ(NativeErrorOf([&] { Tree.Delete(IntKey(key).data(), RecordID(1).data()); }), 10392);
  EXPECT_EQ(Manager.TotalUseCount(), 0);
  EXPECT_EQ(NativeErrorOf([&] { Tree.Search(true, IntKey(key).data(), path, ssmEqual); }), 10392);
  EXPECT_EQ(Manager.TotalUseCount(), 0);
  EXPECT_EQ(NativeErrorOf([&] { Tree.SearchNotBelow(IntKey(key).data(), path); }), 10392);
  EXPECT_EQ(Manager.TotalUseCount(), 0);
  EXPECT_EQ(NativeErrorOf([&] { Tree.FindEntry(IntKey(key).data(), RecordID(1).data(), path); }),
            10392);
}

// A page whose header does not fit the tree (damaged in storage, or read from a stream) is
// refused when it is fetched, before any operation walks it, and every page fetched is released.
TEST_F(BTreeTest, DamagedPageHeadersFailEveryOperationAndReleaseAllPages) {
  for (int32_t i = 0; i < 1500; ++i) Insert(i * 2, i);
  int32_t childNo, key;
  {
    TNimbraPageHolder root = Fetch(Tree.RootPageNo());
    childNo = root->ChildPageNo(2);
    key = IntOf(root->GetEntry(2)) + 2;  // routed to child 2
  }
  struct TCase {
    const char* Name;
    int32_t Offset;  // in the child's header
    std::vector<uint8_t> Bytes;
  };
  const TCase cases[] = {
      {"leaf flag 2", TNimbraBTreePage::kIsLeafOffset, {2}},
      {"entries beyond the page", TNimbraBTreePage::kEntryCountOffset, {0xFF, 0xFF}},
      {"another key length", TNimbraBTreePage::kKeyLengthOffset, {8, 0}},
      {"a key length beyond the page", TNimbraBTreePage::kKeyLengthOffset, {0xFF, 0x7F}},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> saved;
    {
      TNimbraPageHolder child = Fetch(childNo);
      uint8_t* at = child->Buffer() + c.Offset;
      saved.assign(at, at + c.Bytes.size());
      std::copy(c.Bytes.begin(), c.Bytes.end(), at);
    }
    const int32_t objects = Manager.PageObjectCount();
    TNimbraKeyPath path;
    const std::function<void()> operations[] = {
        [&] { Tree.Insert(IntKey(key).data(), RecordID(1).data()); },
        [&] { Tree.Delete(IntKey(key).data(), RecordID(1).data()); },
        [&] { Tree.Search(true, IntKey(key).data(), path, ssmEqual); },
        [&] { Tree.SearchNotBelow(IntKey(key).data(), path); },
        [&] { Tree.FindEntry(IntKey(key).data(), RecordID(1).data(), path); },
        [&] { Tree.CheckIntegrity(); },
        [&] { Fetch(childNo); },
    };
    for (const auto& operation : operations) {
      std::string message;
      EXPECT_EQ(NativeErrorOf(operation, &message), 20035) << c.Name;
      EXPECT_NE(message.find("PageNo=" + std::to_string(childNo) + " EntryNo=-1"),
                std::string::npos)
          << message;
      EXPECT_EQ(Manager.TotalUseCount(), 0) << c.Name;
      EXPECT_EQ(Manager.PageObjectCount(), objects) << c.Name;
    }
    // Repaired, the page serves again.
    TNimbraBTreePage* child = Manager.FindPageObject(childNo);
    ASSERT_NE(child, nullptr);
    std::copy(saved.begin(), saved.end(), child->Buffer() + c.Offset);
    EXPECT_NO_THROW(Tree.CheckIntegrity()) << c.Name;
  }
}

// The update steps split the root in place and any other page into a new neighbour, chosen by the
// root mark: a root without it, or with a neighbour, is refused before anything changes.
TEST_F(BTreeTest, ARootWithoutItsMarkIsRefusedBeforeAnyChange) {
  for (int32_t i = 0; i < 1500; ++i) Insert(i * 2, i);
  const int32_t root = Tree.RootPageNo();
  const std::pair<int32_t, std::vector<uint8_t>> damages[] = {
      {TNimbraBTreePage::kIsRootOffset, {0}},
      {TNimbraBTreePage::kPrevPageNoOffset, {1, 0, 0, 0}},
      {TNimbraBTreePage::kNextPageNoOffset, {1, 0, 0, 0}},
  };
  for (const auto& [offset, bytes] : damages) {
    std::vector<uint8_t> saved;
    {
      TNimbraPageHolder page = Fetch(root);
      saved.assign(page->Buffer() + offset, page->Buffer() + offset + bytes.size());
      std::copy(bytes.begin(), bytes.end(), page->Buffer() + offset);
    }
    const uint32_t allocated = Manager.AllocatedPageCount();
    TNimbraKeyPath path;
    const std::function<void()> operations[] = {
        [&] { Tree.Insert(IntKey(1).data(), RecordID(1).data()); },
        [&] { Tree.Delete(IntKey(2).data(), RecordID(1).data()); },
        [&] { Tree.First(path); },
        [&] { Tree.Last(path); },
        [&] { Tree.Search(true, IntKey(2).data(), path, ssmEqual); },
        [&] { Tree.FindEntry(IntKey(2).data(), RecordID(1).data(), path); },
        [&] { Tree.CheckIntegrity(); },
    };
    for (const auto& operation : operations) {
      std::string message;
      EXPECT_EQ(NativeErrorOf(operation, &message), 20026) << offset;
      EXPECT_NE(message.find("PageNo=" + std::to_string(root) + " EntryNo=-1"), std::string::npos)
          << message;
      EXPECT_EQ(Manager.TotalUseCount(), 0) << offset;
    }
    EXPECT_EQ(Manager.AllocatedPageCount(), allocated) << offset;
    std::copy(saved.begin(), saved.end(), Manager.FindPageObject(root)->Buffer() + offset);
    EXPECT_NO_THROW(Tree.CheckIntegrity()) << offset;
  }
}

// A split that cannot take the pages it needs fails before it changes the tree: the entry comes
// out again and the pages it took are given back, for the root (either half) and for a page below
// it.
TEST_F(BTreeTest, AnInsertWhoseSplitFailsLeavesTheTreeAsItWas) {
  for (int32_t i = 0; i < 370; ++i) Insert(i * 2, i);  // a full root leaf
  const std::vector<int32_t> before = Values();
  for (int failAt : {1, 2}) {
    const uint32_t allocated = Manager.AllocatedPageCount();
    Manager.FailAllocationAt = failAt;
    EXPECT_EQ(NativeErrorOf([&] { Insert(1, 1000); }), 99001) << failAt;
    EXPECT_EQ(Values(), before) << failAt;
    EXPECT_EQ(Manager.AllocatedPageCount(), allocated) << failAt;
    EXPECT_EQ(Manager.TotalUseCount(), 0);
  }
  for (int32_t i = 370; i < 1500; ++i) Insert(i * 2, i);  // a root node over leaves
  // Keys into each leaf in turn, until one meets a full leaf whose split then fails.
  bool failed = false;
  for (int32_t key = 1; key < 3000 && !failed; key += 2) {
    const std::vector<int32_t> values = Values();
    const uint32_t allocated = Manager.AllocatedPageCount();
    Manager.FailNextAllocate = true;
    failed = NativeErrorOf([&] { Insert(key, 2000); }) == 99001;
    Manager.FailNextAllocate = false;
    if (failed) {
      EXPECT_EQ(Values(), values);
      EXPECT_EQ(Manager.AllocatedPageCount(), allocated);
      EXPECT_NO_THROW(Tree.CheckIntegrity());
      Insert(key, 2000);
      EXPECT_EQ(Values().size(), values.size() + 1);
    } else {
      ASSERT_TRUE(Delete(key, 2000));
    }
  }
  EXPECT_TRUE(failed);
}

// A page left over full (by a split that failed halfway, or in storage) takes no further entry
// until a delete brings it back, so that it never outgrows what one split can divide into two
// pages.
TEST_F(BTreeTest, AnOverFullPageTakesNoMoreEntries) {
  for (int32_t i = 0; i < 370; ++i) Insert(i * 2, i);  // a full root leaf
  {
    TNimbraPageHolder root = Fetch(Tree.RootPageNo());
    root->LeafController().InsertEntryAt(IntKey(1).data(), RecordID(1000).data(), 1);
    ASSERT_EQ(root->EntryCount(), 371);
  }
  EXPECT_EQ(NativeErrorOf([&] { Insert(3, 1001); }), 20047);
  EXPECT_EQ(Values().size(), 371u);
  EXPECT_EQ(Manager.TotalUseCount(), 0);
  EXPECT_TRUE(Delete(1, 1000));
  Insert(3, 1001);  // splits the root now
  EXPECT_EQ(Values().size(), 371u);
  EXPECT_NO_THROW(Tree.CheckIntegrity());
}

// An emptied page merges into a neighbour, so an empty first or last leaf beside neighbours is a
// damaged tree (a loaded one): the walk from that end raises instead of reporting an empty tree,
// and the integrity check reports it.
TEST_F(BTreeTest, AnEmptyEndLeafBesideNeighboursIsReportedNotTakenForAnEmptyTree) {
  for (int32_t i = 0; i < 1500; ++i) Insert(i * 2, i);
  int32_t firstLeaf, lastLeaf;
  {
    TNimbraPageHolder root = Fetch(Tree.RootPageNo());
    ASSERT_GE(root->EntryCount(), 3);
    firstLeaf = root->ChildPageNo(0);
    lastLeaf = root->ChildPageNo(root->EntryCount() - 1);
  }
  for (const bool emptyFirst : {true, false}) {
    const int32_t emptied = emptyFirst ? firstLeaf : lastLeaf;
    int32_t savedCount;
    {
      TNimbraPageHolder leaf = Fetch(emptied);
      savedCount = leaf->EntryCount();
      leaf->SetEntryCount(0);
    }
    TNimbraKeyPath path;
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { Tree.CheckIntegrity(); }, &message), 20066) << emptyFirst;
    EXPECT_NE(message.find("PageNo=" + std::to_string(emptied) + " EntryNo=-1"), std::string::npos)
        << message;
    EXPECT_EQ(NativeErrorOf([&] { emptyFirst ? Tree.First(path) : Tree.Last(path); }), 20066)
        << emptyFirst;
    // The walk from the other end still starts.
    EXPECT_TRUE(emptyFirst ? Tree.Last(path) : Tree.First(path)) << emptyFirst;
    EXPECT_EQ(Manager.TotalUseCount(), 0) << emptyFirst;
    Fetch(emptied)->SetEntryCount(savedCount);
    EXPECT_NO_THROW(Tree.CheckIntegrity()) << emptyFirst;
  }
}

// A damaged tree may lead back to a page on the way down; dropping it frees each page once and
// ends instead of recursing without end.
TEST_F(BTreeTest, DropEndsOnATreeWithACircle) {
  for (int32_t i = 0; i < 1500; ++i) Insert(i * 2, i);
  int32_t lost;
  {
    TNimbraPageHolder root = Fetch(Tree.RootPageNo());
    ASSERT_GE(root->EntryCount(), 3);
    lost = root->ChildPageNo(1);
    const int32_t self = Tree.RootPageNo();
    std::memcpy(root->GetPayload(1), &self, 4);
  }
  Tree.Drop();
  Manager.FlushPages();
  EXPECT_EQ(Manager.AllocatedPageCount(), 1u) << "only the page no longer reached stays";
  EXPECT_TRUE(Manager.IsAllocated(lost));
}

// Texts in keys are compared up to their terminator. A key read without one (from a stream, or
// from a page another key description wrote) is refused when its page is fetched for a key
// description, instead of sending the comparison past the key.
TEST(BTreeKeyCheckTest, UnterminatedTextKeysAreRefusedWhenThePageIsRead) {
  TTestPageManager manager;
  std::unique_ptr<TNimbraBTreeKeyRef> keyRef = MakeKeyRef(dtString, 11);
  TNimbraBTree tree(&manager, keyRef.get());
  tree.CreateRoot();
  for (const char* text : {"alpha", "beta", "gamma", "ten chars!"})
    tree.Insert(StringKey(text, 11).data(), RecordID(1).data());
  manager.FlushPages();
  const int32_t root = tree.RootPageNo();
  {
    TNimbraPageHolder page(manager.GetPage(root, keyRef.get()));
    // The key of entry 2 ("gamma") without its terminator, and no zero byte after it.
    std::memset(page->GetEntry(2) + 1, 'x', 11);
  }
  // The same key description keeps its pages: it wrote them and checks only their headers.
  std::unique_ptr<TNimbraBTreeKeyRef> reader = MakeKeyRef(dtString, 11);
  TNimbraBTree reopened(&manager, reader.get());
  reopened.SetRootPageNo(root);
  TNimbraKeyPath path;
  std::string message;
  EXPECT_EQ(
      NativeErrorOf([&] { reopened.Search(true, StringKey("beta", 11).data(), path, ssmEqual); },
                    &message),
      20035);
  EXPECT_NE(message.find("EntryNo=2"), std::string::npos) << message;
  EXPECT_EQ(manager.TotalUseCount(), 0);
  // A null key's bytes are never compared, so they need no terminator. (The writer's own key
  // description is refused too now, since another one read the page last.)
  EXPECT_EQ(NativeErrorOf([&] { tree.CheckIntegrity(); }), 20035);
  manager.FindPageObject(root)->GetEntry(2)[0] = 1;
  EXPECT_NO_THROW(reopened.Search(true, StringKey("beta", 11).data(), path, ssmEqual));
  EXPECT_EQ(manager.TotalUseCount(), 0);
  tree.Drop();
  manager.FlushPages();
}

TEST_F(BTreeTest, InternalMisuseOfPagesRaises) {
  TNimbraPageHolder root = Fetch(Tree.RootPageNo());
  ASSERT_TRUE(root->IsLeaf());
  TNimbraKeyPath path;
  path.Push(root->PageNo(), 0, 0);
  EXPECT_EQ(NativeErrorOf([&] { root->LeafController().DeleteEntryAt(0); }), 20025);
  EXPECT_EQ(NativeErrorOf([&] { root->NodeController().NodeInsertAfterPath(nullptr, 1, path); }),
            20020);
  EXPECT_EQ(NativeErrorOf([&] { root->NodeController().DeleteAfterMerge(path, true, nullptr); }),
            20024);
}

}  // namespace

}  // namespace nimbra
