// The B+-tree that holds every index of a table: the root-level entry points, and the header that
// gathers the tree's parts for callers.
//
// The parts: the key description and key buffer (NimbraBTreeKey.h), the key path that names a
// position (NimbraKeyPath.h), the page image (NimbraBTreePage.h) and the leaf and node controllers
// that run the tree operations on pages (NimbraBTreeControllers.h). `TNimbraBTree` runs each
// operation from the root page of one tree.
//
// Every page fetched by an operation is released before it returns, exceptions included, but for
// the leaf that `SearchNotBelow` hands to its caller, held. Modified pages are written back by the
// page manager's `FlushPages`, which the index manager calls after each record change.
//
// Ownership: a tree object owns nothing; its page manager and key description belong to the index
// that uses it, and it names its root page by number.
// Thread-safety: tree operations run under the table lock of their table; a tree is never changed
// by two threads at once. The page manager's lock covers only page fetch and release.
#pragma once

#include <cstdint>

#include "engine/foundation/NimbraTypes.h"
#include "engine/storage/NimbraBTreeControllers.h"
#include "engine/storage/NimbraBTreeKey.h"
#include "engine/storage/NimbraBTreePage.h"
#include "engine/storage/NimbraKeyPath.h"
#include "engine/storage/NimbraPage.h"

namespace nimbra {

// The root-level entry points of one tree: each fetches the root page, runs the page operation
// with a cleared path and releases every page on return. The root page number never changes once
// created; -1 means the tree has no pages. Every operation but `Drop` first checks that the root
// page is marked as a root without neighbours, since the update steps choose between splitting a
// root and splitting a page by that mark: a damaged root raises 20026 "Index integrity violated.
// PageNo=%d EntryNo=%d" (EntryNo -1) before anything is changed.
class TNimbraBTree {
 public:
  TNimbraBTree(TNimbraPageManager* pageManager, TNimbraBTreeKeyRef* keyRef,
               int32_t rootPageNo = NimbraNoPage)
      : FPageManager(pageManager), FKeyRef(keyRef), FRootPageNo(rootPageNo) {}

  TNimbraPageManager* PageManager() const { return FPageManager; }
  TNimbraBTreeKeyRef* KeyRef() const { return FKeyRef; }
  int32_t RootPageNo() const { return FRootPageNo; }
  void SetRootPageNo(int32_t value) { FRootPageNo = value; }

  // Allocates the root as an empty leaf (modified) and returns its number.
  int32_t CreateRoot();
  // Inserts a key with its record ID, creating the root first when the tree has none. `observer`
  // (when given) is told of every leaf entry the insert places, its split included.
  void Insert(const uint8_t* key, const uint8_t* recordID,
              TNimbraLeafEntryObserver* observer = nullptr);
  // Removes exactly (key, record ID); false when not found or the tree has no root. `observer`
  // (when given) is told of the leaf entries a merge moves.
  bool Delete(const uint8_t* key, const uint8_t* recordID,
              TNimbraLeafEntryObserver* observer = nullptr);
  // Removes exactly (key, record ID) from the page `leafPageNo` alone, without a search from the
  // root, when that page is a leaf holding the entry and removing it merges nothing (see
  // `TNimbraBTreeLeafController::DeleteUnlessMerging`); the tree is then as `Delete` leaves it.
  // False, nothing changed, when the page is no such leaf (not allocated, a node, one without the
  // entry) or the delete would merge: the caller then runs `Delete`. For a caller that remembers
  // which leaf took an entry; a page number that is out of date costs only the look.
  bool DeleteFromLeaf(int32_t leafPageNo, const uint8_t* key, const uint8_t* recordID);
  // Frees every page of the tree; the root page number becomes -1.
  void Drop();
  // Read operations; false when the tree has no root or nothing qualifies.
  bool First(TNimbraKeyPath& path);
  bool Last(TNimbraKeyPath& path);
  bool FindEntry(const uint8_t* key, const uint8_t* recordID, TNimbraKeyPath& path);
  bool Search(bool forward, const uint8_t* key, TNimbraKeyPath& path, TNimbraSearchMode mode);
  // A path to the first entry whose key is not below `key`, as `Search` forward with
  // `ssmAboveOrEqual` finds it, and the leaf the path ends on, held by the result: a caller that
  // reads on from that entry (the run of a key) does not fetch the leaf again. The descent takes
  // the one child that a sound tree's first such entry lies under, releasing each node once its
  // child is held; when that child's leaf holds no such entry (the key lies past its last entry,
  // or equals the separator after it), `Search` answers instead. A result holding nothing when no
  // entry qualifies or the tree has no root.
  TNimbraPageHolder SearchNotBelow(const uint8_t* key, TNimbraKeyPath& path);
  void CheckIntegrity();

 private:
  // The root page, held; 20026 when its header does not mark it as the root of a tree.
  TNimbraPageHolder FetchRoot() const;

  TNimbraPageManager* FPageManager;
  TNimbraBTreeKeyRef* FKeyRef;
  int32_t FRootPageNo;
};

}  // namespace nimbra
