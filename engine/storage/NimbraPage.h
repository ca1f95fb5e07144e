// Fixed-size pages and the page manager that hands them out.
//
// Index data lives in pages of `PageSize` bytes (4096 in both back-ends). A page manager hands out
// page objects by page number, keeps recently used ones in a small cache, counts who is using each
// page, writes modified pages back to the back-end's storage on request (`FlushPages`) and returns
// the numbers of deleted pages to the back-end. The manager is abstract about storage: a back-end
// derives from it and implements the four storage operations (`AllocatePage`, `FreePage`,
// `ReadPage`, `WritePage`). Every index of one table shares the page manager of that table's index
// manager.
//
// The page objects handed out are B-tree pages (`TNimbraBTreePage`, NimbraBTreePage.h); the manager
// creates them itself for the key description of the index that asks.
//
// Contract of use: every `GetPage` and `NewPage` is matched by exactly one `ReleasePage`, on every
// path, exceptions included (`TNimbraPageHolder` does this by scope). A page object stands for its
// page while its use count is above 0; an unused page object may be let go by the next release
// that trims the cache and then stand for another page, so a caller never keeps a page pointer
// after releasing it.
//
// Cache: a page object is bound to its page number from the fetch that first needs it until the
// cache lets it go; bound objects are listed least recently released first. When more than
// `CacheCapacity` (30 unless the back-end sets another) objects are bound, a release lets go of
// unused objects from the front of the list until the count is back to the capacity, skipping
// modified ones whose images the back-end cannot bring up to date at once (`CatchUpImage`).
// Pages in use and those are never let go, so the list may stay above the capacity until they are
// released and flushed. A capacity of `UnlimitedCacheCapacity` keeps every page's object bound
// while the page is allocated; the list then keeps the order of binding, as nothing is let go. The
// lookup of `GetPage` indexes a table by page number, and the release order, the pages in use and
// the modified pages are lists through the page objects, so no operation's cost grows with the
// number of objects bound.
//
// Page objects are pooled: an object the cache lets go, or whose page is freed, waits unbound for
// the next fetch of another page instead of being destroyed, and every object lives as long as
// its manager. A pointer the manager handed out therefore always points at a live object, which
// `ReleasePage` reads to tell whether it is bound.
//
// Ownership: the manager owns every page object it created, bound or not; a page owns its image
// only when it allocated or grew it (a block of the engine memory manager), else the image is the
// back-end's.
//
// Thread-safety: `GetPage`, `NewPage`, `ReleasePage` and `FlushPages` each hold the manager's lock
// for their whole run, and `SetModified` holds it to list a page for the next flush; the storage
// operations of a back-end are called with that lock held, so they must not take it again. The
// lock guards the page lists, the use counts and the back-end's allocation state, not the contents
// of page images: the caller that holds a page owns its image (one thread per table in this
// system).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/NimbraMemory.h"

namespace rtl {
class TStream;
}  // namespace rtl

namespace nimbra {

class TNimbraPageManager;
class TNimbraPage;
class TNimbraBTreePage;
class TNimbraBTreeKeyRef;

// A page object's place in one of the manager's lists of page objects.
struct TNimbraPageLink {
  TNimbraPage* Prev = nullptr;
  TNimbraPage* Next = nullptr;
  bool Linked = false;
};

// A list of page objects through one of their links (`Link`), in the order they were added; owns
// nothing. Adding a page that is already listed and removing one that is not do nothing.
class TNimbraPageList {
 public:
  explicit TNimbraPageList(TNimbraPageLink TNimbraPage::*link) : FLink(link) {}
  TNimbraPage* Front() const { return FFront; }
  TNimbraPage* NextOf(const TNimbraPage* page) const;
  void PushBack(TNimbraPage* page);
  void Remove(TNimbraPage* page);
  // Moves a listed page to the back (adds it when it is not listed).
  void MoveToBack(TNimbraPage* page);

 private:
  TNimbraPageLink TNimbraPage::*FLink;
  TNimbraPage* FFront = nullptr;
  TNimbraPage* FBack = nullptr;
};

// Page number that means "no page" everywhere (sibling links, the root of an index without pages).
constexpr int32_t NimbraNoPage = -1;

// One page image with its bookkeeping. The image is either a block of the page's own
// (`TNimbraBlockPtr`, released with the page) or storage that belongs to the back-end.
class TNimbraPage {
 public:
  explicit TNimbraPage(TNimbraPageManager* manager);
  virtual ~TNimbraPage();
  TNimbraPage(const TNimbraPage&) = delete;
  TNimbraPage& operator=(const TNimbraPage&) = delete;

  TNimbraPageManager* Manager() const { return FManager; }

  // -1 while no number is assigned.
  int32_t PageNo() const { return FPageNo; }
  void SetPageNo(int32_t value) { FPageNo = value; }

  // The page image: at least `PageSize` bytes, more while the page is grown for an insert.
  uint8_t* Buffer() const { return FBuffer; }
  // Bytes available at `Buffer` (the manager's page size unless the buffer was grown).
  int64_t BufferSize() const { return FBufferSize; }
  // Whether the buffer is the page's own block rather than the back-end's storage; true while the
  // page has no buffer.
  bool OwnsBuffer() const { return FBuffer == nullptr || FOwnedBuffer != nullptr; }
  // Points the page at storage that belongs to the back-end (`PageSize` bytes), releasing a buffer
  // the page owned.
  void AttachBuffer(uint8_t* storage);
  // Releases an owned buffer (raising what the memory manager finds wrong with it); afterwards the
  // page has no buffer.
  void FreeBuffer();
  // Gives the page a buffer of its own of `PageSize` bytes from the memory manager (file-based
  // back-ends call it when they first need one); does nothing when the page already owns one.
  void AllocateBuffer();
  // Enlarges the image to `newSize` bytes, so that a full page can take one more entry until it is
  // split. An owned buffer is reallocated; a back-end's buffer is copied into a new zeroed block
  // that the page owns from then on (the back-end's copy is updated by `WritePage`). Raises 20038
  // without buffer, 20039 when `newSize` is below the page size.
  void GrowBuffer(int64_t newSize);

  bool Modified() const { return FModified; }
  // A page marked modified is written back by the next `FlushPages` (a page object in use is
  // listed for it already; one not in use is listed then).
  void SetModified(bool value);
  // A deleted page returns its number to the back-end when its last user releases it.
  bool Deleted() const { return FDeleted; }
  void SetDeleted(bool value) { FDeleted = value; }
  int32_t UseCount() const { return FUseCount; }

 private:
  friend class TNimbraPageManager;

  TNimbraPageManager* FManager;
  int32_t FPageNo = NimbraNoPage;
  // The image: `FOwnedBuffer`'s block, or the back-end's storage when that is empty.
  uint8_t* FBuffer = nullptr;
  TNimbraBlockPtr<uint8_t> FOwnedBuffer;
  int64_t FBufferSize = 0;
  bool FModified = false;
  bool FDeleted = false;
  int32_t FUseCount = 0;
  // Set while the manager has the object bound to `FPageNo`.
  bool FBound = false;
  // Bound objects, least recently released first.
  TNimbraPageLink FReleaseLink;
  // Objects in use or modified since the last flush: the pages `FlushPages` looks at.
  TNimbraPageLink FActiveLink;
};

class TNimbraPageManager {
 public:
  static constexpr int32_t DefaultCacheCapacity = 30;
  // A capacity that keeps every page's object bound while the page is allocated.
  static constexpr int32_t UnlimitedCacheCapacity = INT32_MAX;
  static constexpr int32_t DefaultPageSize = 4096;

  TNimbraPageManager();
  // Destroys every page object without writing anything back.
  virtual ~TNimbraPageManager();
  TNimbraPageManager(const TNimbraPageManager&) = delete;
  TNimbraPageManager& operator=(const TNimbraPageManager&) = delete;

  // Reads the back-end's page storage from a stream, as part of a table's stream form; nothing
  // in the base class.
  virtual void LoadFromStream(rtl::TStream& stream);
  // Writes the back-end's page storage to a stream, as part of a table's stream form; nothing in
  // the base class.
  virtual void SaveToStream(rtl::TStream& stream);
  // Storage operations of a back-end.
  // Assigns a free page number to `page`, sets its `PageNo`, points its buffer at writable
  // storage of at least `PageSize` bytes and increments `AllocatedPageCount`.
  virtual void AllocatePage(TNimbraPage& page) = 0;
  // Returns the page's number to the free numbers and decrements `AllocatedPageCount`.
  virtual void FreePage(TNimbraPage& page) = 0;
  // Makes the page's buffer hold the current image of page `PageNo`.
  virtual void ReadPage(TNimbraPage& page) = 0;
  // Stores the page's image (its first `PageSize` bytes) as the current image of `PageNo`.
  virtual void WritePage(TNimbraPage& page) = 0;

  // The page object of an existing page, its use count raised by one. A cached object is handed
  // the given key description (another index of the same table may fetch it). Raises 20063 for
  // page number -1; a failing `ReadPage` passes its error on and leaves nothing cached. Before it
  // is handed out, the page is checked for `keyRef` (`TNimbraBTreePage::CheckFetched`: its header
  // on every fetch, its keys when read from the back-end or last fetched with another key
  // description, unless a back-end whose images change only through page objects holds them
  // already checked for `keyRef`), so that a damaged image raises 20035 instead of sending the tree
  // past it; a refused page is not handed out and its use count stays as it was. A nil `keyRef`
  // checks the image alone.
  TNimbraBTreePage* GetPage(int32_t pageNo, TNimbraBTreeKeyRef* keyRef);
  // A newly allocated page with use count 1 and a reset B-tree header. Raises 20064 when the
  // back-end left the page without a number; a failure leaves nothing allocated or cached.
  TNimbraBTreePage* NewPage(TNimbraBTreeKeyRef* keyRef);
  // The caller stops using `page`. The last release of a `Deleted` page frees its number and
  // returns the object to the pool; any other release moves the object to the most recently
  // released end of the list once unused, then trims the cache. Raises 20040 for a page object
  // that is not bound in this manager (released too often, or never handed out by it; the object
  // is not changed) and 20065 for a page without number.
  void ReleasePage(TNimbraPage* page);
  // Writes back every modified page and clears its `Modified` flag.
  void FlushPages();
  // Asks the processor to bring the image of `pageNo` into its cache, for a fetch that follows
  // soon; a hint only, which changes nothing and raises nothing (any page number is accepted).
  // Only a registered image (`SetResidentImage`) is asked for. Reads the slots without the lock:
  // it is called under the table lock that every change of the tree runs under.
  void PrefetchPage(int32_t pageNo) const;
  // Forgets `keyRef` in every page object that holds it, so that no page keeps a key description
  // that is about to go, and the next fetch of those pages checks their keys again (a new key
  // description may take the same address). The owner of a key description calls it before
  // destroying it.
  void ForgetKeyRef(const TNimbraBTreeKeyRef* keyRef);

  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t value) { FPageSize = value; }
  int32_t CacheCapacity() const { return FCacheCapacity; }
  void SetCacheCapacity(int32_t value) { FCacheCapacity = value; }
  // Always 0; kept because the table stream stores it.
  int32_t Reserved() const { return FReserved; }
  void SetReserved(int32_t value) { FReserved = value; }
  // Number of page numbers currently allocated; kept by the back-ends.
  uint32_t AllocatedPageCount() const { return FAllocatedPageCount; }
  void SetAllocatedPageCount(uint32_t value) { FAllocatedPageCount = value; }

  // Diagnostics (tests, integrity checks): the number of page objects bound, the bound object of a
  // page number or nil (its use count is not changed), and the sum of all use counts.
  int32_t PageObjectCount() const;
  TNimbraBTreePage* FindPageObject(int32_t pageNo) const;
  int64_t TotalUseCount() const;

 protected:
  // Whether the back-end's images change only through the page objects this manager hands out
  // (and through `LoadFromStream`, which then calls `ForgetCheckedImages`). The keys of such an
  // image, checked once for a key description and kept sound by the tree, need no second check
  // when the page is fetched again after its object left the cache. False here.
  virtual bool ImagesChangeOnlyThroughPages() const { return false; }
  // Asked, under `FLock`, for a modified page that is not in use before the cache lets its object
  // go: a back-end that can make the stored image current at once does so and answers true, and
  // the page leaves the cache with nothing left to flush. False here: the page waits for the next
  // `FlushPages`. A back-end whose page objects work on its storage in place answers true, so that
  // its cache stays within capacity while many pages are changed between flushes.
  virtual bool CatchUpImage(TNimbraPage& page);
  // Forgets which images had their keys checked; called under `FLock` when the images are
  // replaced.
  void ForgetCheckedImages();
  // Registers the image of an allocated page number that the back-end keeps in memory (nil: it
  // keeps none, or the number is no longer allocated). A fetch of that number attaches the image
  // itself instead of asking `ReadPage`, so a back-end registers an image only where `ReadPage`
  // would attach just that image (the number allocated), and withdraws it when the number is
  // freed or the image replaced. `PrefetchPage` asks for registered images. Called under `FLock`
  // (or before the manager is shared).
  void SetResidentImage(int32_t pageNo, uint8_t* image);
  // Forgets every registered image; under `FLock`.
  void ForgetResidentImages();
  // Makes room for the page numbers below `count`, so that registering their images takes no
  // memory.
  void ReserveSlots(size_t count) { SlotFor(count - 1); }

  mutable std::mutex FLock;

 private:
  friend class TNimbraPage;

  // What the manager knows of one page number: everything a fetch looks up, side by side, so
  // that a fetch of a page whose object left the cache finds them on one cache line.
  // (32 bytes, so that no slot straddles two cache lines.)
  struct alignas(32) TPageSlot {
    // The bound object of the number, or nil.
    TNimbraBTreePage* Bound = nullptr;
    // Without a bound object: the key description whose keys the image holds checked (or the
    // tree wrote under it), or nil. Kept only when `ImagesChangeOnlyThroughPages`.
    const TNimbraBTreeKeyRef* CheckedFor = nullptr;
    // The back-end's image of the allocated number in memory (`SetResidentImage`), or nil.
    uint8_t* Image = nullptr;
  };

  // The slot of `pageNo`, or nil beyond the slots (or for a negative number).
  const TPageSlot* SlotOf(int32_t pageNo) const {
    if (pageNo < 0 || static_cast<size_t>(pageNo) >= FSlots.size()) return nullptr;
    return &FSlots[static_cast<size_t>(pageNo)];
  }
  TPageSlot& SlotFor(size_t pageNo);
  // The bound object of `pageNo`, or nil.
  TNimbraBTreePage* BoundObject(int32_t pageNo) const;
  // An unbound object from the pool (a new one when the pool is empty), without number or
  // buffer, holding `keyRef`.
  TNimbraBTreePage* TakeObject(TNimbraBTreeKeyRef* keyRef);
  // Binds an object that now has its page number and buffer (at the most recently released end).
  void Bind(TNimbraBTreePage* page);
  // Lets go of a bound object: it leaves the lists and the table, its image's checked keys are
  // remembered, and it returns to the pool.
  void Unbind(TNimbraBTreePage* page);
  // Returns an unbound object to the pool, resetting it (its own buffer is released).
  void ReturnObject(TNimbraBTreePage* page);
  // Counts one more use; a page that goes into use is listed among the active ones.
  void AddUse(TNimbraBTreePage* page);
  // Lists a page just marked modified among the active ones, for the next flush.
  void NoteModified(TNimbraPage* page);
  void TrimCache();

  // Every page object this manager created, bound or pooled.
  std::vector<std::unique_ptr<TNimbraBTreePage>> FObjects;
  // Unbound objects waiting for their next page.
  std::vector<TNimbraBTreePage*> FPool;
  // One slot per page number below its length; grown as numbers are bound or given images.
  std::vector<TPageSlot> FSlots;
  int32_t FBoundCount = 0;
  TNimbraPageList FReleaseOrder{&TNimbraPage::FReleaseLink};
  TNimbraPageList FActive{&TNimbraPage::FActiveLink};
  int32_t FCacheCapacity = DefaultCacheCapacity;
  int32_t FPageSize = DefaultPageSize;
  int32_t FReserved = 0;
  uint32_t FAllocatedPageCount = 0;
};

// Holds one fetched page for the length of a scope and releases it on every exit. Release errors
// pass on, except while another exception is already unwinding the scope.
class TNimbraPageHolder {
 public:
  TNimbraPageHolder() = default;
  explicit TNimbraPageHolder(TNimbraBTreePage* page) : FPage(page) {}
  ~TNimbraPageHolder() noexcept(false);
  TNimbraPageHolder(const TNimbraPageHolder&) = delete;
  TNimbraPageHolder& operator=(const TNimbraPageHolder&) = delete;
  // Takes over the page of `other`, which holds none afterwards; for handing a held page out of
  // the function that fetched it.
  TNimbraPageHolder(TNimbraPageHolder&& other) noexcept : FPage(other.FPage) {
    other.FPage = nullptr;
  }

  TNimbraBTreePage* Get() const { return FPage; }
  TNimbraBTreePage* operator->() const { return FPage; }
  // Releases the held page now (if any) and holds `page` instead.
  void Reset(TNimbraBTreePage* page = nullptr);

 private:
  TNimbraBTreePage* FPage = nullptr;
  int FUncaught = std::uncaught_exceptions();
};

}  // namespace nimbra
