// `TPeerDataSet`: a dataset over one peer engine's table (PeerStore.h).
//
// The dataset implements the framework's record-buffer contract once for every peer engine; the
// engine comes in as a `TPeerStore`. The table is made from the dataset's field and index
// definitions by `CreateTable` (which replaces an existing table) and stays in the store while
// the dataset is closed, until `DeleteTable`. Opening requires the table; the field definitions
// are then read back from it.
//
// Supported field types: ftAutoInc (at most one), ftSmallint, ftInteger, ftWord, ftLargeint,
// ftBoolean, ftDate, ftTime (stored as integers), ftFloat, ftCurrency, ftDateTime (stored as
// doubles), ftString and ftFixedChar (stored as text). Indexes cover one field each; their
// options (unique or primary, descending, case-insensitive) go to the engine. Any other type or
// index shape is refused with `EDatabaseError` when the table is created.
//
// Record order is the store's insertion order: `Insert` and `Append` both add the posted record
// at the end. `RecNo` and `SetRecNo` use the engine's own numbering; moving to the record just
// before or after the current one is a neighbour step, which the engines serve without counting.
// `Locate` on one field asks the engine, which uses an index on that field when there is one;
// several fields fall back to the framework's scan.
//
// Record buffer layout: per field, one has-value byte and the field's native form (Fields.h);
// then the row's key (8 bytes, the bookmark), its record number when known (8 bytes, -1 when
// not), the bookmark flag (1 byte), and the calculated-fields area.
//
// Thread-safety: none; a dataset belongs to one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/peers/PeerStore.h"
#include "platform/data/DataSet.h"
#include "platform/data/IndexDefs.h"

namespace korrilat {

class TPeerDataSet : public data::TDataSet {
 public:
  explicit TPeerDataSet(std::unique_ptr<TPeerStore> store);
  ~TPeerDataSet() override;

  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string name);
  data::TIndexDefs& IndexDefs() { return FIndexDefs; }
  TPeerStore& Store() { return *FStore; }

  // Whether the store holds the table.
  bool Exists() const { return FStore->Exists(); }
  // Builds the table from `FieldDefs` and `IndexDefs`, replacing any table the store held, and
  // leaves the dataset closed.
  void CreateTable();
  // Frees the table; the dataset must be closed.
  void DeleteTable();

  void SetRecNo(int32_t value) override;
  bool Locate(std::string_view keyFields, const data::Variant& keyValues,
              data::TLocateOptions options) override;
  bool GetFieldData(data::TField* field, void* buffer) override;
  void SetFieldData(data::TField* field, const void* buffer) override;
  bool BookmarkValid(const data::TBookmark& bookmark) override;
  int32_t CompareBookmarks(const data::TBookmark& bookmark1,
                           const data::TBookmark& bookmark2) override;
  bool GetCurrentRecord(data::TRecordBuffer buffer) override;
  void UpdateIndexDefs() override;

 protected:
  data::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(data::TRecordBuffer& buffer) override;
  data::TGetResult GetRecord(data::TRecordBuffer buffer, data::TGetMode mode,
                             bool doCheck) override;
  uint16_t GetRecordSize() override;
  void InternalInitRecord(data::TRecordBuffer buffer) override;
  void ClearCalcFields(data::TRecordBuffer buffer) override;
  void GetBookmarkData(data::TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(data::TRecordBuffer buffer, const void* data) override;
  data::TBookmarkFlag GetBookmarkFlag(data::TRecordBuffer buffer) override;
  void SetBookmarkFlag(data::TRecordBuffer buffer, data::TBookmarkFlag value) override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalSetToRecord(data::TRecordBuffer buffer) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FCursorOpen; }
  void InternalInitFieldDefs() override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalAddRecord(data::TRecordBuffer buffer, bool append) override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;

 private:
  enum class TCursorPlace { cpBOF, cpOnRecord, cpEOF };

  // What the dataset knows of one column besides the store's schema.
  struct TColumnLayout {
    data::TFieldType Type = data::ftUnknown;
    int32_t Offset = 0;      // of the has-value byte
    int32_t NativeSize = 0;  // of the native form after it
  };

  TPeerSchema SchemaFromDefs();
  void BuildLayout();
  // Copies a stored row into the field area of `buffer`, and back.
  void RowToBuffer(const TPeerRow& row, data::TRecordBuffer buffer) const;
  void BufferToRow(data::TRecordBuffer buffer, TPeerRow& row) const;
  // A locate value in the form column `column` stores.
  TPeerValue ValueForColumn(int column, const data::Variant& value) const;
  TPeerKey BufferKey(data::TRecordBuffer buffer) const;
  int64_t BufferRecNo(data::TRecordBuffer buffer) const;
  void SetBufferRecNo(data::TRecordBuffer buffer, int64_t recNo) const;
  // Reads the row at the cursor into `buffer`.
  data::TGetResult FillBuffer(data::TRecordBuffer buffer);
  void PostBuffer(data::TRecordBuffer buffer, bool inserting);

  std::unique_ptr<TPeerStore> FStore;
  std::string FTableName = "test";
  data::TIndexDefs FIndexDefs;
  // The framework field type of each column of the current table.
  std::vector<data::TFieldType> FTableTypes;

  std::vector<TColumnLayout> FLayout;
  int32_t FRecordSize = 0;
  int32_t FKeyOffset = 0;
  int32_t FRecNoOffset = 0;
  int32_t FFlagOffset = 0;
  int32_t FCalcOffset = 0;
  int32_t FBufferSize = 0;

  bool FCursorOpen = false;
  TCursorPlace FPlace = TCursorPlace::cpBOF;
  TPeerKey FKey = 0;
  // Record number of the cursor's row; -1 when not known yet.
  int64_t FRecNo = -1;
  TPeerRow FRow;
};

}  // namespace korrilat
