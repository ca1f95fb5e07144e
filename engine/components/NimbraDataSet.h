// `TNimbraDataSet`: the engine's dataset. It implements the dataset framework's record-buffer
// contract on one engine cursor, and carries out the framework's editing through it.
//
// Record buffer. Every buffer the framework uses holds, from offset 0: the record (null bitmap
// and field values in the engine's record layout) up to R, the end of the last field; at R the
// record's 6-byte ID (the bookmark, as the cursor keeps its position); at R+6 the bookmark flag
// (0 current, 1 before first, 2 after last, 3 inserted); from R+7 the calculated and lookup
// fields. The framework is told a bookmark size of 7 bytes; only the first 6 are written and
// compared.
//
// Database use. Each use of the engine sets a usage flag: the first flag set opens the database
// of `DatabaseName` ("MEMORY") in the session of `SessionName` and registers the dataset there;
// clearing the last one hands the database back. Closing the database closes the dataset.
//
// Editing. `Edit` keeps a copy of the record; `Post` and `Delete` let the cursor compare the
// stored record with that copy, so a record another dataset changed or deleted meanwhile is
// neither overwritten nor deleted, and the error says which happened.
//
// BLOB, memo and wide-memo fields are read and written through `TNimbraBLOBStream`s
// (NimbraBLOBStream.h), which the framework's BLOB fields open with `CreateBlobStream`.
//
// Filters go to the cursor as they are set: a change of `Filter`, `FilterOptions` or
// `OnFilterRecord` on an open, filtered dataset takes effect at once. What the engine cannot do
// yet it refuses with its own error, which the dataset passes on.
//
// Thread-safety: none; a dataset belongs to one thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/NimbraAdvFieldDefs.h"
#include "engine/core/NimbraConstraintDefs.h"
#include "engine/core/NimbraCursor.h"
#include "engine/core/NimbraFieldDefs.h"
#include "engine/core/NimbraIndexDefs.h"
#include "platform/data/DataSet.h"
#include "platform/data/IndexDefs.h"

namespace nimbra {

class TNimbraDatabase;
class TNimbraLocalBLOBStream;

// Usage flags of a dataset: what it currently needs its database for.
enum class TNimbraUsageFlag : uint8_t {
  ufOpen = 0,
  ufTableCreation = 3,
  ufFieldDefs = 4,
  ufIndexDefs = 5,
};
using enum TNimbraUsageFlag;

// The dataset on one engine cursor; see the top of this file.
class TNimbraDataSet : public data::TDataSet {
 public:
  TNimbraDataSet();
  // Closes the dataset.
  ~TNimbraDataSet() override;

  // "1.01 ", whatever the locale's decimal separator.
  std::string CurrentVersion() const;
  // Whether the dataset refuses to post or delete records.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  // Whether the field or index definitions were changed since they were read.
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool value) { FStoreDefs = value; }
  // The name of the session whose database the dataset uses (empty: the default session).
  const std::string& SessionName() const { return FSessionName; }
  // Requires a closed dataset.
  void SetSessionName(std::string value);
  // The name of the database the dataset opens in its session: "MEMORY".
  const std::string& DatabaseName() const { return FDatabaseName; }
  // The database while the dataset uses one, else null.
  TNimbraDatabase* Database() const { return FDatabase; }
  // The advanced field definitions: the source of the table's structure once it was opened.
  TNimbraAdvFieldDefs& AdvFieldDefs() { return *FAdvFieldDefs; }
  // The engine cursor while open, else null.
  TNimbraCursor* Cursor() const { return FCursor.get(); }

  // Closes the dataset (its database closes it this way).
  virtual void CloseDataSet();

  void SetRecNo(int32_t value) override;
  bool Locate(std::string_view keyFields, const data::Variant& keyValues,
              data::TLocateOptions options) override;
  data::Variant Lookup(std::string_view keyFields, const data::Variant& keyValues,
                       std::string_view resultFields) override;
  bool FindRecord(bool restart, bool goForward) override;
  bool BookmarkValid(const data::TBookmark& bookmark) override;
  int32_t CompareBookmarks(const data::TBookmark& bookmark1,
                           const data::TBookmark& bookmark2) override;
  bool GetCurrentRecord(data::TRecordBuffer buffer) override;
  bool GetFieldData(data::TField* field, void* buffer) override;
  void SetFieldData(data::TField* field, const void* buffer) override;
  void DataConvert(data::TField* field, const void* source, void* dest, bool toNative) override;
  bool GetIsIndexField(data::TField* field) override;
  void SetFilterText(std::string text) override;
  void SetFiltered(bool value) override;
  void SetFilterOptions(data::TFilterOptions options) override;
  void SetOnFilterRecord(data::TFilterRecordEvent handler) override;
  // A `TNimbraBLOBStream` over a BLOB, memo or wide-memo field of the record the fields address
  // now; 10107 for writing on a read-only dataset.
  std::unique_ptr<rtl::TStream> CreateBlobStream(data::TField* field,
                                                 data::TBlobStreamMode mode) override;
  // Closes every stream of the field in the cursor; a changed writer is stored into the record
  // the fields address. 10108 without a cursor.
  void CloseBlob(data::TField* field) override;

 protected:
  // Sets or clears one usage flag; the first set opens the database, the last cleared releases it.
  virtual void SetUsageFlag(TNimbraUsageFlag flag, bool value);
  // The opened cursor of the dataset's table; the base has none.
  virtual std::unique_ptr<TNimbraCursor> CreateCursor();
  virtual void DestroyCursor();
  // Runs after the cursor opened; the base does nothing.
  virtual void AfterCursorOpen() {}

  data::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(data::TRecordBuffer& buffer) override;
  data::TGetResult GetRecord(data::TRecordBuffer buffer, data::TGetMode mode,
                             bool doCheck) override;
  uint16_t GetRecordSize() override;
  void InitRecord(data::TRecordBuffer buffer) override;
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
  bool IsCursorOpen() const override { return FCursor != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalHandleException() override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void InternalAddRecord(data::TRecordBuffer buffer, bool append) override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;

  // Rebuilds the framework's and the advanced field definitions from the engine field
  // definitions and the constraints.
  void FieldDefsFromEngine();
  // Makes the cursor's current index `indexName` and rebuilds the index field map.
  void SwitchToIndex(const std::string& indexName);
  // The buffer field access addresses now, with the record area's end (R) checked.
  uint8_t* FieldBuffer() const;

  std::unique_ptr<TNimbraCursor> FCursor;
  std::string FSessionName;
  // The 1-based field numbers of the current index's fields, in key order.
  std::vector<int32_t> FIndexFieldMap;
  int32_t FKeySize = 0;
  std::bitset<16> FUsageFlags;
  TNimbraDatabase* FDatabase = nullptr;
  std::string FDatabaseName = "MEMORY";
  bool FInMemory = true;
  bool FReadOnly = false;
  bool FStoreDefs = false;
  // The record as it was when editing began.
  TNimbraBlockPtr<uint8_t> FOldRecord;
  std::unique_ptr<TNimbraConstraintDefs> FConstraintDefs;
  std::unique_ptr<TNimbraFieldDefs> FEngineFieldDefs;
  std::unique_ptr<TNimbraIndexDefs> FEngineIndexDefs;
  std::unique_ptr<TNimbraAdvFieldDefs> FAdvFieldDefs;
  std::unique_ptr<TNimbraAdvFieldDefs> FAdvFieldDefs2;

 private:
  friend class TNimbraBLOBStream;

  // Opens the field in the cursor for a dataset BLOB stream, for the record the fields address
  // now; the cursor's position is left as it was. 10108 without a cursor, 10111 for writing
  // outside the edit and insert states.
  TNimbraLocalBLOBStream& OpenBlob(data::TField* field, data::TBlobStreamMode mode);
  // Passes the filter settings to the cursor.
  void ActivateFilters();
  void DeactivateFilters();
  void ApplyFilterSettings(const std::string& text, data::TFilterOptions options, bool withHandler);
  void BuildIndexFieldMap();
  // Points the cursor's active record at `buffer`.
  void SetCursorBuffer(data::TRecordBuffer buffer) { FCursor->RecordBuffer = buffer; }
  // Raises the framework's error for a failed post or delete.
  void CheckEditResult(bool deleting);
  // The end of the record area: the bookmark's offset.
  size_t BookmarkOffset() const { return static_cast<size_t>(FCursor->BookmarkOffset); }
  // The record number of the record a bookmark names, -1 when it is gone.
  int64_t BookmarkRecNo(const data::TBookmark& bookmark, uint8_t* scratch);

  // The field names and engine values of a search by `Locate` or `Lookup`. The names of the
  // last search are kept with the text they were split from, and the values' storage is kept,
  // so that repeated searches on the same fields allocate nothing here.
  const std::vector<std::string>& LocateFieldNames(std::string_view keyFields);
  const std::vector<TNimbraVariant>& LocateValues(const data::Variant& keyValues);

  // The framework's calculated-fields area size at open.
  int32_t FCalcSize = 0;
  // The buffer a successful locate has just read the found record into (the framework's temporary
  // buffer, which its resync reads the current record into next); null otherwise. Set only for
  // that resync, whose read of the current record it saves.
  data::TRecordBuffer FLocatedRecord = nullptr;
  std::string FLocateKeyFields;
  std::vector<std::string> FLocateFieldNames;
  std::vector<TNimbraVariant> FLocateValues;
  // The framework type each kept value was last written from; `varEmpty` for none.
  std::vector<data::TVarType> FLocateValueTypes;
};

}  // namespace nimbra
