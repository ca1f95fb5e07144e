#include "engine/storage/NimbraMemPageManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/foundation/NimbraCoding.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/foundation/NimbraStreamIO.h"
#include "engine/storage/NimbraBTreePage.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Classes.h"

namespace nimbra {

namespace {

// Images a load reads and checks at a time: a megabyte, which a stream reads straight into the
// images and which stays in the processor's cache between the read and the check.
constexpr uint32_t LoadPiecePages = 256;

// One 32-bit field of the stream section, least significant byte first; `code` is the native
// code of a short transfer.
void WriteField32(rtl::TStream& stream, uint32_t value, int32_t code) {
  uint8_t bytes[4];
  EncodeFixed32(bytes, value);
  WriteStreamBuffer(bytes, 4, stream, code);
}

uint32_t ReadField32(rtl::TStream& stream, int32_t code) {
  uint8_t bytes[4];
  ReadStreamBuffer(bytes, 4, stream, code);
  return DecodeFixed32(bytes);
}

}  // namespace

TNimbraMemoryPageManager::TNimbraMemoryPageManager() {
  SetCacheCapacity(MemoryCacheCapacity);
  SetPageSize(DefaultPageSize);
  SetReserved(0);
  SetAllocatedPageCount(0);
}

TNimbraMemoryPageManager::~TNimbraMemoryPageManager() {
  if (AllocatedPageCount() != 0) {
    const ENimbraException error(20023, SIndexPagesNotReleased);
    std::fprintf(stderr, "%s\n", error.what());
  }
}

void TNimbraMemoryPageManager::CheckPagesReleased() const {
  if (AllocatedPageCount() != 0) throw ENimbraException(20023, SIndexPagesNotReleased);
}

bool TNimbraMemoryPageManager::IsAllocated(int32_t pageNo) const {
  return pageNo >= 0 && static_cast<uint32_t>(pageNo) < FPageBits.BitCount() &&
         FPageBits.GetBit(static_cast<uint32_t>(pageNo));
}

const uint8_t* TNimbraMemoryPageManager::PageImage(int32_t pageNo) const {
  if (pageNo < 0 || static_cast<size_t>(pageNo) >= FPageImages.size()) return nullptr;
  return FPageImages[static_cast<size_t>(pageNo)];
}

void TNimbraMemoryPageManager::GrowImages(size_t count) {
  // A block per image: pages grown one split at a time are spread over the heap like every other
  // small block, which measured a lower peak than blocks of a grow step's images.
  FPageImages.reserve(FPageImages.size() + count);
  FImageBlocks.reserve(FImageBlocks.size() + count);
  for (size_t i = 0; i < count; ++i) {
    FImageBlocks.push_back(NewZeroedBlock(PageSize()));
    FPageImages.push_back(FImageBlocks.back().get());
  }
}

void TNimbraMemoryPageManager::AllocatePage(TNimbraPage& page) {
  uint32_t pageNo = 0;
  uint32_t capacity = FCapacity;
  if (!FPageBits.FindBit(false, pageNo)) {
    pageNo = FCapacity == 0 ? 0 : rtl::CheckedAdd<uint32_t>(FMaxPageNo, 1);
    if (pageNo >= capacity) capacity = rtl::CheckedAdd<uint32_t>(capacity, FGrowStep);
  }
  // Page numbers are signed 32-bit everywhere else.
  rtl::CheckedCast<int32_t>(pageNo);
  if (capacity != FCapacity) {
    rtl::CheckedCast<int32_t>(capacity - 1);
    FPageBits.SetSize(capacity);
    FCapacity = capacity;
  }
  if (FPageBits.GetBit(pageNo)) throw ENimbraException(20037, SNotReleasedPageAllocated);
  if (pageNo >= FPageImages.size()) {
    size_t length = std::max<size_t>(FPageImages.size() + FGrowStep, size_t{pageNo} + 1);
    GrowImages(length - FPageImages.size());
  }
  // Fetches of the number attach its image without a call of `ReadPage`. (Registered before the
  // number is marked, as the registration may need memory and nothing after it fails.)
  SetResidentImage(static_cast<int32_t>(pageNo), FPageImages[pageNo]);
  FPageBits.SetBit(pageNo, true);
  SetAllocatedPageCount(AllocatedPageCount() + 1);
  if (pageNo > FMaxPageNo) FMaxPageNo = pageNo;
  page.SetPageNo(static_cast<int32_t>(pageNo));
  page.AttachBuffer(FPageImages[pageNo]);
}

void TNimbraMemoryPageManager::FreePage(TNimbraPage& page) {
  // A number that is not allocated is left alone, so that the count never drifts below the map.
  if (!IsAllocated(page.PageNo())) return;
  FPageBits.SetBit(static_cast<uint32_t>(page.PageNo()), false);
  SetAllocatedPageCount(AllocatedPageCount() - 1);
  SetResidentImage(page.PageNo(), nullptr);
}

void TNimbraMemoryPageManager::ReadPage(TNimbraPage& page) {
  if (!IsAllocated(page.PageNo())) throw ENimbraException(10392, SNotReleasedPageAllocated);
  page.AttachBuffer(FPageImages[static_cast<size_t>(page.PageNo())]);
}

void TNimbraMemoryPageManager::WritePage(TNimbraPage& page) {
  if (!IsAllocated(page.PageNo())) throw ENimbraException(10393, SNotReleasedPageAllocated);
  // A page without a buffer of its own already works on the image.
  if (!page.OwnsBuffer() || page.Buffer() == nullptr) return;
  uint8_t* image = FPageImages[static_cast<size_t>(page.PageNo())];
  std::memcpy(image, page.Buffer(), static_cast<size_t>(PageSize()));
  // A page grown for an insert works on its image again once its entries fit there (the split
  // is done), so that its next changes need no copy. Page objects stay bound to their pages here,
  // so without this a page once grown would copy its image on every write.
  const auto* btreePage = dynamic_cast<const TNimbraBTreePage*>(&page);
  if (btreePage != nullptr &&
      TNimbraBTreePage::kHeaderSize + int64_t{btreePage->EntryCount()} * btreePage->EntrySize() <=
          PageSize())
    page.AttachBuffer(image);
}

bool TNimbraMemoryPageManager::CatchUpImage(TNimbraPage& page) {
  if (page.Buffer() == nullptr || !page.OwnsBuffer()) return true;
  // A page whose number is no longer allocated is left for the flush to report.
  if (!IsAllocated(page.PageNo())) return false;
  WritePage(page);
  // `WritePage` points a page whose entries fit back at its image.
  return !page.OwnsBuffer();
}

void TNimbraMemoryPageManager::SaveToStream(rtl::TStream& stream) {
  std::lock_guard<std::mutex> guard(FLock);
  WriteField32(stream, FCapacity, 10362);
  WriteField32(stream, FMaxPageNo, 10363);
  WriteField32(stream, FGrowStep, 10364);
  WriteField32(stream, static_cast<uint32_t>(PageSize()), 10365);
  WriteField32(stream, static_cast<uint32_t>(Reserved()), 10366);
  WriteField32(stream, AllocatedPageCount(), 10367);
  FPageBits.SaveToStream(stream);
  std::unique_ptr<uint8_t[]> zeros;
  for (uint32_t pageNo = 0; pageNo < FCapacity; ++pageNo) {
    const uint8_t* image = pageNo < FPageImages.size() ? FPageImages[pageNo] : nullptr;
    if (image == nullptr) {
      if (!zeros) zeros = std::make_unique<uint8_t[]>(static_cast<size_t>(PageSize()));
      image = zeros.get();
    }
    WriteStreamBuffer(image, PageSize(), stream, 10368);
  }
}

// Stream section (little-endian; codes of a short read / write):
//
//   offset  size  field               codes
//   0       4     Capacity            10369 / 10362
//   4       4     MaxPageNo           10370 / 10363
//   8       4     GrowStep            10371 / 10364
//   12      4     PageSize            10372 / 10365
//   16      4     Reserved, 0         10373 / 10366
//   20      4     AllocatedPageCount  10374 / 10367
//   24      ...   the page bits in the bits array's stream form (bit count 4, set-bit count 4,
//                 then ceil(bit count / 8) bytes when the bit count is not 0)
//   ...           Capacity page images of PageSize bytes, for page numbers 0 .. Capacity - 1,
//                 allocated or not (10375 / 10368)
//
// The header fields and the page bits are read and checked before any image is allocated: the
// page size must be this manager's (10444), the grow step at most `MaxGrowStep` (10448), the bits
// must cover Capacity and count AllocatedPageCount, and MaxPageNo must lie below Capacity, or be
// 0 without capacity (10445); the stream must hold the Capacity images (10375). The images are
// then read into one block, and each allocated one is checked as a B-tree page
// (`TNimbraBTreePage::CheckImage`: leaf flag, entries within the page, child page numbers below
// Capacity; 10449).
void TNimbraMemoryPageManager::LoadFromStream(rtl::TStream& stream) {
  if (PageObjectCount() != 0) throw ENimbraException(10446, SCannotLoadIndexPagesInUse);
  std::lock_guard<std::mutex> guard(FLock);
  uint32_t capacity = ReadField32(stream, 10369);
  uint32_t maxPageNo = ReadField32(stream, 10370);
  uint32_t growStep = ReadField32(stream, 10371);
  int32_t pageSize = static_cast<int32_t>(ReadField32(stream, 10372));
  int32_t reserved = static_cast<int32_t>(ReadField32(stream, 10373));
  uint32_t allocated = ReadField32(stream, 10374);
  if (pageSize != PageSize())
    throw ENimbraException::CreateFmt(10444, SInvalidPageSize, pageSize, PageSize());
  // The next page handed out allocates a grow step of images at once.
  if (growStep > MaxGrowStep)
    throw ENimbraException::CreateFmt(10448, SInvalidPageGrowStep, int64_t{growStep},
                                      int64_t{MaxGrowStep});
  TNimbraBitsArray bits;
  bits.LoadFromStream(stream);
  // New page numbers continue after MaxPageNo, which lies below Capacity once a page was ever
  // handed out and is 0 before.
  if (bits.BitCount() != capacity || bits.SetCount() != allocated ||
      (capacity != 0 ? maxPageNo >= capacity : maxPageNo != 0))
    throw ENimbraException::CreateFmt(10445, SInvalidIndexPageMap, capacity, bits.BitCount(),
                                      allocated);
  // A capacity the stream cannot fill is a damaged stream: refused before anything is reserved
  // for it.
  const int64_t imageBytes = int64_t{capacity} * pageSize;
  const int64_t position = stream.Position(), streamSize = stream.Size();
  if (imageBytes > streamSize - position)
    throw ENimbraException::CreateFmt(10375, SCannotReadFromStream, position, streamSize,
                                      imageBytes, std::max<int64_t>(0, streamSize - position));
  // All images in one block, read in pieces of `LoadPiecePages` images, each checked while it is
  // still in the processor's cache. A block per image made the allocator most of the cost of a
  // load; the one block asks for huge pages, so that filling it takes a page fault per 2 MiB
  // instead of one per page. The images are read whole or the load raises and the block is
  // dropped, so no unread byte of it is ever kept.
  std::vector<uint8_t*> images;
  images.reserve(capacity);
  std::vector<TNimbraBlockPtr<uint8_t>> blocks;
  if (capacity != 0) {
    blocks.push_back(NewBlock(imageBytes));
    AdviseHugePages(blocks.back().get(), imageBytes);
  }
  for (uint32_t first = 0; first < capacity; first += LoadPiecePages) {
    const uint32_t end = std::min(capacity, first + LoadPiecePages);
    const int64_t pieceBytes = int64_t{end - first} * pageSize;
    uint8_t* piece = blocks.back().get() + int64_t{first} * pageSize;
    ReadStreamBuffer(piece, pieceBytes, stream, 10375);
    for (uint32_t pageNo = first; pageNo < end; ++pageNo) {
      images.push_back(piece + int64_t{pageNo - first} * pageSize);
      if (bits.GetBit(pageNo))
        TNimbraBTreePage::CheckImage(images.back(), pageSize, static_cast<int32_t>(pageNo),
                                     capacity, 10449);
    }
  }
  // The slots of the numbers are taken before anything is replaced, so that registering the
  // images below needs no memory.
  if (capacity != 0) ReserveSlots(capacity);
  FPageImages = std::move(images);
  FImageBlocks = std::move(blocks);
  ForgetCheckedImages();
  ForgetResidentImages();
  FPageBits.SetSize(0);
  FPageBits.SetSize(capacity);
  for (uint32_t pageNo = 0; pageNo < capacity; ++pageNo) {
    if (!bits.GetBit(pageNo)) continue;
    FPageBits.SetBit(pageNo, true);
    SetResidentImage(static_cast<int32_t>(pageNo), FPageImages[pageNo]);
  }
  FCapacity = capacity;
  FMaxPageNo = maxPageNo;
  FGrowStep = growStep == 0 ? DefaultGrowStep : growStep;
  SetReserved(reserved);
  SetAllocatedPageCount(allocated);
}

TNimbraMemoryIndexManager::TNimbraMemoryIndexManager(TNimbraIndexedTable* tableData)
    : TNimbraBaseIndexManager(tableData, std::make_unique<TNimbraMemoryPageManager>()) {
  SetKeepsLeafHints(true);
}

}  // namespace nimbra
