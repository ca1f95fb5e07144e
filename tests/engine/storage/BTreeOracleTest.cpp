// Randomised inserts and deletes with many equal keys, checked against a std::multiset after every
// batch: integrity, page accounting, forward and backward walks, exact finds and searches in every
// mode and direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>

#include "tests/engine/storage/BTreeTestSupport.h"

namespace nimbra {

namespace {

// One run of the random test. Seed drives the one generator behind the pool, the choice of
// operation and the probes, so a failing case repeats with the same standard library. Operations
// are done in batches of 1000, so 40000 means 40 comparisons with the oracle before the final
// drain.
struct OracleCase {
  const char* Name;
  bool Strings;  // 100-character string keys, else 32-bit integers
  int32_t PageSize;
  uint32_t Seed;
  int Operations;
  int DistinctKeys;  // size of the key pool: small pools give long runs of equal keys
};

class BTreeOracleTest : public ::testing::TestWithParam<OracleCase> {
 protected:
  using Key = std::vector<uint8_t>;

  // The generator must be seeded before the pool is filled, and the page manager and key reference
  // must exist before the tree, which takes plain pointers to both.
  void SetUp() override {
    const OracleCase& c = GetParam();
    Random.seed(c.Seed);
    Manager = std::make_unique<TTestPageManager>(c.PageSize);
    KeyRef = c.Strings ? MakeKeyRef(dtString, TestStringDataSize) : MakeKeyRef(dtInt32, 4);
    Tree = std::make_unique<TNimbraBTree>(Manager.get(), KeyRef.get());
    Tree->CreateRoot();
    Manager->FlushPages();
    // MakeKey reads the pool while it is being filled, so a later string key can borrow the
    // beginning of an earlier one; the first key finds the pool empty.
    for (int i = 0; i < c.DistinctKeys; ++i) Pool.push_back(MakeKey(c.Strings));
  }

  // A random key of the domain; most of them come from the pool.
  Key MakeKey(bool strings) {
    if (!strings) {
      return IntKey(std::uniform_int_distribution<int32_t>(-1000000, 1000000)(Random));
    }
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text(100, ' ');
    // Indexes 0 to 35 cover the 36 characters and leave out the terminating zero of the array.
    for (char& ch : text) ch = alphabet[std::uniform_int_distribution<int>(0, 35)(Random)];
    // Shared prefixes make the collator compare deep into the strings.
    if (!Pool.empty() && Random() % 2 == 0) {
      const Key& other = Pool[Random() % Pool.size()];
      // At most 99 of the 100 characters are borrowed, so the last one is always freshly drawn.
      // The text starts at byte 1 of a stored key, hence the offset in the copy.
      const size_t shared = Random() % 100;
      std::memcpy(text.data(), other.data() + 1, shared);
    }
    return StringKey(text);
  }
  Key ProbeKey() {
    if (Random() % 4 == 0) return MakeKey(GetParam().Strings);  // most likely absent
    return Pool[Random() % Pool.size()];
  }
  // Ordering by the tree's own key reference gives the oracle the same notion of equal keys as the
  // tree.
  int Compare(const Key& a, const Key& b) const { return KeyRef->CompareKeys(a.data(), b.data()); }

  // Record IDs are never reused, so entries with equal keys still differ by record. The reference
  // into the pool stays valid because the pool is not changed after SetUp.
  void InsertOne() {
    const Key& key = Pool[Random() % Pool.size()];
    const uint32_t id = NextID++;
    Tree->Insert(key.data(), RecordID(id).data());
    Manager->FlushPages();
    Live.emplace(id, key);
    LiveIDs.push_back(id);
  }
  // Needs at least one live record, since the pick is a remainder by the number of live IDs. A
  // failed assertion leaves just this method, so callers look at HasFatalFailure afterwards.
  void DeleteOne() {
    const size_t at = Random() % LiveIDs.size();
    const uint32_t id = LiveIDs[at];
    const Key key = Live.at(id);
    // A record ID that is not stored under this key is not found.
    ASSERT_FALSE(Tree->Delete(key.data(), RecordID(NextID + 7).data()));
    ASSERT_TRUE(Tree->Delete(key.data(), RecordID(id).data())) << "record " << id;
    Manager->FlushPages();
    Live.erase(id);
    // The last ID fills the gap, as the order of the list does not matter: removing position 0 of
    // [5, 8, 9] leaves [9, 8].
    LiveIDs[at] = LiveIDs.back();
    LiveIDs.pop_back();
  }

  // Counts the pages of a subtree recursively. The caller passes height as -1; the first leaf
  // reached sets it and later leaves must agree. With the root at depth 1, a tree that is a single
  // leaf has height 1.
  int32_t CountPages(int32_t pageNo, int32_t depth, int32_t& height) {
    TNimbraPageHolder page(Manager->GetPage(pageNo, KeyRef.get()));
    if (page->IsLeaf()) {
      if (height < 0) height = depth;
      EXPECT_EQ(height, depth) << "every leaf lies at the same depth";
      return 1;
    }
    int32_t count = 1;
    for (int32_t i = 0; i < page->EntryCount(); ++i) {
      count += CountPages(page->ChildPageNo(i), depth + 1, height);
    }
    return count;
  }

  // Everything that can be compared with the oracle after a batch.
  void CheckAgainstOracle() {
    ASSERT_NO_THROW(Tree->CheckIntegrity());
    ASSERT_EQ(Manager->TotalUseCount(), 0);
    int32_t height = -1;
    // A larger allocated count means a page that was dropped from the tree but not freed. The call
    // also fills in height, which the path checks below rely on.
    ASSERT_EQ(static_cast<uint32_t>(CountPages(Tree->RootPageNo(), 1, height)),
              Manager->AllocatedPageCount())
        << "every allocated page belongs to the tree";

    const std::vector<TWalkedEntry> walk = WalkLeaves(*Tree);
    std::vector<TWalkedEntry> backward = WalkLeaves(*Tree, true);
    ASSERT_EQ(walk.size(), Live.size());
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward.size(), walk.size());

    // The walk holds exactly the live (key, record) pairs, in key order.
    std::map<std::pair<int32_t, int32_t>, size_t> indexOf;
    std::set<uint32_t> seen;
    for (size_t i = 0; i < walk.size(); ++i) {
      const TWalkedEntry& entry = walk[i];
      ASSERT_EQ(backward[i].RecordNo, entry.RecordNo);
      ASSERT_EQ(backward[i].PageNo, entry.PageNo);
      // Equal sizes, each walked record being live, and no record seen twice together prove that
      // the walk and the oracle hold the same set.
      auto live = Live.find(entry.RecordNo);
      ASSERT_NE(live, Live.end()) << "record " << entry.RecordNo << " was deleted";
      ASSERT_EQ(Compare(live->second, entry.Key), 0);
      ASSERT_TRUE(seen.insert(entry.RecordNo).second) << "record listed twice";
      if (i > 0) {
        ASSERT_LE(Compare(walk[i - 1].Key, entry.Key), 0) << "at " << i;
      }
      // Turns a page and entry number into a rank in the walk, so a path returned by a search can
      // be compared with an expected index.
      indexOf[{entry.PageNo, entry.EntryNo}] = i;
    }

    const int64_t n = static_cast<int64_t>(walk.size());
    TNimbraKeyPath path, previous;
    int64_t previousIndex = -1;
    // A path has one level per tree level. One that points at no walked entry gives -2, which
    // matches neither a real index nor the -1 of a failed search.
    auto indexAt = [&](const TNimbraKeyPath& p) -> int64_t {
      EXPECT_EQ(p.Count(), height);
      auto found = indexOf.find({p.Deepest().PageNo, p.Deepest().EntryNo});
      return found == indexOf.end() ? -2 : static_cast<int64_t>(found->second);
    };

    for (int probe = 0; probe < 8; ++probe) {
      const Key key = ProbeKey();
      // lower: the first entry not below the key; upper: the first entry above it.
      const int64_t lower =
          std::partition_point(walk.begin(), walk.end(),
                               [&](const TWalkedEntry& e) { return Compare(e.Key, key) < 0; }) -
          walk.begin();
      const int64_t upper =
          std::partition_point(walk.begin(), walk.end(),
                               [&](const TWalkedEntry& e) { return Compare(e.Key, key) <= 0; }) -
          walk.begin();
      // With keys 10, 20, 20, 30, probing 20 gives lower 1 and upper 3, so the key is present at
      // indexes 1 and 2. Probing 25 gives 3 for both, so it is absent.
      const bool present = upper > lower;
      struct Expectation {
        TNimbraSearchMode Mode;
        bool Forward;
        int64_t Index;  // -1: the search answers false
      };
      // Forward expects the first entry that satisfies the mode, backward the last. For the probe
      // 20 above, ssmBelow backward expects 0 and ssmAbove forward 3. Where the index is written
      // as n, lower or upper minus 1, an empty result becomes -1 by itself.
      const Expectation expectations[] = {
          {ssmNone, true, n > 0 ? 0 : -1},
          {ssmNone, false, n - 1},
          {ssmEqual, true, present ? lower : -1},
          {ssmEqual, false, present ? upper - 1 : -1},
          {ssmBelow, true, lower > 0 ? 0 : -1},
          {ssmBelow, false, lower - 1},
          {ssmAbove, true, upper < n ? upper : -1},
          {ssmAbove, false, upper < n ? n - 1 : -1},
          {ssmBelowOrEqual, true, upper > 0 ? 0 : -1},
          {ssmBelowOrEqual, false, upper - 1},
          {ssmAboveOrEqual, true, lower < n ? lower : -1},
          {ssmAboveOrEqual, false, lower < n ? n - 1 : -1},
      };
      for (const Expectation& e : expectations) {
        const bool found = Tree->Search(e.Forward, key.data(), path, e.Mode);
        ASSERT_EQ(found, e.Index >= 0)
            << "mode " << int(e.Mode) << (e.Forward ? " forward" : " back");
        if (!found) continue;
        const int64_t index = indexAt(path);
        ASSERT_EQ(index, e.Index) << "mode " << int(e.Mode) << (e.Forward ? " forward" : " back");
        // Paths from different searches and probes stay comparable because the tree is not changed
        // during the check. The expected sign comes from the ranks: previous 2 and current 5 give
        // -1.
        if (previousIndex >= 0) {
          const int order = TNimbraKeyPath::ComparePaths(previous, path);
          ASSERT_EQ(order, (previousIndex > index) - (previousIndex < index));
          if (order < 0) {
            ASSERT_LT(previous.GetPosition(), path.GetPosition());
          }
        }
        previous = path;
        previousIndex = index;
      }
      ASSERT_EQ(Manager->TotalUseCount(), 0);
    }

    // Exact finds of live entries, and of a record under a key it is not stored with.
    for (int probe = 0; probe < 8 && !LiveIDs.empty(); ++probe) {
      const uint32_t id = LiveIDs[Random() % LiveIDs.size()];
      const Key& key = Live.at(id);
      ASSERT_TRUE(Tree->FindEntry(key.data(), RecordID(id).data(), path));
      // The bounds-checked access turns a -2 from indexAt into an exception instead of a read
      // outside the walk.
      ASSERT_EQ(walk.at(static_cast<size_t>(indexAt(path))).RecordNo, id);
      // NextID + 1 has not been handed out yet, so the find must fail even when the probed key is
      // in the tree.
      ASSERT_FALSE(Tree->FindEntry(ProbeKey().data(), RecordID(NextID + 1).data(), path));
    }
  }

  std::mt19937 Random;
  // Members are destroyed in reverse order, so the tree goes before the key reference and the page
  // manager it points to.
  std::unique_ptr<TTestPageManager> Manager;
  std::unique_ptr<TNimbraBTreeKeyRef> KeyRef;
  std::unique_ptr<TNimbraBTree> Tree;
  std::vector<Key> Pool;
  // The oracle: the key of each record now in the tree. LiveIDs holds the same IDs in a vector, so
  // that a random one can be picked by position; both must change together.
  std::unordered_map<uint32_t, Key> Live;
  std::vector<uint32_t> LiveIDs;
  uint32_t NextID = 1;
};

TEST_P(BTreeOracleTest, RandomInsertsAndDeletesMatchTheOracle) {
  const OracleCase& c = GetParam();
  const int batch = 1000;
  for (int done = 0; done < c.Operations; done += batch) {
    // The tree grows during the first half and shrinks during the second, so that splits and
    // merges both run at every level.
    const double insertShare = done < c.Operations / 2 ? 0.7 : 0.3;
    for (int i = 0; i < batch; ++i) {
      // An empty tree forces an insert, which keeps DeleteOne's precondition.
      if (LiveIDs.empty() || std::bernoulli_distribution(insertShare)(Random)) {
        InsertOne();
      } else {
        DeleteOne();
      }
      if (HasFatalFailure()) return;
    }
    CheckAgainstOracle();
    if (HasFatalFailure()) return;
  }
  while (!LiveIDs.empty()) {
    DeleteOne();
    if (HasFatalFailure()) return;
  }
  // With no entries left, all twelve searches of each probe must answer false.
  CheckAgainstOracle();
  if (HasFatalFailure()) return;
  TNimbraKeyPath path;
  EXPECT_FALSE(Tree->First(path));
  // Dropping must give back the root page too, so no allocated page may remain.
  Tree->Drop();
  EXPECT_EQ(Manager->AllocatedPageCount(), 0u);
  EXPECT_EQ(Manager->TotalUseCount(), 0);
}

// The pool size sets the length of equal runs: with about 8000 live records at the peak, a pool of
// 150 gives some 53 entries per key, more than a 256-byte leaf holds, while a pool of 30000 leaves
// most keys single. Small pages also make the tree deeper.
INSTANTIATE_TEST_SUITE_P(
    BTreeOracle, BTreeOracleTest,
    ::testing::Values(OracleCase{"Int4096Seed1", false, 4096, 1, 40000, 1500},
                      OracleCase{"Int4096Seed2", false, 4096, 2, 40000, 300},
                      OracleCase{"Int4096Seed3", false, 4096, 3, 40000, 20000},
                      OracleCase{"IntSmallPagesSeed4", false, 256, 4, 40000, 2000},
                      OracleCase{"IntSmallPagesSeed5", false, 256, 5, 40000, 150},
                      OracleCase{"IntSmallPagesSeed6", false, 256, 6, 40000, 30000},
                      OracleCase{"String4096Seed7", true, 4096, 7, 20000, 400},
                      OracleCase{"String4096Seed8", true, 4096, 8, 20000, 5000},
                      OracleCase{"StringSmallPagesSeed9", true, 1024, 9, 20000, 300},
                      OracleCase{"StringSmallPagesSeed10", true, 1024, 10, 20000, 3000}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

}  // namespace nimbra
