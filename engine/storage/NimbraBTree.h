// The B+-tree that holds every index of a table: key description, page image, leaf and node
// controllers, key paths and the root-level entry points.
//
// An index is a B+-tree of fixed-size pages (NimbraPage.h) holding fixed-length entries: a leaf
// entry is a key and the 6-byte record ID of its record, a node entry is a key and the number of a
// child page. Pages of one level are chained to both neighbours. Keys are built from record
// buffers by the key description (`TNimbraBTreeKeyRef`) and compared column by column through the
// engine's one value order (`CompareValueBuffersSign`).
//
// Page image (`PageSize` bytes, little-endian, stored as-is in table streams):
//
//   offset  size  field          meaning
//   0       1     IsRoot         1 on the root page of the tree
//   1       1     IsLeaf         1 on leaves, 0 on nodes
//   2       4     PrevPageNo     left neighbour on the same level, -1 if none (signed)
//   6       4     NextPageNo     right neighbour on the same level, -1 if none (signed)
//   10      1     CreatedAsRoot  1 on a tree's first page and every page split from it; never read
//   11      1     reserved, 0
//   12      2     KeyLength      key length of the tree (unsigned)
//   14      2     EntryCount     number of entries (unsigned)
//   16      2     reserved, 0
//   18      ...   entries        EntryCount entries of EntrySize bytes, packed
//
// EntrySize is KeyLength + 6 on leaves (key, record ID) and KeyLength + 4 on nodes (key, child
// page number, signed 32-bit). In a node, the key of entry i (i >= 1) is the separator of child
// i: every key of child i - 1's subtree is at or below it and every key of child i's subtree at or
// above it. The key of entry 0 is never searched. A key is, per column, one null byte (1 = null)
// followed by the field's bytes exactly as in the record buffer.
//
// A page holds at most (PageSize - 18) div EntrySize entries at rest and one more during an insert
// (the buffer grows by one entry until the page is split). Keys up to `NimbraMaxKeyLength` bytes
// keep two entries in every node and make a full page strictly smaller than `PageSize`, so that an
// emptied page can always merge into a full neighbour; longer keys are refused by the key
// description (20046).
//
// Every page fetched by an operation is released before it returns, exceptions included. Modified
// pages are written back by the page manager's `FlushPages`, which the index manager calls after
// each record change.
//
// Thread-safety: tree operations run under the table lock of their table; a tree is never changed
// by two threads at once. The page manager's lock covers only page fetch and release.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/NimbraTypes.h"
#include "engine/storage/NimbraPage.h"
#include "engine/values/NimbraDataTypes.h"

namespace nimbra {

class TNimbraIndexDef;
class TNimbraFieldDefs;
class TNimbraBaseFieldManager;

constexpr int32_t NimbraBTreeHeaderSize = 18;
// Payload of a leaf entry: a record ID.
constexpr int32_t NimbraBTreeLeafPayloadSize = 6;
// Payload of a node entry: a child page number.
constexpr int32_t NimbraBTreeNodePayloadSize = 4;
// Longest key a tree accepts with 4096-byte pages.
constexpr int32_t NimbraMaxKeyLength = 2032;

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

// One key column.
struct TNimbraBTreeKeyColumn {
  int32_t KeyOffset = 0;     // offset of the column's null byte in the key
  int32_t RecordOffset = 0;  // the field's offset in the record buffer
  int32_t FieldNo = 0;       // position of the field in the field list; its null-bitmap bit
  int32_t Size = 0;          // the field's data size + 1 (the null byte)
  TNimbraDataType DataType = dtUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// How keys of one index are laid out, built from records and compared. One per index object.
class TNimbraBTreeKeyRef {
 public:
  // Fills the columns from an index definition and the table's field list (`FieldNo` is the
  // field's position in that list). Raises 20045 without field list, 20043 "Cannot find index
  // field '%s'" for a missing field and 20046 when the key is longer than `NimbraMaxKeyLength`.
  void Init(const TNimbraIndexDef& indexDef, const TNimbraFieldDefs* fieldDefs);
  // The same from the table's field manager; 20044 without one.
  void Init(const TNimbraIndexDef& indexDef, const TNimbraBaseFieldManager* fieldManager);
  // Fills the columns from descriptors whose `KeyOffset` is computed here; the same length check.
  void InitColumns(std::vector<TNimbraBTreeKeyColumn> columns);

  // Bytes of one key (the sum of the column sizes).
  int32_t KeyLength() const { return FKeyLength; }
  // Bytes stored after the key in a leaf entry and compared by `PayloadEquals` (6, a record ID).
  uint16_t PayloadSize() const { return FPayloadSize; }
  void SetPayloadSize(uint16_t value) { FPayloadSize = value; }
  // Columns that `CompareKeys` uses: all of them, lowered for a search on a leading part of the
  // key. Raises the range error outside 0 .. column count.
  int32_t ColumnCount() const { return FColumnCount; }
  void SetColumnCount(int32_t value);
  const std::vector<TNimbraBTreeKeyColumn>& Columns() const { return FColumns; }

  // A zero-filled key buffer from the memory manager; `FreeKeyBuffer` releases it.
  uint8_t* AllocKeyBuffer() const;
  void FreeKeyBuffer(uint8_t*& key) const;
  // The key of a record buffer: per column the null byte (from the record's null bitmap) and, for
  // a value, the field's bytes.
  void BuildKey(const uint8_t* record, uint8_t* key) const;
  // -1, 0 or +1 over the first `ColumnCount` columns; a descending column inverts its order.
  int CompareKeys(const uint8_t* a, const uint8_t* b) const;
  static bool PayloadEquals(const void* a, const void* b, int32_t n) {
    return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
  }

 private:
  std::vector<TNimbraBTreeKeyColumn> FColumns;
  int32_t FKeyLength = 0;
  int32_t FColumnCount = 0;
  uint16_t FPayloadSize = NimbraBTreeLeafPayloadSize;
};

// A key buffer of one key description, taken from the memory manager and released on every exit
// of its scope.
class TNimbraKeyBuffer {
 public:
  explicit TNimbraKeyBuffer(const TNimbraBTreeKeyRef& keyRef)
      : FKeyRef(keyRef), FKey(keyRef.AllocKeyBuffer()) {}
  ~TNimbraKeyBuffer();
  TNimbraKeyBuffer(const TNimbraKeyBuffer&) = delete;
  TNimbraKeyBuffer& operator=(const TNimbraKeyBuffer&) = delete;
  uint8_t* Get() const { return FKey; }

 private:
  const TNimbraBTreeKeyRef& FKeyRef;
  uint8_t* FKey;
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
// popping never allocate. Addressing a level outside 0 .. 31 raises the range error.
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

 private:
  TNimbraKeyPathLevel FLevels[MaxLevels];
  int32_t FCount = 0;
  int32_t FCurrent = 0;
};

class TNimbraBTreePage;

// The operations of one page that differ between leaves and nodes, plus the support operations
// both kinds share. A controller belongs to its page and works on that page only; pages it fetches
// (children, parents, neighbours) are released before each operation returns.
class TNimbraBTreePageController {
 public:
  explicit TNimbraBTreePageController(TNimbraBTreePage* page) : FPage(page) {}
  virtual ~TNimbraBTreePageController() = default;
  TNimbraBTreePageController(const TNimbraBTreePageController&) = delete;
  TNimbraBTreePageController& operator=(const TNimbraBTreePageController&) = delete;

  TNimbraBTreePage* Page() const { return FPage; }

  // Slots, in order.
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
  bool CanMergeWith(const TNimbraBTreePage& sibling) const;  // both fit strictly below PageSize
  int CompareWithEntry(const uint8_t* key, int32_t i) const;
  // Binary search of entries start .. n - 1. Returns the index: with `status` fpsFound, the
  // leftmost, rightmost or any equal entry by `mode`; with fpsNotFound the insertion point; with
  // fpsEmpty (no entries) 0.
  int32_t FindPosition(const uint8_t* key, int32_t start, TNimbraFindPositionMode mode,
                       TNimbraFindPositionStatus& status) const;
  // Inserts an entry at i, growing the buffer by one entry when the page is full. A nil key leaves
  // the entry's key zero-filled.
  void InsertEntryAt(const uint8_t* key, const uint8_t* payload, int32_t i);
  // Raises 20025 on an empty page.
  void DeleteEntryAt(int32_t i);

 protected:
  // Update steps shared by leaves and nodes; the path's `Current` is this page's level.
  void Split(TNimbraKeyPath& path);
  void SplitRoot(TNimbraKeyPath& path);
  void SplitPage(TNimbraKeyPath& path);
  bool TryMerge(TNimbraKeyPath& path);
  bool MergeWith(int32_t siblingNo, TNimbraKeyPath& path);
  void MergeIntoPrev(TNimbraBTreePage& sibling, TNimbraKeyPath& path);
  void MergeIntoNext(TNimbraBTreePage& sibling, TNimbraKeyPath& path);
  // Fetches a page of this page's tree.
  TNimbraBTreePage* FetchPage(int32_t pageNo) const;

  TNimbraBTreePage* FPage;
};

class TNimbraBTreeLeafController : public TNimbraBTreePageController {
 public:
  using TNimbraBTreePageController::TNimbraBTreePageController;

  void Insert(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) override;
  bool Delete(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) override;
  void Drop() override;
  void CheckIntegrity(TNimbraKeyPath& path) override;
  bool FindEntry(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) override;
  bool First(TNimbraKeyPath& path) override;
  bool Last(TNimbraKeyPath& path) override;
  bool Search(bool forward, const uint8_t* key, TNimbraKeyPath& path,
              TNimbraSearchMode mode) override;
  bool GetFirstKey(uint8_t* buffer) override;
  bool GetLastKey(uint8_t* buffer) override;

  // Index of the entry holding exactly (key, payload), or -1; a nil key scans every entry.
  int32_t FindEntryPosition(const uint8_t* key, const uint8_t* payload) const;
};

class TNimbraBTreeNodeController : public TNimbraBTreePageController {
 public:
  using TNimbraBTreePageController::TNimbraBTreePageController;

  void Insert(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) override;
  bool Delete(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) override;
  void Drop() override;
  void CheckIntegrity(TNimbraKeyPath& path) override;
  bool FindEntry(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) override;
  bool First(TNimbraKeyPath& path) override;
  bool Last(TNimbraKeyPath& path) override;
  bool Search(bool forward, const uint8_t* key, TNimbraKeyPath& path,
              TNimbraSearchMode mode) override;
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
  using TEntryStep = bool (TNimbraBTreePageController::*)(const uint8_t*, const uint8_t*,
                                                          TNimbraKeyPath&);
  // Runs `step` (Delete or FindEntry) on each child that can hold the exact entry (key, payload),
  // in order, with the path pointing at that child; stops at the first child where it succeeds
  // and leaves the path there. False when no child holds the entry.
  bool DescendToEntry(TEntryStep step, const uint8_t* key, const uint8_t* payload,
                      TNimbraKeyPath& path);
};

// A page of a B-tree: the image accessors of the format above and the tree operations, forwarded
// to the leaf or node controller by `IsLeaf`. Owns its two controllers; `KeyRef` is the key
// description of the index that last fetched the page (not owned).
class TNimbraBTreePage : public TNimbraPage {
 public:
  TNimbraBTreePage(TNimbraPageManager* manager, TNimbraBTreeKeyRef* keyRef);

  TNimbraBTreeKeyRef* KeyRef() const { return FKeyRef; }
  void SetKeyRef(TNimbraBTreeKeyRef* value) { FKeyRef = value; }
  TNimbraBTreeLeafController& LeafController() { return FLeafController; }
  TNimbraBTreeNodeController& NodeController() { return FNodeController; }
  TNimbraBTreePageController& Controller() {
    return IsLeaf() ? static_cast<TNimbraBTreePageController&>(FLeafController)
                    : static_cast<TNimbraBTreePageController&>(FNodeController);
  }

  // Header fields.
  bool IsRoot() const { return Buffer()[0] != 0; }
  void SetIsRoot(bool value) { Buffer()[0] = value ? 1 : 0; }
  bool IsLeaf() const { return Buffer()[1] != 0; }
  void SetIsLeaf(bool value) { Buffer()[1] = value ? 1 : 0; }
  int32_t PrevPageNo() const { return ReadInt32(2); }
  void SetPrevPageNo(int32_t value) { WriteInt32(2, value); }
  int32_t NextPageNo() const { return ReadInt32(6); }
  void SetNextPageNo(int32_t value) { WriteInt32(6, value); }
  bool CreatedAsRoot() const { return Buffer()[10] != 0; }
  void SetCreatedAsRoot(bool value) { Buffer()[10] = value ? 1 : 0; }
  int32_t KeyLength() const { return ReadUInt16(12); }
  void SetKeyLength(int32_t value) { WriteUInt16(12, value); }
  int32_t EntryCount() const { return ReadUInt16(14); }
  void SetEntryCount(int32_t value) { WriteUInt16(14, value); }

  int32_t EntrySize() const {
    return KeyLength() + (IsLeaf() ? NimbraBTreeLeafPayloadSize : NimbraBTreeNodePayloadSize);
  }

  // No root, not a leaf, no siblings, key length 0, no entries.
  void ResetHeader();
  // The first page of a new tree: an empty root leaf of the key description's key length.
  void InitRootLeaf();

  uint8_t* GetEntry(int32_t i) const {
    return Buffer() + NimbraBTreeHeaderSize + static_cast<int64_t>(i) * EntrySize();
  }
  uint8_t* GetPayload(int32_t i) const { return GetEntry(i) + KeyLength(); }
  void SetKey(int32_t i, const uint8_t* key);
  // Child page number of node entry i.
  int32_t ChildPageNo(int32_t i) const;

  // Copies the source's header over this page's, then `count` source entries from `first` to
  // entry 0 onwards.
  void CopyEntriesFrom(const TNimbraBTreePage& source, int32_t first, int32_t count);
  // Appends `count` source entries from `first` after the last entry.
  void AppendEntriesFrom(const TNimbraBTreePage& source, int32_t first, int32_t count);
  // Moves the entries up by `count` and copies `count` source entries from `first` to the front.
  void PrependEntriesFrom(const TNimbraBTreePage& source, int32_t first, int32_t count);

  // Tree operations, forwarded to the controller.
  void Insert(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) {
    Controller().Insert(key, payload, path);
  }
  bool Delete(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) {
    return Controller().Delete(key, payload, path);
  }
  void Drop() { Controller().Drop(); }
  void CheckIntegrity(TNimbraKeyPath& path) { Controller().CheckIntegrity(path); }
  bool FindEntry(const uint8_t* key, const uint8_t* payload, TNimbraKeyPath& path) {
    return Controller().FindEntry(key, payload, path);
  }
  bool First(TNimbraKeyPath& path) { return Controller().First(path); }
  bool Last(TNimbraKeyPath& path) { return Controller().Last(path); }
  bool Search(bool forward, const uint8_t* key, TNimbraKeyPath& path, TNimbraSearchMode mode) {
    return Controller().Search(forward, key, path, mode);
  }
  bool GetFirstKey(uint8_t* buffer) { return Controller().GetFirstKey(buffer); }
  bool GetLastKey(uint8_t* buffer) { return Controller().GetLastKey(buffer); }

 private:
  int32_t ReadInt32(int32_t offset) const {
    int32_t value;
    std::memcpy(&value, Buffer() + offset, 4);
    return value;
  }
  void WriteInt32(int32_t offset, int32_t value) { std::memcpy(Buffer() + offset, &value, 4); }
  int32_t ReadUInt16(int32_t offset) const {
    uint16_t value;
    std::memcpy(&value, Buffer() + offset, 2);
    return value;
  }
  void WriteUInt16(int32_t offset, int32_t value);

  TNimbraBTreeKeyRef* FKeyRef;
  TNimbraBTreeLeafController FLeafController{this};
  TNimbraBTreeNodeController FNodeController{this};
};

// The root-level entry points of one tree: each fetches the root page, runs the page operation
// with a cleared path and releases every page on return. The root page number never changes once
// created; -1 means the tree has no pages.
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
  // Inserts a key with its record ID, creating the root first when the tree has none.
  void Insert(const uint8_t* key, const uint8_t* recordID);
  // Removes exactly (key, record ID); false when not found or the tree has no root.
  bool Delete(const uint8_t* key, const uint8_t* recordID);
  // Frees every page of the tree; the root page number becomes -1.
  void Drop();
  // Read operations; false when the tree has no root or nothing qualifies.
  bool First(TNimbraKeyPath& path);
  bool Last(TNimbraKeyPath& path);
  bool FindEntry(const uint8_t* key, const uint8_t* recordID, TNimbraKeyPath& path);
  bool Search(bool forward, const uint8_t* key, TNimbraKeyPath& path, TNimbraSearchMode mode);
  void CheckIntegrity();

 private:
  TNimbraPageManager* FPageManager;
  TNimbraBTreeKeyRef* FKeyRef;
  int32_t FRootPageNo;
};

}  // namespace nimbra
