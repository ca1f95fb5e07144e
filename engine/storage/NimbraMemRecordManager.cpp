/*
 * Keeps fixed-size records in numbered slots, where a record's number is its slot number. Slots
 * lie in chunks of a power-of-two length cut from larger arenas, and each chunk has a bitmap (a
 * set bit is a free slot) and a live count. Adding goes through `GrowToHold`, which extends the
 * storage, and `CommitAppend`, which makes slots live; deleting only flips the bit and tightens
 * the lowest and highest live slot. Reads position themselves through `ReachSlot`. Arenas are not
 * moved while the store grows, so slot addresses hold until `EmptyRecords`.
 */
#include "engine/storage/NimbraMemRecordManager.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

namespace {

// Target size of one storage chunk: large enough that the chunk list stays short (about a
// thousand chunks for a gigabyte of records), small enough that a small table wastes little.
constexpr int64_t ChunkTargetBytes = 1 << 20;
// A chunk holds at least one byte of free-slot bits.
constexpr uint32_t MinChunkSlots = 8;
// Size an arena grows to at most: big enough that most of its bytes lie in whole huge pages,
// small enough that the unused end of the last arena stays a small share of a large table.
constexpr int64_t MaxArenaBytes = int64_t{32} << 20;

// Live (zero) bits of a free-slot byte.
inline uint32_t LiveBitsOf(uint8_t freeBits) {
  return 8 - static_cast<uint32_t>(std::popcount(freeBits));
}

}  // namespace

TNimbraMemoryRecordManager::TNimbraMemoryRecordManager(int32_t recordSize, uint32_t growStep) {
  if (recordSize <= 0) throw ENimbraException::CreateFmt(10011, SInvalidRecordSize, recordSize);
  FRecordSize = recordSize;
  FGrowStep = growStep == 0 ? 1 : growStep;
  // Doubles the slot count while the chunk stays within the target. For 100-byte records 4096
  // doubles to 8192 (819,200 bytes), but 16384 would need 1,638,400, so it stops with a shift of
  // 13 and arenas of at most 40 chunks. Records above 64 KiB keep 8 slots and exceed the target.
  // The power of two lets a shift and a mask replace division in every slot lookup.
  uint32_t slots = MinChunkSlots;
  while (static_cast<int64_t>(slots) * 2 * recordSize <= ChunkTargetBytes) slots *= 2;
  FChunkSlots = slots;
  FChunkShift = static_cast<uint32_t>(std::countr_zero(slots));
  FMaxArenaChunks = static_cast<uint32_t>(
      std::max<int64_t>(1, MaxArenaBytes / (static_cast<int64_t>(slots) * recordSize)));
}

// Does no range check: the slot's chunk must already exist. With 8192 slots of 100 bytes, slot
// 8195 is chunk 1, local slot 3, 300 bytes into the chunk's records.
uint8_t* TNimbraMemoryRecordManager::SlotAddress(uint32_t slot) const {
  const TChunk& chunk = FChunks[slot >> FChunkShift];
  return chunk.Records() + static_cast<size_t>(slot & (FChunkSlots - 1)) * FRecordSize;
}

// Indexes the chunk list unchecked, so callers compare the slot with the capacity or the live
// range first.
bool TNimbraMemoryRecordManager::SlotIsFree(uint32_t slot) const {
  const TChunk& chunk = FChunks[slot >> FChunkShift];
  uint32_t local = slot & (FChunkSlots - 1);
  return (chunk.FreeBits()[local >> 3] >> (local & 7)) & 1;
}

bool TNimbraMemoryRecordManager::IsLive(uint32_t slot) const {
  return slot < FCapacity && !SlotIsFree(slot);
}

// The slot must be free: the count is raised without looking at the bit, and the searches and
// position lookups rely on count and bitmap agreeing.
void TNimbraMemoryRecordManager::MarkLive(uint32_t slot) {
  TChunk& chunk = FChunks[slot >> FChunkShift];
  uint32_t local = slot & (FChunkSlots - 1);
  chunk.FreeBits()[local >> 3] &= static_cast<uint8_t>(~(1u << (local & 7)));
  ++chunk.LiveCount;
}

// The reverse of `MarkLive`, with the reverse precondition: the slot must be live. The record's
// bytes stay as they are.
void TNimbraMemoryRecordManager::MarkFree(uint32_t slot) {
  TChunk& chunk = FChunks[slot >> FChunkShift];
  uint32_t local = slot & (FChunkSlots - 1);
  chunk.FreeBits()[local >> 3] |= static_cast<uint8_t>(1u << (local & 7));
  --chunk.LiveCount;
}

// The size is multiplied with overflow checks, so an oversized request raises instead of yielding
// a block that is too small. The huge-page advice is given before records are written, while the
// pages can still be chosen.
TNimbraBlockPtr<uint8_t> TNimbraMemoryRecordManager::NewArena(uint32_t chunks) const {
  const int64_t bytes =
      rtl::CheckedMul<int64_t>(rtl::CheckedMul<int64_t>(FChunkSlots, FRecordSize), chunks);
  TNimbraBlockPtr<uint8_t> arena = NewBlock(bytes);
  AdviseHugePages(arena.get(), bytes);
  return arena;
}

void TNimbraMemoryRecordManager::EnsureStorage(uint32_t capacity) {
  // Rounds up to whole chunks: with 8192 slots a chunk, a capacity of 8193 needs two. Growth that
  // stays within the last chunk ends at the next line.
  const size_t needed = (static_cast<size_t>(capacity) + FChunkSlots - 1) >> FChunkShift;
  if (needed <= FChunks.size()) return;
  // Both lists get their room now, so that the appends at the end need no memory and cannot fail
  // halfway. Each new chunk opens at most one arena, which bounds the second reserve.
  FChunks.reserve(needed);
  FArenas.reserve(FArenas.size() + needed - FChunks.size());
  const int64_t recordBytes = rtl::CheckedMul<int64_t>(FChunkSlots, FRecordSize);
  const int64_t bitmapBytes = FChunkSlots / 8;
  // The new chunks and arenas are built aside and taken over together, so that a failure leaves
  // the store as it was.
  std::vector<TChunk> added;
  std::vector<TNimbraBlockPtr<uint8_t>> arenas;
  // The position in the last arena is advanced in local copies; the members change only once
  // everything is allocated.
  uint8_t* arenaFree = FArenaFree;
  uint32_t arenaLeft = FArenaChunksLeft;
  while (FChunks.size() + added.size() < needed) {
    if (arenaLeft == 0) {
      // As many chunks as all arenas so far hold, so that arenas double up to the largest size.
      const size_t held = FChunks.size() + added.size();
      // With a maximum of 40, arenas hold 1, 1, 2, 4, 8, 16, 32 and then 40 chunks. An arena may
      // hold more chunks than this call needs; the rest is cut by later calls.
      auto chunks =
          static_cast<uint32_t>(std::clamp<size_t>(held, 1, static_cast<size_t>(FMaxArenaChunks)));
      TNimbraBlockPtr<uint8_t> arena;
      try {
        arena = NewArena(chunks);
      } catch (const ENimbraException&) {
        // Near a memory limit a whole arena may not fit where one chunk still does.
        if (chunks == 1) throw;
        chunks = 1;
        arena = NewArena(chunks);
      }
      arenaFree = arena.get();
      arenaLeft = chunks;
      arenas.push_back(std::move(arena));
    }
    TChunk chunk;
    chunk.RecordBytes = arenaFree;
    chunk.FreeBitBlock = NewBlock(bitmapBytes);
    // Every slot added by growth is free.
    std::memset(chunk.FreeBits(), 0xFF, static_cast<size_t>(bitmapBytes));
    added.push_back(std::move(chunk));
    arenaFree += recordBytes;
    --arenaLeft;
  }
  for (auto& arena : arenas) FArenas.push_back(std::move(arena));
  for (auto& chunk : added) FChunks.push_back(std::move(chunk));
  FArenaFree = arenaFree;
  FArenaChunksLeft = arenaLeft;
}

// Takes the page faults of new slots in one request per chunk, since neighbouring chunks may lie
// in different arenas. Populating leaves page contents alone, so live records sharing the first
// page are unharmed.
void TNimbraMemoryRecordManager::PrefaultSlots(uint32_t first, uint32_t end) const {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // The rounding below needs a power of two. A failed `sysconf` returns -1, which becomes all ones
  // here and is turned away by the same test.
  if (pageSize == 0 || (pageSize & (pageSize - 1)) != 0) return;
  while (first < end) {
    const auto last = static_cast<uint32_t>(std::min<uint64_t>(end, ChunkEnd(first)));
    // Whole pages from the one holding the first byte to the one holding the last: both hold
    // bytes of the chunk, so the range lies within its mapping.
    const auto from = reinterpret_cast<uintptr_t>(SlotAddress(first)) & ~(pageSize - 1);
    const auto to =
        (reinterpret_cast<uintptr_t>(SlotAddress(last - 1)) + FRecordSize + pageSize - 1) &
        ~(pageSize - 1);
    // Only a hint: where the kernel refuses it, the pages are taken at first touch as before.
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    first = last;
  }
#else
  (void)first;
  (void)end;
#endif
}

// Ends the life of every address handed out by `AppendSlots` or `ReadRecordInPlace`. The arena
// position must be reset along with the arenas, or the next growth would cut chunks from released
// memory. The chunk geometry stays, and numbering restarts at 0.
void TNimbraMemoryRecordManager::EmptyRecords() {
  FChunks.clear();
  FArenas.clear();
  FArenaFree = nullptr;
  FArenaChunksLeft = 0;
  FCapacity = 0;
  FRecordCount = 0;
  FMinSlot = 0;
  FMaxSlot = 0;
}

// The first slot number after the chunk, in 64 bits because the end of the last possible chunk is
// 2^32.
uint64_t TNimbraMemoryRecordManager::ChunkEnd(uint32_t slot) const {
  return (uint64_t{slot >> FChunkShift} + 1) << FChunkShift;
}

// Freed slots below the highest live one are not reused, so slot order stays the order of adding.
// Freed slots at the top are: if 9 is deleted and 7 is then the highest, the next is 8.
uint32_t TNimbraMemoryRecordManager::NextSlot() const {
  return FRecordCount == 0 ? 0 : rtl::CheckedAdd<uint32_t>(FMaxSlot, 1);
}

// Grows in whole steps: with a step of 50 and a capacity of 100, slot 120 gives 150. The capacity
// is set last, so a failed allocation leaves it matching the storage.
void TNimbraMemoryRecordManager::GrowToHold(uint32_t slot) {
  if (slot < FCapacity) return;
  uint32_t capacity = FCapacity;
  while (slot >= capacity) capacity = rtl::CheckedAdd<uint32_t>(capacity, FGrowStep);
  EnsureStorage(capacity);
  PrefaultSlots(FCapacity, capacity);
  FCapacity = capacity;
}

// Lends consecutive free slots for the caller to fill directly, cut at the chunk's end because the
// next chunk need not adjoin. If slot 8190 is the highest in a chunk of 8192, a wish for 10 gets
// only slot 8191. The slots stay free until `CommitAppend`, and a second call before that lends
// the same ones.
uint8_t* TNimbraMemoryRecordManager::AppendSlots(uint32_t wanted, uint32_t& firstSlot,
                                                 uint32_t& lent) {
  const uint32_t first = NextSlot();
  const uint64_t end =
      std::min<uint64_t>(first + uint64_t{std::max<uint32_t>(wanted, 1)}, ChunkEnd(first));
  GrowToHold(static_cast<uint32_t>(end - 1));
  firstSlot = first;
  lent = static_cast<uint32_t>(end - first);
  return SlotAddress(first);
}

// Makes the first `count` slots after the highest live one live, so their bytes must already be
// written and `count` must not exceed what was lent.
void TNimbraMemoryRecordManager::CommitAppend(uint32_t count) {
  if (count == 0) return;
  const uint32_t first = NextSlot();
  assert(uint64_t{first} + count <= FCapacity);
  for (uint32_t slot = first; slot < first + count; ++slot) MarkLive(slot);
  // The record count still has its old value here, so 0 means these are the first records.
  if (FRecordCount == 0) FMinSlot = first;
  FMaxSlot = first + count - 1;
  FRecordCount += count;
}

// Every failure, including lack of memory while growing, comes back as false with `recordID`
// untouched. The bytes are copied before the commit, so a slot turns live only once it is filled.
bool TNimbraMemoryRecordManager::AddRecord(const uint8_t* recordBuffer, TNimbraRecordID& recordID) {
  try {
    if (recordBuffer == nullptr) return false;
    const uint32_t slot = NextSlot();
    GrowToHold(slot);
    std::memcpy(SlotAddress(slot), recordBuffer, static_cast<size_t>(FRecordSize));
    CommitAppend(1);
    recordID.RecordNo = slot;
    recordID.HighNo = 0;
    return true;
  } catch (...) {
    return false;
  }
}

bool TNimbraMemoryRecordManager::UpdateRecord(const uint8_t* recordBuffer,
                                              const TNimbraRecordID& recordID) {
  uint32_t slot = recordID.RecordNo;
  // The range test comes first, as it keeps `SlotIsFree` within the existing chunks.
  if (recordBuffer == nullptr || FRecordCount == 0 || slot < FMinSlot || slot > FMaxSlot ||
      SlotIsFree(slot))
    return false;
  std::memcpy(SlotAddress(slot), recordBuffer, static_cast<size_t>(FRecordSize));
  return true;
}

bool TNimbraMemoryRecordManager::DeleteRecord(const TNimbraRecordID& recordID) {
  uint32_t slot = recordID.RecordNo;
  if (FRecordCount == 0 || slot < FMinSlot || slot > FMaxSlot || SlotIsFree(slot)) return false;
  MarkFree(slot);
  --FRecordCount;
  if (FRecordCount == 0) {
    FMinSlot = 0;
    FMaxSlot = 0;
  } else {
    // Another record is left, so both searches find one. With 3, 5 and 9 live, deleting 3 moves
    // the lowest to 5, and deleting 9 then moves the highest to 5.
    if (slot == FMinSlot) FMinSlot = static_cast<uint32_t>(NextLiveSlot(slot, FMaxSlot));
    if (slot == FMaxSlot) FMaxSlot = static_cast<uint32_t>(PriorLiveSlot(slot, FMinSlot));
  }
  // From now on slot numbers and record positions may differ, so the shortcuts that equate them
  // must be off.
  FNoHoles = false;
  return true;
}

// Finds the first live slot after `slot` up to and including `limit`, or -1. Works in 64 bits so
// that the step past the highest slot number cannot wrap.
int64_t TNimbraMemoryRecordManager::NextLiveSlot(uint32_t slot, uint32_t limit) const {
  uint64_t s = static_cast<uint64_t>(slot) + 1;
  uint64_t end = static_cast<uint64_t>(limit) + 1;
  if (end > FCapacity) end = FCapacity;
  while (s < end) {
    const TChunk& chunk = FChunks[s >> FChunkShift];
    if (chunk.LiveCount == 0) {
      s = ((s >> FChunkShift) + 1) << FChunkShift;
      continue;
    }
    uint32_t local = static_cast<uint32_t>(s & (FChunkSlots - 1));
    // Inverts the byte so that live slots are ones, then drops those before the start. Free bits
    // 11011101 give live bits 00100010; starting at bit 3 leaves only bit 5.
    uint32_t live = static_cast<uint8_t>(~chunk.FreeBits()[local >> 3]) & (0xFFu << (local & 7));
    if (live != 0) {
      uint64_t found = (s & ~uint64_t{7}) + static_cast<uint64_t>(std::countr_zero(live));
      // The byte may reach beyond the limit, so a hit there does not count.
      return found < end ? static_cast<int64_t>(found) : -1;
    }
    s = (s | 7) + 1;
  }
  return -1;
}

// The mirror of `NextLiveSlot`: the last live slot before `slot`, down to and including `limit`. A
// start above the capacity is pulled back to the last slot.
int64_t TNimbraMemoryRecordManager::PriorLiveSlot(uint32_t slot, uint32_t limit) const {
  if (slot == 0 || FCapacity == 0) return -1;
  int64_t s = static_cast<int64_t>(slot) - 1;
  if (s >= static_cast<int64_t>(FCapacity)) s = static_cast<int64_t>(FCapacity) - 1;
  while (s >= static_cast<int64_t>(limit)) {
    const TChunk& chunk = FChunks[static_cast<size_t>(s) >> FChunkShift];
    if (chunk.LiveCount == 0) {
      s = static_cast<int64_t>((static_cast<uint64_t>(s) >> FChunkShift) << FChunkShift) - 1;
      continue;
    }
    uint32_t local = static_cast<uint32_t>(s & (FChunkSlots - 1));
    // Keeps the bits up to the start: from bit 5 the mask is 0x3F. The highest one left is the
    // nearest live slot, hence the count of leading zeros below.
    uint32_t live =
        static_cast<uint8_t>(~chunk.FreeBits()[local >> 3]) & (0xFFu >> (7 - (local & 7)));
    if (live != 0) {
      int64_t found = (s & ~int64_t{7}) + 31 - std::countl_zero(live);
      return found >= static_cast<int64_t>(limit) ? found : -1;
    }
    s = (s & ~int64_t{7}) - 1;
  }
  return -1;
}

// Shared by all reads: returns the slot the request leads to, or -1 with the reason in
// `GetRecordResult`. It leaves `RecordID` to the caller and clears `BeforeFirst` or `AfterLast`
// only when the step lands on a record.
int64_t TNimbraMemoryRecordManager::ReachSlot(TNimbraRecordRequest& request) const {
  if (FRecordCount == 0) {
    request.GetRecordResult = grrAfterLast;
    return -1;
  }
  int64_t reached = -1;
  TNimbraGetRecordResult result = grrRecordRead;
  if (request.BeforeFirst) {
    switch (request.GetRecordMode) {
      case grmNext:
        reached = FMinSlot;
        request.BeforeFirst = false;
        break;
      case grmPrior:
        result = grrBeforeFirst;
        break;
      case grmCurrent:
        result = grrNotFound;
        break;
    }
  } else if (request.AfterLast) {
    switch (request.GetRecordMode) {
      case grmPrior:
        reached = FMaxSlot;
        request.AfterLast = false;
        break;
      case grmNext:
        result = grrAfterLast;
        break;
      case grmCurrent:
        result = grrNotFound;
        break;
    }
  } else {
    // For next and prior the starting slot need not be live, so a scan can go on from a record
    // deleted meanwhile.
    uint32_t slot = request.RecordID.RecordNo;
    switch (request.GetRecordMode) {
      case grmNext:
        reached = slot >= FCapacity - 1 ? -1 : NextLiveSlot(slot, FMaxSlot);
        if (reached < 0) result = grrAfterLast;
        break;
      case grmPrior:
        reached = PriorLiveSlot(slot, FMinSlot);
        if (reached < 0) result = grrBeforeFirst;
        break;
      case grmCurrent:
        if (slot > FMaxSlot || slot < FMinSlot || SlotIsFree(slot))
          result = grrNotFound;
        else
          reached = slot;
        break;
    }
  }
  request.GetRecordResult = result;
  return result == grrRecordRead ? reached : -1;
}

void TNimbraMemoryRecordManager::GetRecord(TNimbraRecordRequest& request) {
  const int64_t reached = ReachSlot(request);
  if (reached < 0) return;
  // Checked only after a record was reached; a request that ends before that needs no buffer.
  if (request.RecordBuffer == nullptr) throw ENimbraException(10019, SErrorRetreivingRecord);
  request.RecordID.RecordNo = static_cast<uint32_t>(reached);
  request.RecordID.HighNo = 0;
  std::memcpy(request.RecordBuffer, SlotAddress(static_cast<uint32_t>(reached)),
              static_cast<size_t>(FRecordSize));
}

// Returns the stored bytes themselves, so a later update of the record shows through the pointer.
const uint8_t* TNimbraMemoryRecordManager::ReadRecordInPlace(TNimbraRecordRequest& request) {
  const int64_t reached = ReachSlot(request);
  if (reached < 0) return nullptr;
  request.RecordID.RecordNo = static_cast<uint32_t>(reached);
  request.RecordID.HighNo = 0;
  return SlotAddress(static_cast<uint32_t>(reached));
}

bool TNimbraMemoryRecordManager::ReadRecordRun(TNimbraRecordRequest& request, TNimbraRecordRun& run,
                                               int32_t maxCount) {
  assert(request.GetRecordMode == grmNext && maxCount > 0);
  const int64_t reached = ReachSlot(request);
  if (reached < 0) return false;
  const auto first = static_cast<uint64_t>(reached);
  const TChunk& chunk = FChunks[first >> FChunkShift];
  // A run stays in one chunk because its records must lie a constant stride apart.
  const uint64_t chunkStart = first & ~static_cast<uint64_t>(FChunkSlots - 1);
  // The run ends at the first free slot after the reached one, at the chunk's end, at the highest
  // live slot or at `maxCount` slots, whichever comes first.
  const uint64_t end = std::min({chunkStart + FChunkSlots, static_cast<uint64_t>(FMaxSlot) + 1,
                                 first + static_cast<uint64_t>(maxCount)});
  const uint8_t* freeBits = chunk.FreeBits();
  // Without a delete so far every slot up to the highest is live.
  uint64_t slot = FNoHoles ? end : first + 1;
  while (slot < end) {
    const auto local = static_cast<uint32_t>(slot - chunkStart);
    const uint32_t bitsLeft = 8 - (local & 7);
    // Shifting brings the current slot's bit to the bottom, so the trailing zeros count the live
    // slots ahead. From bit 5 of 10000000 this gives 100, two live slots, and the run stops at bit
    // 7. A zero value counts 32, hence the cap at the bits left.
    const uint32_t freeAhead = static_cast<uint32_t>(freeBits[local >> 3]) >> (local & 7);
    const auto liveAhead =
        std::min<uint32_t>(static_cast<uint32_t>(std::countr_zero(freeAhead)), bitsLeft);
    slot += liveAhead;
    if (liveAhead < bitsLeft) break;
  }
  // The scan moves up to a byte at a time and can overshoot the end.
  slot = std::min(slot, end);
  run.First = SlotAddress(static_cast<uint32_t>(first));
  run.Count = static_cast<int32_t>(slot - first);
  run.Stride = FRecordSize;
  run.FirstID.RecordNo = static_cast<uint32_t>(first);
  run.FirstID.HighNo = 0;
  // The request is left on the run's last record, so the next call continues behind it.
  request.RecordID.RecordNo = static_cast<uint32_t>(slot - 1);
  request.RecordID.HighNo = 0;
  return true;
}

int32_t TNimbraMemoryRecordManager::CompareRecordIDs(const TNimbraRecordID& a,
                                                     const TNimbraRecordID& b) {
  if (a.RecordNo < b.RecordNo) return -1;
  return a.RecordNo > b.RecordNo ? 1 : 0;
}

// Interpolates a position counted from 1 without reading the bitmap. With live slots from 10 to
// 110 and 40 records, slot 35 is a quarter of the way: 10, plus 1, is 11.
int64_t TNimbraMemoryRecordManager::EstimateRecNo(const TNimbraRecordID& recordID) {
  uint32_t slot = recordID.RecordNo;
  if (FRecordCount == 0 || slot < FMinSlot || slot > FMaxSlot) return -1;
  // With one record the lowest and highest slot coincide, and the division below would be 0 by 0.
  if (FRecordCount == 1) return 1;
  double fraction = static_cast<double>(slot - FMinSlot) / static_cast<double>(FMaxSlot - FMinSlot);
  // nearbyint rounds half to even in the default rounding mode.
  return static_cast<int64_t>(std::nearbyint(fraction * static_cast<double>(FRecordCount))) + 1;
}

// Turns a position counted from 0 into a slot, passing whole chunks by their live counts, then
// bytes, then bits.
int64_t TNimbraMemoryRecordManager::GetRecordIDByRecNo(int64_t recNo) const {
  if (recNo < 0 || recNo >= FRecordCount) return -1;
  if (FNoHoles) return recNo;
  int64_t remaining = recNo;  // live slots still to pass
  // No slot below the lowest live one is live: the count starts there, so that positions near
  // the front (a table emptied from the front) are found without passing the freed slots.
  const size_t firstChunk = FMinSlot >> FChunkShift;
  const uint32_t firstByte = (FMinSlot & (FChunkSlots - 1)) >> 3;
  for (size_t c = firstChunk; c < FChunks.size(); ++c) {
    const TChunk& chunk = FChunks[c];
    if (remaining >= chunk.LiveCount) {
      remaining -= chunk.LiveCount;
      continue;
    }
    // Needs no end test: fewer live slots remain to pass than the chunk holds, so the byte is
    // found within it.
    for (uint32_t byte = c == firstChunk ? firstByte : 0;; ++byte) {
      uint32_t live = LiveBitsOf(chunk.FreeBits()[byte]);
      if (remaining >= live) {
        remaining -= live;
        continue;
      }
      uint32_t liveBits = static_cast<uint8_t>(~chunk.FreeBits()[byte]);
      // With one slot to pass, live bits 10110 become 10100, and the lowest one left is bit 2.
      for (; remaining > 0; --remaining) liveBits &= liveBits - 1;  // drop the lowest live bit
      return static_cast<int64_t>((c << FChunkShift) + byte * 8 + std::countr_zero(liveBits));
    }
  }
  return -1;
}

// The inverse of `GetRecordIDByRecNo`: counts the live slots before `slot`, or returns -1 if it is
// not live.
int64_t TNimbraMemoryRecordManager::GetRecNoByRecordID(int64_t slot) const {
  if (slot < 0 || slot >= FCapacity) return -1;
  if (FNoHoles) return slot < FRecordCount ? slot : -1;
  uint32_t s = static_cast<uint32_t>(slot);
  if (SlotIsFree(s)) return -1;
  size_t chunkNo = s >> FChunkShift;
  int64_t before = 0;
  for (size_t c = 0; c < chunkNo; ++c) before += FChunks[c].LiveCount;
  const TChunk& chunk = FChunks[chunkNo];
  uint32_t local = s & (FChunkSlots - 1);
  for (uint32_t byte = 0; byte < (local >> 3); ++byte) before += LiveBitsOf(chunk.FreeBits()[byte]);
  // Counts live slots below this one in its own byte. For bit 5 the mask is 0x1F, so live bits
  // 00101101 add 3; for bit 0 the mask is empty.
  uint32_t below = static_cast<uint8_t>(~chunk.FreeBits()[local >> 3]) & ((1u << (local & 7)) - 1);
  return before + std::popcount(below);
}

}  // namespace nimbra
