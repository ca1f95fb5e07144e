// Deletes from a remembered leaf (`TNimbraBTree::DeleteFromLeaf`) and the observer that tells a
// tree's caller which leaf takes each entry. A tree that deletes from the leaf its observer names
// whenever it can must end byte for byte like a twin that always deletes from the root, and the
// observer must name the leaf of every entry after any mix of splits and merges.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/storage/BTreeTestSupport.h"

namespace nimbra {

namespace {

// The leaf of each record's entry, as the tree tells it.
struct TLeafMap : TNimbraLeafEntryObserver {
  void LeafEntriesPlaced(const TNimbraBTreePage& page, int32_t first, int32_t count) override {
    ASSERT_TRUE(page.IsLeaf());
    for (int32_t i = first; i < first + count; ++i)
      Leaf[RecordNoOf(page.GetPayload(i))] = page.PageNo();
  }
  std::map<uint32_t, int32_t> Leaf;
};

enum class TOrder { Front, End, Middle, Random };

struct TTwinCase {
  const char* Name;
  bool StringKeys;
  bool CaseInsensitive;
  TOrder Order;
  int32_t PageSize;
  int32_t Records;
  // Distinct keys among the records: fewer than records makes runs of equal keys span leaves.
  int32_t Distinct;
};

class BTreeLeafDeleteTest : public ::testing::TestWithParam<TTwinCase> {
 protected:
  BTreeLeafDeleteTest()
      : HintedPages(GetParam().PageSize),
        PlainPages(GetParam().PageSize),
        KeyRef(GetParam().StringKeys ? MakeKeyRef(dtString, 31, false, GetParam().CaseInsensitive)
                                     : MakeKeyRef(dtInt32, 4)),
        Hinted(&HintedPages, KeyRef.get()),
        Plain(&PlainPages, KeyRef.get()) {
    Hinted.CreateRoot();
    Plain.CreateRoot();
  }

  void TearDown() override {
    EXPECT_EQ(HintedPages.TotalUseCount(), 0);
    EXPECT_EQ(PlainPages.TotalUseCount(), 0);
  }

  // Record r's key: a number, or a text with a long common prefix whose letters change case with
  // the record (equal keys in a case-insensitive column, different ones otherwise).
  std::vector<uint8_t> Key(uint32_t r) const {
    const int32_t k =
        static_cast<int32_t>((r * 7919u) % static_cast<uint32_t>(GetParam().Distinct));
    if (!GetParam().StringKeys) return IntKey(k);
    std::string text = "shared prefix " + std::to_string(100000 + k);
    if (r % 2 == 1) std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return StringKey(text, 31);
  }

  void Insert(uint32_t r) {
    Hinted.Insert(Key(r).data(), RecordID(r).data(), &Leaves);
    Plain.Insert(Key(r).data(), RecordID(r).data());
    HintedPages.FlushPages();
    PlainPages.FlushPages();
  }

  void Delete(uint32_t r) {
    const std::vector<uint8_t> key = Key(r);
    if (Hinted.DeleteFromLeaf(Leaves.Leaf.at(r), key.data(), RecordID(r).data())) {
      ++FromLeaf;
    } else {
      ASSERT_TRUE(Hinted.Delete(key.data(), RecordID(r).data(), &Leaves));
      ++FromRoot;
    }
    ASSERT_TRUE(Plain.Delete(key.data(), RecordID(r).data()));
    HintedPages.FlushPages();
    PlainPages.FlushPages();
  }

  // Both trees hold the same pages with the same bytes, and every entry lies where the observer
  // says.
  void ExpectTwins(const std::string& when) {
    ASSERT_EQ(HintedPages.PageNumberCount(), PlainPages.PageNumberCount()) << when;
    for (int32_t pageNo = 0; pageNo < PlainPages.PageNumberCount(); ++pageNo) {
      ASSERT_EQ(HintedPages.IsAllocated(pageNo), PlainPages.IsAllocated(pageNo)) << when;
      if (!PlainPages.IsAllocated(pageNo)) continue;
      ASSERT_EQ(std::memcmp(HintedPages.Image(pageNo), PlainPages.Image(pageNo),
                            static_cast<size_t>(GetParam().PageSize)),
                0)
          << when << ": page " << pageNo;
    }
    ASSERT_NO_THROW(Hinted.CheckIntegrity()) << when;
    for (const TWalkedEntry& entry : WalkLeaves(Hinted))
      ASSERT_EQ(Leaves.Leaf.at(entry.RecordNo), entry.PageNo) << when << ": " << entry.RecordNo;
  }

  // The records in the order the case deletes them: by key position from the front, from the
  // end, from the middle outwards, or at random.
  std::vector<uint32_t> DeleteOrder(std::vector<uint32_t> records, std::mt19937& rng) {
    std::vector<uint32_t> byKey;
    for (const TWalkedEntry& entry : WalkLeaves(Plain))
      if (std::find(records.begin(), records.end(), entry.RecordNo) != records.end())
        byKey.push_back(entry.RecordNo);
    switch (GetParam().Order) {
      case TOrder::Front:
        return byKey;
      case TOrder::End:
        std::reverse(byKey.begin(), byKey.end());
        return byKey;
      case TOrder::Middle: {
        std::vector<uint32_t> order;
        const auto n = static_cast<int64_t>(byKey.size());
        for (int64_t step = 0; step < n; ++step) {
          const int64_t offset = (step + 1) / 2 * (step % 2 == 0 ? 1 : -1);
          order.push_back(byKey[static_cast<size_t>(n / 2 + offset)]);
        }
        return order;
      }
      case TOrder::Random:
        std::shuffle(byKey.begin(), byKey.end(), rng);
        return byKey;
    }
    return byKey;
  }

  TTestPageManager HintedPages;
  TTestPageManager PlainPages;
  std::unique_ptr<TNimbraBTreeKeyRef> KeyRef;
  TNimbraBTree Hinted;
  TNimbraBTree Plain;
  TLeafMap Leaves;
  int FromLeaf = 0;
  int FromRoot = 0;
};

TEST_P(BTreeLeafDeleteTest, DeletesFromTheLeafLeaveTheTreeAsDeletesFromTheRoot) {
  const TTwinCase& c = GetParam();
  std::mt19937 rng(7);
  std::vector<uint32_t> live;
  for (uint32_t r = 0; r < static_cast<uint32_t>(c.Records); ++r) {
    Insert(r);
    live.push_back(r);
  }
  ExpectTwins("after the inserts");

  // Half of the records go, new ones come in between (splits among the merges), then all go.
  std::vector<uint32_t> order = DeleteOrder(live, rng);
  uint32_t next = static_cast<uint32_t>(c.Records);
  for (size_t i = 0; i < order.size() / 2; ++i) {
    Delete(order[i]);
    if (i % 3 == 0) Insert(next++);
  }
  ExpectTwins("after the first half");
  live.clear();
  for (const TWalkedEntry& entry : WalkLeaves(Plain)) live.push_back(entry.RecordNo);
  for (uint32_t r : DeleteOrder(live, rng)) Delete(r);
  ExpectTwins("after deleting everything");
  EXPECT_TRUE(WalkLeaves(Hinted).empty());
  // Both ways were taken: most deletes need no merge, the others fall back to the root.
  EXPECT_GT(FromLeaf, FromRoot);
  EXPECT_GT(FromRoot, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, BTreeLeafDeleteTest,
    ::testing::Values(
        TTwinCase{"IntegersFront", false, false, TOrder::Front, 512, 3000, 3000},
        TTwinCase{"IntegersEnd", false, false, TOrder::End, 512, 3000, 3000},
        TTwinCase{"IntegersMiddle", false, false, TOrder::Middle, 512, 3000, 3000},
        TTwinCase{"IntegersRandom", false, false, TOrder::Random, 512, 3000, 3000},
        TTwinCase{"DuplicatesSpanningLeaves", false, false, TOrder::Random, 512, 3000, 30},
        TTwinCase{"DuplicatesFront", false, false, TOrder::Front, 512, 3000, 30},
        TTwinCase{"StringsRandom", true, false, TOrder::Random, 1024, 2000, 2000},
        TTwinCase{"CaseInsensitiveStrings", true, true, TOrder::Random, 1024, 2000, 2000},
        TTwinCase{"CaseInsensitiveStringsEnd", true, true, TOrder::End, 1024, 2000, 2000},
        TTwinCase{"FullPagesStrings", true, false, TOrder::Middle, 4096, 2000, 500}),
    [](const auto& info) { return std::string(info.param.Name); });

// Leaves of [185, 185, 186] integer entries in 4096-byte pages (as in BTreeTest.cpp's merge
// tests), plus extra entries in each; the middle leaf is asked to lose its first entry.
struct TLeafCase {
  const char* Name;
  int ExtraLeft;
  int ExtraMiddle;
  int ExtraRight;
  bool FromLeaf;  // whether the middle leaf may lose it without a merge
};

class BTreeFromLeafTest : public ::testing::TestWithParam<TLeafCase> {
 protected:
  BTreeFromLeafTest() : KeyRef(MakeKeyRef(dtInt32, 4)), Tree(&Manager, KeyRef.get()) {
    Tree.CreateRoot();
  }
  void TearDown() override { EXPECT_EQ(Manager.TotalUseCount(), 0); }

  std::vector<int32_t> Values() {
    std::vector<int32_t> values;
    for (const auto& entry : WalkLeaves(Tree)) values.push_back(IntOf(entry.Key.data()));
    return values;
  }

  TTestPageManager Manager;
  std::unique_ptr<TNimbraBTreeKeyRef> KeyRef;
  TNimbraBTree Tree;
};

TEST_P(BTreeFromLeafTest, OnlyTheEntrysOwnLeafWithoutAMergeIsTaken) {
  const TLeafCase& c = GetParam();
  for (int32_t i = 1; i <= 556; ++i) Tree.Insert(IntKey(i * 10).data(), RecordID(i).data());
  for (int i = 0; i < c.ExtraLeft; ++i)
    Tree.Insert(IntKey(11 + i).data(), RecordID(10000 + i).data());
  for (int i = 0; i < c.ExtraMiddle; ++i)
    Tree.Insert(IntKey(1861 + i).data(), RecordID(30000 + i).data());
  for (int i = 0; i < c.ExtraRight; ++i)
    Tree.Insert(IntKey(3711 + i).data(), RecordID(20000 + i).data());
  Manager.FlushPages();
  std::vector<int32_t> leaves;
  {
    TNimbraPageHolder root(Manager.GetPage(Tree.RootPageNo(), KeyRef.get()));
    ASSERT_EQ(root->EntryCount(), 3);
    for (int32_t i = 0; i < 3; ++i) leaves.push_back(root->ChildPageNo(i));
  }
  const std::vector<int32_t> before = Values();
  const std::vector<uint8_t> key = IntKey(1860), id = RecordID(186);

  // Pages that are not the entry's leaf change nothing: no page, a page number never handed out,
  // the root node, the leaves beside it, and the right leaf with another record's ID.
  for (const int32_t pageNo : {NimbraNoPage, 999, Tree.RootPageNo(), leaves[0], leaves[2]})
    EXPECT_FALSE(Tree.DeleteFromLeaf(pageNo, key.data(), id.data())) << pageNo;
  EXPECT_FALSE(Tree.DeleteFromLeaf(leaves[1], key.data(), RecordID(187).data()));
  EXPECT_EQ(Values(), before);
  EXPECT_EQ(Manager.TotalUseCount(), 0);

  // Its own leaf: taken there only when no neighbour could take the leaf's entries afterwards.
  EXPECT_EQ(Tree.DeleteFromLeaf(leaves[1], key.data(), id.data()), c.FromLeaf);
  Manager.FlushPages();
  std::vector<int32_t> expected = before;
  if (c.FromLeaf) expected.erase(std::find(expected.begin(), expected.end(), 1860));
  EXPECT_EQ(Values(), expected);
  EXPECT_NO_THROW(Tree.CheckIntegrity());
}

INSTANTIATE_TEST_SUITE_P(
    Neighbours, BTreeFromLeafTest,
    // Below 186 entries a leaf is underfilled; two leaves fit one page up to 370 entries.
    ::testing::Values(TLeafCase{"LeftTakesIt", 0, 0, 0, false},
                      TLeafCase{"RightTakesIt", 3, 0, 0, false},
                      TLeafCase{"NeitherFits", 3, 0, 1, true},
                      TLeafCase{"StaysHalfFull", 0, 2, 0, true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

}  // namespace nimbra
