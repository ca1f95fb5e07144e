// The in-memory record store: slots, growth, free slots, navigation and record numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/storage/NimbraMemRecordManager.h"

namespace nimbra {

namespace {

constexpr int32_t RecSize = 12;

using TRecord = std::array<uint8_t, RecSize>;

TRecord MakeRecord(uint32_t value) {
  TRecord r{};
  std::memcpy(r.data(), &value, sizeof value);
  r[RecSize - 1] = static_cast<uint8_t>(value * 7);
  return r;
}

TNimbraRecordID Id(uint32_t slot) {
  TNimbraRecordID id;
  id.RecordNo = slot;
  return id;
}

class MemRecordManagerTest : public ::testing::Test {
 protected:
  // Adds records with values 0 .. count - 1 and checks that they take consecutive slots.
  void Fill(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      TNimbraRecordID id;
      TRecord r = MakeRecord(i);
      ASSERT_TRUE(rm.AddRecord(r.data(), id));
      ASSERT_EQ(id.RecordNo, i);
      ASSERT_EQ(id.HighNo, 0);
    }
  }

  TRecord Read(uint32_t slot) {
    TRecord out{};
    TNimbraRecordRequest req;
    req.GetRecordMode = grmCurrent;
    req.RecordID = Id(slot);
    req.RecordBuffer = out.data();
    rm.GetRecord(req);
    EXPECT_EQ(req.GetRecordResult, grrRecordRead) << "slot " << slot;
    return out;
  }

  // Result and slot reached by one read.
  std::pair<TNimbraGetRecordResult, int64_t> Step(TNimbraGetRecordMode mode, uint32_t from,
                                                  bool beforeFirst = false,
                                                  bool afterLast = false) {
    TRecord out{};
    TNimbraRecordRequest req;
    req.GetRecordMode = mode;
    req.RecordID = Id(from);
    req.RecordBuffer = out.data();
    req.BeforeFirst = beforeFirst;
    req.AfterLast = afterLast;
    rm.GetRecord(req);
    if (req.GetRecordResult != grrRecordRead) return {req.GetRecordResult, -1};
    EXPECT_FALSE(req.BeforeFirst);
    EXPECT_FALSE(req.AfterLast);
    uint32_t reached = req.RecordID.RecordNo;
    EXPECT_EQ(out, MakeRecord(reached));
    return {grrRecordRead, reached};
  }

  TNimbraMemoryRecordManager rm{RecSize, 1000};
};

TEST(MemRecordManagerCreate, ZeroRecordSizeIsRefused) {
  try {
    TNimbraMemoryRecordManager bad(0, 1000);
    FAIL() << "expected 10011";
  } catch (const ENimbraException& e) {
    EXPECT_EQ(e.NativeError(), 10011);
    EXPECT_NE(std::string(e.what()).find("Invalid record size = 0"), std::string::npos);
  }
}

TEST_F(MemRecordManagerTest, GrowsByStepAndKeepsRecordsAndAddresses) {
  Fill(1000);
  EXPECT_EQ(rm.Capacity(), 1000u);
  const uint8_t* firstAddress = rm.SlotAddress(0);
  Fill(0);
  TNimbraRecordID id;
  TRecord r = MakeRecord(1000);
  ASSERT_TRUE(rm.AddRecord(r.data(), id));
  EXPECT_EQ(id.RecordNo, 1000u);
  EXPECT_EQ(rm.Capacity(), 2000u);
  EXPECT_EQ(rm.RecordCount(), 1001);
  EXPECT_EQ(rm.SlotAddress(0), firstAddress) << "growth must not move stored records";
  for (uint32_t i = 0; i <= 1000; ++i) ASSERT_EQ(Read(i), MakeRecord(i));
}

TEST_F(MemRecordManagerTest, GrowthAcrossManyChunksKeepsEveryRecord) {
  const uint32_t count = rm.ChunkSlots() * 3 + 17;
  Fill(count);
  EXPECT_EQ(rm.Capacity(), (count + 999) / 1000 * 1000);
  for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(Read(i), MakeRecord(i));
}

TEST_F(MemRecordManagerTest, ChunksOfSeveralArenasHoldTheirOwnRecords) {
  // Arenas of 1, 1, 2, 4 and 8 chunks: the last one part filled, and chunks that share an arena
  // must not share bytes.
  const uint32_t count = rm.ChunkSlots() * 9 + 5;
  Fill(count);
  for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(Read(i), MakeRecord(i));
  std::set<const uint8_t*> starts;
  for (uint32_t slot = 0; slot < count; slot += rm.ChunkSlots()) {
    const uint8_t* start = rm.SlotAddress(slot);
    EXPECT_EQ(rm.SlotAddress(slot + rm.ChunkSlots() - 1),
              start + static_cast<size_t>(rm.ChunkSlots() - 1) * RecSize)
        << "a chunk's slots are contiguous";
    starts.insert(start);
  }
  EXPECT_EQ(starts.size(), 10u);
}

TEST_F(MemRecordManagerTest, NearTheMemoryLimitGrowsOneChunkAtATime) {
  const int64_t chunkBytes = int64_t{rm.ChunkSlots()} * RecSize;
  const int64_t oldLimit = MemoryManager().MemoryLimit();
  // Room for three chunks and their free bits, not for the two-chunk arena that would follow the
  // first two one-chunk arenas.
  MemoryManager().SetMemoryLimit(MemoryManager().AllocatedSize() + chunkBytes * 7 / 2);
  // Fill until an add is refused.
  bool refused = false;
  uint32_t capacityBefore = 0;
  int64_t allocatedBefore = 0;
  while (!refused) {
    capacityBefore = rm.Capacity();
    allocatedBefore = MemoryManager().AllocatedSize();
    TNimbraRecordID id;
    TRecord r = MakeRecord(static_cast<uint32_t>(rm.RecordCount()));
    refused = !rm.AddRecord(r.data(), id);
  }
  const int64_t allocatedAfter = MemoryManager().AllocatedSize();
  MemoryManager().SetMemoryLimit(oldLimit);
  EXPECT_EQ(rm.Capacity(), capacityBefore) << "a refused add changes nothing";
  EXPECT_EQ(allocatedAfter, allocatedBefore);
  EXPECT_GT(rm.Capacity(), rm.ChunkSlots() * 2) << "a third chunk fits where its arena does not";
  EXPECT_LE(rm.Capacity(), rm.ChunkSlots() * 3);
  const auto count = static_cast<uint32_t>(rm.RecordCount());
  EXPECT_EQ(count, rm.Capacity());
  for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(Read(i), MakeRecord(i));
}

TEST_F(MemRecordManagerTest, AppendingInPlaceActsAsThatManyAdds) {
  // From empty: the slots lent stop at the end of the first chunk; capacity grows by steps.
  uint32_t first = 99, lent = 0;
  uint8_t* slots = rm.AppendSlots(rm.ChunkSlots() * 2, first, lent);
  EXPECT_EQ(first, 0u);
  ASSERT_EQ(lent, rm.ChunkSlots());
  EXPECT_EQ(rm.Capacity(), (rm.ChunkSlots() + 999) / 1000 * 1000);
  EXPECT_EQ(rm.RecordCount(), 0) << "lent slots stay free until committed";
  for (uint32_t i = 0; i < lent; ++i) {
    const TRecord r = MakeRecord(i);
    std::memcpy(slots + size_t{i} * RecSize, r.data(), RecSize);
  }
  rm.CommitAppend(lent);
  EXPECT_EQ(rm.RecordCount(), lent);
  EXPECT_EQ(rm.MinSlot(), 0u);
  EXPECT_EQ(rm.MaxSlot(), lent - 1);
  EXPECT_TRUE(rm.NoHoles());
  // The next lending starts the second chunk; only what is committed becomes live.
  slots = rm.AppendSlots(5, first, lent);
  EXPECT_EQ(first, rm.ChunkSlots());
  ASSERT_EQ(lent, 5u);
  EXPECT_EQ(slots, rm.SlotAddress(first));
  for (uint32_t i = 0; i < lent; ++i) {
    const TRecord r = MakeRecord(first + i);
    std::memcpy(slots + size_t{i} * RecSize, r.data(), RecSize);
  }
  rm.CommitAppend(3);
  const uint32_t count = rm.ChunkSlots() + 3;
  EXPECT_EQ(rm.RecordCount(), count);
  EXPECT_EQ(rm.MaxSlot(), count - 1);
  EXPECT_FALSE(rm.IsLive(count)) << "lent, not committed";
  for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(Read(i), MakeRecord(i));
  EXPECT_EQ(rm.GetRecordIDByRecNo(count - 1), count - 1);
  // An add after it takes the first slot not committed.
  TNimbraRecordID id;
  TRecord r = MakeRecord(count);
  ASSERT_TRUE(rm.AddRecord(r.data(), id));
  EXPECT_EQ(id.RecordNo, count);
}

TEST_F(MemRecordManagerTest, AppendingInPlaceAfterDeletesStartsAfterTheHighestLiveSlot) {
  Fill(6);
  ASSERT_TRUE(rm.DeleteRecord(Id(1)));
  ASSERT_TRUE(rm.DeleteRecord(Id(5)));
  uint32_t first = 0, lent = 0;
  uint8_t* slots = rm.AppendSlots(2, first, lent);
  EXPECT_EQ(first, 5u) << "a freed slot above the highest live one is taken again";
  ASSERT_EQ(lent, 2u);
  for (uint32_t i = 0; i < lent; ++i) {
    const TRecord r2 = MakeRecord(first + i);
    std::memcpy(slots + size_t{i} * RecSize, r2.data(), RecSize);
  }
  rm.CommitAppend(lent);
  EXPECT_EQ(rm.RecordCount(), 6);
  EXPECT_EQ(rm.MinSlot(), 0u);
  EXPECT_EQ(rm.MaxSlot(), 6u);
  EXPECT_FALSE(rm.IsLive(1));
  for (uint32_t i : {0u, 2u, 3u, 4u, 5u, 6u}) EXPECT_EQ(Read(i), MakeRecord(i));
  EXPECT_EQ(rm.GetRecNoByRecordID(6), 5);
  // Emptied, it starts at slot 0 again.
  for (uint32_t i : {0u, 2u, 3u, 4u, 5u, 6u}) ASSERT_TRUE(rm.DeleteRecord(Id(i)));
  rm.AppendSlots(1, first, lent);
  EXPECT_EQ(first, 0u);
  rm.CommitAppend(1);
  EXPECT_EQ(rm.MinSlot(), 0u);
  EXPECT_EQ(rm.MaxSlot(), 0u);
  EXPECT_EQ(rm.RecordCount(), 1);
}

TEST_F(MemRecordManagerTest, DeleteInMiddleThenAddTakesSlotAfterMax) {
  Fill(5);
  ASSERT_TRUE(rm.DeleteRecord(Id(2)));
  EXPECT_FALSE(rm.NoHoles());
  TNimbraRecordID id;
  TRecord r = MakeRecord(5);
  ASSERT_TRUE(rm.AddRecord(r.data(), id));
  EXPECT_EQ(id.RecordNo, 5u);
  EXPECT_EQ(rm.RecordCount(), 5);
  for (uint32_t i : {0u, 1u, 3u, 4u, 5u}) EXPECT_EQ(Read(i), MakeRecord(i));
}

TEST_F(MemRecordManagerTest, DeleteFailuresChangeNothing) {
  Fill(3);
  ASSERT_TRUE(rm.DeleteRecord(Id(1)));
  EXPECT_FALSE(rm.DeleteRecord(Id(1))) << "already deleted";
  EXPECT_FALSE(rm.DeleteRecord(Id(3))) << "above MaxSlot";
  EXPECT_FALSE(rm.DeleteRecord(Id(70000))) << "beyond capacity";
  EXPECT_EQ(rm.RecordCount(), 2);
  EXPECT_EQ(rm.MinSlot(), 0u);
  EXPECT_EQ(rm.MaxSlot(), 2u);
}

TEST_F(MemRecordManagerTest, UpdateOverwritesOnlyLiveSlots) {
  Fill(3);
  TRecord r = MakeRecord(99);
  ASSERT_TRUE(rm.UpdateRecord(r.data(), Id(1)));
  EXPECT_EQ(Read(1), r);
  EXPECT_FALSE(rm.UpdateRecord(r.data(), Id(3)));
  ASSERT_TRUE(rm.DeleteRecord(Id(1)));
  EXPECT_FALSE(rm.UpdateRecord(r.data(), Id(1))) << "a deleted record is not updated";

  TNimbraMemoryRecordManager empty(RecSize, 10);
  EXPECT_FALSE(empty.UpdateRecord(r.data(), Id(0))) << "no records at all";
}

TEST_F(MemRecordManagerTest, MinAndMaxFollowDeletesAtTheEnds) {
  Fill(6);
  ASSERT_TRUE(rm.DeleteRecord(Id(1)));
  ASSERT_TRUE(rm.DeleteRecord(Id(0)));
  EXPECT_EQ(rm.MinSlot(), 2u);
  ASSERT_TRUE(rm.DeleteRecord(Id(4)));
  ASSERT_TRUE(rm.DeleteRecord(Id(5)));
  EXPECT_EQ(rm.MaxSlot(), 3u);
  EXPECT_EQ(Step(grmNext, 0, true), std::make_pair(grrRecordRead, int64_t{2}));
  EXPECT_EQ(Step(grmPrior, 0, false, true), std::make_pair(grrRecordRead, int64_t{3}));
}

TEST_F(MemRecordManagerTest, DeletingTheOnlyRecordEmptiesTheManager) {
  Fill(1);
  ASSERT_TRUE(rm.DeleteRecord(Id(0)));
  EXPECT_EQ(rm.RecordCount(), 0);
  EXPECT_EQ(rm.MinSlot(), 0u);
  EXPECT_EQ(rm.MaxSlot(), 0u);
  for (TNimbraGetRecordMode mode : {grmCurrent, grmNext, grmPrior})
    for (auto [bf, al] : {std::pair{false, false}, {true, false}, {false, true}})
      EXPECT_EQ(Step(mode, 0, bf, al).first, grrAfterLast);
}

TEST_F(MemRecordManagerTest, NavigationFromFlagsAndSlots) {
  Fill(3);
  struct TCase {
    TNimbraGetRecordMode mode;
    uint32_t from;
    bool beforeFirst, afterLast;
    TNimbraGetRecordResult result;
    int64_t slot;
  };
  const TCase cases[] = {
      {grmNext, 0, true, false, grrRecordRead, 0},
      {grmPrior, 0, true, false, grrBeforeFirst, -1},
      {grmCurrent, 0, true, false, grrNotFound, -1},
      {grmPrior, 0, false, true, grrRecordRead, 2},
      {grmNext, 0, false, true, grrAfterLast, -1},
      {grmCurrent, 0, false, true, grrNotFound, -1},
      {grmNext, 0, false, false, grrRecordRead, 1},
      {grmNext, 1, false, false, grrRecordRead, 2},
      {grmNext, 2, false, false, grrAfterLast, -1},
      {grmPrior, 2, false, false, grrRecordRead, 1},
      {grmPrior, 0, false, false, grrBeforeFirst, -1},
      {grmCurrent, 1, false, false, grrRecordRead, 1},
      {grmCurrent, 3, false, false, grrNotFound, -1},
      {grmNext, 999, false, false, grrAfterLast, -1},
      {grmNext, 5000, false, false, grrAfterLast, -1},
      {grmPrior, 5000, false, false, grrRecordRead, 2},
  };
  for (const TCase& c : cases) {
    auto [result, slot] = Step(c.mode, c.from, c.beforeFirst, c.afterLast);
    EXPECT_EQ(result, c.result) << "mode " << int(c.mode) << " from " << c.from;
    EXPECT_EQ(slot, c.slot) << "mode " << int(c.mode) << " from " << c.from;
  }
}

TEST_F(MemRecordManagerTest, ReadIntoMissingBufferRaises10019) {
  Fill(1);
  TNimbraRecordRequest req;
  req.RecordID = Id(0);
  try {
    rm.GetRecord(req);
    FAIL() << "expected 10019";
  } catch (const ENimbraException& e) {
    EXPECT_EQ(e.NativeError(), 10019);
  }
}

TEST_F(MemRecordManagerTest, DeletedFirstSlotShiftsRecordNumbers) {
  Fill(3);
  ASSERT_TRUE(rm.DeleteRecord(Id(0)));
  EXPECT_EQ(Step(grmNext, 0, true), std::make_pair(grrRecordRead, int64_t{1}));
  EXPECT_EQ(rm.GetRecordIDByRecNo(0), 1);
  EXPECT_EQ(rm.GetRecNoByRecordID(2), 1);
  EXPECT_EQ(rm.GetRecNoByRecordID(0), -1);
}

TEST_F(MemRecordManagerTest, RecordNumbersWithoutHoles) {
  Fill(4);
  EXPECT_EQ(rm.GetRecordIDByRecNo(3), 3);
  EXPECT_EQ(rm.GetRecordIDByRecNo(4), -1);
  EXPECT_EQ(rm.GetRecordIDByRecNo(-1), -1);
  EXPECT_EQ(rm.GetRecNoByRecordID(3), 3);
  EXPECT_EQ(rm.GetRecNoByRecordID(4), -1) << "a never-used slot within capacity is not a record";
  EXPECT_EQ(rm.GetRecNoByRecordID(1000), -1);
}

// A table emptied from the front: record numbers count from the lowest live slot, which lies
// inside a later chunk and inside a byte of its free-slot bits.
TEST_F(MemRecordManagerTest, RecordNumbersCountFromTheLowestLiveSlotInALaterChunk) {
  const uint32_t count = rm.ChunkSlots() * 2 + 50;
  Fill(count);
  std::vector<uint32_t> live;
  for (uint32_t i = 0; i < count; ++i) {
    if (i < rm.ChunkSlots() + 21 || i % 5 == 0) {
      ASSERT_TRUE(rm.DeleteRecord(Id(i)));
    } else {
      live.push_back(i);
    }
  }
  ASSERT_EQ(rm.MinSlot(), rm.ChunkSlots() + 21);
  for (size_t n = 0; n < live.size(); ++n)
    ASSERT_EQ(rm.GetRecordIDByRecNo(static_cast<int64_t>(n)), live[n]) << n;
  EXPECT_EQ(rm.GetRecordIDByRecNo(static_cast<int64_t>(live.size())), -1);
}

// Record numbers and navigation after random deletes, checked against an ordered set of live
// slots across several storage chunks.
TEST_F(MemRecordManagerTest, RecordNumbersAndNavigationMatchLiveSlots) {
  const uint32_t count = rm.ChunkSlots() * 2 + 300;
  Fill(count);
  std::set<uint32_t> live;
  for (uint32_t i = 0; i < count; ++i) live.insert(i);
  std::mt19937 rng(7);
  // Empty out the whole first chunk but one slot, and thin out the rest.
  for (uint32_t i = 0; i < count; ++i) {
    bool drop = i < rm.ChunkSlots() ? i != 100 : rng() % 3 == 0;
    if (drop) {
      ASSERT_TRUE(rm.DeleteRecord(Id(i)));
      live.erase(i);
    }
  }
  ASSERT_EQ(rm.RecordCount(), static_cast<int64_t>(live.size()));
  EXPECT_EQ(rm.MinSlot(), *live.begin());
  EXPECT_EQ(rm.MaxSlot(), *live.rbegin());
  int64_t n = 0;
  for (uint32_t slot : live) {
    // A sample keeps the test fast; the positions around chunk and byte borders are all taken.
    if (n % 13 == 0 || slot % rm.ChunkSlots() < 16 ||
        rm.ChunkSlots() - slot % rm.ChunkSlots() < 16) {
      ASSERT_EQ(rm.GetRecordIDByRecNo(n), slot);
      ASSERT_EQ(rm.GetRecNoByRecordID(slot), n);
    }
    ++n;
  }
  // Forward and backward walks visit exactly the live slots.
  std::vector<uint32_t> forward, backward;
  auto [r, s] = Step(grmNext, 0, true);
  while (r == grrRecordRead) {
    forward.push_back(static_cast<uint32_t>(s));
    std::tie(r, s) = Step(grmNext, static_cast<uint32_t>(s));
  }
  EXPECT_EQ(r, grrAfterLast);
  std::tie(r, s) = Step(grmPrior, 0, false, true);
  while (r == grrRecordRead) {
    backward.push_back(static_cast<uint32_t>(s));
    std::tie(r, s) = Step(grmPrior, static_cast<uint32_t>(s));
  }
  EXPECT_EQ(r, grrBeforeFirst);
  std::reverse(backward.begin(), backward.end());
  std::vector<uint32_t> expected(live.begin(), live.end());
  EXPECT_EQ(forward, expected);
  EXPECT_EQ(backward, expected);
}

// Runs of records read in place lend exactly the live slots, in order, whatever the longest run
// asked for, across an emptied chunk, freed runs, byte and chunk borders, and continue where the
// last run ended.
TEST_F(MemRecordManagerTest, RecordRunsLendEveryLiveSlotInOrder) {
  const uint32_t count = rm.ChunkSlots() * 3 + 77;
  Fill(count);
  // The slots the runs lend, walked from the start with runs of at most `maxCount` records.
  auto walk = [&](int32_t maxCount) {
    TRecord scratch{};
    TNimbraRecordRequest req;
    req.GetRecordMode = grmNext;
    req.RecordBuffer = scratch.data();
    req.BeforeFirst = true;
    std::vector<uint32_t> seen;
    TNimbraRecordRun run;
    while (rm.ReadRecordRun(req, run, maxCount)) {
      EXPECT_GE(run.Count, 1);
      EXPECT_LE(run.Count, maxCount);
      EXPECT_FALSE(req.BeforeFirst);
      EXPECT_EQ(req.RecordID.RecordNo, run.RecordID(run.Count - 1).RecordNo);
      for (int32_t k = 0; k < run.Count; ++k) {
        const uint32_t slot = run.RecordID(k).RecordNo;
        EXPECT_EQ(0, run.RecordID(k).HighNo);
        EXPECT_EQ(rm.SlotAddress(slot), run.Record(k));
        TRecord lent;
        std::memcpy(lent.data(), run.Record(k), RecSize);
        EXPECT_EQ(MakeRecord(slot), lent);
        seen.push_back(slot);
      }
    }
    EXPECT_EQ(grrAfterLast, req.GetRecordResult);
    EXPECT_EQ(scratch, TRecord{}) << "the caller's buffer is never written";
    return seen;
  };
  std::vector<uint32_t> all(count);
  for (uint32_t i = 0; i < count; ++i) all[i] = i;
  for (int32_t maxCount : {1, 7, 1 << 30}) EXPECT_EQ(all, walk(maxCount)) << maxCount;

  std::vector<uint32_t> live;
  std::mt19937 rng(11);
  for (uint32_t i = 0; i < count; ++i) {
    // A stretch of the third chunk stays whole, so that runs cross whole bytes of free bits.
    const bool whole = i >= rm.ChunkSlots() * 2 + 3 && i < rm.ChunkSlots() * 2 + 200;
    const bool drop = (i >= rm.ChunkSlots() && i < rm.ChunkSlots() * 2) ||
                      (rng() % 4 == 0 && !whole) || (i > 40 && i < 300) || i + 5 > count;
    if (drop)
      ASSERT_TRUE(rm.DeleteRecord(Id(i)));
    else
      live.push_back(i);
  }
  for (int32_t maxCount : {1, 7, 64, 1 << 30}) EXPECT_EQ(live, walk(maxCount)) << maxCount;
  // A run that starts at a slot freed since the last one goes on after it.
  TNimbraRecordRequest req;
  TRecord scratch{};
  req.GetRecordMode = grmNext;
  req.RecordBuffer = scratch.data();
  req.RecordID = Id(live[10]);
  ASSERT_TRUE(rm.DeleteRecord(Id(live[10])));
  TNimbraRecordRun run;
  ASSERT_TRUE(rm.ReadRecordRun(req, run, 1));
  EXPECT_EQ(live[11], run.FirstID.RecordNo);
}

TEST_F(MemRecordManagerTest, EstimateRecNo) {
  // Ten live records, lowest slot 0 and highest 999.
  Fill(1000);
  for (uint32_t i = 0; i < 1000; ++i) {
    if (i % 111 != 0) {
      ASSERT_TRUE(rm.DeleteRecord(Id(i)));
    }
  }
  ASSERT_EQ(rm.RecordCount(), 10);
  ASSERT_EQ(rm.MaxSlot(), 999u);
  EXPECT_EQ(rm.EstimateRecNo(Id(500)), 6);
  EXPECT_EQ(rm.EstimateRecNo(Id(0)), 1);
  EXPECT_EQ(rm.EstimateRecNo(Id(1000)), -1);

  TNimbraMemoryRecordManager one(RecSize, 10);
  TNimbraRecordID id;
  TRecord r = MakeRecord(1);
  EXPECT_EQ(one.EstimateRecNo(Id(0)), -1);
  ASSERT_TRUE(one.AddRecord(r.data(), id));
  EXPECT_EQ(one.EstimateRecNo(id), 1);
}

TEST_F(MemRecordManagerTest, CompareRecordIDsIgnoresHighNumber) {
  TNimbraRecordID a = Id(3), b = Id(3);
  b.HighNo = 9;
  EXPECT_EQ(rm.CompareRecordIDs(a, b), 0);
  EXPECT_EQ(rm.CompareRecordIDs(Id(2), Id(3)), -1);
  EXPECT_EQ(rm.CompareRecordIDs(Id(4), Id(3)), 1);
}

TEST_F(MemRecordManagerTest, EmptyRecordsReleasesStorageAndRestartsAtSlotZero) {
  int64_t before = MemoryManager().AllocatedSize();
  Fill(1500);
  ASSERT_TRUE(rm.DeleteRecord(Id(7)));
  EXPECT_GT(MemoryManager().AllocatedSize(), before);
  rm.EmptyRecords();
  EXPECT_EQ(MemoryManager().AllocatedSize(), before);
  EXPECT_EQ(rm.Capacity(), 0u);
  EXPECT_EQ(rm.RecordCount(), 0);
  EXPECT_FALSE(rm.NoHoles()) << "emptying keeps the no-holes flag";
  Fill(2);
  EXPECT_EQ(rm.GetRecNoByRecordID(1), 1);
}

}  // namespace

}  // namespace nimbra
