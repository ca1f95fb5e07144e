// Random inserts and deletes with many duplicate keys, checked against an ordered multiset after
// every batch: tree integrity, full walks in both directions, and scans from every search mode in
// both directions.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "IndexTestFixture.h"
#include "engine/foundation/NimbraTypes.h"

namespace nimbra {

namespace {

// Keys are integers, or 100-character strings of digits and capital letters. Strings of one
// length over that alphabet sort the same by the locale comparison and by bytes, so the oracle
// can order them without the engine's comparison.
struct TRandomCase {
  bool StringKeys;
  uint32_t Seed;
  int32_t Operations;
};

std::string KeyText(int32_t k) {
  // Long common prefixes with differences near the end, so comparisons reach deep.
  static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(100, 'Q');
  for (int i = 0; i < 4; ++i) {
    s[96 + i] = alphabet[k % 36];
    k /= 36;
  }
  s[0] = alphabet[k % 36];
  return s;
}

class IndexRandomTest : public ::testing::TestWithParam<TRandomCase> {
 protected:
  void SetUp() override {
    stringKeys = GetParam().StringKeys;
    indexID = table.AddIndex({{stringKeys ? "FString" : "FInteger"}});
  }

  std::vector<uint8_t> RecordFor(int32_t k) {
    return stringKeys ? table.MakeRecord(k, KeyText(k), k) : table.MakeRecord(k, "x", k);
  }
  // The key number of a stored record (kept in FInteger in both kinds).
  int32_t KeyOf(const TNimbraRecordID& id) { return table.IntegerOf(table.Stored(id).data()); }
  // Key order of the oracle: numbers, or their texts by bytes.
  bool Less(int32_t a, int32_t b) const { return stringKeys ? KeyText(a) < KeyText(b) : a < b; }

  void CheckAgainstOracle(std::mt19937& rng) {
    TNimbraBTreeIndex& index = table.Index(indexID);
    ASSERT_NO_THROW(index.CheckIntegrity());
    std::vector<int32_t> expected;
    for (const auto& [id, k] : live) expected.push_back(k);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int32_t a, int32_t b) { return Less(a, b); });

    // Full walks: keys in order, and every live record exactly once.
    for (bool forward : {true, false}) {
      std::vector<int32_t> keys;
      std::set<uint32_t> seen;
      TNimbraKeyPath path;
      bool on = forward ? index.First(path) : index.Last(path);
      while (on) {
        TNimbraRecordID id = index.RecordIDAt(path);
        ASSERT_TRUE(seen.insert(id.RecordNo).second) << "record met twice";
        keys.push_back(KeyOf(id));
        on = forward ? index.Next(path) : index.Prior(path);
      }
      if (!forward) std::reverse(keys.begin(), keys.end());
      ASSERT_EQ(keys.size(), expected.size());
      for (size_t i = 0; i < keys.size(); ++i)
        ASSERT_FALSE(Less(keys[i], expected[i]) || Less(expected[i], keys[i]))
            << "position " << i << (forward ? " forward" : " backward");
      ASSERT_EQ(seen.size(), live.size());
    }

    // Scans from each search mode in each direction, against the oracle's qualifying keys.
    std::uniform_int_distribution<int32_t> pick(0, keySpace - 1);
    for (int probe = 0; probe < 3; ++probe) {
      int32_t k = probe == 0 && !live.empty() ? live.begin()->second : pick(rng);
      std::vector<uint8_t> keyRecord = RecordFor(k);
      for (TNimbraSearchMode mode :
           {ssmEqual, ssmBelow, ssmAbove, ssmBelowOrEqual, ssmAboveOrEqual}) {
        for (bool forward : {true, false}) {
          std::vector<int32_t> want;
          for (int32_t e : expected) {
            bool below = Less(e, k), above = Less(k, e);
            bool ok = mode == ssmEqual          ? !below && !above
                      : mode == ssmBelow        ? below
                      : mode == ssmAbove        ? above
                      : mode == ssmBelowOrEqual ? !above
                                                : !below;
            if (ok) want.push_back(e);
          }
          if (!forward) std::reverse(want.begin(), want.end());
          // Long scans are compared over their first entries; equality scans in full.
          size_t limit = mode == ssmEqual ? want.size() : std::min<size_t>(want.size(), 40);
          TNimbraScanSearchCondition start;
          start.SearchMode = mode;
          start.KeyBuffer = keyRecord.data();
          start.KeyFieldCount = 1;
          start.IndexID = indexID;
          std::unique_ptr<TNimbraIndexScan> state = index.BeginScan();
          std::vector<int32_t> got;
          TNimbraRecordID rid;
          bool first = true;
          while (got.size() < limit + 1 &&
                 index.ScanStep(first, forward, state.get(), rid, nullptr, nullptr, &start)) {
            got.push_back(KeyOf(rid));
            first = false;
          }
          index.EndScan(state);
          size_t compare = std::min(limit + 1, want.size());
          ASSERT_EQ(got.size(), compare) << "mode " << int(mode) << (forward ? " fwd" : " bwd");
          for (size_t i = 0; i < compare; ++i)
            ASSERT_FALSE(Less(got[i], want[i]) || Less(want[i], got[i]))
                << "mode " << int(mode) << (forward ? " fwd" : " bwd") << " entry " << i;
        }
      }
    }
    // Every live record's leaf hint names the leaf that holds its entry (text keys keep hints).
    TNimbraLeafHints* hints = index.LeafHints();
    ASSERT_EQ(hints != nullptr, stringKeys);
    for (const auto& [slot, k] : live) {
      if (hints == nullptr) break;
      TNimbraRecordID id;
      id.RecordNo = slot;
      const std::vector<uint8_t> record = table.Stored(id);
      TNimbraKeyPath path;
      ASSERT_TRUE(index.FindRecordPath(id, record.data(), &path));
      ASSERT_EQ(hints->Get(id), path.Deepest().PageNo) << "record " << slot;
    }
    ASSERT_EQ(table.Indexes->PageManager().TotalUseCount(), 0);
  }

  TTestTable table;
  TTestCursor cursor{table};
  bool stringKeys = false;
  int32_t indexID = 0;
  // Few distinct keys against many records, so that equal keys span several leaves.
  int32_t keySpace = 0;
  std::map<uint32_t, int32_t> live;  // record slot -> key number
  std::vector<TNimbraRecordID> ids;
};

TEST_P(IndexRandomTest, MatchesOracleUnderRandomInsertsAndDeletes) {
  const TRandomCase& c = GetParam();
  std::mt19937 rng(c.Seed);
  keySpace = c.StringKeys ? c.Operations / 20 : c.Operations / 200;
  std::uniform_int_distribution<int32_t> keys(0, keySpace - 1);
  const int32_t batch = c.Operations / 10;
  for (int32_t op = 0; op < c.Operations; ++op) {
    // Grow for a while, then shrink hard so that pages merge, then mix.
    int phase = op * 10 / c.Operations;
    int deletePercent = phase < 4 ? 25 : phase < 7 ? 80 : 50;
    bool remove = !ids.empty() && static_cast<int>(rng() % 100) < deletePercent;
    if (remove) {
      size_t at = rng() % ids.size();
      TNimbraRecordID id = ids[at];
      ids[at] = ids.back();
      ids.pop_back();
      cursor.Delete(id);
      live.erase(id.RecordNo);
    } else {
      int32_t k = keys(rng);
      TNimbraRecordID id = cursor.Insert(RecordFor(k));
      ids.push_back(id);
      live[id.RecordNo] = k;
    }
    if ((op + 1) % batch == 0) {
      CheckAgainstOracle(rng);
      if (HasFatalFailure()) return;
    }
  }
  // Emptying the index keeps its root page, and searches find nothing.
  for (const TNimbraRecordID& id : ids) cursor.Delete(id);
  live.clear();
  CheckAgainstOracle(rng);
  EXPECT_NE(table.Index(indexID).RootPageNo(), -1);
  TNimbraKeyPath path;
  EXPECT_FALSE(table.Index(indexID).First(path));
}

std::string SeedName(const ::testing::TestParamInfo<TRandomCase>& info) {
  return "Seed" + std::to_string(info.param.Seed);
}

INSTANTIATE_TEST_SUITE_P(IntegerKeys, IndexRandomTest,
                         ::testing::Values(TRandomCase{false, 1, 40000},
                                           TRandomCase{false, 2, 40000},
                                           TRandomCase{false, 3, 40000}),
                         SeedName);
INSTANTIATE_TEST_SUITE_P(StringKeys, IndexRandomTest,
                         ::testing::Values(TRandomCase{true, 11, 20000},
                                           TRandomCase{true, 12, 20000},
                                           TRandomCase{true, 13, 20000}),
                         SeedName);

}  // namespace

}  // namespace nimbra
