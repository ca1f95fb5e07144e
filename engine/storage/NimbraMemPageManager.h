// The in-memory page store of one table's indexes, and the index manager that uses it.
//
// `TNimbraMemoryPageManager` keeps every index page of a table as a page image of `PageSize`
// bytes in memory, one image per page number, with a bits array of allocated page numbers. A page
// object handed out by the page manager works directly on the image (it does not own its buffer),
// so writing back is free; only a page whose buffer was grown for an insert owns a copy, which
// `WritePage` copies back. Freed page numbers are handed out again lowest first; their images stay
// allocated (with their old bytes) for reuse. Page objects are bound only to the pages in use and
// the most recently released ones (`MemoryCacheCapacity`): binding an object to an image costs
// little, while an object beside every image would cost memory and, scattered over the heap, a
// cache miss on every fetch. The cache lets go of modified pages too (`CatchUpImage`): a page that
// works on its image in place has nothing to write back, and a grown one is copied back first.
//
// Stream form: six 32-bit fields (Capacity, MaxPageNo, GrowStep, PageSize, Reserved,
// AllocatedPageCount), the page bits, then Capacity page images for page numbers 0 ..
// Capacity - 1, allocated or not; the layout byte by byte and the codes of short transfers are
// above `LoadFromStream` in NimbraMemPageManager.cpp.
// A load replaces the store only when the whole section was read and is consistent; a stored page
// size other than this manager's raises 10444, page bits that do not cover Capacity or disagree
// with AllocatedPageCount raise 10445, loading while page objects are alive raises 10446, a grow
// step above `MaxGrowStep` raises 10448, a stream too short for Capacity images raises 10375
// before anything is reserved, and an allocated image that is no sound B-tree page raises 10449.
//
// `TNimbraMemoryIndexManager` is the index manager of the in-memory back-end: the base index
// manager with a `TNimbraMemoryPageManager`, created and freed with it, whose indexes keep leaf
// hints (`KeepsLeafHints`: a few bytes per record beside records that are in memory anyway).
//
// Ownership: the page store owns its images, held in blocks of the engine memory manager
// (`TNimbraBlockPtr`) of one or more consecutive images each; page objects it hands out work on
// them without owning them.
// Thread-safety: the storage operations run under the page manager's lock, taken by the base
// class.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/NimbraIndexManager.h"
#include "engine/foundation/NimbraBitsArray.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/storage/NimbraPage.h"

namespace nimbra {

class TNimbraMemoryPageManager : public TNimbraPageManager {
 public:
  static constexpr uint32_t DefaultGrowStep = 50;
  // The largest grow step a stored page store may carry: a growth allocates that many images at
  // once (4 MiB of 4096-byte pages), and the engine itself always stores the default.
  static constexpr uint32_t MaxGrowStep = 1024;
  // Page objects kept bound beyond those in use: enough for the upper levels of a few indexes,
  // few enough to stay in the processor's cache.
  static constexpr int32_t MemoryCacheCapacity = 128;

  TNimbraMemoryPageManager();
  // Releases every image. Page numbers still allocated are an error of the owner (it must drop
  // every index first); as a destructor cannot raise, the error (20023) is written to standard
  // error and the images are released anyway. `CheckPagesReleased` raises it.
  ~TNimbraMemoryPageManager() override;

  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) override;
  // Hands out the lowest free page number (growing the page map by `GrowStep` when none is free)
  // and points the page at its image. 20037 when the chosen number is already allocated.
  void AllocatePage(TNimbraPage& page) override;
  void FreePage(TNimbraPage& page) override;
  // 10392 when the page number is not allocated.
  void ReadPage(TNimbraPage& page) override;
  // Copies a page's own buffer into its image, then points the page back at the image when its
  // entries fit there. 10393 when the page number is not allocated.
  void WritePage(TNimbraPage& page) override;

  // Raises 20023 "Index pages are not released" while page numbers are allocated.
  void CheckPagesReleased() const;

  uint32_t Capacity() const { return FCapacity; }
  uint32_t GrowStep() const { return FGrowStep; }
  uint32_t MaxPageNo() const { return FMaxPageNo; }
  bool IsAllocated(int32_t pageNo) const;
  // The stored image of a page number below `Capacity`, or nil.
  const uint8_t* PageImage(int32_t pageNo) const;

 protected:
  // Page objects work on the images themselves; only `LoadFromStream` replaces them.
  bool ImagesChangeOnlyThroughPages() const override { return true; }
  // True for a page working on its image; a grown page whose entries fit its image again is
  // written back first (as `WritePage`), one still over-full waits for the flush.
  bool CatchUpImage(TNimbraPage& page) override;

 private:
  TNimbraBitsArray FPageBits;
  uint32_t FCapacity = 0;
  uint32_t FGrowStep = DefaultGrowStep;
  uint32_t FMaxPageNo = 0;
  // Appends `count` images, zero-filled, each in a block of its own.
  void GrowImages(size_t count);

  // One image per page number below its length; images outlive the numbers freed. The images
  // lie in blocks of `FImageBlocks`: a load reads all its images into one block, a piece at a
  // time, instead of a block (and an allocator call) per page; a growth takes a block per image.
  std::vector<uint8_t*> FPageImages;
  std::vector<TNimbraBlockPtr<uint8_t>> FImageBlocks;
};

class TNimbraMemoryIndexManager : public TNimbraBaseIndexManager {
 public:
  explicit TNimbraMemoryIndexManager(TNimbraIndexedTable* tableData);
};

}  // namespace nimbra
