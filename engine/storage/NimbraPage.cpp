#include "engine/storage/NimbraPage.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/storage/NimbraBTreePage.h"

namespace nimbra {

// ---------------------------------------------------------------------------------------------
// TNimbraPage

TNimbraPage::TNimbraPage(TNimbraPageManager* manager) : FManager(manager) {}

TNimbraPage::~TNimbraPage() = default;

void TNimbraPage::SetModified(bool value) {
  // A page in use is listed for the flush already, and its release keeps it listed while it is
  // modified; only a page changed without being held needs listing here.
  if (value && !FModified && FUseCount == 0) FManager->NoteModified(this);
  FModified = value;
}

void TNimbraPage::FreeBuffer() {
  FBuffer = nullptr;
  FBufferSize = 0;
  if (FOwnedBuffer) FreeBlock(FOwnedBuffer);
}

void TNimbraPage::AttachBuffer(uint8_t* storage) {
  FreeBuffer();
  FBuffer = storage;
  FBufferSize = FManager->PageSize();
}

void TNimbraPage::AllocateBuffer() {
  if (FOwnedBuffer) return;
  const int64_t size = FManager->PageSize();
  FOwnedBuffer = NewBlock(size);
  FBuffer = FOwnedBuffer.get();
  FBufferSize = size;
}

void TNimbraPage::GrowBuffer(int64_t newSize) {
  if (FBuffer == nullptr) throw ENimbraException::Create(20038, SInvalidPageBuffer);
  const int64_t pageSize = FManager->PageSize();
  if (newSize < pageSize) throw ENimbraException::Create(20039, SInvalidPageModification);
  if (FOwnedBuffer) {
    ReallocBlock(FOwnedBuffer, newSize);
  } else {
    // The back-end's storage keeps the last written image until `WritePage` copies the first
    // `PageSize` bytes of this one back.
    TNimbraBlockPtr<uint8_t> grown = NewZeroedBlock(newSize);
    std::memcpy(grown.get(), FBuffer, static_cast<size_t>(pageSize));
    FOwnedBuffer = std::move(grown);
  }
  FBuffer = FOwnedBuffer.get();
  FBufferSize = newSize;
}

// ---------------------------------------------------------------------------------------------
// TNimbraPageList

TNimbraPage* TNimbraPageList::NextOf(const TNimbraPage* page) const {
  return (page->*FLink).Next;
}

void TNimbraPageList::PushBack(TNimbraPage* page) {
  TNimbraPageLink& link = page->*FLink;
  if (link.Linked) return;
  link.Prev = FBack;
  link.Next = nullptr;
  link.Linked = true;
  if (FBack != nullptr)
    (FBack->*FLink).Next = page;
  else
    FFront = page;
  FBack = page;
}

void TNimbraPageList::Remove(TNimbraPage* page) {
  TNimbraPageLink& link = page->*FLink;
  if (!link.Linked) return;
  if (link.Prev != nullptr)
    (link.Prev->*FLink).Next = link.Next;
  else
    FFront = link.Next;
  if (link.Next != nullptr)
    (link.Next->*FLink).Prev = link.Prev;
  else
    FBack = link.Prev;
  link = TNimbraPageLink();
}

void TNimbraPageList::MoveToBack(TNimbraPage* page) {
  if (FBack == page) return;
  Remove(page);
  PushBack(page);
}

// ---------------------------------------------------------------------------------------------
// TNimbraPageManager

TNimbraPageManager::TNimbraPageManager() = default;

TNimbraPageManager::~TNimbraPageManager() = default;

void TNimbraPageManager::LoadFromStream(rtl::TStream&) {}

void TNimbraPageManager::SaveToStream(rtl::TStream&) {}

bool TNimbraPageManager::CatchUpImage(TNimbraPage&) {
  return false;
}

void TNimbraPageManager::ForgetCheckedImages() {
  for (TPageSlot& slot : FSlots) slot.CheckedFor = nullptr;
}

void TNimbraPageManager::SetResidentImage(int32_t pageNo, uint8_t* image) {
  if (pageNo < 0) return;
  if (image == nullptr && static_cast<size_t>(pageNo) >= FSlots.size()) return;
  SlotFor(static_cast<size_t>(pageNo)).Image = image;
}

void TNimbraPageManager::ForgetResidentImages() {
  for (TPageSlot& slot : FSlots) slot.Image = nullptr;
}

TNimbraPageManager::TPageSlot& TNimbraPageManager::SlotFor(size_t pageNo) {
  // (`resize` grows the capacity geometrically, as numbers come one at a time.)
  if (pageNo >= FSlots.size()) FSlots.resize(pageNo + 1);
  return FSlots[pageNo];
}

TNimbraBTreePage* TNimbraPageManager::BoundObject(int32_t pageNo) const {
  const TPageSlot* slot = SlotOf(pageNo);
  return slot != nullptr ? slot->Bound : nullptr;
}

TNimbraBTreePage* TNimbraPageManager::TakeObject(TNimbraBTreeKeyRef* keyRef) {
  TNimbraBTreePage* page;
  if (FPool.empty()) {
    FObjects.push_back(std::make_unique<TNimbraBTreePage>(this, keyRef));
    page = FObjects.back().get();
  } else {
    page = FPool.back();
    FPool.pop_back();
    page->SetKeyRef(keyRef);
  }
  return page;
}

void TNimbraPageManager::ReturnObject(TNimbraBTreePage* page) {
  // A block the page owned goes back quietly: the object is only being reset.
  page->FOwnedBuffer.reset();
  page->FBuffer = nullptr;
  page->FBufferSize = 0;
  page->FPageNo = NimbraNoPage;
  page->FModified = false;
  page->FDeleted = false;
  page->FUseCount = 0;
  page->SetKeyRef(nullptr);
  FPool.push_back(page);
}

void TNimbraPageManager::Bind(TNimbraBTreePage* page) {
  // Page numbers reach here only from the back-end, which keeps them below its store's size.
  TPageSlot& slot = SlotFor(static_cast<size_t>(page->PageNo()));
  // An object still bound to the number (a back-end that handed out a number twice) stays listed
  // until the cache lets it go, but no longer answers for the number.
  slot.Bound = page;
  // The bound object now answers for the image's keys.
  slot.CheckedFor = nullptr;
  page->FBound = true;
  ++FBoundCount;
  FReleaseOrder.PushBack(page);
}

void TNimbraPageManager::Unbind(TNimbraBTreePage* page) {
  if (BoundObject(page->PageNo()) == page) {
    TPageSlot& slot = FSlots[static_cast<size_t>(page->PageNo())];
    slot.Bound = nullptr;
    // The image keeps the keys the object was checked for or the tree wrote into it.
    if (!page->Deleted() && page->KeyRef() != nullptr && ImagesChangeOnlyThroughPages())
      slot.CheckedFor = page->KeyRef();
  }
  FReleaseOrder.Remove(page);
  FActive.Remove(page);
  page->FBound = false;
  --FBoundCount;
  ReturnObject(page);
}

void TNimbraPageManager::AddUse(TNimbraBTreePage* page) {
  if (page->FUseCount++ == 0) FActive.PushBack(page);
}

void TNimbraPageManager::NoteModified(TNimbraPage* page) {
  std::lock_guard<std::mutex> guard(FLock);
  if (page->FBound) FActive.PushBack(page);
}

TNimbraBTreePage* TNimbraPageManager::GetPage(int32_t pageNo, TNimbraBTreeKeyRef* keyRef) {
  if (pageNo == NimbraNoPage) throw ENimbraException::Create(20063, SInvalidPageNumber);
  std::lock_guard<std::mutex> guard(FLock);
  const TPageSlot* slot = SlotOf(pageNo);
  TNimbraBTreePage* page = slot != nullptr ? slot->Bound : nullptr;
  if (page != nullptr) {
    // The header is checked on every fetch; the keys only when another key description than the
    // one that last read them asks, since the tree itself keeps them sound.
    const bool sameKeys = page->KeyRef() == keyRef;
    page->SetKeyRef(keyRef);
    page->CheckFetched(keyRef, !sameKeys);
  } else {
    const bool keysChecked = keyRef != nullptr && slot != nullptr && slot->CheckedFor == keyRef;
    uint8_t* image = slot != nullptr ? slot->Image : nullptr;
    page = TakeObject(keyRef);
    page->SetPageNo(pageNo);
    try {
      // A registered image is what `ReadPage` would attach.
      if (image != nullptr)
        page->AttachBuffer(image);
      else
        ReadPage(*page);
      page->CheckFetched(keyRef, !keysChecked);
    } catch (...) {
      ReturnObject(page);
      throw;
    }
    Bind(page);
  }
  AddUse(page);
  return page;
}

TNimbraBTreePage* TNimbraPageManager::NewPage(TNimbraBTreeKeyRef* keyRef) {
  std::lock_guard<std::mutex> guard(FLock);
  TNimbraBTreePage* page = TakeObject(keyRef);
  try {
    AllocatePage(*page);
  } catch (...) {
    ReturnObject(page);
    throw;
  }
  if (page->PageNo() == NimbraNoPage) {
    ReturnObject(page);
    throw ENimbraException::Create(20064, SInvalidPageNumber);
  }
  Bind(page);
  page->ResetHeader();
  AddUse(page);
  return page;
}

void TNimbraPageManager::ReleasePage(TNimbraPage* page) {
  std::lock_guard<std::mutex> guard(FLock);
  // Every object this manager handed out lives as long as the manager, so it can be read.
  if (page->FManager != this || !page->FBound)
    throw ENimbraException::Create(20040, SPageReleasedTooEarly);
  if (page->PageNo() == NimbraNoPage) throw ENimbraException::Create(20065, SInvalidPageNumber);
  if (page->FUseCount <= 0) throw ENimbraException::Create(20040, SPageReleasedTooEarly);
  auto* btreePage = static_cast<TNimbraBTreePage*>(page);

  if (page->Deleted()) {
    if (--page->FUseCount == 0) {
      FreePage(*page);
      Unbind(btreePage);
    }
    return;
  }

  if (--page->FUseCount == 0) {
    // Without a limit nothing is let go, and the order would only cost a visit to the page's
    // neighbours in the list (pages long out of the processor's cache) on every release.
    if (FCacheCapacity != UnlimitedCacheCapacity) FReleaseOrder.MoveToBack(page);
    if (!page->Modified()) FActive.Remove(page);
  }
  TrimCache();
}

void TNimbraPageManager::TrimCache() {
  const int32_t capacity = std::max(FCacheCapacity, 0);
  TNimbraPage* page = FReleaseOrder.Front();
  while (FBoundCount > capacity && page != nullptr) {
    TNimbraPage* next = FReleaseOrder.NextOf(page);
    if (page->FUseCount == 0 && (!page->Modified() || CatchUpImage(*page)))
      Unbind(static_cast<TNimbraBTreePage*>(page));
    page = next;
  }
}

void TNimbraPageManager::FlushPages() {
  std::lock_guard<std::mutex> guard(FLock);
  TNimbraPage* page = FActive.Front();
  while (page != nullptr) {
    TNimbraPage* next = FActive.NextOf(page);
    if (page->Modified()) {
      WritePage(*page);
      page->FModified = false;
    }
    if (page->FUseCount == 0) FActive.Remove(page);
    page = next;
  }
}

void TNimbraPageManager::PrefetchPage(int32_t pageNo) const {
  const TPageSlot* slot = SlotOf(pageNo);
  if (slot == nullptr || slot->Image == nullptr) return;
  // Every line: the delete that follows reads the header, bisects or walks the entries and moves
  // those after the one it removes.
  for (int32_t offset = 0; offset < FPageSize; offset += 64)
    __builtin_prefetch(slot->Image + offset);
}

void TNimbraPageManager::ForgetKeyRef(const TNimbraBTreeKeyRef* keyRef) {
  std::lock_guard<std::mutex> guard(FLock);
  for (auto& page : FObjects)
    if (page->FBound && page->KeyRef() == keyRef) page->SetKeyRef(nullptr);
  for (TPageSlot& slot : FSlots)
    if (slot.CheckedFor == keyRef) slot.CheckedFor = nullptr;
}

int32_t TNimbraPageManager::PageObjectCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FBoundCount;
}

TNimbraBTreePage* TNimbraPageManager::FindPageObject(int32_t pageNo) const {
  std::lock_guard<std::mutex> guard(FLock);
  return BoundObject(pageNo);
}

int64_t TNimbraPageManager::TotalUseCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  // Every page in use is listed among the active ones.
  int64_t total = 0;
  for (const TNimbraPage* page = FActive.Front(); page != nullptr; page = FActive.NextOf(page))
    total += page->FUseCount;
  return total;
}

// ---------------------------------------------------------------------------------------------
// TNimbraPageHolder

TNimbraPageHolder::~TNimbraPageHolder() noexcept(false) {
  if (FPage == nullptr) return;
  TNimbraPage* page = FPage;
  FPage = nullptr;
  try {
    page->Manager()->ReleasePage(page);
  } catch (...) {
    // The exception already unwinding this scope is the one to report. (Asked only here: the
    // question costs a thread-local lookup, and a release seldom fails.)
    if (std::uncaught_exceptions() > FUncaught) return;
    throw;
  }
}

void TNimbraPageHolder::Reset(TNimbraBTreePage* page) {
  TNimbraPage* previous = FPage;
  FPage = page;
  if (previous != nullptr) previous->Manager()->ReleasePage(previous);
}

}  // namespace nimbra
