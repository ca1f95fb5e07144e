// What leaf and node controllers share: the support operations on a page's entries, and the
// split and merge steps of the update algorithms.
#include <algorithm>
#include <cstring>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/storage/NimbraBTreeControllers.h"
#include "engine/storage/NimbraBTreePage.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

void TNimbraBTreePageController::RaiseIntegrity(int32_t code, int32_t pageNo, int32_t entryNo,
                                                const char* format) {
  throw ENimbraException::CreateFmt(code, format, pageNo, entryNo);
}

void TNimbraBTreePageController::CheckSearchMode(TNimbraSearchMode mode) {
  if (mode > ssmAboveOrEqual) rtl::RaiseRangeError("Invalid search mode");
}

// ---------------------------------------------------------------------------------------------
// TNimbraBTreePageController: support operations

bool TNimbraBTreePageController::HasRoomForOneMore() const {
  return (static_cast<int64_t>(FPage->EntryCount()) + 1) * FPage->EntrySize() +
             TNimbraBTreePage::kHeaderSize <=
         FPage->Manager()->PageSize();
}

bool TNimbraBTreePageController::IsOverfilled() const {
  return static_cast<int64_t>(FPage->EntryCount()) * FPage->EntrySize() +
             TNimbraBTreePage::kHeaderSize >
         FPage->Manager()->PageSize();
}

bool TNimbraBTreePageController::IsUnderfilled() const {
  return IsUnderfilled(FPage->EntryCount());
}

bool TNimbraBTreePageController::CanMergeWith(const TNimbraBTreePage& sibling) const {
  return CanMergeWith(sibling, FPage->EntryCount());
}

bool TNimbraBTreePageController::IsUnderfilled(int32_t entryCount) const {
  if (FPage->IsRoot()) return false;
  return static_cast<int64_t>(entryCount) * FPage->EntrySize() <
         (FPage->Manager()->PageSize() - TNimbraBTreePage::kHeaderSize) / 2;
}

bool TNimbraBTreePageController::CanMergeWith(const TNimbraBTreePage& sibling,
                                              int32_t entryCount) const {
  // Entries that exactly fill a page still fit it: an emptied page must always be able to merge
  // into a full neighbour, or it would stay in the tree empty. (With 4096-byte pages no two
  // entry counts of a valid entry size fill a page exactly; smaller pages meet it.)
  return (static_cast<int64_t>(entryCount) + sibling.EntryCount()) * FPage->EntrySize() +
             TNimbraBTreePage::kHeaderSize <=
         FPage->Manager()->PageSize();
}

int TNimbraBTreePageController::CompareWithEntry(const uint8_t* key, int32_t i) const {
  return FPage->KeyRef()->CompareKeys(key, FPage->GetEntry(i));
}

namespace {

// A comparison that marks itself cheap (see `TNimbraBTreeKeyRef::TNumberComparison`).
template <typename Compare>
concept CheapComparison = Compare::Cheap;

// The first of the entries `start` .. `n` - 1 for which `beyond` holds, or `n`; `beyond` holds
// for no entry before one it holds for. Bisection by halving a window that always holds the
// answer, where each step picks the next window with a select rather than a branch: a branch on
// the comparison of a searched key is mispredicted every other step, and comparing two numbers
// costs less than that. The window's two possible halves are asked for ahead, as in
// `BisectEntries`.
template <typename Beyond>
int32_t PartitionPoint(const uint8_t* entries, int64_t entrySize, int32_t n, int32_t start,
                       const Beyond& beyond) {
  if (start >= n) return n;
  int32_t low = start;
  int32_t length = n - start;
  while (length > 1) {
    const int32_t half = length / 2;
    const int32_t next = length - half;
    __builtin_prefetch(entries + (low + next / 2) * entrySize);
    __builtin_prefetch(entries + (low + half + next / 2) * entrySize);
    low = beyond(entries + (low + half) * entrySize) ? low : low + half;
    length = next;
  }
  return beyond(entries + low * entrySize) ? low : low + 1;
}

// The bisection of `FindPosition` over the `n` entries from `entries` on, `entrySize` bytes
// apart, with `compare` answering the order of the searched key against an entry.
template <typename Compare>
int32_t BisectEntries(const uint8_t* entries, int64_t entrySize, int32_t n, int32_t start,
                      TNimbraFindPositionMode mode, TNimbraFindPositionStatus& status,
                      const Compare& compare) {
  if constexpr (CheapComparison<Compare>) {
    switch (mode) {
      case fpmLeftmost: {
        const int32_t i = PartitionPoint(entries, entrySize, n, start,
                                         [&](const uint8_t* entry) { return compare(entry) <= 0; });
        status = i < n && compare(entries + i * entrySize) == 0 ? fpsFound : fpsNotFound;
        return i;
      }
      case fpmRightmost: {
        const int32_t i = PartitionPoint(entries, entrySize, n, start,
                                         [&](const uint8_t* entry) { return compare(entry) < 0; });
        if (i > start && compare(entries + (i - 1) * entrySize) == 0) {
          status = fpsFound;
          return i - 1;
        }
        status = fpsNotFound;
        return i;
      }
      case fpmAny:
        // Which of several equal entries it answers places an insert among equal keys, so it
        // keeps the one bisection below for every comparison.
        break;
    }
  }
  // Each step of a bisection compares an entry on another cache line of a page that is seldom in
  // the cache. Asking for both entries the next step may compare lets their loads overlap with
  // this step's comparison instead of following it.
  auto prefetchNext = [&](int32_t low, int32_t mid, int32_t high) {
    __builtin_prefetch(entries + (low + (mid - low) / 2) * entrySize);
    __builtin_prefetch(entries + (mid + 1 + (high - mid - 1) / 2) * entrySize);
  };
  switch (mode) {
    case fpmLeftmost: {
      // The first entry not below the key. Its comparison is the last one that moved `high`, so
      // it tells whether the key is there without comparing again (and without walking left
      // over a run of equal keys).
      int32_t low = start, high = n;
      int lastHigh = 1;
      while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        prefetchNext(low, mid, high);
        const int r = compare(entries + mid * entrySize);
        if (r > 0) {
          low = mid + 1;
        } else {
          high = mid;
          lastHigh = r;
        }
      }
      status = low < n && lastHigh == 0 ? fpsFound : fpsNotFound;
      return low;
    }
    case fpmRightmost: {
      // The first entry above the key; the entry before it is the rightmost equal one when the
      // comparison that last moved `low` found it equal.
      int32_t low = start, high = n;
      int lastLow = -1;
      while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        prefetchNext(low, mid, high);
        const int r = compare(entries + mid * entrySize);
        if (r < 0) {
          high = mid;
        } else {
          low = mid + 1;
          lastLow = r;
        }
      }
      if (low > start && lastLow == 0) {
        status = fpsFound;
        return low - 1;
      }
      status = fpsNotFound;
      return low;
    }
    case fpmAny:
      break;
  }
  int32_t low = start;
  int32_t high = n - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    prefetchNext(low, mid, high + 1);
    const int r = compare(entries + mid * entrySize);
    if (r < 0) {
      high = mid - 1;
    } else if (r > 0) {
      low = mid + 1;
    } else {
      status = fpsFound;
      return mid;
    }
  }
  status = fpsNotFound;
  return low;
}

}  // namespace

int32_t TNimbraBTreePageController::FindPosition(const uint8_t* key, int32_t start,
                                                 TNimbraFindPositionMode mode,
                                                 TNimbraFindPositionStatus& status) const {
  const int32_t n = FPage->EntryCount();
  if (n == 0) {
    status = fpsEmpty;
    return 0;
  }
  const uint8_t* entries = FPage->GetEntry(0);
  const int64_t entrySize = FPage->EntrySize();
  return FPage->KeyRef()->WithKeyComparison(key, [&](const auto& compare) {
    return BisectEntries(entries, entrySize, n, start, mode, status, compare);
  });
}

void TNimbraBTreePageController::PrefetchEntries() const {
  const uint8_t* entries = FPage->GetEntry(0);
  const uint8_t* end = entries + static_cast<int64_t>(FPage->EntryCount()) * FPage->EntrySize();
  for (const uint8_t* line = entries; line < end; line += 64) __builtin_prefetch(line);
}

bool TNimbraBTreePageController::KeyEqualsEntry(const uint8_t* key, int32_t i) const {
  // Equal bytes are equal keys under every column order; only differing bytes need the order
  // (texts equal up to their terminators, or equal but for case in a case-insensitive column).
  const uint8_t* entry = FPage->GetEntry(i);
  if (std::memcmp(key, entry, static_cast<size_t>(FPage->KeyLength())) == 0) return true;
  return FPage->KeyRef()->CompareKeys(key, entry) == 0;
}

void TNimbraBTreePageController::InsertEntryAt(const uint8_t* key, const uint8_t* payload,
                                               int32_t i) {
  // A page holds one entry more than fits only until it is split. One still over-full from a
  // split that failed takes no more: it would grow without bound, and the halves of its next
  // split would not fit their pages.
  if (IsOverfilled()) throw ENimbraException::Create(20047, SInternalIndexError);
  const int32_t n = FPage->EntryCount();
  const int32_t entrySize = FPage->EntrySize();
  if (!HasRoomForOneMore()) {
    const int64_t needed = static_cast<int64_t>(n + 1) * entrySize + TNimbraBTreePage::kHeaderSize;
    if (FPage->BufferSize() < needed) {
      FPage->GrowBuffer(std::max<int64_t>(needed, FPage->Manager()->PageSize() + entrySize));
    }
  }
  uint8_t* entry = FPage->GetEntry(i);
  if (i < n) MoveMemory(entry, entry + entrySize, static_cast<int64_t>(n - i) * entrySize);
  const int32_t keyLength = FPage->KeyLength();
  if (key != nullptr) {
    std::memcpy(entry, key, static_cast<size_t>(keyLength));
  } else {
    std::memset(entry, 0, static_cast<size_t>(keyLength));
  }
  std::memcpy(entry + keyLength, payload, static_cast<size_t>(entrySize - keyLength));
  FPage->SetEntryCount(n + 1);
}

void TNimbraBTreePageController::DeleteEntryAt(int32_t i) {
  const int32_t n = FPage->EntryCount();
  if (n < 1) throw ENimbraException::Create(20025, SIndexPageEmpty);
  rtl::CheckIndex(i, n);
  const int32_t entrySize = FPage->EntrySize();
  if (i < n - 1) {
    uint8_t* entry = FPage->GetEntry(i);
    MoveMemory(entry + entrySize, entry, static_cast<int64_t>(n - 1 - i) * entrySize);
  }
  FPage->SetEntryCount(n - 1);
}

int32_t TNimbraBTreePageController::EndEntryNo(bool last) const {
  const int32_t n = FPage->EntryCount();
  if (n == 0) return -1;
  return last ? n - 1 : 0;
}

bool TNimbraBTreePageController::PushEntry(int32_t entryNo, TNimbraKeyPath& path) const {
  if (entryNo < 0) return false;
  path.Push(FPage->PageNo(), entryNo, FPage->EntryCount());
  return true;
}

void TNimbraBTreePageController::CheckEmptyPageAlone() const {
  if (FPage->EntryCount() == 0 &&
      (FPage->PrevPageNo() != NimbraNoPage || FPage->NextPageNo() != NimbraNoPage))
    RaiseIntegrity(20066, FPage->PageNo(), -1);
}

TNimbraBTreePage* TNimbraBTreePageController::FetchPage(int32_t pageNo) const {
  return FPage->Manager()->GetPage(pageNo, FPage->KeyRef());
}

TNimbraPageHolder TNimbraBTreePageController::NewPageWithEntries(int32_t first,
                                                                 int32_t count) const {
  TNimbraPageHolder page(FPage->Manager()->NewPage(FPage->KeyRef()));
  page->CopyEntriesFrom(*FPage, first, count);
  return page;
}

TNimbraPageHolder TNimbraBTreePageController::FetchChild(int32_t entryNo) const {
  return TNimbraPageHolder(FetchPage(FPage->ChildPageNo(entryNo)));
}

TNimbraPageHolder TNimbraBTreePageController::FetchParent(const TNimbraKeyPath& path,
                                                          int32_t leafCode) const {
  TNimbraPageHolder parent(FetchPage(path.CurrentPageNo()));
  if (parent->IsLeaf()) throw ENimbraException::Create(leafCode, SInternalIndexError);
  return parent;
}

void TNimbraBTreePageController::Relink(int32_t pageNo, void (TNimbraBTreePage::*setLink)(int32_t),
                                        int32_t target) const {
  if (pageNo == NimbraNoPage) return;
  TNimbraPageHolder neighbour(FetchPage(pageNo));
  (neighbour.Get()->*setLink)(target);
  neighbour->SetModified(true);
}

// ---------------------------------------------------------------------------------------------
// Split

void TNimbraBTreePageController::NotifyPlaced(const TNimbraBTreePage& page, int32_t first,
                                              int32_t count, const TNimbraKeyPath& path) {
  TNimbraLeafEntryObserver* observer = path.Observer();
  if (observer != nullptr && count > 0 && page.IsLeaf())
    observer->LeafEntriesPlaced(page, first, count);
}

void TNimbraBTreePageController::InsertEntryAndSplit(const uint8_t* key, const uint8_t* payload,
                                                     int32_t i, TNimbraKeyPath& path) {
  InsertEntryAt(key, payload, i);
  NotifyPlaced(*FPage, i, 1, path);
  if (!IsOverfilled()) {
    FPage->SetModified(true);
    return;
  }
  try {
    Split(path);
  } catch (...) {
    // A split that fails before it divides this page has changed no other page either (it takes
    // its parent and new pages first, and gives the new pages back): the entry comes out again,
    // so that the failed insert leaves the tree as it was.
    if (IsOverfilled()) DeleteEntryAt(i);
    throw;
  }
}

void TNimbraBTreePageController::Split(TNimbraKeyPath& path) {
  if (FPage->IsRoot()) {
    SplitRoot(path);
  } else {
    SplitPage(path);
  }
}

void TNimbraBTreePageController::SplitRoot(TNimbraKeyPath& path) {
  TNimbraBTreePage& root = *FPage;
  const int32_t n = root.EntryCount();
  const int32_t h = n / 2;

  // The new pages are taken before the root changes and marked deleted until the split holds, so
  // that a failure on the way gives their numbers back.
  TNimbraPageHolder left = NewPageWithEntries(0, h);
  left->SetDeleted(true);
  TNimbraPageHolder right = NewPageWithEntries(h, n - h);
  right->SetDeleted(true);
  TNimbraKeyBuffer rightFirstKey(*root.KeyRef());
  left->SetDeleted(false);
  right->SetDeleted(false);
  left->SetIsRoot(false);
  right->SetIsRoot(false);
  left->SetNextPageNo(right->PageNo());
  right->SetPrevPageNo(left->PageNo());
  left->SetModified(true);
  right->SetModified(true);

  // The root keeps its page number and becomes a node over the two halves.
  std::memcpy(rightFirstKey.Get(), right->GetEntry(0), static_cast<size_t>(right->KeyLength()));
  root.SetIsLeaf(false);
  root.SetEntryCount(0);
  TNimbraBTreeNodeController& node = root.NodeController();
  node.NodeInsertAfterPath(nullptr, left->PageNo(), path);
  node.NodeInsertAfterPath(rightFirstKey.Get(), right->PageNo(), path);
  root.SetModified(true);
  NotifyPlaced(*left.Get(), 0, h, path);
  NotifyPlaced(*right.Get(), 0, n - h, path);
}

void TNimbraBTreePageController::SplitPage(TNimbraKeyPath& path) {
  TNimbraBTreePage& page = *FPage;
  const int32_t n = page.EntryCount();
  const int32_t h = n / 2;

  // What can fail comes before this page changes: the parent, the new page (marked deleted until
  // the split holds, so that a failure gives its number back) and the neighbour to relink.
  path.StepUp();
  TNimbraPageHolder parent = FetchParent(path, 20020);
  path.StepDown();
  TNimbraPageHolder upper = NewPageWithEntries(h, n - h);
  upper->SetDeleted(true);
  upper->SetNextPageNo(page.NextPageNo());
  upper->SetPrevPageNo(page.PageNo());
  upper->SetModified(true);
  Relink(page.NextPageNo(), &TNimbraBTreePage::SetPrevPageNo, upper->PageNo());
  upper->SetDeleted(false);
  page.SetNextPageNo(upper->PageNo());
  page.SetEntryCount(h);
  page.SetModified(true);

  NotifyPlaced(*upper.Get(), 0, n - h, path);

  path.StepUp();
  parent->NodeController().NodeInsertAfterPath(upper->GetEntry(0), upper->PageNo(), path);
  parent->SetModified(true);
  path.StepDown();
}

// ---------------------------------------------------------------------------------------------
// Merge

void TNimbraBTreePageController::DeleteEntryAndMerge(int32_t i, TNimbraKeyPath& path) {
  DeleteEntryAt(i);
  if (!IsUnderfilled() || !TryMerge(path)) FPage->SetModified(true);
}

bool TNimbraBTreePageController::TryMerge(TNimbraKeyPath& path) {
  if (FPage->IsRoot()) return false;
  bool merged = false;
  if (FPage->PrevPageNo() != NimbraNoPage) merged = MergeWith(FPage->PrevPageNo(), path);
  if (!merged && FPage->NextPageNo() != NimbraNoPage) merged = MergeWith(FPage->NextPageNo(), path);
  return merged;
}

bool TNimbraBTreePageController::MergeWith(int32_t siblingNo, TNimbraKeyPath& path) {
  TNimbraPageHolder sibling(FetchPage(siblingNo));
  if (!CanMergeWith(*sibling.Get())) return false;
  if (siblingNo == FPage->PrevPageNo()) {
    MergeIntoPrev(*sibling.Get(), path);
  } else {
    MergeIntoNext(*sibling.Get(), path);
  }
  FPage->SetDeleted(true);
  return true;
}

void TNimbraBTreePageController::KeyFirstEntry(TNimbraBTreePage& page) {
  if (page.IsLeaf() || page.EntryCount() == 0) return;
  TNimbraKeyBuffer firstKey(*page.KeyRef());
  if (page.GetFirstKey(firstKey.Get())) page.SetKey(0, firstKey.Get());
}

void TNimbraBTreePageController::MergeIntoPrev(TNimbraBTreePage& sibling, TNimbraKeyPath& path) {
  TNimbraBTreePage& page = *FPage;
  const int32_t n = page.EntryCount();
  Relink(page.NextPageNo(), &TNimbraBTreePage::SetPrevPageNo, sibling.PageNo());
  path.StepUp();
  {
    TNimbraPageHolder parent = FetchParent(path, 20024);
    // Appended behind the sibling's entries, this page's entry 0 becomes a separator.
    KeyFirstEntry(page);
    const int32_t siblingCount = sibling.EntryCount();
    sibling.AppendEntriesFrom(page, 0, n);
    sibling.SetNextPageNo(page.NextPageNo());
    sibling.SetModified(true);
    NotifyPlaced(sibling, siblingCount, n, path);
    parent->NodeController().DeleteAfterMerge(path, true, nullptr);
  }
  path.StepDown();
}

void TNimbraBTreePageController::MergeIntoNext(TNimbraBTreePage& sibling, TNimbraKeyPath& path) {
  TNimbraBTreePage& page = *FPage;
  const int32_t n = page.EntryCount();
  Relink(page.PrevPageNo(), &TNimbraBTreePage::SetNextPageNo, sibling.PageNo());
  path.StepUp();
  {
    TNimbraPageHolder parent = FetchParent(path, 20024);
    // The sibling's entry 0 stops being first and becomes a separator.
    KeyFirstEntry(sibling);
    // The lower bound of the moved entries, which the separator of the sibling's subtree must not
    // exceed: the separator of this page in its parent, or, where this page is its parent's first
    // child (whose separator is never maintained), the true first key of the moved entries.
    const TNimbraKeyPathLevel& level = path.CurrentLevel();
    TNimbraKeyBuffer separator(*page.KeyRef());
    bool haveSeparator = false;
    if (level.EntryNo > 0) {
      std::memcpy(separator.Get(), parent->GetEntry(level.EntryNo),
                  static_cast<size_t>(page.KeyLength()));
      haveSeparator = true;
    } else if (n > 0) {
      haveSeparator = page.GetFirstKey(separator.Get());
    }
    sibling.PrependEntriesFrom(page, 0, n);
    sibling.SetPrevPageNo(page.PrevPageNo());
    sibling.SetModified(true);
    NotifyPlaced(sibling, 0, n, path);
    parent->NodeController().DeleteAfterMerge(path, false,
                                              haveSeparator ? separator.Get() : nullptr);
  }
  path.StepDown();
}

}  // namespace nimbra
