// Positions in a B-tree: the key path from the root down to one leaf entry.
//
// A position in an index is not a record number but the chain of pages and entry indexes from the
// root (level 0) down to one leaf entry. The tree's read operations build key paths, its update
// operations use them to reach parents, and the B-tree index steps them to neighbouring entries,
// compares them to order positions and turns them into fractions of the index to estimate record
// numbers.
//
// Ownership: a key path is a value; it names pages by number and holds none of them.
// Thread-safety: none of its own; it belongs to the one operation or cursor that uses it.
#pragma once

#include <cstdint>

#include "engine/storage/NimbraPage.h"

namespace nimbra {

class TNimbraBTreePage;

// Told by a tree update where leaf entries come to lie: the entry a leaf takes in, and the entries
// a split or merge moves to another leaf. Whoever keeps track of the leaf that holds an entry
// listens; the tree calls it only after the entries are in place.
class TNimbraLeafEntryObserver {
 public:
  virtual ~TNimbraLeafEntryObserver() = default;
  // Entries `first` .. `first` + `count` - 1 of the leaf `page` are new to that page.
  virtual void LeafEntriesPlaced(const TNimbraBTreePage& page, int32_t first, int32_t count) = 0;
};

// One level of a key path.
struct TNimbraKeyPathLevel {
  int32_t PageNo = NimbraNoPage;
  int32_t EntryNo = 0;     // the entry taken in that page
  int32_t EntryCount = 0;  // the page's entry count when the level was recorded
};

// A position in a tree: the pages and entry indexes from the root (level 0) down to one leaf
// entry. `Current` is the level the next push writes; the update algorithms treat the page at
// `Current` as the page they work on and step up to reach parents. A fixed array: pushing and
// popping never allocate. Addressing a level outside 0 .. 31 raises the range error. An update
// operation's path also carries the observer of the leaf entries it places (none by default);
// `Clear` keeps it.
class TNimbraKeyPath {
 public:
  static constexpr int32_t MaxLevels = 32;

  void Clear() {
    FCount = 0;
    FCurrent = 0;
  }
  void Push(int32_t pageNo, int32_t entryNo, int32_t entryCount);
  void Pop();
  void StepUp() { --FCurrent; }
  void StepDown() { ++FCurrent; }

  int32_t Count() const { return FCount; }
  int32_t Current() const { return FCurrent; }
  TNimbraKeyPathLevel& Level(int32_t level);
  const TNimbraKeyPathLevel& Level(int32_t level) const;
  TNimbraKeyPathLevel& CurrentLevel() { return Level(FCurrent); }
  int32_t CurrentPageNo() const { return Level(FCurrent).PageNo; }
  // The deepest recorded level (the leaf of a complete path).
  const TNimbraKeyPathLevel& Deepest() const { return Level(FCount - 1); }
  bool ContainsPage(int32_t pageNo) const;

  // Order of two paths into the same tree: -1, 0 or +1 like the positions of their entries.
  // Raises 20051 for paths of different length and 20052 when they pass through different pages
  // at one level before they part.
  static int ComparePaths(const TNimbraKeyPath& a, const TNimbraKeyPath& b);
  // How far through the tree the path's entry lies, in [0, 1).
  double GetPosition() const;

  // The observer told of the leaf entries an update places; nil for none. Not owned.
  TNimbraLeafEntryObserver* Observer() const { return FObserver; }
  void SetObserver(TNimbraLeafEntryObserver* observer) { FObserver = observer; }

 private:
  TNimbraKeyPathLevel FLevels[MaxLevels];
  int32_t FCount = 0;
  int32_t FCurrent = 0;
  TNimbraLeafEntryObserver* FObserver = nullptr;
};

}  // namespace nimbra
