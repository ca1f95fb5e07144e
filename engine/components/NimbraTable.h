// `TNimbraTable`: the dataset component of one engine table, named by `TableName`.
//
// It adds to the dataset: creating the table from the framework's field and index definitions
// (with the constraints they imply: not null for required fields, primary key and unique for
// such indexes), deleting it, asking whether it exists, choosing the current index by name or by
// field names, and master-detail linking, which restricts the visible records to those whose
// current index key starts with the master's field values.
//
// Once the table has been opened, its structure as the engine holds it (the advanced field
// definitions) is what a later `CreateTable` builds, whatever `FieldDefs` say then.
//
// A table lives in the in-memory database "MEMORY" (the default) or in the temporary database
// "TEMP", chosen by `SetDatabaseName` or `SetInMemory`: a temporary table keeps its first records,
// index pages and BLOB values in memory and the rest in temporary files; its records can be
// appended and read but not changed or deleted. A table of the in-memory database is saved to and
// loaded from a stream or a file as one table stream (definitions, sequences, indexes, records and
// BLOB values); loading replaces the table's contents, or creates the table when it is missing.
//
// Thread-safety: none; a table component belongs to one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/components/NimbraDataSet.h"
#include "engine/streams/NimbraCompression.h"
#include "platform/data/DataSource.h"
#include "platform/data/IndexDefs.h"

namespace rtl {
class TStream;
}  // namespace rtl

namespace nimbra {

class TNimbraLocalCursor;

// The dataset of one engine table; see the top of this file.
class TNimbraTable : public TNimbraDataSet {
 public:
  TNimbraTable();
  ~TNimbraTable() override;

  // The name of the table in the database.
  const std::string& TableName() const { return FTableName; }
  // Requires a closed dataset.
  void SetTableName(std::string value);
  // The index definitions `CreateTable` builds, and those of the opened table.
  data::TIndexDefs& IndexDefs() { return FIndexDefs; }
  void SetIndexDefs(const data::TIndexDefs& value) { FIndexDefs.Assign(value); }
  // The current index by name (empty: physical order); it sets the record order.
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(std::string value);
  // The current index by its ";"-separated field names, as an alternative to `IndexName`.
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(std::string value);
  // Tables are created without the constraints their definitions imply, and the cursor applies
  // no defaults and no index constraints.
  bool NoConstraints() const { return FNoConstraints; }
  void SetNoConstraints(bool value);
  // Requires a closed dataset. "MEMORY" selects the in-memory database, "TEMP" the temporary one;
  // another name selects the database the session has under it.
  void SetDatabaseName(std::string value);
  // Whether the table lives in the in-memory database rather than the temporary one.
  bool InMemory() const { return FInMemory; }
  // Requires a closed dataset; `true` selects the in-memory database, `false` the temporary one.
  void SetInMemory(bool value);

  // Whether the database has the table (ignoring case); opens the database for the question when
  // the dataset has none.
  bool Exists();
  // Builds the table from the definitions, replacing a table of the name. Requires a closed
  // dataset.
  void CreateTable();
  // Removes the table; refused with 20017 while another dataset has it open. Requires a closed
  // dataset.
  void DeleteTable();
  // Writes the table as a table stream at the stream's position, its body compressed with
  // `algorithm` (mode 0 is written as 1; block size 0 takes the algorithm's default). Requires a
  // closed dataset; 10154 when the table does not exist, 10468 for a temporary table.
  void SaveToStream(rtl::TStream& stream, TNimbraCompressionAlgorithm algorithm = caNone,
                    int32_t blockSize = 0, uint8_t compressionMode = 1);
  // Replaces the table's contents by the table stream at the stream's position (the table keeps
  // its name), creating the table when it is missing. A stream that cannot be read whole is
  // refused with its native code and leaves the table as it was. Requires a closed dataset; 10072
  // while another dataset has the table open, 10469 for a temporary table.
  void LoadFromStream(rtl::TStream& stream);
  // The same through a file, created or replaced by saving (10104 when it cannot be created) and
  // opened for reading by loading (10105 when it cannot be opened). A save writes a new file
  // beside the old one and replaces it only when complete, so a failed save keeps the old file.
  void SaveToFile(const std::string& fileName, TNimbraCompressionAlgorithm algorithm = caNone,
                  int32_t blockSize = 0, uint8_t compressionMode = 1);
  void LoadFromFile(const std::string& fileName);
  // Removes every record and its BLOBs, keeping the definitions; refused while a dataset has the
  // table open. Requires a closed dataset.
  void EmptyTable();
  // The value the field's sequence last handed to this dataset's inserts.
  int64_t GetLastAutoincValue(int32_t fieldIndex);

  // Key search in the current index: the values (one, or an array) of its leading fields.
  // `FindKey` moves to the first record whose key starts with them and answers whether there is
  // one (false leaves the dataset where it was); `FindNearest` moves to the first record at or
  // after them, or to the last record when every key is smaller. 20018 without an index.
  bool FindKey(const data::Variant& keyValues);
  void FindNearest(const data::Variant& keyValues);
  // Restricts the records to the keys from `startValues` to `endValues` of the current index
  // (leading fields, both ends included); a null variant leaves that end open. `CancelRange`
  // shows every record again. Both move to the first record.
  void SetRange(const data::Variant& startValues, const data::Variant& endValues);
  void CancelRange();
  // Master-detail: the master's data source and its ";"-separated key fields.
  data::TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  void SetMasterSource(data::TDataSource* source);
  const std::string& MasterFields() const { return FMasterLink.FieldNames(); }
  void SetMasterFields(std::string names) { FMasterLink.SetFieldNames(std::move(names)); }
  data::TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }

  void InitFieldDefs() override;
  void UpdateIndexDefs() override;
  void DefChanged() override { FStoreDefs = true; }
  void DataEvent(data::TDataEvent event, intptr_t info) override;

 protected:
  std::unique_ptr<TNimbraCursor> CreateCursor() override;
  void AfterCursorOpen() override;
  void DoOnNewRecord() override;

 private:
  void CheckTableName() const;
  // A closed local cursor on the table, for table operations.
  std::unique_ptr<TNimbraLocalCursor> NewTableCursor();
  // An open cursor on the table, as the dataset and the definition queries need it.
  std::unique_ptr<TNimbraCursor> OpenTableCursor();
  // Runs `work` with usage flag `flag` set, clearing it afterwards also on failure.
  template <typename Work>
  void WithUsageFlag(TNimbraUsageFlag flag, Work&& work);
  // The engine index definitions of `IndexDefs`.
  void ConvertIndexDefs(TNimbraIndexDefs& target);
  // The engine field and constraint definitions of the advanced definitions and indexes.
  void BuildEngineDefinitions();
  // The index the current `IndexName` or `IndexFieldNames` selects ("" = physical order).
  std::string ResolveIndexName();
  void SetIndex(std::string value, bool fieldsIndex);
  // Restricts the records to the master's key values.
  void MasterChanged();
  void MasterDisabled();
  void ApplyMasterRange();
  // A key buffer holding `values` in the current index's leading fields; `count` := how many.
  TNimbraBlockPtr<uint8_t> KeyBuffer(const data::Variant& values, int32_t& count);
  bool SearchKey(const data::Variant& keyValues, int32_t searchType);

  std::string FTableName;
  // The one string behind `IndexName` and `IndexFieldNames`.
  std::string FIndexName;
  // True: `FIndexName` holds field names; false: an index name.
  bool FFieldsIndex = false;
  bool FNoConstraints = false;
  data::TIndexDefs FIndexDefs;
  // The index definitions the table was last opened with.
  data::TIndexDefs FIndexDefs2;
  data::TMasterDataLink FMasterLink;
  // The master key the cursor's range holds now; empty when none.
  std::vector<uint8_t> FAppliedRange;
};

}  // namespace nimbra
