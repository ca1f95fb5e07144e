#include "engine/local/NimbraLocalCursor.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/NimbraDatabaseData.h"
#include "engine/core/NimbraFieldManager.h"
#include "engine/core/NimbraTableData.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/local/NimbraLocalBLOBStream.h"
#include "engine/local/NimbraLocalSession.h"
#include "engine/values/NimbraExpressions.h"
#include "platform/rtl/Classes.h"

namespace nimbra {

namespace {

// The flag byte an insert leaves behind the record's ID in the dataset's buffer.
constexpr uint8_t InsertedRecordFlag = 3;

}  // namespace

TNimbraLocalCursor::TNimbraLocalCursor(TNimbraLocalSession* session) : FLocalSession(session) {
  Session = session;
}

TNimbraLocalCursor::~TNimbraLocalCursor() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the table stays in its database.
  }
}

TNimbraDatabaseData& TNimbraLocalCursor::Database() {
  TNimbraDatabaseData* databaseData = FLocalSession ? FLocalSession->DatabaseData() : nullptr;
  if (databaseData == nullptr) {
    const std::string name = FLocalSession ? FLocalSession->DatabaseName() : std::string();
    throw ENimbraException::CreateFmt(30376, SDatabaseNotFound, name);
  }
  return *databaseData;
}

TNimbraTableData& TNimbraLocalCursor::Table() {
  if (FTableData == nullptr) throw ENimbraException(30377, SNilPointer);
  return *FTableData;
}

// --- Table-level operations ---------------------------------------------------------------------

void TNimbraLocalCursor::CreateTable(const TNimbraFieldDefs& fieldDefs,
                                     const TNimbraIndexDefs& indexDefs,
                                     const TNimbraConstraintDefs& constraintDefs) {
  Close();
  TNimbraDatabaseData& database = Database();
  std::lock_guard lock(database.DatabaseLock());
  FDatabaseData = &database;
  // The new table is built beside an existing one of the name, which goes only once the new one
  // stands: a refused definition leaves the existing table as it was.
  TNimbraTableData* existing = database.FindTableData(*this);
  if (existing != nullptr && existing->CursorCount() > 0) existing->DeleteTable(false);
  if (fieldDefs.GetCount() == 0) throw ENimbraException(10025, SNoFieldsSpecified);
  TNimbraTableData* table = database.CreateTableData(*this);
  try {
    table->CreateTable(*this, fieldDefs, constraintDefs, indexDefs);
  } catch (...) {
    database.DestroyTableData(table);
    throw;
  }
  if (existing != nullptr) existing->DeleteTable(false);
}

void TNimbraLocalCursor::DeleteTable() {
  Close();
  TNimbraDatabaseData& database = Database();
  std::lock_guard lock(database.DatabaseLock());
  FDatabaseData = &database;
  TNimbraTableData* table = database.FindTableData(*this);
  if (table == nullptr) throw ENimbraException::CreateFmt(10027, STableNotFound, TableName);
  table->DeleteTable(false);
}

void TNimbraLocalCursor::EmptyTable() {
  Close();
  TNimbraDatabaseData& database = Database();
  std::lock_guard lock(database.DatabaseLock());
  FDatabaseData = &database;
  TNimbraTableData* table = database.FindTableData(*this);
  if (table == nullptr) throw ENimbraException::CreateFmt(10073, STableNotFound, TableName);
  table->EmptyTable();
}

void TNimbraLocalCursor::RenameTable(const std::string& newName) {
  Close();
  TNimbraDatabaseData& database = Database();
  std::lock_guard lock(database.DatabaseLock());
  FDatabaseData = &database;
  TNimbraTableData* table = database.FindTableData(*this);
  if (table == nullptr) throw ENimbraException::CreateFmt(10151, STableNotFound, TableName);
  table->RenameTable(newName);
  TableName = newName;
}

void TNimbraLocalCursor::LoadTableFromStream(rtl::TStream& stream) {
  Close();
  TNimbraDatabaseData& database = Database();
  std::lock_guard lock(database.DatabaseLock());
  FDatabaseData = &database;
  TNimbraTableData* table = database.FindTableData(*this);
  const bool created = table == nullptr;
  if (created) table = database.CreateTableData(*this);
  try {
    table->LoadFromStream(stream);
  } catch (...) {
    // A table made only to receive the stream does not outlive a failed load.
    if (created) database.DestroyTableData(table);
    throw;
  }
  TableName = table->TableName();
}

void TNimbraLocalCursor::SaveTableToStream(rtl::TStream& stream, uint8_t compressionAlgorithm,
                                           int32_t blockSize, uint8_t compressionMode) {
  Close();
  TNimbraDatabaseData& database = Database();
  std::lock_guard lock(database.DatabaseLock());
  FDatabaseData = &database;
  TNimbraTableData* table = database.FindTableData(*this);
  if (table == nullptr) throw ENimbraException::CreateFmt(10154, STableNotFound, TableName);
  table->SaveToStream(stream, compressionAlgorithm, blockSize, compressionMode);
}

// --- Opening ------------------------------------------------------------------------------------

void TNimbraLocalCursor::InitFieldDefs() {
  TNimbraTableData& table = Table();
  std::lock_guard lock(table.TableLock());
  RecordFieldDefs->Assign(table.FieldManager()->FieldDefs());
  RecordFieldDefs->CalcOffsets();
  FieldDefs->Assign(*RecordFieldDefs);
  for (int32_t i = 0; i < FieldDefs->GetCount(); ++i) FieldDefs->GetFieldDef(i)->FieldNo = i;
  table.GetRecordBufferSizes(*this);
  RefreshConstraints();
}

void TNimbraLocalCursor::Open(const TNimbraFieldDefs& fieldDefs, const TNimbraIndexDefs& indexDefs,
                              const TNimbraConstraintDefs& constraintDefs) {
  if (Opened) return;
  TNimbraDatabaseData& database = Database();
  std::lock_guard lock(database.DatabaseLock());
  FDatabaseData = &database;
  TNimbraTableData* table = database.FindTableData(*this);
  if (table == nullptr) {
    if (!CreateIfMissing) throw ENimbraException::CreateFmt(10028, STableNotFound, TableName);
    if (fieldDefs.GetCount() == 0) throw ENimbraException(10025, SNoFieldsSpecified);
    table = database.CreateTableData(*this);
    try {
      table->CreateTable(*this, fieldDefs, constraintDefs, indexDefs);
    } catch (...) {
      database.DestroyTableData(table);
      throw;
    }
  }
  table->AddCursor(this);
  FTableData = table;
  BeforeFirst = true;
  AfterLast = false;
  RefreshIndexDefs();
  BLOBStreams.clear();
  Bitmap = std::make_unique<TNimbraRecordBitmap>(table);
  Opened = true;
}

void TNimbraLocalCursor::Close() {
  if (FTableData == nullptr) {
    Opened = false;
    return;
  }
  // The database lock first: a temporary table may leave its database here.
  std::lock_guard lock(FDatabaseData->DatabaseLock());
  TNimbraTableData* table = FTableData;
  // Nothing unposted survives the cursor; the record buffer may be gone already.
  DiscardBLOBs(false);
  std::exception_ptr releaseFailure;
  try {
    ReleasePendingBLOBs(false);
  } catch (...) {
    releaseFailure = std::current_exception();
  }
  table->RemoveCursor(this);
  FTableData = nullptr;
  Opened = false;
  Bitmap.reset();
  Filter.reset();
  FLocateCondition.reset();
  RecordFieldDefs->Clear();
  FieldDefs->Clear();
  IndexDefs->Clear();
  Constraints->Clear();
  // A table made for this cursor alone goes with its last cursor.
  if (CreateIfMissing && (TemporaryTable || SkipConstraints)) table->DeleteTable(true);
  if (releaseFailure) std::rethrow_exception(releaseFailure);
}

void TNimbraLocalCursor::LockTable() {
  if (FTableData == nullptr) throw ENimbraException(10260, SNilPointer);
  FTableData->LockTable();
}

void TNimbraLocalCursor::UnlockTable() {
  if (FTableData == nullptr) throw ENimbraException(10261, SNilPointer);
  FTableData->UnlockTable();
}

// --- Fields and indexes -------------------------------------------------------------------------

void TNimbraLocalCursor::RenameField(const std::string& oldName, const std::string& newName) {
  Table().RenameField(oldName, newName);
  // The cursor's copies follow the table.
  if (TNimbraFieldDef* field = RecordFieldDefs->FindFieldDef(oldName)) field->Name = newName;
  if (TNimbraFieldDef* field = FieldDefs->FindFieldDef(oldName)) field->Name = newName;
  // The kept locate condition names its fields as they were: the next locate builds its own.
  FLocateCondition.reset();
}

void TNimbraLocalCursor::RefreshIndexDefs() {
  TNimbraTableData& table = Table();
  std::lock_guard lock(table.TableLock());
  IndexDefs->Assign(table.IndexManager()->IndexDefs());
}

void TNimbraLocalCursor::RefreshConstraints() {
  TNimbraTableData& table = Table();
  std::lock_guard lock(table.TableLock());
  Constraints->Assign(*table.ConstraintDefs());
}

TNimbraIndexDefs& TNimbraLocalCursor::GetIndexDefs() {
  if (FTableData != nullptr) RefreshIndexDefs();
  return *IndexDefs;
}

void TNimbraLocalCursor::AddIndex(TNimbraIndexDef& indexDef) {
  TNimbraTableData& table = Table();
  if (IndexDefs->FindIndexDef(indexDef.Name) != nullptr)
    throw ENimbraException::CreateFmt(20022, SCannotCreateIndexExists, indexDef.Name);
  table.AddIndex(indexDef, this);
  RefreshIndexDefs();
  RefreshConstraints();
}

void TNimbraLocalCursor::DeleteIndex(const std::string& indexName) {
  TNimbraTableData& table = Table();
  const TNimbraIndexDef* def = IndexDefs->FindIndexDef(indexName);
  if (def == nullptr)
    throw ENimbraException::CreateFmt(20021, SCannotDeleteIndexNotFound, indexName);
  table.DeleteIndex(def->ObjectID, this);
  RefreshIndexDefs();
  RefreshConstraints();
}

void TNimbraLocalCursor::DeleteAllIndexes() {
  Table().DeleteAllIndexes(this);
  RefreshIndexDefs();
  RefreshConstraints();
}

std::string TNimbraLocalCursor::GetIndexNameForFields(const std::vector<std::string>& fieldNames,
                                                      const std::vector<std::string>& directions,
                                                      const std::vector<std::string>& caseFlags) {
  std::string name = Table().GetIndexNameForFields(fieldNames, directions, caseFlags);
  RefreshIndexDefs();
  return name;
}

// --- Records and positions ----------------------------------------------------------------------

void TNimbraLocalCursor::InitRecord(uint8_t* recordBuffer, bool applyDefaults) {
  TNimbraTableData& table = Table();
  if (recordBuffer == nullptr) throw ENimbraException(10003, SNilPointer);
  TNimbraBaseFieldManager& fields = *table.FieldManager();
  const int32_t fieldCount = fields.FieldDefs().GetCount();
  std::memset(recordBuffer, 0xFF, static_cast<size_t>((fieldCount + 7) / 8));
  if (applyDefaults && !SkipConstraints) fields.ApplyDefaults(Session, recordBuffer);
}

int64_t TNimbraLocalCursor::GetRecordCount() {
  return Table().GetCursorRecordCount(*this);
}

TNimbraGetRecordResult TNimbraLocalCursor::GetRecord(TNimbraGetRecordMode mode) {
  return Table().NavigateCursor(*this, mode);
}

void TNimbraLocalCursor::SetRecNo(int64_t recNo) {
  Table().SetCursorRecNo(*this, recNo);
}

int64_t TNimbraLocalCursor::GetRecNo() {
  return Table().GetCursorRecNo(*this);
}

void TNimbraLocalCursor::First() {
  BeforeFirst = true;
  AfterLast = false;
}

void TNimbraLocalCursor::Last() {
  BeforeFirst = false;
  AfterLast = true;
}

// --- Editing ------------------------------------------------------------------------------------

void TNimbraLocalCursor::BeginInsert() {}

void TNimbraLocalCursor::BeginEdit() {
  LastResult = static_cast<int32_t>(Table().IsTemporaryStorage() ? erTemporaryEditRefused : erDone);
}

void TNimbraLocalCursor::CancelRecord([[maybe_unused]] bool inserting) {
  TNimbraTableData& table = Table();
  if (table.IsTemporaryStorage()) {
    LastResult = static_cast<int32_t>(erTemporaryCancelRefused);
    return;
  }
  LastResult = static_cast<int32_t>(erDone);
  // The edit's writers are dropped unstored and its blocks released; the blocks of the stored
  // record are not the edit's (an inserted record has none), so an insert is no different.
  DiscardBLOBs(true);
  ReleasePendingBLOBs(RecordBuffer != nullptr);
}

void TNimbraLocalCursor::TakeBookmarkPosition() {
  RecordID = DecodeRecordID(RecordBuffer + BookmarkOffset);
  BeforeFirst = false;
  AfterLast = false;
}

void TNimbraLocalCursor::PostRecord(bool inserting) {
  TNimbraTableData& table = Table();
  if (RecordBuffer == nullptr) throw ENimbraException(10017, SNilPointer);
  // The conflict check and the write are one step for every other cursor.
  std::lock_guard lock(table.TableLock());
  LastResult = static_cast<int32_t>(erDone);
  try {
    // A table without constraints has nothing to check.
    const TNimbraConstraintDefs* constraints = table.ConstraintDefs();
    if (constraints == nullptr || constraints->GetCount() != 0)
      table.CheckConstraints(*this, inserting);
  } catch (const std::exception& e) {
    const auto* engineError = dynamic_cast<const rtl::Exception*>(&e);
    LastResult = static_cast<int32_t>(erConstraintViolated);
    LastErrorMessage = engineError ? engineError->Message() : std::string(e.what());
    return;
  }
  CloseAllBLOBs(true);
  if (inserting) {
    CopyForeignBLOBs(table);
    const bool inserted = table.InsertRecord(*this);
    LastResult = static_cast<int32_t>(inserted ? erDone : erInsertRefused);
    EncodeRecordID(RecordBuffer + BookmarkOffset, RecordID);
    RecordBuffer[BookmarkOffset + NimbraRecordIDSize] = InsertedRecordFlag;
    // The stored record holds the edit's blocks now.
    if (inserted) FPendingBLOBs.clear();
    return;
  }
  if (OldRecordBuffer == nullptr) throw ENimbraException(10017, SNilPointer);
  TakeBookmarkPosition();
  const TStoredState stored = CompareStoredRecord(table, OldRecordBuffer);
  if (stored == TStoredState::Gone) {
    LastResult = static_cast<int32_t>(erUpdateRecordGone);
  } else if (stored == TStoredState::Changed) {
    LastResult = static_cast<int32_t>(erUpdateRecordChanged);
  } else {
    const bool updated = table.UpdateRecord(*this);
    LastResult = static_cast<int32_t>(updated ? erDone : erUpdateRefused);
    if (updated) FPendingBLOBs.clear();
  }
}

TNimbraLocalCursor::TStoredState TNimbraLocalCursor::CompareStoredRecord(TNimbraTableData& table,
                                                                         const uint8_t* image) {
  const size_t size = static_cast<size_t>(RecordBufferSize);
  TNimbraBaseRecordManager* records = table.RecordManager();
  const size_t recordSize = records != nullptr ? static_cast<size_t>(records->RecordSize()) : 0;
  if (records == nullptr || table.IndexManager() == nullptr || recordSize > size) {
    // The table's own re-read into the record buffer, which raises what a missing manager calls
    // for; the buffer is put back whatever happens.
    FSavedRecord.assign(RecordBuffer, RecordBuffer + size);
    // The re-read overwrites the buffer: an image that is the buffer is compared as it was.
    const uint8_t* before = image == RecordBuffer ? FSavedRecord.data() : image;
    TStoredState state;
    try {
      if (table.NavigateCursor(*this, grmCurrent) != grrRecordRead)
        state = TStoredState::Gone;
      else
        state = std::memcmp(RecordBuffer, before, size) == 0 ? TStoredState::Same
                                                             : TStoredState::Changed;
    } catch (...) {
      std::memcpy(RecordBuffer, FSavedRecord.data(), size);
      throw;
    }
    std::memcpy(RecordBuffer, FSavedRecord.data(), size);
    return state;
  }
  // The stored record is compared where it lies, and the rest of the buffer (the record ID, the
  // flag byte and what the dataset keeps behind them) as the buffer holds it: the comparison a
  // re-read into the buffer would make, without the copies in and out.
  if (table.GetRecordCount() == 0) return TStoredState::Gone;
  FSavedRecord.resize(recordSize);
  TNimbraRecordRequest request;
  request.GetRecordMode = grmCurrent;
  request.RecordID = RecordID;
  request.RecordBuffer = FSavedRecord.data();
  const uint8_t* record = records->ReadRecordInPlace(request);
  if (record == nullptr || request.GetRecordResult != grrRecordRead) return TStoredState::Gone;
  RecordID = request.RecordID;
  return std::memcmp(record, image, recordSize) == 0 &&
                 std::memcmp(RecordBuffer + recordSize, image + recordSize, size - recordSize) == 0
             ? TStoredState::Same
             : TStoredState::Changed;
}

void TNimbraLocalCursor::DeleteRecord() {
  TNimbraTableData& table = Table();
  if (table.IsTemporaryStorage()) {
    LastResult = static_cast<int32_t>(erTemporaryDeleteRefused);
    return;
  }
  if (RecordBuffer == nullptr) throw ENimbraException(10013, SNilPointer);
  std::lock_guard lock(table.TableLock());
  TakeBookmarkPosition();
  // The record goes only as the dataset read it: the stored record is compared where it lies.
  const TStoredState stored = CompareStoredRecord(table, RecordBuffer);
  if (stored == TStoredState::Gone)
    LastResult = static_cast<int32_t>(erDeleteRecordGone);
  else if (stored == TStoredState::Changed)
    LastResult = static_cast<int32_t>(erDeleteRecordChanged);
  else
    LastResult = static_cast<int32_t>(table.DeleteRecord(*this) ? erDone : erDeleteRefused);
}

// --- Search -------------------------------------------------------------------------------------

void TNimbraLocalCursor::SetDistinct(const std::vector<std::string>& fieldNames,
                                     const std::vector<std::string>& directions,
                                     const std::vector<std::string>& caseFlags) {
  SetIndexName(GetIndexNameForFields(fieldNames, directions, caseFlags));
  DistinctFieldCount = static_cast<int32_t>(fieldNames.size());
  InvalidateBitmap();
}

void TNimbraLocalCursor::SetFilter(const std::string& filterText, bool caseInsensitive,
                                   bool partialCompare) {
  // A text that does not parse leaves the filter in effect as it was.
  auto filter = std::make_shared<TNimbraExpression>();
  filter->Parse(this, filterText, partialCompare, caseInsensitive);
  Filter = std::move(filter);
  InvalidateBitmap();
}

void TNimbraLocalCursor::ClearFilter() {
  Filter.reset();
  InvalidateBitmap();
}

bool TNimbraLocalCursor::Locate(const std::vector<std::string>& fieldNames,
                                const std::vector<TNimbraVariant>& keyValues, bool caseInsensitive,
                                bool partialKey) {
  // A locate on the fields and options of the last one reuses its condition: the names are not
  // looked up and no tree is built again.
  const bool reuse = FLocateCondition && FLocateFieldNames == fieldNames &&
                     FLocateCaseInsensitive == caseInsensitive && FLocatePartialKey == partialKey &&
                     FLocateCondition->SetLocateValues(keyValues);
  if (!reuse) {
    std::string names;
    for (const std::string& name : fieldNames) {
      if (!names.empty()) names += ';';
      names += name;
    }
    auto condition = std::make_unique<TNimbraExpression>();
    condition->BuildLocateExpression(this, names, keyValues, partialKey, caseInsensitive);
    FLocateCondition = std::move(condition);
    FLocateFieldNames = fieldNames;
    FLocateCaseInsensitive = caseInsensitive;
    FLocatePartialKey = partialKey;
  }
  try {
    return Table().LocateRecord(*this, *FLocateCondition);
  } catch (...) {
    // A search that raised may have left the tree incomplete.
    FLocateCondition.reset();
    throw;
  }
}

bool TNimbraLocalCursor::FindKey(int32_t searchType) {
  return Table().FindKey(*this, searchType);
}

// --- BLOB streams -------------------------------------------------------------------------------

rtl::TStream* TNimbraLocalCursor::OpenBLOB(bool startEmpty, int32_t fieldNo,
                                           TNimbraBLOBOpenMode mode) {
  TNimbraTableData& table = Table();
  if (fieldNo < 0 || fieldNo >= FieldDefs->GetCount())
    throw ENimbraException::CreateFmt(10110, SInvalidFieldNumber, fieldNo, FieldDefs->GetCount());
  if (mode != bomRead) {
    for (const TNimbraCursorBLOBStream& open : BLOBStreams)
      if (open.FieldNo == fieldNo && open.IsWriter())
        throw ENimbraException::CreateFmt(10115, SBlobFieldAlreadyOpened, fieldNo,
                                          FieldDefs->GetFieldDef(fieldNo)->Name);
  }
  TNimbraCursorBLOBStream opened;
  opened.Stream = std::make_unique<TNimbraLocalBLOBStream>(
      OpenTableBLOB(table, startEmpty, fieldNo, mode), fieldNo, mode, this);
  opened.FieldNo = fieldNo;
  opened.Mode = mode;
  BLOBStreams.push_back(std::move(opened));
  return BLOBStreams.back().Stream.get();
}

bool TNimbraLocalCursor::IsPendingBLOB(int32_t fieldNo, const uint8_t* recordBuffer) const {
  if (IsNull(fieldNo, recordBuffer)) return false;
  const size_t offset = static_cast<size_t>(
      FTableData->FieldManager()->FieldDefs().GetFieldDef(fieldNo)->MemoryOffset);
  return std::any_of(FPendingBLOBs.begin(), FPendingBLOBs.end(), [&](const TPendingBLOB& pending) {
    return pending.FieldNo == fieldNo &&
           std::memcmp(pending.Reference, recordBuffer + offset, sizeof pending.Reference) == 0;
  });
}

TNimbraBlockPtr<uint8_t> TNimbraLocalCursor::ReadStoredRecord(TNimbraTableData& table) {
  TNimbraBlockPtr<uint8_t> stored = AllocRecordBuffer();
  const TNimbraCursorPosition position = SavePosition();
  uint8_t* const buffer = RecordBuffer;
  RecordBuffer = stored.get();
  BeforeFirst = false;
  AfterLast = false;
  TNimbraGetRecordResult result;
  try {
    result = table.NavigateCursor(*this, grmCurrent);
  } catch (...) {
    RecordBuffer = buffer;
    RestorePosition(position);
    throw;
  }
  RecordBuffer = buffer;
  RestorePosition(position);
  if (result != grrRecordRead) stored.reset();
  return stored;
}

std::unique_ptr<rtl::TStream> TNimbraLocalCursor::OpenStoredBLOB(TNimbraTableData& table,
                                                                 uint8_t* storedRecord,
                                                                 int32_t fieldNo,
                                                                 TNimbraBLOBOpenMode mode) {
  uint8_t* const buffer = RecordBuffer;
  RecordBuffer = storedRecord;
  std::unique_ptr<rtl::TStream> stream;
  try {
    stream = table.OpenBLOB(*this, false, mode, fieldNo);
  } catch (...) {
    RecordBuffer = buffer;
    throw;
  }
  RecordBuffer = buffer;
  return stream;
}

std::unique_ptr<rtl::TStream> TNimbraLocalCursor::OpenTableBLOB(TNimbraTableData& table,
                                                                bool startEmpty, int32_t fieldNo,
                                                                TNimbraBLOBOpenMode mode) {
  const TNimbraFieldDef& field = *table.FieldManager()->FieldDefs().GetFieldDef(fieldNo);
  if (startEmpty || mode == bomWrite || RecordBuffer == nullptr ||
      !IsBLOBDataType(field.DataType) || IsNull(fieldNo, RecordBuffer) ||
      IsPendingBLOB(fieldNo, RecordBuffer))
    return table.OpenBLOB(*this, startEmpty, mode, fieldNo);
  // The block the buffer names may have been released since the buffer was read: another cursor
  // replaced the BLOB or deleted the record. The stored record is read under the table lock and its
  // own block opened, so that nothing reads a released block.
  std::lock_guard lock(table.TableLock());
  TNimbraBlockPtr<uint8_t> stored = ReadStoredRecord(table);
  if (!stored) throw ENimbraException::CreateFmt(10541, SBlobRecordDeleted, field.Name);
  return OpenStoredBLOB(table, stored.get(), fieldNo, mode);
}

void TNimbraLocalCursor::CopyForeignBLOBs(TNimbraTableData& table) {
  if (!table.HasBLOBFields()) return;
  const TNimbraFieldDefs& fields = table.FieldManager()->FieldDefs();
  TNimbraBlockPtr<uint8_t> stored;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TNimbraFieldDef& field = *fields.GetFieldDef(i);
    if (!IsBLOBDataType(field.DataType) || IsNull(i, RecordBuffer) ||
        IsPendingBLOB(i, RecordBuffer))
      continue;
    // Only a block the record at the cursor's position holds in the same field is known to be
    // alive; any other may have been released and is not read.
    if (!stored) stored = ReadStoredRecord(table);
    const size_t offset = static_cast<size_t>(field.MemoryOffset);
    if (!stored || IsNull(i, stored.get()) ||
        std::memcmp(stored.get() + offset, RecordBuffer + offset,
                    sizeof(TPendingBLOB::Reference)) != 0)
      throw ENimbraException::CreateFmt(10542, SBlobNotHeldByRecord, i, field.Name);
    std::unique_ptr<rtl::TStream> source = OpenStoredBLOB(table, stored.get(), i, bomRead);
    // The stored record keeps its block; the new record gets a block of its own.
    SetNull(true, i, RecordBuffer);
    try {
      table.WriteBLOB(*this, i, *source);
    } catch (...) {
      SetNull(false, i, RecordBuffer);
      throw;
    }
    if (!IsNull(i, RecordBuffer)) {
      TPendingBLOB copy{i, {}};
      std::memcpy(copy.Reference, RecordBuffer + offset, sizeof copy.Reference);
      FPendingBLOBs.push_back(copy);
    }
  }
}

void TNimbraLocalCursor::StoreBLOB(TNimbraLocalBLOBStream& stream) {
  TNimbraTableData& table = Table();
  if (RecordBuffer == nullptr) throw ENimbraException(10120, SNilPointer);
  const int32_t fieldNo = stream.FieldNo();
  const TNimbraFieldDef& field = *table.FieldManager()->FieldDefs().GetFieldDef(fieldNo);
  uint8_t* value = RecordBuffer + field.MemoryOffset;
  const bool wasNull = IsNull(fieldNo, RecordBuffer);
  TPendingBLOB before{fieldNo, {}};
  std::memcpy(before.Reference, value, sizeof before.Reference);
  auto isBefore = [&](const TPendingBLOB& pending) {
    return pending.FieldNo == fieldNo &&
           std::memcmp(pending.Reference, before.Reference, sizeof before.Reference) == 0;
  };
  const bool ownBlock = !wasNull && std::find_if(FPendingBLOBs.begin(), FPendingBLOBs.end(),
                                                 isBefore) != FPendingBLOBs.end();
  // The block a stored record holds is left to it: shown null, the field gives the table data
  // nothing to release.
  if (!wasNull && !ownBlock) SetNull(true, fieldNo, RecordBuffer);
  auto settle = [&] {
    // The table data released the edit's own block when it replaced it.
    if (ownBlock) std::erase_if(FPendingBLOBs, isBefore);
    if (!IsNull(fieldNo, RecordBuffer)) {
      TPendingBLOB stored{fieldNo, {}};
      std::memcpy(stored.Reference, value, sizeof stored.Reference);
      FPendingBLOBs.push_back(stored);
    }
  };
  try {
    table.WriteBLOB(*this, fieldNo, stream.InnerStream());
  } catch (...) {
    const bool replaced = !IsNull(fieldNo, RecordBuffer) &&
                          std::memcmp(value, before.Reference, sizeof before.Reference) != 0;
    if (replaced) {
      // The new block stands and only releasing the old one failed.
      settle();
    } else {
      std::memcpy(value, before.Reference, sizeof before.Reference);
      SetNull(wasNull, fieldNo, RecordBuffer);
    }
    throw;
  }
  settle();
}

void TNimbraLocalCursor::CloseBLOB(int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FieldDefs->GetCount())
    throw ENimbraException::CreateFmt(10118, SInvalidFieldNumber, fieldNo, FieldDefs->GetCount());
  for (auto it = BLOBStreams.begin(); it != BLOBStreams.end();) {
    if (it->FieldNo != fieldNo) {
      ++it;
      continue;
    }
    auto& stream = static_cast<TNimbraLocalBLOBStream&>(*it->Stream);
    // A stream whose change failed part-way is not stored: the field keeps what it held.
    if (stream.IsWriter() && stream.Modified() && !stream.Failed()) StoreBLOB(stream);
    it = BLOBStreams.erase(it);
  }
}

void TNimbraLocalCursor::CloseAllBLOBs(bool writersOnly) {
  for (size_t i = 0; i < BLOBStreams.size();) {
    TNimbraCursorBLOBStream& open = BLOBStreams[i];
    if (writersOnly && !open.IsWriter()) {
      ++i;
      continue;
    }
    // Closing the field closes every stream of it, this one included.
    CloseBLOB(open.FieldNo);
  }
}

void TNimbraLocalCursor::DiscardBLOBs(bool writersOnly) {
  std::erase_if(BLOBStreams, [&](const TNimbraCursorBLOBStream& open) {
    return !writersOnly || open.IsWriter();
  });
}

void TNimbraLocalCursor::ReleasePendingBLOBs(bool clearRecordBuffer) {
  if (FPendingBLOBs.empty()) return;
  const std::vector<TPendingBLOB> pending = std::move(FPendingBLOBs);
  FPendingBLOBs.clear();
  TNimbraTableData& table = Table();
  std::lock_guard lock(table.TableLock());
  const TNimbraFieldDefs& fields = table.FieldManager()->FieldDefs();
  // Each block is released through a record of its own that holds only it.
  std::vector<uint8_t> scratch(static_cast<size_t>(table.GetRecordSize()), 0);
  std::exception_ptr failure;
  for (const TPendingBLOB& blob : pending) {
    const size_t offset = static_cast<size_t>(fields.GetFieldDef(blob.FieldNo)->MemoryOffset);
    if (clearRecordBuffer && !IsNull(blob.FieldNo, RecordBuffer) &&
        std::memcmp(RecordBuffer + offset, blob.Reference, sizeof blob.Reference) == 0) {
      SetNull(true, blob.FieldNo, RecordBuffer);
      std::memset(RecordBuffer + offset, 0, sizeof blob.Reference);
    }
    std::memcpy(scratch.data() + offset, blob.Reference, sizeof blob.Reference);
    SetNull(false, blob.FieldNo, scratch.data());
    try {
      table.FreeBLOB(scratch.data(), blob.FieldNo);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

int64_t TNimbraLocalCursor::GetLastAutoincValue(int32_t fieldNo) {
  return Table().GetLastAutoincValue(fieldNo, Session);
}

}  // namespace nimbra
