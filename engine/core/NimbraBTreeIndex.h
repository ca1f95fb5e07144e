// The B-tree index: an index whose entries are the keys of a table's records, each with the
// record's 6-byte ID, in a B+-tree of the table's page manager.
//
// Keys are built from record buffers by the index's key description (`TNimbraBTreeKeyRef`); the
// record ID attached to every key keeps equal key values distinct entries, so deletes and updates
// find their exact entry by descending the tree. A position in the index is a key path
// (`TNimbraKeyPath`); paths step to the next or previous entry by climbing to the nearest level
// that still has a following item and descending again. Record numbers in index order are
// counted by walking the leaf chain (no counts are kept per subtree).
//
// Searches on a leading part of the key lower the key description's column count for the
// duration of one call and always restore it.
//
// Every page fetched from the page manager is released before an operation returns, also when it
// raises. Errors: 20027 entry not found on delete or update, 20053 `grmCurrent` read in index
// order, 20068/20069 stepping or reading an empty path, 20070/20071 leaf chain and tree disagree
// while stepping, 20074/20075 record number in an empty index or past the end, 20076/20077
// missing bitmap or scan state, 20078 a first scan step on a positioned state, 10384/10385
// missing key path.
//
// Thread-safety: none of its own; used under the table lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/NimbraIndexManager.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/storage/NimbraBTree.h"

namespace nimbra {

// The state of one index scan.
struct TNimbraIndexScan {
  bool Forward = true;
  bool Positioned = false;
  // Set when the current path already is the entry the next step is to yield.
  bool HoldPosition = false;
  // The last entry the scan may yield; none without a start condition, or where `BoundKey` ends
  // the scan.
  std::unique_ptr<TNimbraKeyPath> StopPath;
  std::unique_ptr<TNimbraKeyPath> CurrentPath;
  // Where the entries' own keys end the scan: it yields the entries whose key, compared with this
  // one over `BoundKeyFieldCount` leading columns, satisfies `BoundMode`. Equal for an equality
  // scan (one condition, mode equal, for both ends); below or below-or-equal for a forward scan
  // whose stop bounds the keys from above, above or above-or-equal for a backward one bounded
  // from below. Nil for every other scan.
  TNimbraBlockPtr<uint8_t> BoundKey;
  int32_t BoundKeyFieldCount = 0;
  TNimbraSearchMode BoundMode = ssmEqual;
};

// Which leaf holds the entry of each record, as far as one index object has seen: the page number
// of the leaf by record number, told by the tree whenever an insert, split or merge places leaf
// entries. A delete goes straight to that leaf instead of searching from the root; the tree checks
// the leaf (`TNimbraBTree::DeleteFromLeaf`), so an out-of-date hint costs only the look. Any
// update that fails forgets every hint, since it may have moved entries without telling.
//
// Page numbers are kept in 16 bits while every one seen fits, so that a table of a million records
// spends 2 MiB per index on them, and in 32 bits from the first one that does not. Record IDs with
// a non-zero high part, or record numbers of `MaxRecordNo` and above, get no hint. The table grows
// only as far as the record number limit the index passes on from its table
// (`TNimbraIndexedTable::IndexRecordNoLimit`): a record number beyond it gets no hint, so that an
// index given keys of far-off record numbers does not spend memory for every number below them. A
// hint that cannot be stored (no memory) forgets them all: an operation never fails for a hint.
class TNimbraLeafHints final : public TNimbraLeafEntryObserver {
 public:
  static constexpr uint32_t MaxRecordNo = 1u << 28;

  // The leaf last told to hold the entry of `recordID`, or `NimbraNoPage`.
  int32_t Get(const TNimbraRecordID& recordID) const;
  void Set(const TNimbraRecordID& recordID, int32_t pageNo) noexcept;
  // Forgets every hint and releases their memory.
  void Clear() noexcept;
  // Bytes held for the hints.
  int64_t MemoryBytes() const;
  // Record numbers at or above `limit` get a hint only where the table already reaches them.
  void SetRecordNoLimit(uint32_t limit) { FRecordNoLimit = limit; }
  void LeafEntriesPlaced(const TNimbraBTreePage& page, int32_t first, int32_t count) override;

 private:
  // Page number + 1 by record number; 0 for none. `FWide` once a page number does not fit 16 bits,
  // `FNarrow` until then.
  std::vector<uint16_t> FNarrow;
  std::vector<uint32_t> FWide;
  bool FIsWide = false;
  uint32_t FRecordNoLimit = MaxRecordNo;
};

class TNimbraBTreeIndex : public TNimbraIndex {
 public:
  explicit TNimbraBTreeIndex(TNimbraBaseIndexManager* indexManager);
  ~TNimbraBTreeIndex() override;

  void CreateIndex(TNimbraIndexDef& definition) override;
  void DropStorage() override;
  void OpenIndex(const TNimbraIndexDef& definition) override;
  void GetRecord(TNimbraRecordRequest& request) override;
  std::unique_ptr<TNimbraKeyPath> NewKeyPath() override;
  void FreeKeyPath(std::unique_ptr<TNimbraKeyPath>& path) override;
  bool FindRecordPath(const TNimbraRecordID& recordID, const uint8_t* recordBuffer,
                      TNimbraKeyPath* path) override;
  int CompareKeyPaths(const TNimbraKeyPath* a, const TNimbraKeyPath* b) override;
  int64_t GetRecNo(const TNimbraRecordID& recordID, const uint8_t* recordBuffer,
                   TNimbraRecordBitmap* bitmap) override;
  void SetRecNo(TNimbraRecordBitmap* bitmap, TNimbraRecordID& recordID, int64_t recNo) override;
  void KeepDistinctKeys(TNimbraRecordBitmap* bitmap, int32_t fieldCount = 0) override;
  std::unique_ptr<TNimbraIndexScan> BeginScan() override;
  void EndScan(std::unique_ptr<TNimbraIndexScan>& state) override;
  bool ScanStep(bool first, bool forward, TNimbraIndexScan* state, TNimbraRecordID& recordID,
                const uint8_t* recordBuffer, const TNimbraScanSearchCondition* stopCondition,
                const TNimbraScanSearchCondition* startCondition) override;
  int CompareKeys(const uint8_t* recordA, const uint8_t* recordB, int32_t fieldCount) override;
  int ConditionDirection(const TNimbraScanSearchCondition& condition) override;
  int64_t EstimateCount(const TNimbraScanSearchCondition* a, const TNimbraScanSearchCondition* b,
                        int64_t total) override;
  bool KeyIsFree(const uint8_t* recordBuffer) override;
  bool KeyIsFreeForUpdate(const uint8_t* oldRecordBuffer, const uint8_t* newRecordBuffer) override;
  void InsertKey(TNimbraIndexCursor& cursor) override;
  void DeleteKey(TNimbraIndexCursor& cursor) override;
  // Asks for the image of the record's hinted leaf (`TNimbraPageManager::PrefetchPage`).
  void PrepareDeleteKey(TNimbraIndexCursor& cursor) override;
  void UpdateKey(TNimbraIndexCursor& cursor) override;

  // Key maintenance for one record, the work behind `InsertKey` and `DeleteKey` (also used to
  // build).
  void InsertRecordKey(const uint8_t* recordBuffer, const TNimbraRecordID& recordID);
  // 20027 when the entry is not in the tree.
  void DeleteRecordKey(const uint8_t* recordBuffer, const TNimbraRecordID& recordID);

  // Path positioning and stepping. `First`/`Last` answer false on an index without entries;
  // `Next`/`Prior` answer false when the path is at the last / first entry (the path is then
  // unchanged).
  bool First(TNimbraKeyPath& path);
  bool Last(TNimbraKeyPath& path);
  bool Next(TNimbraKeyPath& path);
  bool Prior(TNimbraKeyPath& path);
  // The record ID of the entry a complete path leads to.
  TNimbraRecordID RecordIDAt(const TNimbraKeyPath& path);
  // Search with a condition's key, field count and mode (see the B-tree search modes).
  bool SearchCondition(const TNimbraScanSearchCondition& condition, bool forward,
                       TNimbraKeyPath& path);
  // The records of an equality: appends to `recordIDs`, in index order, the record IDs of the
  // entries whose key equals the key of `condition` (mode equal, with a key buffer) over its
  // field count, as a forward scan from that condition to itself yields them. One search finds
  // the first of them and hands over its leaf still held; the rest are read off each leaf while
  // it is held. False, with `recordIDs` filled up to `limit` records, when they do not all fit
  // within that.
  bool CollectEqualRun(const TNimbraScanSearchCondition& condition,
                       std::vector<TNimbraRecordID>& recordIDs, int64_t limit) override;
  // Diagnostic walk of the whole tree (20028 to 20034 on a broken tree).
  void CheckIntegrity();

  int32_t RootPageNo() const { return FIndexDef ? FIndexDef->RootPageNo : NimbraNoPage; }
  TNimbraBTreeKeyRef& KeyRef() { return FKeyRef; }
  // The leaf hints of an opened index of a text key whose manager keeps them (`KeepsLeafHints`),
  // else nil.
  TNimbraLeafHints* LeafHints() { return FKeepsLeafHints ? &FLeafHints : nullptr; }

 private:
  TNimbraPageManager& Pages() const;
  TNimbraBTree Tree();
  void InitKeyRef();
  bool StepPath(TNimbraKeyPath& path, bool forward);
  // One scan step that stays on the leaf the path ends on (`hold`: no step, the entry itself),
  // answered from one fetch of that leaf: whether the entry reached is within the scan's bounds,
  // with its record ID. Nothing when the step leaves the leaf, or the held entry is not on it;
  // the general step then answers.
  std::optional<bool> ScanStepOnLeaf(TNimbraKeyPath& path, bool forward, bool hold,
                                     const TNimbraIndexScan& state, TNimbraRecordID& recordID);
  // Whether the key of `recordBuffer` satisfies `condition` where it bounds the keys on the side
  // a scan in the direction starts from (above or above-or-equal forward, below or
  // below-or-equal backward); false for any other condition.
  bool WithinNearBound(const uint8_t* recordBuffer, const TNimbraScanSearchCondition& condition,
                       bool forward);
  // Whether the key `entry` is within the `BoundKey` of a scan that has one.
  bool WithinBoundKey(const uint8_t* entry, const TNimbraIndexScan& state);
  // The record ID of the entry a complete path leads to, unless `scan` (nil: none) has a
  // `BoundKey` the entry's key lies beyond: then false, `recordID` untouched.
  bool RecordIDWithinBound(const TNimbraKeyPath& path, const TNimbraIndexScan* scan,
                           TNimbraRecordID& recordID);
  // Reads the record of `recordID` in physical order into `recordBuffer`; the read's result.
  TNimbraGetRecordResult ReadPhysical(const TNimbraRecordID& recordID, uint8_t* recordBuffer);
  // Removes (key, record ID) from the tree, from the hinted leaf when it can; false when the entry
  // is not there.
  bool DeleteEntry(const uint8_t* key, const TNimbraRecordID& recordID);
  // The leaf hints for a change of the tree (nil when the index keeps none), bounded by the
  // table's current record number limit.
  TNimbraLeafHints* HintsForChange();

  TNimbraBTreeKeyRef FKeyRef;
  // Scratch keys of the key maintenance and lookup paths, allocated when the index is opened.
  TNimbraBlockPtr<uint8_t> FKey;
  TNimbraBlockPtr<uint8_t> FOtherKey;
  // Scratch key of the searches (`SearchCondition`, `FindRecordPath`), which never run inside
  // one another or inside key maintenance.
  TNimbraBlockPtr<uint8_t> FSearchKey;
  // Scratch path of `CollectEqualRun`.
  TNimbraKeyPath FRunPath;
  // Kept only by an opened index (a build's own object is dropped once built) of a text key whose
  // manager keeps them.
  bool FKeepsLeafHints = false;
  TNimbraLeafHints FLeafHints;
};

}  // namespace nimbra
