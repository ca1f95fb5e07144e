#include "engine/components/NimbraDataSet.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/components/NimbraBLOBStream.h"
#include "engine/components/NimbraComponentConsts.h"
#include "engine/components/NimbraDatabase.h"
#include "engine/components/NimbraFieldMapping.h"
#include "engine/components/NimbraSession.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/local/NimbraLocalBLOBStream.h"
#include "engine/values/NimbraDataTypes.h"
#include "platform/data/DBConsts.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

namespace {

// The version the dataset reports, with two decimals.
constexpr double DataSetVersion = 1.01;

// Bytes the framework is told a bookmark has; the first six are the record ID.
constexpr int32_t FrameworkBookmarkSize = 7;
// Offset of the bookmark flag behind the record ID.
constexpr size_t BookmarkFlagOffset = NimbraRecordIDSize;
// Bytes between the record area and the calculated fields: the record ID and the flag.
constexpr size_t BookmarkAreaSize = NimbraRecordIDSize + 1;

bool IsCalculated(const data::TField* field) {
  return field->FieldKind() == data::fkCalculated || field->FieldKind() == data::fkLookup;
}

}  // namespace

TNimbraDataSet::TNimbraDataSet()
    : FConstraintDefs(std::make_unique<TNimbraConstraintDefs>()),
      FEngineFieldDefs(std::make_unique<TNimbraFieldDefs>()),
      FEngineIndexDefs(std::make_unique<TNimbraIndexDefs>()),
      FAdvFieldDefs(std::make_unique<TNimbraAdvFieldDefs>()),
      FAdvFieldDefs2(std::make_unique<TNimbraAdvFieldDefs>()) {}

TNimbraDataSet::~TNimbraDataSet() {
  FOldRecord.reset();
  try {
    Close();
  } catch (...) {
    InternalHandleException();
  }
  // A dataset closed by the framework's failure path may still hold a flag; the database must
  // not keep a pointer to a dataset that is gone.
  for (size_t i = 0; i < FUsageFlags.size(); ++i) {
    if (!FUsageFlags.test(i)) continue;
    try {
      SetUsageFlag(static_cast<TNimbraUsageFlag>(i), false);
    } catch (...) {
      InternalHandleException();
    }
  }
  if (FDatabase != nullptr) std::erase(FDatabase->FDataSets, this);
}

std::string TNimbraDataSet::CurrentVersion() const {
  // Formatted without the locale, so that the separator is always ".".
  char text[16];
  const auto result =
      std::to_chars(text, text + sizeof text, DataSetVersion, std::chars_format::fixed, 2);
  return std::string(text, result.ptr) + " ";
}

void TNimbraDataSet::SetReadOnly(bool value) {
  FReadOnly = value;
}

void TNimbraDataSet::SetSessionName(std::string value) {
  CheckInactive();
  FSessionName = std::move(value);
}

// --- Database use -------------------------------------------------------------------------------

void TNimbraDataSet::SetUsageFlag(TNimbraUsageFlag flag, bool value) {
  const size_t bit = static_cast<size_t>(flag);
  if (value) {
    if (FUsageFlags.test(bit)) return;
    if (FUsageFlags.none()) {
      TNimbraSession& session = Sessions().GetSession(FSessionName);
      TNimbraDatabase* database = session.OpenDatabase(FDatabaseName);
      database->FDataSets.push_back(this);
      FDatabase = database;
    }
    FUsageFlags.set(bit);
    return;
  }
  if (!FUsageFlags.test(bit)) return;
  FUsageFlags.reset(bit);
  if (FUsageFlags.any() || FDatabase == nullptr) return;
  TNimbraDatabase* database = FDatabase;
  FDatabase = nullptr;
  std::erase(database->FDataSets, this);
  if (database->Session() != nullptr) database->Session()->CloseDatabase(database);
}

void TNimbraDataSet::CloseDataSet() {
  Close();
}

std::unique_ptr<TNimbraCursor> TNimbraDataSet::CreateCursor() {
  return nullptr;
}

void TNimbraDataSet::DestroyCursor() {
  FCursor.reset();
}

void TNimbraDataSet::OpenCursor(bool infoQuery) {
  SetUsageFlag(ufOpen, true);
  if (!FCursor) FCursor = CreateCursor();
  if (!FCursor) throw ENimbraException(20001, SErrorCreatingTableHandle);
  TDataSet::OpenCursor(infoQuery);
}

void TNimbraDataSet::CloseCursor() {
  try {
    TDataSet::CloseCursor();
  } catch (...) {
    SetUsageFlag(ufOpen, false);
    DestroyCursor();
    throw;
  }
  SetUsageFlag(ufOpen, false);
  DestroyCursor();
}

void TNimbraDataSet::InternalOpen() {
  if (!FCursor) return;
  SetBookmarkSize(FrameworkBookmarkSize);
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  BuildIndexFieldMap();
  FOldRecord.reset();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  FCalcSize = CalcFieldsSize();
  if (Filtered())
    ActivateFilters();
  else
    DeactivateFilters();
  FCursor->CancelRange();
  AfterCursorOpen();
}

void TNimbraDataSet::InternalClose() {
  FOldRecord.reset();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FIndexFieldMap.clear();
  FKeySize = 0;
  // The kept search values hold engine memory, which a closed dataset gives back.
  FLocateValues.clear();
  FLocateValueTypes.clear();
}

void TNimbraDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (!FCursor) return;
  FCursor->InitFieldDefs();
  FEngineFieldDefs->Assign(*FCursor->FieldDefs);
  FConstraintDefs->Assign(*FCursor->Constraints);
  FieldDefsFromEngine();
}

void TNimbraDataSet::FieldDefsFromEngine() {
  data::TFieldDefs& fieldDefs = FieldDefs();
  fieldDefs.Clear();
  FAdvFieldDefs->Clear();
  for (int32_t i = 0; i < FEngineFieldDefs->GetCount(); ++i) {
    const TNimbraFieldDef& engine = *FEngineFieldDefs->GetFieldDef(i);
    fieldDefs.Add(engine.Name, FieldTypeToDatasetFieldType(engine.FieldType), engine.Size, false);
    TNimbraAdvFieldDef& adv = *FAdvFieldDefs->Add();
    adv.Name = engine.Name;
    adv.FieldType = engine.FieldType;
    adv.Size = engine.Size;
    adv.AutoincIncrement = engine.AutoincIncrement;
    adv.AutoincInitialValue = engine.AutoincInitialValue;
    adv.AutoincMinValue = engine.AutoincMinValue;
    adv.AutoincMaxValue = engine.AutoincMaxValue;
    adv.AutoincCycled = engine.AutoincCycled;
    adv.BLOBCompressionAlgorithm = engine.BLOBCompressionAlgorithm;
    adv.BLOBCompressionMode = engine.BLOBCompressionMode;
    adv.BLOBBlockSize = engine.BLOBBlockSize;
    if (engine.DefaultValue) *adv.DefaultValue = *engine.DefaultValue;
  }
  // The field a not-null or check constraint names: by its ObjectID once the table linked the
  // constraint to it, else by the field name the constraint was defined with.
  auto constrainedField = [&](const TNimbraConstraintDef& constraint, int32_t code) -> int32_t {
    for (int32_t i = 0; i < FEngineFieldDefs->GetCount(); ++i)
      if (FEngineFieldDefs->GetFieldDef(i)->ObjectID == constraint.ObjectID2) return i;
    const int32_t named = FEngineFieldDefs->IndexOfName(constraint.ObjectName);
    if (named >= 0) return named;
    throw ENimbraException::CreateFmt(code, SFieldNoNotFound, constraint.ObjectID2);
  };
  for (int32_t c = 0; c < FConstraintDefs->GetCount(); ++c) {
    const TNimbraConstraintDef& constraint = *FConstraintDefs->GetConstraint(c);
    switch (constraint.ConstraintType) {
      case ctNotNull: {
        const int32_t i = constrainedField(constraint, 30032);
        fieldDefs.Items(i)->SetRequired(true);
        FAdvFieldDefs->Items(i)->Required = true;
        break;
      }
      case ctCheck: {
        const int32_t i = constrainedField(constraint, 30031);
        const auto& check = static_cast<const TNimbraConstraintDefCheck&>(constraint);
        *FAdvFieldDefs->Items(i)->MinValue = *check.MinValue;
        *FAdvFieldDefs->Items(i)->MaxValue = *check.MaxValue;
        break;
      }
      case ctPrimaryKey:
      case ctUnique:
        break;
    }
  }
  FAdvFieldDefs2->Assign(*FAdvFieldDefs);
}

// --- Index field map ----------------------------------------------------------------------------

void TNimbraDataSet::BuildIndexFieldMap() {
  FIndexFieldMap.clear();
  FKeySize = 0;
  if (FCursor->IndexName.empty()) return;
  const TNimbraIndexDef* index = FCursor->GetIndexDefs().FindIndexDef(FCursor->IndexName);
  if (index == nullptr)
    throw ENimbraException::CreateFmt(10325, SCannotFindIndexName, FCursor->IndexName);
  for (const TNimbraIndexColumn& column : index->Columns) {
    const int32_t position = FCursor->FieldDefs->IndexOfName(column.FieldName);
    if (position < 0)
      throw ENimbraException::CreateFmt(10325, SCannotFindIndexName, FCursor->IndexName);
    FIndexFieldMap.push_back(position + 1);
    FKeySize += FCursor->FieldDefs->GetFieldDef(position)->MemoryDataSize;
  }
}

void TNimbraDataSet::SwitchToIndex(const std::string& indexName) {
  FCursor->CancelRange();
  UpdateCursorPos();
  FCursor->SetIndexName(indexName);
  BuildIndexFieldMap();
}

bool TNimbraDataSet::GetIsIndexField(data::TField* field) {
  const int32_t fieldNo = field->FieldNo();
  return fieldNo > 0 &&
         std::find(FIndexFieldMap.begin(), FIndexFieldMap.end(), fieldNo) != FIndexFieldMap.end();
}

// --- Record buffers -----------------------------------------------------------------------------

uint16_t TNimbraDataSet::GetRecordSize() {
  if (!FCursor) throw ENimbraException(10055, SNilPointer);
  return rtl::CheckedCast<uint16_t>(FCursor->BookmarkOffset +
                                    static_cast<int32_t>(BookmarkAreaSize));
}

data::TRecordBuffer TNimbraDataSet::AllocRecordBuffer() {
  if (!FCursor) throw ENimbraException(10052, SNilPointer);
  // Released through `FreeRecordBuffer`, which hands the block back to its owner type.
  return NewZeroedBlock<uint8_t>(GetRecordSize() + FCalcSize).release();
}

void TNimbraDataSet::FreeRecordBuffer(data::TRecordBuffer& buffer) {
  TNimbraBlockPtr<uint8_t> owner(buffer);
  buffer = nullptr;
}

void TNimbraDataSet::ClearCalcFields(data::TRecordBuffer buffer) {
  if (!FCursor) throw ENimbraException(10040, SNilPointer);
  if (buffer == nullptr) throw ENimbraException(10039, SNilPointer);
  if (FCalcSize > 0) std::memset(buffer + GetRecordSize(), 0, static_cast<size_t>(FCalcSize));
}

data::TGetResult TNimbraDataSet::GetRecord(data::TRecordBuffer buffer, data::TGetMode mode,
                                           bool doCheck) {
  if (!FCursor) throw ENimbraException(10041, SNilPointer);
  SetCursorBuffer(buffer);
  // The record a locate has just read into this buffer is the cursor's current record as the
  // cursor would read it again.
  const bool located = mode == data::gmCurrent && buffer == FLocatedRecord;
  FLocatedRecord = nullptr;
  switch (located ? grrRecordRead : FCursor->GetRecord(static_cast<TNimbraGetRecordMode>(mode))) {
    case grrRecordRead:
      ClearCalcFields(buffer);
      GetCalcFields(buffer);
      EncodeRecordID(buffer + BookmarkOffset(), FCursor->RecordID);
      buffer[BookmarkOffset() + BookmarkFlagOffset] = static_cast<uint8_t>(data::bfCurrent);
      return data::grOK;
    case grrBeforeFirst:
      return data::grBOF;
    case grrAfterLast:
      return data::grEOF;
    case grrNotFound:
      break;
  }
  if (doCheck) throw ENimbraException(10026, SCannotRetreiveRecord);
  return data::grError;
}

void TNimbraDataSet::InitRecord(data::TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // A new record has no ID yet: all ones.
  std::memset(buffer + BookmarkOffset(), 0xFF, NimbraRecordIDSize);
  buffer[BookmarkOffset() + BookmarkFlagOffset] = static_cast<uint8_t>(data::bfInserted);
}

void TNimbraDataSet::InternalInitRecord(data::TRecordBuffer buffer) {
  if (!FCursor) throw ENimbraException(10054, SNilPointer);
  FCursor->InitRecord(buffer, true);
}

void TNimbraDataSet::GetBookmarkData(data::TRecordBuffer buffer, void* data) {
  if (!FCursor) throw ENimbraException(10036, SNilPointer);
  if (buffer == nullptr) throw ENimbraException(10034, SNilPointer);
  if (data == nullptr) throw ENimbraException(10035, SNilPointer);
  std::memcpy(data, buffer + BookmarkOffset(), NimbraRecordIDSize);
  // The framework's seventh byte carries nothing; keep copies comparable.
  static_cast<uint8_t*>(data)[NimbraRecordIDSize] = 0;
}

void TNimbraDataSet::SetBookmarkData(data::TRecordBuffer buffer, const void* data) {
  if (!FCursor) throw ENimbraException(10058, SNilPointer);
  if (buffer == nullptr) throw ENimbraException(10061, SNilPointer);
  if (data == nullptr) return;
  std::memcpy(buffer + BookmarkOffset(), data, NimbraRecordIDSize);
}

data::TBookmarkFlag TNimbraDataSet::GetBookmarkFlag(data::TRecordBuffer buffer) {
  if (!FCursor) throw ENimbraException(10060, SNilPointer);
  if (buffer == nullptr) throw ENimbraException(10059, SNilPointer);
  const uint8_t flag = buffer[BookmarkOffset() + BookmarkFlagOffset];
  return flag >= 1 && flag <= 3 ? static_cast<data::TBookmarkFlag>(flag) : data::bfCurrent;
}

void TNimbraDataSet::SetBookmarkFlag(data::TRecordBuffer buffer, data::TBookmarkFlag value) {
  if (!FCursor) throw ENimbraException(10057, SNilPointer);
  if (static_cast<uint8_t>(value) > 3) return;
  buffer[BookmarkOffset() + BookmarkFlagOffset] = static_cast<uint8_t>(value);
}

void TNimbraDataSet::InternalGotoBookmark(const void* bookmark) {
  if (!FCursor) throw ENimbraException(10038, SNilPointer);
  if (bookmark == nullptr) throw ENimbraException(10037, SNilPointer);
  FCursor->RecordID = DecodeRecordID(bookmark);
  FCursor->BeforeFirst = false;
  FCursor->AfterLast = false;
}

void TNimbraDataSet::InternalSetToRecord(data::TRecordBuffer buffer) {
  if (!FCursor) throw ENimbraException(10046, SNilPointer);
  if (buffer == nullptr) throw ENimbraException(10047, SNilPointer);
  InternalGotoBookmark(buffer + BookmarkOffset());
}

void TNimbraDataSet::InternalFirst() {
  if (!FCursor) throw ENimbraException(10044, SNilPointer);
  FCursor->First();
}

void TNimbraDataSet::InternalLast() {
  if (!FCursor) throw ENimbraException(10045, SNilPointer);
  FCursor->Last();
}

void TNimbraDataSet::InternalHandleException() {
  data::DataSetExceptionHandler(std::current_exception());
}

void TNimbraDataSet::InternalRefresh() {
  if (Active()) DataEvent(data::deDataSetChange, 0);
}

// --- Record numbers and counts ------------------------------------------------------------------

int32_t TNimbraDataSet::GetRecordCount() {
  if (!FCursor) throw ENimbraException(10056, SNilPointer);
  return rtl::CheckedCast<int32_t>(FCursor->GetRecordCount());
}

int32_t TNimbraDataSet::GetRecNo() {
  if (!FCursor) throw ENimbraException(10043, SNilPointer);
  if (State() == data::dsInsert) return -1;
  const data::TRecordBuffer buffer = GetActiveRecordBuffer();
  if (buffer == nullptr) return -1;
  InternalSetToRecord(buffer);
  return rtl::CheckedCast<int32_t>(FCursor->GetRecNo());
}

void TNimbraDataSet::SetRecNo(int32_t value) {
  if (!FCursor) throw ENimbraException(10042, SNilPointer);
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  FCursor->SetRecNo(value);
  Resync({data::rmCenter});
  DoEvent(AfterScroll);
}

// --- Bookmarks ----------------------------------------------------------------------------------

int64_t TNimbraDataSet::BookmarkRecNo(const data::TBookmark& bookmark, uint8_t* scratch) {
  InternalGotoBookmark(bookmark.data());
  FCursor->RecordBuffer = scratch;
  if (FCursor->GetRecord(grmCurrent) != grrRecordRead) return -1;
  return FCursor->GetRecNo();
}

int32_t TNimbraDataSet::CompareBookmarks(const data::TBookmark& bookmark1,
                                         const data::TBookmark& bookmark2) {
  if (!FCursor) throw ENimbraException(10063, SNilPointer);
  if (bookmark1.empty() && bookmark2.empty()) return 0;
  if (bookmark2.empty()) return -1;
  if (bookmark1.empty()) return 1;
  const TNimbraCursorPosition saved = FCursor->SavePosition();
  uint8_t* savedBuffer = FCursor->RecordBuffer;
  TNimbraBlockPtr<uint8_t> scratch = FCursor->AllocRecordBuffer();
  int64_t first = -1, second = -1;
  try {
    first = BookmarkRecNo(bookmark1, scratch.get());
    second = BookmarkRecNo(bookmark2, scratch.get());
  } catch (...) {
    FCursor->RestorePosition(saved);
    FCursor->RecordBuffer = savedBuffer;
    throw;
  }
  FCursor->RestorePosition(saved);
  FCursor->RecordBuffer = savedBuffer;
  return first == second ? 0 : (first > second ? 1 : -1);
}

bool TNimbraDataSet::BookmarkValid(const data::TBookmark& bookmark) {
  if (!FCursor) throw ENimbraException(10064, SNilPointer);
  if (bookmark.size() < static_cast<size_t>(NimbraRecordIDSize)) return false;
  const TNimbraCursorPosition saved = FCursor->SavePosition();
  uint8_t* savedBuffer = FCursor->RecordBuffer;
  TNimbraBlockPtr<uint8_t> scratch = FCursor->AllocRecordBuffer();
  bool valid = false;
  try {
    InternalGotoBookmark(bookmark.data());
    FCursor->RecordBuffer = scratch.get();
    valid = FCursor->GetRecord(grmCurrent) == grrRecordRead;
  } catch (...) {
    FCursor->RestorePosition(saved);
    FCursor->RecordBuffer = savedBuffer;
    throw;
  }
  FCursor->RestorePosition(saved);
  FCursor->RecordBuffer = savedBuffer;
  return valid;
}

bool TNimbraDataSet::GetCurrentRecord(data::TRecordBuffer buffer) {
  if (!FCursor || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != data::bfCurrent) return false;
  UpdateCursorPos();
  uint8_t* savedBuffer = FCursor->RecordBuffer;
  FCursor->RecordBuffer = buffer;
  bool read = false;
  try {
    read = FCursor->GetRecord(grmCurrent) == grrRecordRead;
  } catch (...) {
    FCursor->RecordBuffer = savedBuffer;
    throw;
  }
  FCursor->RecordBuffer = savedBuffer;
  return read;
}

// --- Field values -------------------------------------------------------------------------------

bool TNimbraDataSet::GetFieldData(data::TField* field, void* buffer) {
  if (!FCursor) throw ENimbraException(10050, SNilPointer);
  const data::TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr || !Active()) return false;
  if (IsCalculated(field)) {
    const uint8_t* p = record + GetRecordSize() + field->Offset();
    if (p[0] == 0 || buffer == nullptr) return p[0] != 0;
    std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }
  const int32_t fieldNo = field->FieldNo() - 1;
  if (buffer == nullptr) return FCursor->GetFieldData(fieldNo, nullptr, record);
  if (fieldNo < 0 || fieldNo >= FCursor->FieldDefs->GetCount())
    throw ENimbraException::CreateFmt(10005, SInvalidFieldNumber, fieldNo,
                                      FCursor->FieldDefs->GetCount());
  // The engine copies its stored size; the framework's buffer may be smaller (a string's text
  // without its terminator, for one), so a larger value goes through a scratch copy.
  const size_t engineSize =
      static_cast<size_t>(FCursor->FieldDefs->GetFieldDef(fieldNo)->MemoryDataSize);
  const size_t frameworkSize = static_cast<size_t>(field->DataSize());
  if (engineSize <= frameworkSize) return FCursor->GetFieldData(fieldNo, buffer, record);
  std::vector<uint8_t> scratch(engineSize);
  if (!FCursor->GetFieldData(fieldNo, scratch.data(), record)) return false;
  std::memcpy(buffer, scratch.data(), frameworkSize);
  return true;
}

void TNimbraDataSet::SetFieldData(data::TField* field, const void* buffer) {
  if (!FCursor) throw ENimbraException(10051, SNilPointer);
  CheckFieldWritable(field);
  const data::TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) data::DatabaseError(data::SNotEditing, this);
  if (IsCalculated(field)) {
    uint8_t* p = record + GetRecordSize() + field->Offset();
    p[0] = buffer != nullptr;
    if (buffer != nullptr) std::memcpy(p + 1, buffer, static_cast<size_t>(field->DataSize()));
  } else {
    if (State() != data::dsFilter) field->Validate(buffer);
    const int32_t fieldNo = field->FieldNo() - 1;
    if (fieldNo < 0 || fieldNo >= FCursor->FieldDefs->GetCount())
      throw ENimbraException::CreateFmt(10006, SInvalidFieldNumber, fieldNo,
                                        FCursor->FieldDefs->GetCount());
    const size_t engineSize =
        static_cast<size_t>(FCursor->FieldDefs->GetFieldDef(fieldNo)->MemoryDataSize);
    const size_t frameworkSize = static_cast<size_t>(field->DataSize());
    if (buffer == nullptr || engineSize <= frameworkSize) {
      FCursor->SetFieldData(fieldNo, buffer, record);
    } else {
      std::vector<uint8_t> scratch(engineSize, 0);
      std::memcpy(scratch.data(), buffer, frameworkSize);
      FCursor->SetFieldData(fieldNo, scratch.data(), record);
    }
  }
  if (State() != data::dsCalcFields && State() != data::dsFilter && State() != data::dsNewValue)
    DataEvent(data::deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TNimbraDataSet::DataConvert(data::TField* field, const void* source, void* dest,
                                 bool toNative) {
  switch (field->DataType()) {
    case data::ftDate:
      if (toNative) {
        const int32_t date = DateTimeToEngineDate(*static_cast<const rtl::TDateTime*>(source));
        std::memcpy(dest, &date, sizeof date);
      } else {
        int32_t date;
        std::memcpy(&date, source, sizeof date);
        *static_cast<rtl::TDateTime*>(dest) = EngineDateToDateTime(date);
      }
      return;
    case data::ftTime:
      if (toNative) {
        const int32_t time = DateTimeToEngineTime(*static_cast<const rtl::TDateTime*>(source));
        std::memcpy(dest, &time, sizeof time);
      } else {
        int32_t time;
        std::memcpy(&time, source, sizeof time);
        *static_cast<rtl::TDateTime*>(dest) = EngineTimeToDateTime(time);
      }
      return;
    case data::ftDateTime:
      if (toNative) {
        const TNimbraTimeStamp stamp =
            DateTimeToTimeStamp(*static_cast<const rtl::TDateTime*>(source));
        std::memcpy(dest, &stamp, sizeof stamp);
      } else {
        TNimbraTimeStamp stamp;
        std::memcpy(&stamp, source, sizeof stamp);
        *static_cast<rtl::TDateTime*>(dest) = TimeStampToDateTime(stamp);
      }
      return;
    case data::ftTimeStamp:
      if (toNative) {
        const TNimbraTimeStamp stamp = DateTimeToTimeStamp(
            data::SQLTimeStampToDateTime(*static_cast<const data::TSQLTimeStamp*>(source)));
        std::memcpy(dest, &stamp, sizeof stamp);
      } else {
        TNimbraTimeStamp stamp;
        std::memcpy(&stamp, source, sizeof stamp);
        *static_cast<data::TSQLTimeStamp*>(dest) =
            data::DateTimeToSQLTimeStamp(TimeStampToDateTime(stamp));
      }
      return;
    default:
      TDataSet::DataConvert(field, source, dest, toNative);
  }
}

// --- BLOB streams -------------------------------------------------------------------------------

std::unique_ptr<rtl::TStream> TNimbraDataSet::CreateBlobStream(data::TField* field,
                                                               data::TBlobStreamMode mode) {
  if (mode != data::bmRead && FReadOnly) throw ENimbraException(10107, SDataSetReadOnly);
  if (field == nullptr) throw ENimbraException(10108, SNilPointer);
  return std::make_unique<TNimbraBLOBStream>(*this, *field, mode);
}

void TNimbraDataSet::CloseBlob(data::TField* field) {
  if (!FCursor) throw ENimbraException(10108, SNilPointer);
  SetCursorBuffer(GetActiveRecordBuffer());
  FCursor->CloseBLOB(field->FieldNo() - 1);
}

TNimbraLocalBLOBStream& TNimbraDataSet::OpenBlob(data::TField* field, data::TBlobStreamMode mode) {
  if (!FCursor) throw ENimbraException(10108, SNilPointer);
  const data::TDataSetState state = State();
  TNimbraBLOBOpenMode cursorMode = bomRead;
  switch (mode) {
    case data::bmRead:
      cursorMode = bomRead;
      break;
    case data::bmWrite:
      cursorMode = bomWrite;
      break;
    case data::bmReadWrite:
      cursorMode = bomReadWrite;
      break;
  }
  if (cursorMode != bomRead && state != data::dsEdit && state != data::dsInsert)
    throw ENimbraException(10111, SDataSetNotInEditMode);
  const int32_t fieldNo = field->FieldNo() - 1;
  const data::TRecordBuffer buffer = GetActiveRecordBuffer();
  const TNimbraCursorPosition saved = FCursor->SavePosition();
  rtl::TStream* opened = nullptr;
  try {
    SetCursorBuffer(buffer);
    // The cursor reads a stored BLOB from the record at its position: the buffer's own record.
    // While calculated fields or a filter look at a record just read, its bookmark is not
    // written yet and the cursor stands on that record already.
    if (buffer != nullptr && state != data::dsCalcFields && state != data::dsInternalCalc &&
        state != data::dsFilter)
      InternalSetToRecord(buffer);
    opened = FCursor->OpenBLOB(buffer == nullptr, fieldNo, cursorMode);
  } catch (...) {
    FCursor->RestorePosition(saved);
    throw;
  }
  FCursor->RestorePosition(saved);
  auto* engine = dynamic_cast<TNimbraLocalBLOBStream*>(opened);
  if (engine == nullptr) {
    // Only the local cursor's streams can carry a dataset stream.
    FCursor->CloseBLOB(fieldNo);
    throw ENimbraException(10108, SNilPointer);
  }
  return *engine;
}

// --- Editing ------------------------------------------------------------------------------------

void TNimbraDataSet::InternalInsert() {
  if (FReadOnly) return;
  FCursor->BeginInsert();
}

void TNimbraDataSet::InternalEdit() {
  if (FReadOnly) return;
  if (!FCursor) throw ENimbraException(10065, SNilPointer);
  const data::TRecordBuffer active = ActiveBuffer();
  if (active == nullptr) throw ENimbraException(10067, SNilPointer);
  const size_t size = GetRecordSize();
  FOldRecord = NewBlock<uint8_t>(static_cast<int64_t>(size));
  std::memcpy(FOldRecord.get(), active, size);
  FCursor->BeginEdit();
  if (FCursor->LastResult == static_cast<int32_t>(erTemporaryEditRefused)) {
    FOldRecord.reset();
    data::DatabaseError(STemporaryUpdate);
  }
}

void TNimbraDataSet::CheckEditResult(bool deleting) {
  const auto result = static_cast<TNimbraEditResult>(FCursor->LastResult);
  switch (result) {
    case erDone:
      return;
    case erInsertRefused:
      data::DatabaseError(SErrorAddingRecord);
    case erUpdateRefused:
      data::DatabaseError(SErrorUpdatingRecord);
    case erUpdateRecordChanged:
      data::DatabaseError(SUpdateRecordChanged);
    case erUpdateRecordGone:
      data::DatabaseError(SUpdateRecordDeleted);
    case erConstraintViolated:
      data::DatabaseError(FCursor->LastErrorMessage);
    case erDeleteRefused:
      data::DatabaseError(SErrorDeletingRecord);
    case erDeleteRecordChanged:
      data::DatabaseError(SDeleteRecordChanged);
    case erDeleteRecordGone:
      data::DatabaseError(SDeleteRecordDeleted);
    case erTemporaryDeleteRefused:
      if (deleting) data::DatabaseError(STemporaryDelete);
      return;
    case erTemporaryEditRefused:
    case erTemporaryCancelRefused:
      return;
  }
}

void TNimbraDataSet::InternalPost() {
  if (!Active()) throw ENimbraException(10029, SDataSetNotOpened);
  const bool inserting = State() == data::dsInsert;
  if (!inserting && State() != data::dsEdit) throw ENimbraException(10030, SDataSetNotEditing);
  if (FReadOnly) throw ENimbraException(10032, SDataSetReadOnly);
  if (!FCursor) throw ENimbraException(10048, SNilPointer);
  SetCursorBuffer(ActiveBuffer());
  FCursor->OldRecordBuffer = inserting ? nullptr : FOldRecord.get();
  FCursor->PostRecord(inserting);
  FCursor->OldRecordBuffer = nullptr;
  if (!inserting && FCursor->LastResult == static_cast<int32_t>(erDone)) FOldRecord.reset();
  CheckEditResult(false);
}

void TNimbraDataSet::InternalAddRecord(data::TRecordBuffer buffer, bool /*append*/) {
  if (!Active()) throw ENimbraException(10075, SDataSetNotOpened);
  if (State() != data::dsInsert) throw ENimbraException(10076, SDataSetNotEditing);
  if (FReadOnly) throw ENimbraException(10077, SDataSetReadOnly);
  if (!FCursor) throw ENimbraException(10078, SNilPointer);
  SetCursorBuffer(buffer);
  FCursor->PostRecord(true);
  CheckEditResult(false);
}

void TNimbraDataSet::InternalCancel() {
  if (!FCursor) throw ENimbraException(10066, SNilPointer);
  FOldRecord.reset();
  SetCursorBuffer(ActiveBuffer());
  FCursor->CancelRecord(State() == data::dsInsert);
}

void TNimbraDataSet::InternalDelete() {
  if (!Active()) throw ENimbraException(10068, SDataSetNotOpened);
  if (FReadOnly) throw ENimbraException(10069, SDataSetReadOnly);
  if (!FCursor) throw ENimbraException(10070, SNilPointer);
  const data::TRecordBuffer active = ActiveBuffer();
  if (active == nullptr) throw ENimbraException(10071, SNilPointer);
  SetCursorBuffer(active);
  FCursor->DeleteRecord();
  CheckEditResult(true);
}

// --- Filters ------------------------------------------------------------------------------------

void TNimbraDataSet::ApplyFilterSettings(const std::string& text, data::TFilterOptions options,
                                         bool withHandler) {
  if (!text.empty())
    FCursor->SetFilter(text, options.Contains(data::foCaseInsensitive),
                       !options.Contains(data::foNoPartialCompare));
  else
    FCursor->ClearFilter();
  if (withHandler) {
    FCursor->FilterCallback = [this](TNimbraCursor& cursor) {
      if (!Filtered() || !OnFilterRecord()) return true;
      return FilterRecord(cursor.RecordBuffer);
    };
  } else {
    FCursor->FilterCallback = nullptr;
  }
  FCursor->InvalidateBitmap();
}

void TNimbraDataSet::ActivateFilters() {
  ApplyFilterSettings(Filter(), FilterOptions(), static_cast<bool>(OnFilterRecord()));
}

void TNimbraDataSet::DeactivateFilters() {
  FCursor->ClearFilter();
  FCursor->FilterCallback = nullptr;
  FCursor->InvalidateBitmap();
}

void TNimbraDataSet::SetFiltered(bool value) {
  if (Active() && FCursor) {
    CheckBrowseMode();
    if (value != Filtered()) value ? ActivateFilters() : DeactivateFilters();
  }
  TDataSet::SetFiltered(value);
}

// A change of the filter settings on an open, filtered dataset reaches the cursor before the
// framework stores it, so that a filter the engine refuses leaves the dataset as it was.
void TNimbraDataSet::SetFilterText(std::string text) {
  if (Active() && FCursor) {
    CheckBrowseMode();
    if (Filtered() && text != Filter())
      ApplyFilterSettings(text, FilterOptions(), static_cast<bool>(OnFilterRecord()));
  }
  TDataSet::SetFilterText(std::move(text));
}

void TNimbraDataSet::SetFilterOptions(data::TFilterOptions options) {
  if (Active() && FCursor) {
    CheckBrowseMode();
    if (Filtered() && !(options == FilterOptions()))
      ApplyFilterSettings(Filter(), options, static_cast<bool>(OnFilterRecord()));
  }
  TDataSet::SetFilterOptions(options);
}

void TNimbraDataSet::SetOnFilterRecord(data::TFilterRecordEvent handler) {
  if (Active() && FCursor) {
    CheckBrowseMode();
    if (Filtered())
      ApplyFilterSettings(Filter(), FilterOptions(), static_cast<bool>(handler));
    else
      DeactivateFilters();
  }
  TDataSet::SetOnFilterRecord(std::move(handler));
}

bool TNimbraDataSet::FindRecord(bool restart, bool goForward) {
  if (!FCursor) throw ENimbraException(10266, SNilPointer);
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  UpdateCursorPos();
  const bool temporaryFilters = !Filtered();
  bool found = false;
  try {
    if (temporaryFilters) ActivateFilters();
    TNimbraBlockPtr<uint8_t> buffer = FCursor->AllocRecordBuffer();
    if (goForward) {
      if (restart) InternalFirst();
      found = GetRecord(buffer.get(), data::gmNext, false) == data::grOK;
    } else {
      if (restart) InternalLast();
      found = GetRecord(buffer.get(), data::gmPrior, false) == data::grOK;
    }
  } catch (...) {
    if (temporaryFilters) DeactivateFilters();
    throw;
  }
  if (temporaryFilters) DeactivateFilters();
  if (found) {
    Resync({data::rmExact, data::rmCenter});
    DoEvent(AfterScroll);
  }
  SetFound(found);
  return found;
}

// --- Locate -------------------------------------------------------------------------------------

const std::vector<std::string>& TNimbraDataSet::LocateFieldNames(std::string_view keyFields) {
  if (keyFields != FLocateKeyFields || FLocateKeyFields.empty()) {
    // Cleared first, so that a split that raises leaves no names paired with the new text.
    FLocateKeyFields.clear();
    FLocateFieldNames = data::SplitFieldNames(keyFields);
    FLocateKeyFields = keyFields;
  }
  return FLocateFieldNames;
}

// One engine value per search value: the elements of an array, else the value itself. A kept
// value is written over only when it came from a value of the same framework type: an engine
// variant keeps its data type once it has one, so a value of another type starts from an empty
// variant, as a new one would.
const std::vector<TNimbraVariant>& TNimbraDataSet::LocateValues(const data::Variant& keyValues) {
  const size_t count = keyValues.IsArray() ? keyValues.ArrayCount() : 1;
  FLocateValues.resize(count);
  FLocateValueTypes.resize(count, data::varEmpty);
  for (size_t i = 0; i < count; ++i) {
    const data::Variant& value = keyValues.IsArray() ? keyValues[i] : keyValues;
    if (FLocateValueTypes[i] != value.VarType()) {
      FLocateValues[i].Clear();
      FLocateValueTypes[i] = data::varEmpty;
    }
    SetAsSearchValue(FLocateValues[i], value);
    FLocateValueTypes[i] = value.VarType();
  }
  return FLocateValues;
}

bool TNimbraDataSet::Locate(std::string_view keyFields, const data::Variant& keyValues,
                            data::TLocateOptions options) {
  if (!FCursor) throw ENimbraException(10271, SNilPointer);
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  CursorPosChanged();
  const std::vector<std::string>& fieldNames = LocateFieldNames(keyFields);
  const std::vector<TNimbraVariant>& values = LocateValues(keyValues);
  const data::TDataSetState saved = SetTempState(data::dsFilter);
  bool found = false;
  try {
    SetFilterBuffer(TempBuffer());
    SetCursorBuffer(TempBuffer());
    found = FCursor->Locate(fieldNames, values, options.Contains(data::loCaseInsensitive),
                            options.Contains(data::loPartialKey));
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  if (found) {
    // The resync's first read is of the record the locate has just read into the temporary
    // buffer, which is where the resync reads it to.
    FLocatedRecord = TempBuffer();
    try {
      Resync({data::rmExact, data::rmCenter});
    } catch (...) {
      FLocatedRecord = nullptr;
      throw;
    }
    FLocatedRecord = nullptr;
    DoEvent(AfterScroll);
  }
  return found;
}

data::Variant TNimbraDataSet::Lookup(std::string_view keyFields, const data::Variant& keyValues,
                                     std::string_view resultFields) {
  if (!FCursor) throw ENimbraException(10271, SNilPointer);
  CheckBrowseMode();
  CursorPosChanged();
  const std::vector<std::string>& fieldNames = LocateFieldNames(keyFields);
  const std::vector<TNimbraVariant>& values = LocateValues(keyValues);
  data::Variant result = data::Variant::Null();
  const data::TDataSetState saved = SetTempState(data::dsFilter);
  try {
    SetFilterBuffer(TempBuffer());
    SetCursorBuffer(TempBuffer());
    if (FCursor->Locate(fieldNames, values, false, false)) result = FieldValues(resultFields);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return result;
}

}  // namespace nimbra
