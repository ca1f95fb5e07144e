// `TDataSet`: the abstract dataset every engine's dataset component derives from.
//
// The dataset drives states (inactive, browse, edit, insert, ...), navigation, editing, bookmarks,
// filters, locate and lookup, calculated fields and the notifications of its data sources. It owns
// no records: a descendant implements the record-buffer contract (the protected virtuals below)
// over its own store, and the dataset calls it.
//
// Record buffers. The dataset keeps a ring of record buffers allocated by the descendant
// (`AllocRecordBuffer`, `GetRecordSize` bytes at least): `BufferCount` buffers that data links
// show (1 when no link asks for more, so a non-visual dataset reads one record per move) plus one
// spare, which is also the temporary buffer of locate and lookup. `GetRecord` fills a buffer from
// the store in a mode (current, next, prior) and answers OK, BOF, EOF or error. Each buffer
// carries the record's bookmark (`GetBookmarkData`/`SetBookmarkData`, `BookmarkSize` bytes) and a
// bookmark flag (current, before first, after last, inserted) that the descendant keeps in the
// buffer. The buffer the store is positioned at is `FCurrentRecord`; `UpdateCursorPos` brings the
// store back to the active buffer (`InternalSetToRecord`) before an operation on the current
// record, and `CursorPosChanged` says the store moved on its own.
//
// Field values. `TField` reads and writes through `GetFieldData`/`SetFieldData` in the native
// forms of Fields.h. A descendant picks the buffer by state (`GetActiveRecordBuffer` is the usual
// choice) and must refuse writes outside the writable states (`CheckFieldWritable`).
//
// Editing. `Insert`/`Append` start a new record in the active buffer (`InitRecord`, then
// `InternalInsert`); `Edit` calls `InternalEdit`; `Post` calls `InternalPost`, `Cancel`
// `InternalCancel`, `Delete` `InternalDelete`; `InsertRecord`/`AppendRecord` post through
// `InternalAddRecord`. After each, the ring is re-read (`Resync`). A failed `Post` leaves the
// dataset in its edit or insert state with the buffer intact.
//
// Errors: wrong state, unknown field and closed-dataset errors are `EDatabaseError`s prefixed with
// the dataset's `Name` when it has one.
//
// Lifetime: a descendant's destructor must call `Close()` (the dataset's destructor can no longer
// reach the descendant's buffers and cursor). Data sources pointing at a destroyed dataset are
// detached.
//
// Thread-safety: none; a dataset and its fields, sources and links belong to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/DBCommon.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/Fields.h"
#include "platform/data/Variant.h"
#include "platform/rtl/Classes.h"

namespace data {

class TDataSource;
class TDataLink;

using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet& dataSet, const EDatabaseError& error, TDataAction& action)>;

class TDataSet : public TDBComponent {
 public:
  TDataSet();
  ~TDataSet() override;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // ---- Opening and state ----
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  // Cancels pending edits first, then closes.
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  bool Modified() const { return FModified; }
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  bool Found() const { return FFound; }
  virtual bool CanModify() const { return true; }
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool value) { FAutoCalcFields = value; }

  void CheckActive() const;
  void CheckInactive() const;
  // Posts a modified edit or insert (cancels an unmodified one) and requires an active dataset.
  void CheckBrowseMode();
  // Asks the data links to write pending values; raises unless editing.
  void UpdateRecord();

  // ---- Navigation ----
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves by `distance` records; returns how many it moved (signed).
  int32_t MoveBy(int32_t distance);
  // 1-based number of the current record in the dataset's order; -1 when it has none.
  int32_t RecNo() { return GetRecNo(); }
  // Makes record `value` (1-based) current. The default does nothing.
  virtual void SetRecNo(int32_t value);
  int32_t RecordCount() { return GetRecordCount(); }
  void Refresh();
  // Re-reads the ring around the store's current record. `rmExact`: that record must still
  // exist ("Record not found" otherwise); `rmCenter`: centre it in the ring.
  virtual void Resync(TResyncMode mode);
  void UpdateCursorPos();
  void CursorPosChanged() { FCurrentRecord = -1; }

  // ---- Editing ----
  void Insert();
  void Append();
  void Edit();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Inserts a record with these values in field order (empty variants leave a field alone).
  void InsertRecord(const std::vector<Variant>& values);
  void AppendRecord(const std::vector<Variant>& values);
  void SetFields(const std::vector<Variant>& values);
  void ClearFields();

  // ---- Searching ----
  // Makes the first record whose fields (";"-separated names) equal the values current; one value
  // for one field, an array for several. The default scans the records through `GetRecord`.
  virtual bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
  // The result field values (an array for several names) of the first matching record, or Null;
  // the current record does not move.
  virtual Variant Lookup(std::string_view keyFields, const Variant& keyValues,
                         std::string_view resultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  // Moves to the next record in the direction that passes the filter, also when `Filtered` is
  // off. The default finds nothing.
  virtual bool FindRecord(bool restart, bool goForward);

  // ---- Bookmarks ----
  int32_t BookmarkSize() const { return FBookmarkSize; }
  // The current record's bookmark; empty on an empty dataset.
  TBookmark GetBookmark();
  TBookmark Bookmark() { return GetBookmark(); }
  void GotoBookmark(const TBookmark& bookmark);
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0, 1 by the records' order; an empty bookmark sorts first.
  virtual int32_t CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2);

  // ---- Filters ----
  const std::string& Filter() const { return FFilterText; }
  void SetFilter(std::string text) { SetFilterText(std::move(text)); }
  virtual void SetFilterText(std::string text);
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions options);
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);

  // ---- Fields ----
  TFields& Fields() { return FFields; }
  const TFields& Fields() const { return FFields; }
  int32_t FieldCount() const { return FFields.Count(); }
  TFieldDefs& FieldDefs() { return *FFieldDefs; }
  // Raises `EDatabaseError` "Field 'X' not found" (with the dataset's name).
  TField* FieldByName(std::string_view name) const;
  TField* FindField(std::string_view name) const { return FFields.FindField(name); }
  TField* FieldByNumber(int32_t fieldNo) const { return FFields.FieldByNumber(fieldNo); }
  // The fields of a ";"-separated list, in its order; raises for an unknown name.
  std::vector<TField*> GetFieldList(std::string_view fieldNames) const;
  Variant FieldValues(std::string_view fieldNames) const;
  // Adds a persistent field (before opening); the dataset owns it.
  TField* AddField(std::unique_ptr<TField> field);
  // Whether the fields were created from the field definitions at open (no persistent fields).
  bool DefaultFields() const { return FDefaultFields; }
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }

  // ---- Field data (called by TField) ----
  // Copies the field's native value into `buffer` (nullptr: only test); false for null.
  virtual bool GetFieldData(TField* field, void* buffer);
  // Writes the field's native value (nullptr: null) into the buffer of the current state.
  virtual void SetFieldData(TField* field, const void* buffer);
  // Converts between a field's working form (TDateTime, std::u16string, TSQLTimeStamp) and its
  // native form; see Fields.h.
  virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
  virtual bool GetIsIndexField(TField* field);
  // A stream over a BLOB field of the current record; the default raises `EDatabaseError`.
  virtual std::unique_ptr<rtl::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  virtual void CloseBlob(TField* field);
  // Reads the current record into `buffer`; false when there is none.
  virtual bool GetCurrentRecord(TRecordBuffer buffer);

  // ---- Definitions ----
  virtual void InitFieldDefs();
  virtual void UpdateIndexDefs() {}
  // Called when a definition list of this dataset changed.
  virtual void DefChanged() {}

  // ---- Data sources and notifications ----
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Whether `dataSource` leads, through master links, back to this dataset.
  bool IsLinkedTo(const TDataSource* dataSource) const;
  virtual void DataEvent(TDataEvent event, intptr_t info);
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }
  int32_t BufferCount() const { return FBufferCount; }
  // Index of the active buffer in the ring (data links position by it) and buffered records.
  int32_t ActiveRecord() const { return FActiveRecord; }
  int32_t BufferedRecordCount() const { return FRecordCount; }

  // ---- Events ----
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

 protected:
  // ---- The record-buffer contract ----
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual uint16_t GetRecordSize() = 0;
  // Prepares a new record: `InternalInitRecord`, cleared calculated fields, flag inserted.
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void InternalInitRecord(TRecordBuffer buffer);
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data);
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data);
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer);
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value);
  virtual void InternalGotoBookmark(const void* bookmark);
  virtual void InternalSetToRecord(TRecordBuffer buffer);
  // Position the store before the first / after the last record.
  virtual void InternalFirst();
  virtual void InternalLast();
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  // Called with an exception in flight that must not escape (event handlers run from a filter
  // callback or a destructor). The default passes it to `DataSetExceptionHandler`.
  virtual void InternalHandleException();
  virtual void InternalInsert();
  virtual void InternalEdit();
  virtual void InternalPost();
  virtual void InternalCancel();
  virtual void InternalDelete();
  virtual void InternalRefresh();
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  virtual int32_t GetRecordCount();
  virtual int32_t GetRecNo();
  virtual void ClearCalcFields(TRecordBuffer buffer);
  // Computes lookup fields and runs `OnCalcFields` for `buffer` (state calc-fields).
  virtual void CalculateFields(TRecordBuffer buffer);
  virtual void DoOnNewRecord();
  virtual void DoOnCalcFields();
  // `InfoQuery`: only the field definitions are wanted (`InternalInitFieldDefs`).
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();

  // ---- Helpers for descendants ----
  // Runs an event handler when one is assigned (descendants fire BeforeScroll/AfterScroll from
  // their own moves, e.g. `SetRecNo`).
  void DoEvent(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void SetBookmarkSize(int32_t size) { FBookmarkSize = size; }
  void SetState(TDataSetState value);
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void SetModified(bool value) { FModified = value; }
  void SetFound(bool value) { FFound = value; }
  void CreateFields();
  void DestroyFields();
  // Binding gives data fields their FieldNo from the field definitions and calculated and lookup
  // fields their offsets in the calculated-fields area (`CalcFieldsSize`).
  void BindFields(bool binding);
  // Runs `CalculateFields` on `buffer` when the dataset has calculated or lookup fields; call it
  // from `GetRecord` after a record was read.
  void GetCalcFields(TRecordBuffer buffer);
  bool HasCalcFields() const { return FCalcFieldsSize > 0; }

  TRecordBuffer ActiveBuffer() const { return FBuffers[FActiveRecord]; }
  TRecordBuffer TempBuffer() const { return FBuffers[FRecordCount]; }
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  TRecordBuffer FilterBuffer() const { return FFilterBuffer; }
  // The buffer fields read in the filter state (a candidate record being tested).
  void SetFilterBuffer(TRecordBuffer buffer) { FFilterBuffer = buffer; }
  // The buffer field access addresses in the current state: browse → the active buffer (none
  // when empty), edit/insert/new-value → active, calc-fields → the calculation buffer, filter →
  // the filter buffer; other states none.
  TRecordBuffer GetActiveRecordBuffer() const;
  // Raises unless a value may be written to `field` now: the state allows writing, a calculated
  // field only while calculating, a read-only field only in set-key or filter states.
  void CheckFieldWritable(TField* field) const;
  // Runs `OnFilterRecord` for `buffer` in the filter state; true when accepted. An exception in
  // the handler goes to `InternalHandleException` and accepts the record.
  bool FilterRecord(TRecordBuffer buffer);
  // The scan behind the default `Locate`: reads records from the first through the temporary
  // buffer and stops at the first match, leaving the store on it. Returns whether one matched;
  // when none did, the store's position is marked changed.
  bool LocateRecordByScan(std::string_view keyFields, const Variant& keyValues,
                          TLocateOptions options);

  // ---- The ring ----
  void ClearBuffers();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  int32_t GetNextRecords();
  int32_t GetPriorRecords();
  void SetCurrentRecord(int32_t index);
  void MoveBuffer(int32_t curIndex, int32_t newIndex);
  void SetBufferCount(int32_t value);
  void UpdateBufferCount();
  void CheckCanModify() const;

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;

  void DoInternalOpen();
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddRecordWithValues(const std::vector<Variant>& values, bool append);
  void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent);
  void CalcLookupValue(TField* field);
  bool RecordMatches(const std::vector<TField*>& fields, const Variant& keyValues,
                     TLocateOptions options);
  void RemoveDataSource(TDataSource* dataSource);

  TDataSetState FState = dsInactive;
  bool FModified = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FFound = false;
  bool FDefaultFields = false;
  bool FAutoCalcFields = true;
  bool FInternalOpenComplete = false;
  bool FFiltered = false;
  bool FEnableEventPending = false;
  TFilterOptions FFilterOptions;
  std::string FFilterText;
  TFilterRecordEvent FOnFilterRecord;
  int32_t FBookmarkSize = 0;
  int32_t FCalcFieldsSize = 0;
  bool FHasLookupFields = false;
  int32_t FDisableCount = 0;

  std::vector<TRecordBuffer> FBuffers;
  int32_t FBufferCount = 0;
  int32_t FRecordCount = 0;
  int32_t FActiveRecord = 0;
  int32_t FCurrentRecord = -1;
  TRecordBuffer FCalcBuffer = nullptr;
  TRecordBuffer FFilterBuffer = nullptr;

  TFields FFields;
  std::unique_ptr<TFieldDefs> FFieldDefs;
  std::vector<TDataSource*> FDataSources;
};

// Where exceptions end that a dataset cannot let escape (see `InternalHandleException`). The
// application installs its handler (a message box, a log); without one the message goes to
// standard error.
void SetDataSetExceptionHandler(std::function<void(const std::exception_ptr&)> handler);
void DataSetExceptionHandler(const std::exception_ptr& error);

}  // namespace data
