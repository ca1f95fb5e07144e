// The in-memory record store of one table.
//
// `TNimbraMemoryRecordManager` keeps every record of a table in a fixed-size slot; the slot
// number is the record number of the record's ID (the 16-bit number is always 0), so a record is
// reached by address arithmetic, and slot order is the table's physical (insertion) order. A new
// record always takes the slot after the highest live slot (`MaxSlot`), or slot 0 when the table
// is empty; a deleted slot keeps its bytes and is reused only when it lies above `MaxSlot` at the
// next add. Until the first delete (`NoHoles`) slot number and record position coincide.
//
// Storage. The logical slot array grows `GrowStep` slots at a time (`Capacity`), but its bytes
// live in a list of equally sized chunks from the memory manager, each with its own free-slot
// bitmap (bit s mod 8 of byte s div 8 of the chunk's slots; 1 = free) and live count. Growing
// never moves the records already stored, so filling N records costs O(N) and a slot's address is
// stable while the table is open. Chunks are carved from arenas, each one block of the memory
// manager holding a run of chunks; an arena is allocated whole when `Capacity` first reaches its
// first chunk. The first arena holds one chunk, and each next one as many chunks as all arenas
// before it (up to about 32 MiB), so a small table takes one chunk and a large one few big blocks.
// The whole 2 MiB pages of a big arena are advised for transparent huge pages: the first write to
// fresh memory then costs one fault per 2 MiB instead of one per 4 KiB page.
//
// `AddRecord`, `UpdateRecord` and `DeleteRecord` report failure by returning false; `GetRecord`
// raises 10019 when the record cannot be copied out.
//
// Ownership: the manager owns its arenas (record bytes) and each chunk's free-slot bits, all
// blocks of the engine memory manager (`TNimbraBlockPtr`).
// Thread-safety: none of its own; the table data calls it under the table lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/NimbraRecordManager.h"
#include "engine/foundation/NimbraMemory.h"

namespace nimbra {

class TNimbraMemoryRecordManager : public TNimbraBaseRecordManager {
 public:
  // A record size of 0 (or below) raises 10011 "Invalid record size = 0". A grow step of 0 is
  // taken as 1. Nothing is allocated until the first record is added.
  TNimbraMemoryRecordManager(int32_t recordSize, uint32_t growStep);

  void EmptyRecords() override;
  bool AddRecord(const uint8_t* recordBuffer, TNimbraRecordID& recordID) override;
  bool UpdateRecord(const uint8_t* recordBuffer, const TNimbraRecordID& recordID) override;
  bool DeleteRecord(const TNimbraRecordID& recordID) override;
  void GetRecord(TNimbraRecordRequest& request) override;
  // Lends the stored record (its slot's bytes).
  const uint8_t* ReadRecordInPlace(TNimbraRecordRequest& request) override;
  // Lends the live slots that follow the reached one without a free slot between them, within
  // its storage chunk.
  bool ReadRecordRun(TNimbraRecordRequest& request, TNimbraRecordRun& run,
                     int32_t maxCount) override;
  // Appending in place, for a loader that reads records straight into their slots: lends the
  // free slots that follow the highest live one (from slot 0 when there are no records), at most
  // `wanted` (at least 1) and all within one storage chunk, growing `Capacity` by grow steps as
  // `AddRecord` would. Sets `firstSlot` and `lent`, returns the first slot's address; the lent
  // slots are consecutive. They stay free until `CommitAppend`. Raises what the memory manager
  // raises when the store cannot grow; nothing changes then.
  uint8_t* AppendSlots(uint32_t wanted, uint32_t& firstSlot, uint32_t& lent);
  // Makes the first `count` slots of the last `AppendSlots` live, with the bytes the caller wrote
  // there, as `count` calls of `AddRecord` would. REQUIRES: `count` is at most what it lent, and
  // nothing changed the store since.
  void CommitAppend(uint32_t count);
  // -1, 0 or 1 by record number; the 16-bit number is ignored.
  int32_t CompareRecordIDs(const TNimbraRecordID& a, const TNimbraRecordID& b) override;
  // The slot's place between the lowest and the highest live slot scaled to the record count,
  // plus 1 (rounded half to even); -1 without records or outside that range.
  int64_t EstimateRecNo(const TNimbraRecordID& recordID) override;

  // Slot of the live record that has `recNo` (0-based) live records before it; -1 when `recNo`
  // is negative or not below `RecordCount`. The count starts at `MinSlot`, so the cost grows with
  // the distance from the lowest live record, not from slot 0.
  int64_t GetRecordIDByRecNo(int64_t recNo) const;
  // 0-based position of a live slot among the live slots; -1 when the slot is free or not below
  // `Capacity`.
  int64_t GetRecNoByRecordID(int64_t slot) const;

  uint32_t Capacity() const { return FCapacity; }
  uint32_t GrowStep() const { return FGrowStep; }
  uint32_t MinSlot() const { return FMinSlot; }
  uint32_t MaxSlot() const { return FMaxSlot; }
  bool NoHoles() const { return FNoHoles; }
  // Whether `slot` is below `Capacity` and holds a live record.
  bool IsLive(uint32_t slot) const;
  // Address of a slot below `Capacity`; stays valid until the records are emptied or the
  // manager is destroyed.
  uint8_t* SlotAddress(uint32_t slot) const;
  // Slots per storage chunk (a power of two).
  uint32_t ChunkSlots() const { return FChunkSlots; }

 private:
  struct TChunk {
    uint8_t* RecordBytes = nullptr;         // FChunkSlots * RecordSize bytes within an arena
    TNimbraBlockPtr<uint8_t> FreeBitBlock;  // FChunkSlots / 8 bytes (at least 1); 1 = free
    uint32_t LiveCount = 0;

    uint8_t* Records() const { return RecordBytes; }
    uint8_t* FreeBits() const { return FreeBitBlock.get(); }
  };

  // The slot a positioned read reaches, or -1 when it reaches none; sets the result and clears
  // the end mark it leaves.
  int64_t ReachSlot(TNimbraRecordRequest& request) const;
  bool SlotIsFree(uint32_t slot) const;
  void MarkLive(uint32_t slot);
  void MarkFree(uint32_t slot);
  // The slot the next record takes: the one after `MaxSlot`, or 0 without records.
  uint32_t NextSlot() const;
  // The slot after the last one of the chunk holding `slot`.
  uint64_t ChunkEnd(uint32_t slot) const;
  // Grows `Capacity` by grow steps until it is above `slot`, as adding up to it would; on failure
  // nothing changes.
  void GrowToHold(uint32_t slot);
  // Adds chunks until `Capacity` slots are backed by storage, taking new arenas as needed; on
  // failure nothing changes.
  void EnsureStorage(uint32_t capacity);
  // A new arena of `chunks` chunks, advised for huge pages where it spans whole ones.
  TNimbraBlockPtr<uint8_t> NewArena(uint32_t chunks) const;
  // Asks the kernel to back the slots [first, end) with memory now, in one call per chunk, rather
  // than one page fault at a time as the records are written: growth takes a whole grow step, and
  // the records fill it one after another. Changes no byte.
  void PrefaultSlots(uint32_t first, uint32_t end) const;
  // Next / previous live slot strictly after / before `slot`, bounded by `limit` (inclusive);
  // -1 when there is none.
  int64_t NextLiveSlot(uint32_t slot, uint32_t limit) const;
  int64_t PriorLiveSlot(uint32_t slot, uint32_t limit) const;

  std::vector<TChunk> FChunks;
  // Blocks the chunks' record bytes lie in, in chunk order; the last one may have chunks not yet
  // in `FChunks`, which start at `FArenaFree`.
  std::vector<TNimbraBlockPtr<uint8_t>> FArenas;
  uint8_t* FArenaFree = nullptr;
  uint32_t FArenaChunksLeft = 0;
  // Chunks the biggest arena holds.
  uint32_t FMaxArenaChunks = 1;
  uint32_t FChunkSlots = 0;
  uint32_t FChunkShift = 0;
  uint32_t FCapacity = 0;
  uint32_t FGrowStep = 0;
  uint32_t FMinSlot = 0;
  uint32_t FMaxSlot = 0;
  bool FNoHoles = true;
};

}  // namespace nimbra
