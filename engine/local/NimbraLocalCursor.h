// The local cursor: the cursor contract implemented on the table data of this process.
//
// A dataset owns one local cursor per open table. The cursor finds its table through the
// database its local session is connected to, forwards record work to the table data, and adds
// the dataset-facing logic: the record buffer layout, the optimistic conflict check on post and
// delete, constraint checks before a post, and the bookkeeping of BLOB streams.
//
// Conflict check. Before an update or delete the cursor re-reads the stored record and compares
// it byte for byte (record, bookmark and flag byte) with the image the dataset holds: the
// `OldRecordBuffer` for an update, the record buffer itself for a delete. A record changed by
// another cursor gives -4 (update) or -5 (delete), a record deleted by another cursor -6 or -7;
// the stored record is then left as it is. The check and the write happen under the table lock,
// so no other cursor changes the record in between.
//
// BLOB streams. `OpenBLOB` wraps the table data's stream for the field in a
// `TNimbraLocalBLOBStream`; `CloseBLOB` stores a modified write or read-write stream into the
// field of `RecordBuffer` (the table data writes a new block). A block that a stored record holds
// stays that record's until an update replaces it: while the edit is open the cursor shows such a
// field to the table data as null when it stores a new block, and the table data releases the
// stored block only when the update is posted. The blocks stored during an edit are kept in a
// list until the edit is posted; cancelling the edit or closing the cursor releases them and
// closes the open writers without storing them, so nothing that was posted is lost and nothing
// that was not is kept.
//
// A record buffer can outlive the blocks it names: another cursor may replace a BLOB or delete
// the record after the buffer was read. So a BLOB is read from the record stored at `RecordID`
// (under the table lock), never through the buffer's address, unless the block is one this edit
// stored; a record deleted meanwhile gives 10541. For the same reason an insert gives its own copy
// of each BLOB it shows that the edit did not store, taken from the record at `RecordID`, so that
// a copy of a stored record's buffer never shares that record's blocks; a block that record does
// not hold is not read and raises 10542.
//
// A filter text is parsed into a new expression that replaces the cursor's filter only when the
// parse succeeds, so a malformed text leaves the previous filter in effect. Locate builds a
// condition from the field names and key values and lets the table data search for it; the
// condition is kept, and a locate on the same field names with the same options only gives it
// the new key values; renaming a field drops it. The kept condition also keeps the buffers of its
// searches, but plans each search again, so indexes and the cursor's order, filter and range may
// change between two locates.
//
// Thread-safety: a cursor is used by one thread at a time. Table-level operations take the
// database lock; record-level operations take the table lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/NimbraCursor.h"

namespace nimbra {

class TNimbraDatabaseData;
class TNimbraLocalBLOBStream;
class TNimbraLocalSession;
class TNimbraTableData;

class TNimbraLocalCursor : public TNimbraCursor {
 public:
  // Requires: `session` outlives the cursor.
  explicit TNimbraLocalCursor(TNimbraLocalSession* session);
  // Closes the cursor.
  ~TNimbraLocalCursor() override;

  // A failure leaves an existing table of the name as it was.
  void CreateTable(const TNimbraFieldDefs& fieldDefs, const TNimbraIndexDefs& indexDefs,
                   const TNimbraConstraintDefs& constraintDefs) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const std::string& newName) override;
  void LoadTableFromStream(rtl::TStream& stream) override;
  void SaveTableToStream(rtl::TStream& stream, uint8_t compressionAlgorithm, int32_t blockSize,
                         uint8_t compressionMode) override;
  void InitFieldDefs() override;
  void Open(const TNimbraFieldDefs& fieldDefs, const TNimbraIndexDefs& indexDefs,
            const TNimbraConstraintDefs& constraintDefs) override;
  void Close() override;
  void LockTable() override;
  void UnlockTable() override;
  void RenameField(const std::string& oldName, const std::string& newName) override;
  TNimbraIndexDefs& GetIndexDefs() override;
  void AddIndex(TNimbraIndexDef& indexDef) override;
  void DeleteIndex(const std::string& indexName) override;
  void DeleteAllIndexes() override;
  std::string GetIndexNameForFields(const std::vector<std::string>& fieldNames,
                                    const std::vector<std::string>& directions,
                                    const std::vector<std::string>& caseFlags) override;
  void InitRecord(uint8_t* recordBuffer, bool applyDefaults) override;
  int64_t GetRecordCount() override;
  TNimbraGetRecordResult GetRecord(TNimbraGetRecordMode mode) override;
  void SetRecNo(int64_t recNo) override;
  int64_t GetRecNo() override;
  void First() override;
  void Last() override;
  void BeginInsert() override;
  void BeginEdit() override;
  void CancelRecord(bool inserting) override;
  void PostRecord(bool inserting) override;
  void DeleteRecord() override;
  void SetDistinct(const std::vector<std::string>& fieldNames,
                   const std::vector<std::string>& directions,
                   const std::vector<std::string>& caseFlags) override;
  void SetFilter(const std::string& filterText, bool caseInsensitive, bool partialCompare) override;
  void ClearFilter() override;
  bool Locate(const std::vector<std::string>& fieldNames,
              const std::vector<TNimbraVariant>& keyValues, bool caseInsensitive,
              bool partialKey) override;
  bool FindKey(int32_t searchType) override;
  rtl::TStream* OpenBLOB(bool startEmpty, int32_t fieldNo, TNimbraBLOBOpenMode mode) override;
  void CloseBLOB(int32_t fieldNo) override;
  void CloseAllBLOBs(bool writersOnly) override;
  int64_t GetLastAutoincValue(int32_t fieldNo) override;

  // The open table; null when closed.
  TNimbraTableData* TableData() const { return FTableData; }
  // The database of the last table operation.
  TNimbraDatabaseData* DatabaseData() const { return FDatabaseData; }

 private:
  // The session's database; 30376 when the session is not connected.
  TNimbraDatabaseData& Database();
  // The open table; 30377 "Nil pointer occured" when the cursor is closed.
  TNimbraTableData& Table();
  // Refreshes the cursor's copies of the table's index and constraint definitions.
  void RefreshIndexDefs();
  void RefreshConstraints();
  // The record ID behind the record in `RecordBuffer` becomes the cursor's position.
  void TakeBookmarkPosition();
  // The record stored at `RecordID` against `image` (a buffer of `RecordBufferSize` bytes): gone,
  // or whether it equals the image over the record and the image's tail equals `RecordBuffer`'s
  // (record ID, flag byte, the dataset's own bytes), as a re-read into `RecordBuffer` compared
  // with `image` would find. `RecordBuffer` is left as it is; a record found becomes the position
  // as the re-read would leave it. `image` may be `RecordBuffer` itself (a delete compares the
  // dataset's copy of the record with the stored one).
  // Requires: the table lock is held.
  enum class TStoredState : uint8_t { Gone, Changed, Same };
  TStoredState CompareStoredRecord(TNimbraTableData& table, const uint8_t* image);
  // Whether the field of `recordBuffer` names a block stored during the current edit.
  bool IsPendingBLOB(int32_t fieldNo, const uint8_t* recordBuffer) const;
  // The record stored at `RecordID`, read into a buffer of its own; null when there is none. The
  // cursor's position and buffer stay as they were.
  TNimbraBlockPtr<uint8_t> ReadStoredRecord(TNimbraTableData& table);
  // The table data's stream over the field of `storedRecord` (a record `ReadStoredRecord` gave).
  std::unique_ptr<rtl::TStream> OpenStoredBLOB(TNimbraTableData& table, uint8_t* storedRecord,
                                               int32_t fieldNo, TNimbraBLOBOpenMode mode);
  // The table data's stream for `OpenBLOB`. Content is read from the record stored at
  // `RecordID`, except a block the current edit stored; 10541 when that record is gone.
  std::unique_ptr<rtl::TStream> OpenTableBLOB(TNimbraTableData& table, bool startEmpty,
                                              int32_t fieldNo, TNimbraBLOBOpenMode mode);
  // Before an insert: every BLOB of `RecordBuffer` the edit did not store is a copy of the record
  // at `RecordID`'s block, and gets a block of its own; 10542 when that record does not hold it.
  void CopyForeignBLOBs(TNimbraTableData& table);
  // Stores a modified writer into `RecordBuffer` (10120 without record buffer).
  void StoreBLOB(TNimbraLocalBLOBStream& stream);
  // Closes the open streams (only the writers when asked) without storing anything.
  void DiscardBLOBs(bool writersOnly);
  // Releases the blocks stored during the edit that no posted record holds; with
  // `clearRecordBuffer`, the fields of `RecordBuffer` that still refer to them become null. Every
  // block is released before the first failure is raised.
  void ReleasePendingBLOBs(bool clearRecordBuffer);

  // A block stored into a field during the current edit: the field and its 8 bytes.
  struct TPendingBLOB {
    int32_t FieldNo;
    uint8_t Reference[8];
  };

  TNimbraLocalSession* FLocalSession;
  TNimbraTableData* FTableData = nullptr;
  TNimbraDatabaseData* FDatabaseData = nullptr;
  // The dataset's record buffer, kept while the stored record is re-read into it; also the
  // scratch record of a store that cannot lend its records in place.
  std::vector<uint8_t> FSavedRecord;
  // Blocks stored during the current edit, not yet posted.
  std::vector<TPendingBLOB> FPendingBLOBs;
  // The condition of the last locate, bound to this cursor, with the field names and options it
  // was built for; null until a locate succeeds in building one, and after a search that raised.
  std::unique_ptr<TNimbraExpression> FLocateCondition;
  std::vector<std::string> FLocateFieldNames;
  bool FLocateCaseInsensitive = false;
  bool FLocatePartialKey = false;
};

}  // namespace nimbra
