// The engine-side object of one table: its definitions, record store and indexes, the cursors
// that have it open, and every record operation a cursor asks of it.
//
// `TNimbraTableData` owns the table's field manager (field definitions and record layout), its
// constraint definitions, its index manager (index definitions, pages and index objects) and its
// record manager. It carries out for a cursor: navigation in physical or index order, record
// numbers and counts (through the cursor's record bitmap when the cursor is filtered, ranged or
// distinct), insert, update and delete with index maintenance, and BLOB access. The class is
// abstract: a back-end (the in-memory one in NimbraMemEngine.h) supplies the record store and the
// slots marked abstract. Which back-end a table gets is decided by its database data.
//
// Record changes keep the table whole: a failed insert or update leaves the record store, every
// index and the record count exactly as they were (keys already written are taken back), and
// every guard raises before anything changes.
//
// The search (NimbraSearch.cpp): a filtered, ranged or distinct cursor sees the records of its
// bitmap, which `BuildBitmap` fills by an index plan or a physical scan; `Search` steps through
// it in the cursor's order; `LocateRecord` finds the first record of a condition in that order,
// through an index when one serves the condition; `FindKey` searches the cursor's index.
//
// Ownership: the managers and the constraint definitions are owned; the cursors and the
// database data are not.
//
// Thread-safety: `TableLock` (recursive) serialises every record operation and every change of
// the definitions; nested calls (record count inside record number, navigation inside delete)
// re-enter it. When both are needed, the database lock is taken before the table lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/NimbraConstraintDefs.h"
#include "engine/core/NimbraConstraintManager.h"
#include "engine/core/NimbraCursor.h"
#include "engine/core/NimbraFieldDefs.h"
#include "engine/core/NimbraFieldManager.h"
#include "engine/core/NimbraIndexDefs.h"
#include "engine/core/NimbraIndexManager.h"
#include "engine/core/NimbraRecordBitmap.h"
#include "engine/core/NimbraRecordManager.h"

namespace rtl {
class TStream;
}  // namespace rtl

namespace nimbra {

class TNimbraBaseSession;
class TNimbraDatabaseData;

class TNimbraTableData : public TNimbraIndexedTable, public TNimbraRecordSlotMap {
 public:
  TNimbraTableData(TNimbraDatabaseData* databaseData, std::string tableName);
  // Frees the index, field, constraint and record managers in that order.
  ~TNimbraTableData() override;
  TNimbraTableData(const TNimbraTableData&) = delete;
  TNimbraTableData& operator=(const TNimbraTableData&) = delete;

  // (Re)creates the record store for the current record size.
  virtual void CreateRecordManager() = 0;
  // Takes a copy of the field definitions with new object IDs and lays out the record. A
  // repeated name raises 10424, a BLOB field with block size 0 raises 10421; either leaves the
  // table's fields as they were.
  virtual void SetFieldDefs(const TNimbraFieldDefs& fieldDefs);
  // Takes a copy of the index definitions with new object IDs.
  virtual void SetIndexDefs(const TNimbraIndexDefs& indexDefs);
  // Takes a copy of the constraint definitions with new object IDs, each naming this table; a
  // constraint type without a class raises 30058.
  virtual void SetConstraintDefs(const TNimbraConstraintDefs& constraintDefs);
  // Tells the cursor the null-bitmap size and the record size.
  virtual void GetRecordBufferSizes(TNimbraCursor& cursor);
  // Builds the table from the definitions for the creating cursor.
  virtual void CreateTable(TNimbraCursor& cursor, const TNimbraFieldDefs& fieldDefs,
                           const TNimbraConstraintDefs& constraintDefs,
                           const TNimbraIndexDefs& indexDefs) = 0;
  // Without `force`, 20017 while any cursor has the table open. The back-ends then destroy the
  // table (through its database) when `force` is false or no cursor is left; the object must
  // not be used after it was destroyed.
  virtual void DeleteTable(bool force);
  // 10072 while any cursor has the table open; else drops the storage of every index. The
  // back-ends also free every BLOB and every record.
  virtual void EmptyTable();
  // 10150 while any cursor has the table open; else takes the new name.
  virtual void RenameTable(const std::string& newName);
  // Replace the table by the one in `stream` / write it there; 10152 / 10153 while open.
  virtual void LoadFromStream(rtl::TStream& stream);
  virtual void SaveToStream(rtl::TStream& stream, uint8_t compressionAlgorithm, int32_t blockSize,
                            uint8_t compressionMode);
  // Registers and unregisters a cursor that has the table open.
  virtual void AddCursor(TNimbraCursor* cursor);
  virtual void RemoveCursor(TNimbraCursor* cursor);
  // Renames a field definition (30343 unknown name, 30344 new name taken). The index columns on
  // the field follow it; constraints, which find their fields by object ID, keep the names they
  // hold. The cursors' copies of the definitions are theirs to follow.
  virtual void RenameField(const std::string& oldName, const std::string& newName);
  // The name of an index serving the fields, building a temporary one when none does.
  virtual std::string GetIndexNameForFields(const std::vector<std::string>& fieldNames,
                                            const std::vector<std::string>& directions,
                                            const std::vector<std::string>& caseFlags);
  // The bitmap slot of a record and back.
  int64_t RecordIDToSlot(const TNimbraRecordID& recordID) override = 0;
  void SlotToRecordID(TNimbraRecordID& recordID, int64_t slot) override = 0;
  // Stores the stream's contents (a stream `OpenBLOB` returned, after it was changed) as the
  // field's BLOB in the cursor's record buffer; an empty stream makes the field null. The BLOB
  // the field referred to before is released, so a caller that must keep it (it belongs to the
  // stored record) shows the field as null first.
  virtual void WriteBLOB(TNimbraCursor& cursor, int32_t fieldNo, rtl::TStream& blobStream) = 0;
  // Frees the BLOB a field of `recordBuffer` refers to and makes the field null. The base does
  // nothing.
  virtual void FreeBLOB(uint8_t* recordBuffer, int32_t fieldNo);
  // `FreeBLOB` for every BLOB field of `recordBuffer`.
  virtual void FreeRecordBLOBs(uint8_t* recordBuffer);
  // A stream over the field's BLOB in the cursor's record buffer (or an empty one when asked, for
  // the write mode or a null field), owned by the caller. The local cursor wraps it in its BLOB
  // stream and hands it back to `WriteBLOB`.
  virtual std::unique_ptr<rtl::TStream> OpenBLOB(TNimbraCursor& cursor, bool startEmpty,
                                                 TNimbraBLOBOpenMode mode, int32_t fieldNo) = 0;
  // Record changes for the cursor's record buffer, in the order `InsertRecordData`,
  // `UpdateRecordData` and `DeleteRecordData` describe; false when the record store refuses.
  virtual bool InsertRecord(TNimbraCursor& cursor) = 0;
  virtual bool DeleteRecord(TNimbraCursor& cursor) = 0;
  virtual bool UpdateRecord(TNimbraCursor& cursor) = 0;
  // Positions the cursor on the n-th record in physical order (1-based).
  virtual void SetPhysicalRecNo(TNimbraCursor& cursor, int64_t recNo) = 0;
  // The 1-based physical position of the cursor's record; 0 when it has none.
  virtual int64_t GetPhysicalRecNo(TNimbraCursor& cursor) = 0;
  // Number of records of the table.
  virtual int64_t GetRecordCount() = 0;
  // The session's last value of the field's sequence. The base returns 0.
  virtual int64_t GetLastAutoincValue(int32_t fieldNo, TNimbraBaseSession* session);
  // Whether the table belongs to the temporary back-end, whose tables refuse edits through a
  // cursor. The base answers false.
  virtual bool IsTemporaryStorage() const { return false; }

  // --- Locking.
  void LockTable() { FTableLock.lock(); }
  void UnlockTable() { FTableLock.unlock(); }
  std::recursive_mutex& TableLock() { return FTableLock; }

  // --- Definitions and indexes.
  // Gives every definition of the list a new object ID from the database.
  void AssignObjectIDs(TNimbraMetaObjectDefs& definitions);
  // The last field's offset plus its size; 10131 when the table has no fields.
  int32_t GetRecordSize();
  // Adds and builds an index; returns its object ID. A primary or unique index that is not
  // temporary brings its constraint, unless the cursor skips constraints.
  int32_t AddIndex(TNimbraIndexDef& indexDef, TNimbraCursor* cursor);
  // Drops an index and its definition, and first its constraint (unless the index is temporary or
  // the cursor skips constraints).
  void DeleteIndex(int32_t indexID, TNimbraCursor* cursor);
  void DeleteAllIndexes(TNimbraCursor* cursor);
  // Drops the pages of every index, keeping the definitions.
  void FreeIndexStorage();
  // The constraint manager's check of the cursor's record buffer (see NimbraConstraintManager.h).
  void CheckConstraints(TNimbraCursor& cursor, bool inserting);

  // --- Navigation, record numbers and counts as a cursor sees them.
  // Whether the cursor's record buffer lies within its range.
  bool RecordInRange(TNimbraCursor& cursor);
  // Range, filter expressions and filter callback.
  bool RecordAccepted(TNimbraCursor& cursor);
  // Fills the cursor's bitmap with the records it sees.
  void BuildBitmap(TNimbraCursor& cursor);
  // A positioned read: index order for a move with an index, else physical order. Raises 10015,
  // 10016 or 10380 without record manager, index manager or buffer.
  void ReadRecord(TNimbraRecordRequest& request);
  TNimbraGetRecordResult GetCursorRecord(TNimbraCursor& cursor, TNimbraGetRecordMode mode);
  // `GetCursorRecord` under the lock; an empty table gives `grrAfterLast`.
  TNimbraGetRecordResult NavigateCursor(TNimbraCursor& cursor, TNimbraGetRecordMode mode);
  int64_t GetCursorRecordCount(TNimbraCursor& cursor);
  // Positions on the 1-based record number (past the count: the last); nothing on an empty
  // table or for a number below 1.
  void SetCursorRecNo(TNimbraCursor& cursor, int64_t recNo);
  // -1 before the first, after the last, on an empty table or when the record is gone.
  int64_t GetCursorRecNo(TNimbraCursor& cursor);

  // --- Search (filters, locate, key search).
  // The next record the cursor's filter, range and distinct setting accept, in the direction of
  // `mode`, into the cursor's position; false when there is none.
  bool Search(TNimbraCursor& cursor, TNimbraGetRecordMode mode);
  // Moves to the first record of the cursor's order (within its filter, range and distinct
  // setting) that satisfies `condition`, reading it into the cursor's buffer; false leaves the
  // cursor where it was.
  bool LocateRecord(TNimbraCursor& cursor, const TNimbraExpression& condition);
  // Moves to the first record of the cursor's index whose leading `SearchKeyFieldCount` key
  // fields equal those of `SearchKeyBuffer` (search type 0), or to the first at or after them
  // (any other type); false leaves the cursor where it was. 20018 without an index.
  bool FindKey(TNimbraCursor& cursor, int32_t searchType);
  // Whether `newRecord` would repeat a key of the index: on insert, when its key is present; on
  // update (`oldRecord` the stored record), when the key changed and the new one is present.
  // False on an empty table.
  bool IsDuplicateKey(int32_t indexID, const uint8_t* newRecord, const TNimbraRecordID& recordID,
                      bool inserting, const uint8_t* oldRecord);

  // --- The index contract.
  const TNimbraFieldDefs* IndexFieldDefs() override;
  int32_t IndexRecordSize() override;
  void ReadPhysicalRecord(TNimbraRecordRequest& request) override;
  int32_t NewIndexObjectID() override;

  // --- Members.
  TNimbraDatabaseData* DatabaseData() const { return FDatabaseData; }
  const std::string& TableName() const { return FTableName; }
  bool HasBLOBFields() const { return FHasBLOBFields; }
  TNimbraBaseFieldManager* FieldManager() const { return FFieldManager.get(); }
  TNimbraConstraintDefs* ConstraintDefs() const { return FConstraintDefs.get(); }
  TNimbraBaseConstraintManager* ConstraintManager() const { return FConstraintManager.get(); }
  TNimbraBaseIndexManager* IndexManager() const { return FIndexManager.get(); }
  TNimbraBaseRecordManager* RecordManager() const { return FRecordManager.get(); }
  // Cursors that have the table open. Requires: the caller holds the table lock.
  const std::vector<TNimbraCursor*>& Cursors() const { return FCursors; }
  int32_t CursorCount();

 protected:
  // The record changes in the order the back-ends follow; the caller holds the table lock and
  // has checked that the record manager and the buffers exist.
  //
  // Insert: store the record (its ID becomes the cursor's), include or exclude it in an active
  // bitmap, insert its keys into every index; on a failure the record leaves the store and the
  // bitmap again. Clears the cursor's end marks.
  bool InsertRecordData(TNimbraCursor& cursor);
  // Update: replace the keys (old ones from `OldRecordBuffer`), then the stored record; when the
  // store refuses, the old keys are put back. An active bitmap follows the new record.
  bool UpdateRecordData(TNimbraCursor& cursor);
  // Delete: find where the cursor lands (the next record, else the previous one), remove the
  // keys of the stored record, remove the record, free its BLOBs, then move the cursor there
  // (before the first record when none is left).
  bool DeleteRecordData(TNimbraCursor& cursor);
  // 10072 / 10150 / 10152 / 10153 / 20017 while a cursor has the table open.
  void CheckNoCursor(int32_t code, const char* message);

  void SetTableName(const std::string& name) { FTableName = name; }
  void SetHasBLOBFields(bool value) { FHasBLOBFields = value; }

  std::unique_ptr<TNimbraBaseFieldManager> FFieldManager;
  std::unique_ptr<TNimbraConstraintDefs> FConstraintDefs;
  std::unique_ptr<TNimbraBaseIndexManager> FIndexManager;
  std::unique_ptr<TNimbraBaseRecordManager> FRecordManager;

 private:
  std::recursive_mutex FTableLock;
  // Works on `FConstraintDefs`, whichever list the table holds.
  std::unique_ptr<TNimbraBaseConstraintManager> FConstraintManager;
  TNimbraDatabaseData* FDatabaseData;
  std::string FTableName;
  bool FHasBLOBFields = false;
  // Guarded by `FTableLock`.
  std::vector<TNimbraCursor*> FCursors;
};

}  // namespace nimbra
