// The operations of a B-tree page that differ between leaves and nodes, and the steps both share.
//
// Every B-tree page (`TNimbraBTreePage`, NimbraBTreePage.h) owns one leaf controller and one node
// controller and forwards each tree operation to the one its `IsLeaf` byte selects. The base
// class holds what both kinds share: the support operations on the page's entries (room and fill
// tests, binary search, inserting and deleting an entry) and the update steps that split and merge
// pages. Leaf and node controllers implement the tree operations themselves.
//
// Ownership: a controller belongs to its page and works on that page only; the pages it fetches
// (children, parents, neighbours) are released before each operation returns, exceptions included.
// Thread-safety: tree operations run under the table lock of their table; a tree is never changed
// by two threads at once. The page manager's lock covers only page fetch and release.
#pragma once

#include <cstdint>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraTypes.h"
#include "engine/storage/NimbraKeyPath.h"

namespace nimbra {

class TNimbraBTreePage;

// Which of several equal entries `FindPosition` returns. Switched on, never stored; the values are
// fixed, never renumber.
enum class TNimbraFindPositionMode : uint8_t {
  fpmLeftmost = 0,
  fpmRightmost = 1,
  fpmAny = 2,
};
using enum TNimbraFindPositionMode;
// Status of `FindPosition`. Never stored; the values are fixed, never renumber.
enum class TNimbraFindPositionStatus : uint8_t {
  fpsFound = 1,
  fpsNotFound = 2,
  fpsEmpty = 5,
};
using enum TNimbraFindPositionStatus;

// The tree operations of one page, which leaves and nodes implement each in their own way, and
// what both kinds share: the support operations on the page's entries and the update steps that
// split and merge pages.
class TNimbraBTreePageController {
 public:
  explicit TNimbraBTreePageController(TNimbraBTreePage* page) : FPage(page) {}
  virtual ~TNimbraBTreePageController() = default;
  TNimbraBTreePageController(const TNimbraBTreePageController&) = delete;
  TNimbraBTreePageController& operator=(const TNimbraBTreePageController&) = delete;

  TNimbraBTreePage* Page() const { return FPage; }

  // Tree operations on the subtree of this page, in the order of the interface.
  // Inserts (key, payload) into the subtree; entered at the root with a cleared path.
  virtual void Insert(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) = 0;
  // Removes the leaf entry holding exactly (key, payload); false when there is none.
  virtual bool Delete(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) = 0;
  // Marks every page of the subtree deleted (the numbers are freed as the pages are released).
  virtual void Drop() = 0;
  // Raises 20028 to 20034 when the subtree's order or links are broken.
  virtual void CheckIntegrity(TNimbraKeyPath& path) = 0;
  // A path to the leaf entry holding exactly (key, payload); a nil key scans every entry.
  virtual bool FindEntry(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) = 0;
  // A path to the first / last entry of the subtree; false when the leaf reached is empty.
  virtual bool First(TNimbraKeyPath& path) = 0;
  virtual bool Last(TNimbraKeyPath& path) = 0;
  // A path to the first qualifying entry in the given direction (search modes `ssmNone` ..
  // `ssmAboveOrEqual` of NimbraTypes.h: no key, equal, below, above, below or equal, above or
  // equal).
  virtual bool Search(bool forward, const uint8_t* key, TNimbraKeyPath& path,
                      TNimbraSearchMode mode) = 0;
  // Copies the first / last key of the subtree; false when the leaf reached is empty.
  virtual bool GetFirstKey(uint8_t* buffer) = 0;
  virtual bool GetLastKey(uint8_t* buffer) = 0;

  // Support operations (E = entry size, n = entry count).
  bool HasRoomForOneMore() const;  // (n + 1) * E + 18 <= PageSize
  bool IsOverfilled() const;       // n * E + 18 > PageSize
  bool IsUnderfilled() const;      // not the root, and n * E < (PageSize - 18) div 2
  bool CanMergeWith(const TNimbraBTreePage& sibling) const;  // both fit within PageSize
  // The same two conditions for the page as it would be with `entryCount` entries, so that a
  // delete can ask them before it removes its entry.
  bool IsUnderfilled(int32_t entryCount) const;
  bool CanMergeWith(const TNimbraBTreePage& sibling, int32_t entryCount) const;
  int CompareWithEntry(const uint8_t* key, int32_t i) const;
  // Whether entry i's key equals `key` (`CompareWithEntry` = 0, answered by the bytes when they
  // are the same).
  bool KeyEqualsEntry(const uint8_t* key, int32_t i) const;
  // Binary search of entries start .. n - 1. Returns the index: with `status` fpsFound, the
  // leftmost, rightmost or any equal entry by `mode`; with fpsNotFound the insertion point; with
  // fpsEmpty (no entries) 0.
  int32_t FindPosition(const uint8_t* key, int32_t start, TNimbraFindPositionMode mode,
                       TNimbraFindPositionStatus& status) const;
  // Asks for every cache line of the page's entries at once. A leaf is seldom in the cache, and
  // a bisection of it waits for one line after another; with the loads overlapping, the search
  // and the entry moves of a delete that follows find the page in the cache.
  void PrefetchEntries() const;
  // Inserts an entry at i, growing the buffer by one entry when the page is full. A nil key leaves
  // the entry's key zero-filled. Raises 20047 "Internal index error" on a page that is already
  // over-full (left so by a split that failed).
  void InsertEntryAt(const uint8_t* key, const uint8_t* payload, int32_t i);
  // Raises 20025 on an empty page.
  void DeleteEntryAt(int32_t i);
  // An emptied page below the root merges into a neighbour, so in a sound tree a page without
  // entries has none (it is the only page of its level). A walk that ended on an empty page
  // beside neighbours would miss their entries: raises 20066 "Index integrity violated. PageNo=%d
  // EntryNo=-1" for such a page.
  void CheckEmptyPageAlone() const;

 protected:
  // Tells the path's observer (if any) that entries `first` .. `first` + `count` - 1 of `page` are
  // new there; nothing for a node.
  static void NotifyPlaced(const TNimbraBTreePage& page, int32_t first, int32_t count,
                           const TNimbraKeyPath& path);
  // Update steps shared by leaves and nodes; the path's `Current` is this page's level.
  // `InsertEntryAt`, then `Split` when the page overflows, else the page is marked modified.
  void InsertEntryAndSplit(const uint8_t* key, const uint8_t* payload, int32_t i,
                           TNimbraKeyPath& path);
  // `DeleteEntryAt`, then `TryMerge` when the page is underfilled; the page is marked modified
  // unless it merged away.
  void DeleteEntryAndMerge(int32_t i, TNimbraKeyPath& path);
  void Split(TNimbraKeyPath& path);
  void SplitRoot(TNimbraKeyPath& path);
  void SplitPage(TNimbraKeyPath& path);
  bool TryMerge(TNimbraKeyPath& path);
  bool MergeWith(int32_t siblingNo, TNimbraKeyPath& path);
  void MergeIntoPrev(TNimbraBTreePage& sibling, TNimbraKeyPath& path);
  void MergeIntoNext(TNimbraBTreePage& sibling, TNimbraKeyPath& path);
  // Entry 0 of a node carries no separator. When a merge puts other entries before it, it gets
  // the true first key of its subtree; nothing on a leaf or an empty node.
  static void KeyFirstEntry(TNimbraBTreePage& page);

  // The first (or, with `last`, the last) entry of this page; -1 when it has none.
  int32_t EndEntryNo(bool last) const;
  // Pushes entry `entryNo` of this page onto the path; false (nothing pushed) for -1.
  bool PushEntry(int32_t entryNo, TNimbraKeyPath& path) const;
  // Fetches a page of this page's tree.
  TNimbraBTreePage* FetchPage(int32_t pageNo) const;
  // A new page of this page's tree with this page's header and `count` of its entries from
  // `first`; a split's new half.
  TNimbraPageHolder NewPageWithEntries(int32_t first, int32_t count) const;
  // Fetches the child of entry `entryNo` of this node, held by the returned holder (to the end of
  // the statement when the holder is not kept).
  TNimbraPageHolder FetchChild(int32_t entryNo) const;
  // Fetches the parent at the path's `Current` level; raises `leafCode` "Internal index error"
  // (after releasing it) when that page is a leaf.
  TNimbraPageHolder FetchParent(const TNimbraKeyPath& path, int32_t leafCode) const;
  // Points the link of page `pageNo` that `setLink` writes at `target` and marks the page
  // modified; nothing when `pageNo` is no page.
  void Relink(int32_t pageNo, void (TNimbraBTreePage::*setLink)(int32_t), int32_t target) const;
  // Raises an integrity error of `CheckIntegrity` for entry `entryNo` of page `pageNo`.
  [[noreturn]] static void RaiseIntegrity(int32_t code, int32_t pageNo, int32_t entryNo,
                                          const char* format = SIndexIntegrityViolated);
  // A mode outside the enumeration (a number cast from elsewhere) is refused where the switches
  // over the mode would meet it.
  static void CheckSearchMode(TNimbraSearchMode mode);

  TNimbraBTreePage* FPage;
};

// The tree operations on a leaf, where every operation ends: at one of its entries, or with the
// leaf changed.
class TNimbraBTreeLeafController : public TNimbraBTreePageController {
 public:
  using TNimbraBTreePageController::TNimbraBTreePageController;

  // Inserts the entry before an equal key the search meets; splits the leaf when it overflows.
  void Insert(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) override;
  // Removes the entry; merges the leaf into a neighbour when it is underfilled.
  bool Delete(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) override;
  // Marks the leaf deleted.
  void Drop() override;
  // Raises 20028 where an entry's key is above the next one's.
  void CheckIntegrity(TNimbraKeyPath& path) override;
  // Pushes the entry found by `FindEntryPosition`.
  bool FindEntry(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) override;
  // Push the leaf's first / last entry; 20066 for an empty leaf beside neighbours, whose
  // neighbours hold the entries the walk looks for.
  bool First(TNimbraKeyPath& path) override;
  bool Last(TNimbraKeyPath& path) override;
  // Pushes the first qualifying entry in the direction, or the end of the leaf from which a scan
  // in that direction meets every qualifying entry (below and below-or-equal forward, above and
  // above-or-equal backward); the scan and its test of each entry belong to the caller.
  bool Search(bool forward, const uint8_t* key, TNimbraKeyPath& path,
              TNimbraSearchMode mode) override;
  // Copy the key of the leaf's first / last entry.
  bool GetFirstKey(uint8_t* buffer) override;
  bool GetLastKey(uint8_t* buffer) override;

  // Index of the entry holding exactly (key, payload), or -1; a nil key scans every entry.
  int32_t FindEntryPosition(const uint8_t* key, const uint8_t* payload) const;
  // The same by a walk over the payloads, each entry found so checked for the key: cheaper than a
  // bisection by keys when the entry is expected on this leaf.
  int32_t FindEntryByPayload(const uint8_t* key, const uint8_t* payload) const;
  // Removes the entry holding exactly (key, payload) when the leaf holds it and `Delete` would
  // merge nothing after removing it (the leaf stays at least half full, or no neighbour could take
  // its entries): the entry goes and the leaf is marked modified, as `Delete` would leave them,
  // without the key path that a merge needs. False, nothing changed, otherwise.
  bool DeleteUnlessMerging(const uint8_t* key, const uint8_t* payload);

 private:
  // Copies the key of entry `entryNo`; false (nothing copied) for -1.
  bool CopyKey(int32_t entryNo, uint8_t* buffer) const;
};

// The tree operations on a node, which choose the children that can hold what they look for and
// forward to them, and the separator updates that splits and merges below it make.
class TNimbraBTreeNodeController : public TNimbraBTreePageController {
 public:
  using TNimbraBTreePageController::TNimbraBTreePageController;

  // Forwards to the child whose range holds the key.
  void Insert(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) override;
  // Forwards to each child that can hold the entry until one removes it.
  bool Delete(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) override;
  // Marks the node deleted, then drops every child; nothing on a page without number or one
  // already deleted.
  void Drop() override;
  // Checks each child's neighbour links (20032 to 20034), that an empty child has no neighbour
  // (20066), its subtree and root mark (20042), then the separators (20029 to 20031).
  void CheckIntegrity(TNimbraKeyPath& path) override;
  // Forwards to each child that can hold the entry until one finds it.
  bool FindEntry(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) override;
  // Forward to the first / last child.
  bool First(TNimbraKeyPath& path) override;
  bool Last(TNimbraKeyPath& path) override;
  // Forwards to the children that can hold qualifying entries, in the direction of the search,
  // until one answers.
  bool Search(bool forward, const uint8_t* key, TNimbraKeyPath& path,
              TNimbraSearchMode mode) override;
  // Forward to the first / last child; a descent deeper than a key path can hold (a circle of
  // damaged child links) raises 20032.
  bool GetFirstKey(uint8_t* buffer) override;
  bool GetLastKey(uint8_t* buffer) override;

  // First and last child that can hold entries qualifying for (key, mode); false for a node
  // without entries. A nil key gives every child.
  bool GetChildRange(const uint8_t* key, TNimbraSearchMode mode, int32_t& first,
                     int32_t& last) const;
  // Inserts a separator entry for `childPageNo` right after the path's entry at `Current` (at the
  // end while the node has fewer than two entries) and splits the node when it overflows. A nil
  // key leaves the separator zero-filled. Raises 20020 on a leaf.
  void NodeInsertAfterPath(const uint8_t* key, int32_t childPageNo, TNimbraKeyPath& path);
  // Removes the entry at the path's `Current` level after its child merged into a neighbour,
  // repairing the separators above; `removedToLeft` tells which neighbour took the entries.
  // `separator` is the lower bound of the moved entries (used when they went to the right).
  // Raises 20024 on a leaf.
  void DeleteAfterMerge(TNimbraKeyPath& path, bool removedToLeft, const uint8_t* separator);

 private:
  // The first or last key of the subtree of this node, `depth` levels below where the descent
  // began.
  bool GetEndKey(bool last, uint8_t* buffer, int32_t depth);
  // Runs `step` on the children `first` .. `last` of (key, mode), in that order or, when not
  // `forward`, the reverse, each with the path pointing at it; stops at the first child where
  // `step` succeeds and leaves the path there. False when none does or the node has no entries.
  template <typename TStep>
  bool DescendChildren(bool forward, const uint8_t* key, TNimbraSearchMode mode,
                       TNimbraKeyPath& path, TStep step);
};

}  // namespace nimbra
