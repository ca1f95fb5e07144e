// A table's indexes: the index manager that owns their definitions and pages, and the abstract
// index that every kind of index implements.
//
// `TNimbraBaseIndexManager` owns the table's index definitions, opens index objects on demand
// (`GetIndex`), keeps every index in step with the table's inserts, updates and deletes, builds
// indexes (also temporary ones for one search, dropped with the manager), and reads records in
// index order (`ReadByIndex`). Every index of the table keeps its pages in the one page manager
// the back-end gives the index manager; after each build, insert, update and delete the manager
// writes the modified pages back (`FlushPages`). The back-ends derive from it only to supply the
// page manager.
//
// The index manager and its indexes reach the table and the cursor through two small contracts,
// `TNimbraIndexedTable` and `TNimbraIndexCursor`, which the table data and the cursor implement.
//
// `TNimbraIndex` is the abstract index: its own copy of its definition and the virtual operations
// the table data, the search and the constraint checks call. The base keeps the definition copy
// when an index is built or opened; every other operation is pure virtual, since the index manager
// only ever creates concrete indexes. `TNimbraBTreeIndex` (NimbraBTreeIndex.h) implements all.
//
// Errors: 20018 "Index not found" for an unknown index ID; the indexes' own errors pass through.
//
// Thread-safety: none of its own; the table data calls it under the table lock. The page manager
// has its own lock for page fetch and release.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/NimbraIndexDefs.h"
#include "engine/core/NimbraRecordManager.h"

namespace rtl {
class TStream;
}  // namespace rtl

namespace nimbra {

class TNimbraFieldDefs;
class TNimbraPageManager;
class TNimbraKeyPath;
class TNimbraRecordBitmap;
class TNimbraBaseIndexManager;
struct TNimbraScanSearchCondition;
struct TNimbraIndexScan;

// What the indexes need from their table. The table data implements it.
class TNimbraIndexedTable {
 public:
  virtual ~TNimbraIndexedTable() = default;
  // The field list that index keys are built from (field positions are null-bitmap bits).
  virtual const TNimbraFieldDefs* IndexFieldDefs() = 0;
  // Bytes of one record buffer.
  virtual int32_t IndexRecordSize() = 0;
  // A positioned read in physical order (the request's `IndexID` is ignored).
  virtual void ReadPhysicalRecord(TNimbraRecordRequest& request) = 0;
  // A new database-wide object ID for an index definition.
  virtual int32_t NewIndexObjectID() = 0;
  // A bound on the record numbers of the stored records (every one lies below it), which keeps
  // what an index remembers per record number in proportion to the table. The largest number
  // unless the table knows a lower one.
  virtual uint32_t IndexRecordNoLimit() { return UINT32_MAX; }
};

// What the indexes need from a cursor whose record changes. The cursor implements it.
class TNimbraIndexCursor {
 public:
  virtual ~TNimbraIndexCursor() = default;
  // The cursor's record buffer (the record as inserted or as it will be after an update).
  virtual uint8_t* IndexRecordBuffer() = 0;
  // The copy of the record the cursor took when editing began (the keys to replace).
  virtual const uint8_t* IndexOldRecordBuffer() = 0;
  // The ID of the cursor's record.
  virtual TNimbraRecordID IndexRecordID() = 0;
};

class TNimbraIndex {
 public:
  explicit TNimbraIndex(TNimbraBaseIndexManager* indexManager);
  virtual ~TNimbraIndex();
  TNimbraIndex(const TNimbraIndex&) = delete;
  TNimbraIndex& operator=(const TNimbraIndex&) = delete;

  // Builds the index for `definition` and writes its root page into it. The base keeps a
  // copy of the definition.
  virtual void CreateIndex(TNimbraIndexDef& definition);
  // Frees every page of the index.
  virtual void DropStorage() = 0;
  // Opens the index of an existing definition. The base keeps a copy of the definition.
  virtual void OpenIndex(const TNimbraIndexDef& definition);
  // A positioned read in index order.
  virtual void GetRecord(TNimbraRecordRequest& request) = 0;
  // Create and free key paths into this index.
  virtual std::unique_ptr<TNimbraKeyPath> NewKeyPath() = 0;
  virtual void FreeKeyPath(std::unique_ptr<TNimbraKeyPath>& path) = 0;
  // Finds the path of the entry of (key of `recordBuffer`, `recordID`).
  virtual bool FindRecordPath(const TNimbraRecordID& recordID, const uint8_t* recordBuffer,
                              TNimbraKeyPath* path) = 0;
  // Order of two paths into this index.
  virtual int CompareKeyPaths(const TNimbraKeyPath* a, const TNimbraKeyPath* b) = 0;
  // The record's 1-based position in index order (within an active bitmap), -1 when not found.
  virtual int64_t GetRecNo(const TNimbraRecordID& recordID, const uint8_t* recordBuffer,
                           TNimbraRecordBitmap* bitmap) = 0;
  // The record at a 1-based position in index order (within an active bitmap).
  virtual void SetRecNo(TNimbraRecordBitmap* bitmap, TNimbraRecordID& recordID, int64_t recNo) = 0;
  // Leaves one record per distinct key in the bitmap (the first in index order),
  // comparing `fieldCount` leading columns (all when not in 1 .. column count).
  virtual void KeepDistinctKeys(TNimbraRecordBitmap* bitmap, int32_t fieldCount = 0) = 0;
  // Create and free the state of one scan.
  virtual std::unique_ptr<TNimbraIndexScan> BeginScan() = 0;
  virtual void EndScan(std::unique_ptr<TNimbraIndexScan>& state) = 0;
  // One step of a scan between a start and a stop condition.
  virtual bool ScanStep(bool first, bool forward, TNimbraIndexScan* state,
                        TNimbraRecordID& recordID, const uint8_t* recordBuffer,
                        const TNimbraScanSearchCondition* stopCondition,
                        const TNimbraScanSearchCondition* startCondition) = 0;
  // The records of an equality condition (mode equal, with a key buffer), in index order, as a
  // forward scan from the condition to itself yields them; false once there are more than `limit`.
  virtual bool CollectEqualRun(const TNimbraScanSearchCondition& condition,
                               std::vector<TNimbraRecordID>& recordIDs, int64_t limit) = 0;
  // Keys of two record buffers compared over `fieldCount` leading columns (all when not
  // in 1 .. column count): negative, 0, positive.
  virtual int CompareKeys(const uint8_t* recordA, const uint8_t* recordB, int32_t fieldCount) = 0;
  // Which side a condition bounds: -1 for lower bounds (above, above or equal), 1 for upper bounds,
  // 0 otherwise.
  virtual int ConditionDirection(const TNimbraScanSearchCondition& condition) = 0;
  // Estimated number of records between two conditions (or matching one).
  virtual int64_t EstimateCount(const TNimbraScanSearchCondition* a,
                                const TNimbraScanSearchCondition* b, int64_t total) = 0;
  // Uniqueness checks for inserts and updates.
  virtual bool KeyIsFree(const uint8_t* recordBuffer) = 0;
  virtual bool KeyIsFreeForUpdate(const uint8_t* oldRecordBuffer,
                                  const uint8_t* newRecordBuffer) = 0;
  // Key maintenance for a cursor's inserted, deleted and updated record.
  virtual void InsertKey(TNimbraIndexCursor& cursor) = 0;
  virtual void DeleteKey(TNimbraIndexCursor& cursor) = 0;
  virtual void UpdateKey(TNimbraIndexCursor& cursor) = 0;
  // Announces a `DeleteKey` of the cursor's record that follows soon, so that the index can ask
  // for the memory it will read while other work goes on; nothing in the base.
  virtual void PrepareDeleteKey(TNimbraIndexCursor& cursor);

  // The index's own copy of its definition (nil until the index is built or opened).
  TNimbraIndexDef* IndexDef() const { return FIndexDef.get(); }
  TNimbraBaseIndexManager* IndexManager() const { return FIndexManager; }

 protected:
  std::unique_ptr<TNimbraIndexDef> FIndexDef;
  TNimbraBaseIndexManager* FIndexManager;
};

class TNimbraBaseIndexManager {
 public:
  // Takes ownership of the back-end's page manager. A missing table is allowed for a manager that
  // only holds definitions; building an index or reading records then raises 20090.
  TNimbraBaseIndexManager(TNimbraIndexedTable* tableData,
                          std::unique_ptr<TNimbraPageManager> pageManager);
  // Drops every temporary index (pages and definition), then frees the open index objects, the
  // definitions and the page manager.
  virtual ~TNimbraBaseIndexManager();
  TNimbraBaseIndexManager(const TNimbraBaseIndexManager&) = delete;
  TNimbraBaseIndexManager& operator=(const TNimbraBaseIndexManager&) = delete;

  // Takes a copy of the definitions; no pages are built, every definition keeps its
  // `RootPageNo`. Open index objects are closed first.
  virtual void SetIndexDefs(const TNimbraIndexDefs& definitions);

  // The definitions, then the pages. A load that fails leaves the manager as it was (its open
  // indexes, definitions and pages). Saving first drops the temporary indexes (their definitions
  // are never stored, so their pages must not be either).
  void LoadFromStream(rtl::TStream& stream);
  void SaveToStream(rtl::TStream& stream);
  // Drops every temporary index, pages and definition.
  void DropTemporaryIndexes();

  // The object ID of an index serving the fields in order, or -1.
  int32_t FindIndexByColumns(const std::vector<std::string>& fieldNames,
                             const std::vector<std::string>& directions,
                             const std::vector<std::string>& caseFlags) const;
  // Adds and builds a temporary index named "TEMPORARY_INDEX_" and a number; returns its ID.
  int32_t CreateTemporaryIndex(const std::vector<std::string>& fieldNames,
                               const std::vector<std::string>& directions,
                               const std::vector<std::string>& caseFlags);
  int32_t FindOrCreateIndex(const std::vector<std::string>& fieldNames,
                            const std::vector<std::string>& directions,
                            const std::vector<std::string>& caseFlags);
  // Gives `definition` a new object ID, appends a copy and builds the index; returns the ID.
  int32_t AddIndex(TNimbraIndexDef& definition);
  // Builds the index of a definition of the list and records its root page there. When building
  // fails, the pages built so far are freed, the definition is deleted and the error passes on.
  void CreateIndex(TNimbraIndexDef& definition);
  // The open index object of that ID, opening it when needed; 20018 "Index not found".
  TNimbraIndex* GetIndex(int32_t indexID);
  void CloseIndex(int32_t indexID);
  // Frees the index's pages; its definition's `RootPageNo` becomes -1.
  void DropIndexStorage(int32_t indexID);
  // Frees the pages and deletes the definition.
  void DropIndex(int32_t indexID);
  void DropAllIndexStorage();

  // A positioned read in the order of the request's index: the current record is first re-read
  // in physical order (its key is needed) unless the request is before the first or after the
  // last record; a record that cannot be re-read gives result 3.
  void ReadByIndex(TNimbraRecordRequest& request);
  // Key maintenance of every index, in definition order. When one index fails on insert, the keys
  // already inserted into the others are removed again before the error passes on.
  void InsertRecordKeys(TNimbraIndexCursor& cursor);
  // When one index fails on update, the keys already replaced in the others are put back.
  void UpdateRecordKeys(TNimbraIndexCursor& cursor);
  // Takes back an `UpdateRecordKeys` of the same cursor (the old keys return).
  void RestoreRecordKeys(TNimbraIndexCursor& cursor);
  // Re-reads the cursor's stored record into its buffer first; a record that cannot be found
  // leaves the indexes alone.
  void DeleteRecordKeys(TNimbraIndexCursor& cursor);
  // The same for a cursor whose buffer holds the stored record already (its caller just read it).
  // When one index fails, the keys already removed from the others are put back.
  void DeleteStoredRecordKeys(TNimbraIndexCursor& cursor);

  TNimbraIndexedTable* TableData() const { return FTableData; }
  // The table; 20090 "Pointer is nil" when the manager has none.
  TNimbraIndexedTable& Table() const;
  TNimbraIndexDefs& IndexDefs() { return *FIndexDefs; }
  const TNimbraIndexDefs& IndexDefs() const { return *FIndexDefs; }
  TNimbraPageManager& PageManager() const { return *FPageManager; }
  int32_t OpenIndexCount() const { return static_cast<int32_t>(FOpenIndexes.size()); }
  // Whether the indexes of text keys opened from now on remember which leaf holds each record's
  // entry, so that deletes go straight to it (`TNimbraLeafHints`, NimbraBTreeIndex.h): a few bytes
  // per record and index, for a back-end that holds its records in memory anyway. Off unless the
  // back-end turns it on.
  bool KeepsLeafHints() const { return FKeepsLeafHints; }
  void SetKeepsLeafHints(bool value) { FKeepsLeafHints = value; }

 private:
  TNimbraIndexDef* FindDef(int32_t indexID) const;
  // Undoes a failed change of a record's keys in the indexes at positions below `count`: `undo`
  // on each, then its root page copied into its definition. Their own errors are dropped.
  void UndoKeyChanges(int32_t count, const std::function<void(TNimbraIndex&)>& undo) noexcept;
  // Whether `index` holds the entry of the record `recordID` with the key of `recordBuffer`.
  static bool HoldsEntry(TNimbraIndex& index, const TNimbraRecordID& recordID,
                         const uint8_t* recordBuffer);
  // After the index at `position` failed to replace the cursor's key: its entry for the record
  // becomes the old key again, whatever step the failure interrupted.
  void RepairFailedKeyUpdate(int32_t position, TNimbraIndexCursor& cursor) noexcept;
  // After the index at `position` failed to remove the cursor's key: it holds the entry again.
  void RepairFailedKeyDelete(int32_t position, TNimbraIndexCursor& cursor) noexcept;
  // Copies a root page that an index object moved into the list's definition.
  void SyncRootPageNo(const TNimbraIndex& index);
  void CloseAllIndexes();

  TNimbraIndexedTable* FTableData;
  std::unique_ptr<TNimbraPageManager> FPageManager;
  std::unique_ptr<TNimbraIndexDefs> FIndexDefs;
  std::vector<std::unique_ptr<TNimbraIndex>> FOpenIndexes;
  bool FKeepsLeafHints = false;
};

}  // namespace nimbra
