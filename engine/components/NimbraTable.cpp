#include "engine/components/NimbraTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/components/NimbraComponentConsts.h"
#include "engine/components/NimbraDatabase.h"
#include "engine/components/NimbraFieldMapping.h"
#include "engine/components/NimbraSession.h"
#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/local/NimbraLocalCursor.h"
#include "engine/local/NimbraLocalSession.h"
#include "engine/streams/NimbraStreams.h"
#include "platform/data/DBConsts.h"
#include "platform/data/Fields.h"
#include "platform/rtl/StrUtils.h"

namespace nimbra {

namespace {

constexpr char PrimaryKeyPrefix[] = "C_PK";
constexpr char UniquePrefix[] = "C_Unique";
constexpr char ConstraintNameSeparator[] = "$";
constexpr char MemoryDatabaseName[] = "MEMORY";
constexpr char TemporaryDatabaseName[] = "TEMP";

// Creates a new file beside `fileName` (same folder, so a rename can replace the target) with
// the permissions a new file of that name would get, and returns its descriptor; `partName`
// receives its name.
int CreateFileBeside(const std::string& fileName, std::string& partName) {
  for (uint32_t attempt = 0; attempt < 100; ++attempt) {
    partName = fileName + ".part" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    int handle = ::open(partName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle >= 0) return handle;
    if (errno != EEXIST) break;
  }
  throw ENimbraException::CreateFmt(10104, SCannotCreateFile, fileName);
}

}  // namespace

TNimbraTable::TNimbraTable() : FIndexDefs(this), FIndexDefs2(nullptr), FMasterLink(this) {
  FMasterLink.OnMasterChange = [this](data::TMasterDataLink&) { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this](data::TMasterDataLink&) { MasterDisabled(); };
}

TNimbraTable::~TNimbraTable() {
  try {
    Close();
  } catch (...) {
    InternalHandleException();
  }
}

void TNimbraTable::SetTableName(std::string value) {
  CheckInactive();
  FTableName = std::move(value);
  FIndexDefs.SetUpdated(false);
}

void TNimbraTable::SetNoConstraints(bool value) {
  CheckInactive();
  FNoConstraints = value;
}

void TNimbraTable::SetDatabaseName(std::string value) {
  CheckInactive();
  FInMemory = !rtl::SameText(value, TemporaryDatabaseName);
  FDatabaseName = std::move(value);
}

void TNimbraTable::SetInMemory(bool value) {
  CheckInactive();
  FInMemory = value;
  FDatabaseName = value ? MemoryDatabaseName : TemporaryDatabaseName;
}

void TNimbraTable::CheckTableName() const {
  if (FTableName.empty()) data::DatabaseError(SMissingTableName, this);
}

template <typename Work>
void TNimbraTable::WithUsageFlag(TNimbraUsageFlag flag, Work&& work) {
  SetUsageFlag(flag, true);
  try {
    work();
  } catch (...) {
    SetUsageFlag(flag, false);
    throw;
  }
  SetUsageFlag(flag, false);
}

std::unique_ptr<TNimbraLocalCursor> TNimbraTable::NewTableCursor() {
  auto* localSession = FDatabase != nullptr ? FDatabase->LocalSession() : nullptr;
  if (localSession == nullptr) throw ENimbraException(20001, SErrorCreatingTableHandle);
  auto cursor = std::make_unique<TNimbraLocalCursor>(localSession);
  cursor->TableName = FTableName;
  cursor->ReadOnly = false;
  cursor->TemporaryTable = FInMemory;
  return cursor;
}

// --- Definitions --------------------------------------------------------------------------------

void TNimbraTable::ConvertIndexDefs(TNimbraIndexDefs& target) {
  target.Clear();
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    const data::TIndexDef& source = *FIndexDefs.Items(i);
    if (source.Name().empty()) throw ENimbraException::CreateFmt(20048, SInvalidIndexName, "");
    const std::vector<std::string> fields = data::SplitFieldNames(source.Fields());
    if (fields.empty()) throw ENimbraException::CreateFmt(20049, SCannotFindIndexField, "");
    TNimbraIndexDef& index = *target.AddIndexDef();
    index.Name = source.Name().substr(0, 255);
    index.Kind = 0;
    index.Unique = source.Options().Contains(data::ixUnique);
    index.Primary = source.Options().Contains(data::ixPrimary);
    for (const std::string& field : fields) {
      if (FieldDefs().IndexOf(field) < 0)
        throw ENimbraException::CreateFmt(20050, SCannotFindIndexField, field);
      TNimbraIndexColumn column;
      column.FieldName = field;
      column.Descending = source.Options().Contains(data::ixDescending) ||
                          data::FieldNamesContain(source.DescFields(), field);
      column.CaseInsensitive = source.Options().Contains(data::ixCaseInsensitive) ||
                               data::FieldNamesContain(source.CaseInsFields(), field);
      index.Columns.push_back(std::move(column));
    }
  }
}

void TNimbraTable::BuildEngineDefinitions() {
  FEngineFieldDefs->Clear();
  FConstraintDefs->Clear();
  for (int32_t i = 0; i < FAdvFieldDefs->Count(); ++i) {
    const TNimbraAdvFieldDef& adv = *FAdvFieldDefs->Items(i);
    TNimbraFieldDef& field = *FEngineFieldDefs->AddFieldDef(adv.Name, adv.FieldType, adv.Size);
    field.AutoincIncrement = adv.AutoincIncrement;
    field.AutoincInitialValue = adv.AutoincInitialValue;
    field.AutoincMinValue = adv.AutoincMinValue;
    field.AutoincMaxValue = adv.AutoincMaxValue;
    field.AutoincCycled = adv.AutoincCycled;
    field.BLOBCompressionAlgorithm = adv.BLOBCompressionAlgorithm;
    field.BLOBCompressionMode = adv.BLOBCompressionMode;
    field.BLOBBlockSize = adv.BLOBBlockSize;
    *field.DefaultValue = *adv.DefaultValue;
  }
  if (FNoConstraints) return;
  for (int32_t i = 0; i < FAdvFieldDefs->Count(); ++i) {
    const TNimbraAdvFieldDef& adv = *FAdvFieldDefs->Items(i);
    if (adv.Required) FConstraintDefs->AddNotNull()->ObjectName = adv.Name;
    if (!adv.MinValue->IsNull() || !adv.MaxValue->IsNull()) {
      TNimbraConstraintDefCheck& check = *FConstraintDefs->AddCheck();
      check.ObjectName = adv.Name;
      *check.MinValue = *adv.MinValue;
      *check.MaxValue = *adv.MaxValue;
    }
  }
  for (int32_t i = 0; i < FEngineIndexDefs->GetCount(); ++i) {
    const TNimbraIndexDef& index = *FEngineIndexDefs->GetIndexDef(i);
    if (!index.Primary && !index.Unique) continue;
    TNimbraConstraintDefUnique& constraint =
        index.Primary ? *FConstraintDefs->AddPrimary() : *FConstraintDefs->AddUnique();
    constraint.ObjectName = index.Name;
    constraint.Name = index.Primary ? PrimaryKeyPrefix : UniquePrefix;
    for (const TNimbraIndexColumn& column : index.Columns) {
      constraint.Columns.push_back(TNimbraConstraintColumn{column.FieldName, -1});
      constraint.Name += ConstraintNameSeparator + column.FieldName;
    }
  }
}

void TNimbraTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  WithUsageFlag(ufTableCreation, [&] {
    std::unique_ptr<TNimbraLocalCursor> cursor = NewTableCursor();
    data::TFieldDefs& fieldDefs = FieldDefs();
    // Persistent data fields the definitions lack.
    for (int32_t i = 0; i < FieldCount(); ++i) {
      data::TField* field = Fields()[i];
      if (field->FieldKind() == data::fkData && fieldDefs.IndexOf(field->FieldName()) < 0)
        fieldDefs.Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
    }
    if (FAdvFieldDefs->Count() == 0) {
      for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
        const data::TFieldDef& def = *fieldDefs.Items(i);
        TNimbraAdvFieldDef& adv = *FAdvFieldDefs->Add();
        adv.Name = def.Name();
        adv.FieldType = DatasetFieldTypeToFieldType(def.DataType());
        adv.Size = def.Size();
        adv.Required = def.Required();
      }
    } else {
      fieldDefs.Clear();
      for (int32_t i = 0; i < FAdvFieldDefs->Count(); ++i) {
        const TNimbraAdvFieldDef& adv = *FAdvFieldDefs->Items(i);
        fieldDefs.Add(adv.Name, FieldTypeToDatasetFieldType(adv.FieldType), adv.Size, adv.Required);
      }
    }
    ConvertIndexDefs(*FEngineIndexDefs);
    BuildEngineDefinitions();
    cursor->CreateTable(*FEngineFieldDefs, *FEngineIndexDefs, *FConstraintDefs);
  });
}

void TNimbraTable::DeleteTable() {
  CheckInactive();
  CheckTableName();
  WithUsageFlag(ufTableCreation, [&] { NewTableCursor()->DeleteTable(); });
}

void TNimbraTable::SaveToStream(rtl::TStream& stream, TNimbraCompressionAlgorithm algorithm,
                                int32_t blockSize, uint8_t compressionMode) {
  CheckInactive();
  CheckTableName();
  WithUsageFlag(ufTableCreation, [&] {
    NewTableCursor()->SaveTableToStream(stream, CodeValue(algorithm), blockSize, compressionMode);
  });
}

void TNimbraTable::LoadFromStream(rtl::TStream& stream) {
  CheckInactive();
  CheckTableName();
  WithUsageFlag(ufTableCreation, [&] { NewTableCursor()->LoadTableFromStream(stream); });
  // The loaded table's definitions are read from the engine when they are next asked for.
  FIndexDefs.SetUpdated(false);
}

void TNimbraTable::SaveToFile(const std::string& fileName, TNimbraCompressionAlgorithm algorithm,
                              int32_t blockSize, uint8_t compressionMode) {
  CheckInactive();
  CheckTableName();
  // The table goes into a new file that replaces the old one only once it is complete: a save
  // that fails part-way (a full disk, a refused table) leaves the previous file as it was.
  std::string partName;
  const int handle = CreateFileBeside(fileName, partName);
  try {
    {
      TNimbraFileStream file(handle, partName, TNimbraFileStream::fmCreate);
      SaveToStream(file, algorithm, blockSize, compressionMode);
    }
    if (::rename(partName.c_str(), fileName.c_str()) != 0)
      throw ENimbraException::CreateFmt(10104, SCannotCreateFile, fileName);
  } catch (...) {
    ::unlink(partName.c_str());
    throw;
  }
}

void TNimbraTable::LoadFromFile(const std::string& fileName) {
  CheckInactive();
  CheckTableName();
  TNimbraFileStream file(fileName, TNimbraFileStream::fmOpenRead);
  LoadFromStream(file);
}

void TNimbraTable::EmptyTable() {
  CheckInactive();
  CheckTableName();
  WithUsageFlag(ufTableCreation, [&] { NewTableCursor()->EmptyTable(); });
}

bool TNimbraTable::Exists() {
  if (FDatabase != nullptr) return FDatabase->TableExists(FTableName);
  TNimbraSession& session = Sessions().GetSession(FSessionName);
  TNimbraDatabase* database = session.OpenDatabase(FDatabaseName);
  bool exists = false;
  try {
    exists = database->TableExists(FTableName);
  } catch (...) {
    session.CloseDatabase(database);
    throw;
  }
  session.CloseDatabase(database);
  return exists;
}

int64_t TNimbraTable::GetLastAutoincValue(int32_t fieldIndex) {
  CheckActive();
  return FCursor->GetLastAutoincValue(Fields()[fieldIndex]->FieldNo() - 1);
}

std::unique_ptr<TNimbraCursor> TNimbraTable::OpenTableCursor() {
  CheckTableName();
  FIndexDefs.SetUpdated(false);
  std::unique_ptr<TNimbraLocalCursor> cursor = NewTableCursor();
  cursor->ReadOnly = FReadOnly;
  cursor->SkipConstraints = FNoConstraints;
  TNimbraIndexDefs indexDefs;
  ConvertIndexDefs(indexDefs);
  FIndexDefs2.Assign(FIndexDefs);
  cursor->Open(TNimbraFieldDefs(), indexDefs, TNimbraConstraintDefs());
  FReadOnly = cursor->ReadOnly;
  return cursor;
}

std::unique_ptr<TNimbraCursor> TNimbraTable::CreateCursor() {
  std::unique_ptr<TNimbraCursor> cursor = OpenTableCursor();
  cursor->InitFieldDefs();
  std::swap(FCursor, cursor);
  try {
    UpdateIndexDefs();
    FCursor->SetIndexName(ResolveIndexName());
  } catch (...) {
    std::swap(FCursor, cursor);
    throw;
  }
  std::swap(FCursor, cursor);
  return cursor;
}

void TNimbraTable::InitFieldDefs() {
  if (FCursor) {
    InternalInitFieldDefs();
    return;
  }
  WithUsageFlag(ufFieldDefs, [&] {
    std::unique_ptr<TNimbraCursor> cursor = OpenTableCursor();
    cursor->InitFieldDefs();
    FEngineFieldDefs->Assign(*cursor->FieldDefs);
    FConstraintDefs->Assign(*cursor->Constraints);
    FieldDefsFromEngine();
  });
}

void TNimbraTable::UpdateIndexDefs() {
  if (FIndexDefs.Updated()) return;
  WithUsageFlag(ufIndexDefs, [&] {
    std::unique_ptr<TNimbraCursor> temporary;
    TNimbraCursor* cursor = FCursor.get();
    if (cursor == nullptr) {
      temporary = OpenTableCursor();
      cursor = temporary.get();
    }
    const TNimbraIndexDefs& engineDefs = cursor->GetIndexDefs();
    FIndexDefs.Clear();
    for (int32_t i = 0; i < engineDefs.GetCount(); ++i) {
      const TNimbraIndexDef& index = *engineDefs.GetIndexDef(i);
      std::string fields, descending, caseInsensitive;
      for (const TNimbraIndexColumn& column : index.Columns) {
        auto append = [](std::string& list, const std::string& name) {
          if (!list.empty()) list += ';';
          list += name;
        };
        append(fields, column.FieldName);
        if (column.Descending) append(descending, column.FieldName);
        if (column.CaseInsensitive) append(caseInsensitive, column.FieldName);
      }
      data::TIndexOptions options;
      if (index.Unique) options.Include(data::ixUnique);
      if (index.Primary) options.Include(data::ixPrimary);
      data::TIndexDef* def = FIndexDefs.Add(index.Name, fields, options);
      def->SetDescFields(descending);
      def->SetCaseInsFields(caseInsensitive);
    }
    FIndexDefs.SetUpdated(true);
  });
}

void TNimbraTable::DataEvent(data::TDataEvent event, intptr_t info) {
  if (event == data::dePropertyChange) FIndexDefs.SetUpdated(false);
  TNimbraDataSet::DataEvent(event, info);
}

// --- Current index ------------------------------------------------------------------------------

std::string TNimbraTable::ResolveIndexName() {
  if (FIndexName.empty()) return {};
  if (!FFieldsIndex) return FIndexName;
  UpdateIndexDefs();
  return FIndexDefs.FindIndexForFields(FIndexName)->Name();
}

void TNimbraTable::SetIndex(std::string value, bool fieldsIndex) {
  if (Active()) CheckBrowseMode();
  if (value == FIndexName && fieldsIndex == FFieldsIndex) return;
  const std::string savedName = FIndexName;
  const bool savedFieldsIndex = FFieldsIndex;
  FIndexName = std::move(value);
  FFieldsIndex = fieldsIndex;
  if (!Active()) return;
  try {
    SwitchToIndex(ResolveIndexName());
  } catch (...) {
    FIndexName = savedName;
    FFieldsIndex = savedFieldsIndex;
    throw;
  }
  FAppliedRange.clear();
  ApplyMasterRange();
  Resync({});
}

void TNimbraTable::SetIndexName(std::string value) {
  SetIndex(std::move(value), false);
}

void TNimbraTable::SetIndexFieldNames(std::string value) {
  const bool fieldsIndex = !value.empty();
  SetIndex(std::move(value), fieldsIndex);
}

// --- Key search and ranges ----------------------------------------------------------------------

TNimbraBlockPtr<uint8_t> TNimbraTable::KeyBuffer(const data::Variant& values, int32_t& count) {
  if (!FCursor) throw ENimbraException(10271, SNilPointer);
  if (!FCursor->HasIndex()) throw ENimbraException(20018, SIndexNotFound);
  count = values.IsArray() ? static_cast<int32_t>(values.ArrayCount()) : 1;
  if (count > static_cast<int32_t>(FIndexFieldMap.size()))
    data::DatabaseError(data::SFieldIndexError, this);
  TNimbraBlockPtr<uint8_t> key = FCursor->AllocScratchBuffer();
  std::memset(key.get(), 0, static_cast<size_t>(FCursor->ScratchBufferSize));
  FCursor->InitRecord(key.get(), false);
  for (int32_t i = 0; i < count; ++i) {
    TNimbraVariant value;
    SetAsSearchValue(value, values.IsArray() ? values[static_cast<size_t>(i)] : values);
    FCursor->SetFieldValue(value, FIndexFieldMap[static_cast<size_t>(i)] - 1, key.get());
  }
  return key;
}

bool TNimbraTable::SearchKey(const data::Variant& keyValues, int32_t searchType) {
  CheckBrowseMode();
  int32_t count = 0;
  TNimbraBlockPtr<uint8_t> key = KeyBuffer(keyValues, count);
  DoEvent(BeforeScroll);
  CursorPosChanged();
  const TNimbraCursorPosition before = FCursor->SavePosition();
  FCursor->SearchKeyBuffer = std::move(key);
  FCursor->SearchKeyFieldCount = count;
  bool found = false;
  try {
    found = FCursor->FindKey(searchType);
  } catch (...) {
    FCursor->RestorePosition(before);
    throw;
  }
  if (found) {
    Resync({data::rmExact, data::rmCenter});
    DoEvent(AfterScroll);
  }
  return found;
}

bool TNimbraTable::FindKey(const data::Variant& keyValues) {
  return SearchKey(keyValues, 0);
}

void TNimbraTable::FindNearest(const data::Variant& keyValues) {
  if (!SearchKey(keyValues, 1)) Last();
}

void TNimbraTable::SetRange(const data::Variant& startValues, const data::Variant& endValues) {
  CheckBrowseMode();
  int32_t startCount = 0, endCount = 0;
  TNimbraBlockPtr<uint8_t> start, end;
  if (!startValues.IsNull()) start = KeyBuffer(startValues, startCount);
  if (!endValues.IsNull()) end = KeyBuffer(endValues, endCount);
  if (!FCursor) throw ENimbraException(10271, SNilPointer);
  FCursor->SetRange(std::move(start), std::move(end), false, false, startCount, endCount);
  FAppliedRange.clear();
  First();
}

void TNimbraTable::CancelRange() {
  CheckBrowseMode();
  if (!FCursor) throw ENimbraException(10271, SNilPointer);
  FCursor->CancelRange();
  FAppliedRange.clear();
  First();
}

// --- Master-detail ------------------------------------------------------------------------------

void TNimbraTable::SetMasterSource(data::TDataSource* source) {
  if (source != nullptr && source->IsLinkedTo(this))
    data::DatabaseError(data::SCircularDataLink, this);
  FMasterLink.SetMasterSource(source);
}

void TNimbraTable::AfterCursorOpen() {
  FAppliedRange.clear();
  ApplyMasterRange();
}

// Builds the range key from the master's current values and hands it to the cursor when it
// differs from the one applied.
void TNimbraTable::ApplyMasterRange() {
  if (!FCursor || !FMasterLink.Active() || FMasterLink.Fields().empty()) return;
  const std::vector<data::TField*>& masterFields = FMasterLink.Fields();
  if (masterFields.size() > FIndexFieldMap.size())
    data::DatabaseError(data::SFieldIndexError, this);
  TNimbraBlockPtr<uint8_t> key = FCursor->AllocScratchBuffer();
  std::memset(key.get(), 0, static_cast<size_t>(FCursor->ScratchBufferSize));
  FCursor->InitRecord(key.get(), false);
  for (size_t i = 0; i < masterFields.size(); ++i) {
    const int32_t fieldNo = FIndexFieldMap[i] - 1;
    const size_t size =
        static_cast<size_t>(FCursor->FieldDefs->GetFieldDef(fieldNo)->MemoryDataSize);
    std::vector<uint8_t> value(std::max(size, static_cast<size_t>(masterFields[i]->DataSize())) +
                               2);
    const bool hasValue = masterFields[i]->GetData(value.data(), true);
    FCursor->SetFieldData(fieldNo, hasValue ? value.data() : nullptr, key.get());
  }
  std::vector<uint8_t> applied(key.get(), key.get() + FCursor->ScratchBufferSize);
  if (applied == FAppliedRange) return;
  TNimbraBlockPtr<uint8_t> end = FCursor->AllocScratchBuffer();
  std::memcpy(end.get(), key.get(), applied.size());
  const auto count = static_cast<int32_t>(masterFields.size());
  FCursor->SetRange(std::move(key), std::move(end), false, false, count, count);
  FAppliedRange = std::move(applied);
}

void TNimbraTable::MasterChanged() {
  CheckBrowseMode();
  const std::vector<uint8_t> before = FAppliedRange;
  ApplyMasterRange();
  if (FAppliedRange != before) First();
}

void TNimbraTable::MasterDisabled() {
  if (!FCursor || FAppliedRange.empty()) return;
  CheckBrowseMode();
  UpdateCursorPos();
  FCursor->CancelRange();
  FAppliedRange.clear();
  Resync({});
}

void TNimbraTable::DoOnNewRecord() {
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
    const std::vector<data::TField*>& masterFields = FMasterLink.Fields();
    for (size_t i = 0; i < masterFields.size() && i < FIndexFieldMap.size(); ++i) {
      data::TField* field = FieldByNumber(FIndexFieldMap[i]);
      if (field == nullptr) continue;
      field->SetAsVariant(masterFields[i]->AsVariant());
    }
  }
  TNimbraDataSet::DoOnNewRecord();
}

}  // namespace nimbra
