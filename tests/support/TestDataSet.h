// `TTestDataSet`: a small in-memory dataset over a vector of records, for exercising the dataset
// framework's own logic (states, ring, navigation, editing, bookmarks, filters, locate, lookup,
// calculated fields, master-detail, BLOB streams) in tests and benchmarks. It is a fixture, not an
// engine: records are kept in insertion order, new records are appended, deleted ones erased.
//
// Structure: fill `FieldDefs()` and call `CreateTable()` (or just `Open()`, which takes the field
// definitions as the table's structure the first time). Record layout: per field a null byte and
// the field's native value (BLOB fields: an int32 slot in a content pool). A buffer holds the
// record data, the calculated-fields area, the record's id (the 8-byte bookmark) and the bookmark
// flag. Auto-increment fields get the next number when an inserted record is posted without one.
// Required fields must have a value at `Post`.
//
// Master-detail: `SetMasterSource` and `SetMasterFields` restrict the visible records to those
// whose `DetailFields` (default: the master field names) equal the master's current values.
//
// Thread-safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"

namespace data {

struct TTestColumn {
  std::string Name;
  TFieldType DataType;
  int32_t Size;
  bool Required;
};

class TTestDataSet : public TDataSet {
 public:
  TTestDataSet();
  ~TTestDataSet() override;

  // Makes the current `FieldDefs` the table's structure and empties it (closed dataset only).
  void CreateTable();
  void EmptyTable();
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool CanModify() const override { return !FReadOnly; }
  // Number of stored records, filters ignored.
  size_t StoredCount() const { return FRecords.size(); }
  // Counts of `GetRecord` calls, for tests that check how much the framework reads.
  int64_t GetRecordCalls() const { return FGetRecordCalls; }

  TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  void SetMasterSource(TDataSource* source) { FMasterLink.SetMasterSource(source); }
  const std::string& MasterFields() const { return FMasterLink.FieldNames(); }
  void SetMasterFields(std::string names) { FMasterLink.SetFieldNames(std::move(names)); }
  const std::string& DetailFields() const { return FDetailFields; }
  void SetDetailFields(std::string names) { FDetailFields = std::move(names); }
  TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }

  void SetRecNo(int32_t value) override;
  bool FindRecord(bool restart, bool goForward) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int32_t CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) override;
  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  std::unique_ptr<rtl::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  uint16_t GetRecordSize() override { return FBufferSize; }
  void InternalInitRecord(TRecordBuffer buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FOpen; }
  void InternalInitFieldDefs() override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  void DoOnNewRecord() override;

 private:
  friend class TTestBlobStream;

  struct TRecord {
    int64_t Id;
    std::vector<uint8_t> Data;
  };

  void ComputeLayout();
  int64_t BookmarkOf(TRecordBuffer buffer) const;
  // Position of the record with `id`, or the position it would have.
  size_t LowerBound(int64_t id) const;
  bool Visible(TRecordBuffer buffer);
  void FillBuffer(TRecordBuffer buffer, size_t index);
  void StoreRecord(TRecordBuffer buffer, bool inserting);
  void MasterChanged();
  void MasterDisabled();
  std::vector<TField*> DetailFieldList();

  std::vector<TTestColumn> FSchema;
  std::vector<int32_t> FOffsets;  // null byte of each column in the record data
  int32_t FDataSize = 0;
  int32_t FCalcOffset = 0;
  int32_t FBookmarkOffset = 0;
  uint16_t FBufferSize = 0;

  std::vector<TRecord> FRecords;
  std::vector<std::string> FBlobs;  // content pool; slot 0 unused
  int64_t FNextId = 1;
  int32_t FNextAutoInc = 1;

  bool FOpen = false;
  bool FReadOnly = false;
  // The store's position: an index into FRecords; -1 before the first, size after the last.
  int64_t FCursor = -1;
  // FCursor names where a record no longer present would be (after going to a stale bookmark).
  bool FCursorMissing = false;
  bool FFindFiltering = false;
  int64_t FGetRecordCalls = 0;

  TMasterDataLink FMasterLink;
  std::string FDetailFields;
  std::vector<Variant> FRangeValues;
  bool FRangeActive = false;
};

}  // namespace data
