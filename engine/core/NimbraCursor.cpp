#include "engine/core/NimbraCursor.h"

#include <cstring>
#include <vector>

#include "engine/core/NimbraFieldManager.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/values/NimbraVariant.h"
#include "platform/rtl/Classes.h"

namespace nimbra {

TNimbraCursor::TNimbraCursor()
    : Constraints(std::make_unique<TNimbraConstraintDefs>()),
      RecordFieldDefs(std::make_unique<TNimbraFieldDefs>()),
      FieldDefs(std::make_unique<TNimbraFieldDefs>()),
      IndexDefs(std::make_unique<TNimbraIndexDefs>()) {}

TNimbraCursor::~TNimbraCursor() = default;

void TNimbraCursor::RenameField(const std::string& oldName, const std::string& newName) {
  TNimbraFieldDef* field = RecordFieldDefs->FindFieldDef(oldName);
  if (field == nullptr) throw ENimbraException::CreateFmt(30345, SFieldNotFound, oldName);
  if (RecordFieldDefs->FindFieldDef(newName) != nullptr)
    throw ENimbraException::CreateFmt(30346, SCannotRenameFieldExists, oldName, newName);
  field->Name = newName;
}

TNimbraIndexDefs& TNimbraCursor::GetIndexDefs() {
  return *IndexDefs;
}

void TNimbraCursor::SetIndexName(const std::string& name) {
  IndexName = name;
  if (name.empty()) {
    IndexID = -1;
    return;
  }
  if (const TNimbraIndexDef* def = IndexDefs->FindIndexDef(name)) IndexID = def->ObjectID;
}

TNimbraBlockPtr<uint8_t> TNimbraCursor::AllocRecordBuffer() const {
  return NewZeroedBlock(RecordBufferSize);
}

TNimbraBlockPtr<uint8_t> TNimbraCursor::AllocScratchBuffer() const {
  return NewZeroedBlock(ScratchBufferSize);
}

TNimbraCursorPosition TNimbraCursor::SavePosition() const {
  return TNimbraCursorPosition{RecordID, BeforeFirst, AfterLast};
}

void TNimbraCursor::RestorePosition(const TNimbraCursorPosition& position) {
  RecordID = position.RecordID;
  BeforeFirst = position.BeforeFirst;
  AfterLast = position.AfterLast;
}

void TNimbraCursor::InvalidateBitmap() {
  if (Bitmap) Bitmap->SetActive(false);
}

void TNimbraCursor::SetRange(TNimbraBlockPtr<uint8_t> startKey, TNimbraBlockPtr<uint8_t> endKey,
                             bool startExclusive, bool endExclusive, int32_t startFieldCount,
                             int32_t endFieldCount) {
  RangeStart = std::move(startKey);
  RangeEnd = std::move(endKey);
  RangeStartExclusive = startExclusive;
  RangeEndExclusive = endExclusive;
  RangeStartFieldCount = startFieldCount;
  RangeEndFieldCount = endFieldCount;
  InvalidateBitmap();
}

void TNimbraCursor::CancelRange() {
  RangeStart.reset();
  RangeEnd.reset();
  InvalidateBitmap();
}

namespace {

// The record field behind the dataset's field number `fieldNo`; `code` when it is out of range.
const TNimbraFieldDef& DatasetField(const TNimbraFieldDefs& fieldDefs, int32_t fieldNo,
                                    int32_t code) {
  if (fieldNo < 0 || fieldNo >= fieldDefs.GetCount())
    throw ENimbraException::CreateFmt(code, SInvalidFieldNumber, fieldNo, fieldDefs.GetCount());
  return *fieldDefs.GetFieldDef(fieldNo);
}

}  // namespace

bool TNimbraCursor::GetFieldData(int32_t fieldNo, void* buffer, const uint8_t* recordBuffer) const {
  const TNimbraFieldDef& field = DatasetField(*FieldDefs, fieldNo, 10005);
  return nimbra::GetFieldData(field.FieldNo, *RecordFieldDefs, buffer, recordBuffer);
}

void TNimbraCursor::SetFieldData(int32_t fieldNo, const void* buffer, uint8_t* recordBuffer) const {
  const TNimbraFieldDef& field = DatasetField(*FieldDefs, fieldNo, 10006);
  nimbra::SetFieldData(field.FieldNo, *RecordFieldDefs, buffer, recordBuffer);
}

void TNimbraCursor::GetFieldValue(TNimbraVariant& value, int32_t fieldNo,
                                  const uint8_t* recordBuffer) const {
  const TNimbraFieldDef& dataset = DatasetField(*FieldDefs, fieldNo, 10317);
  const TNimbraFieldDef& field = *RecordFieldDefs->GetFieldDef(dataset.FieldNo);
  const uint8_t* record = recordBuffer ? recordBuffer : RecordBuffer;
  if (record == nullptr) throw ENimbraException(10003, SNilPointer);
  if (IsNull(dataset.FieldNo, record)) {
    value.Clear(field.DataType);
    value.SetNull();
    return;
  }
  const uint8_t* data = record + field.MemoryOffset;
  if (!IsStringDataType(field.DataType)) {
    value.SetData(data, field.MemoryDataSize, true, field.DataType);
    return;
  }
  // A string takes its own length and terminator, not the padding of the field's width.
  const size_t unit = IsWideStringDataType(field.DataType) ? sizeof(char16_t) : 1;
  const size_t capacity = static_cast<size_t>(field.MemoryDataSize) / unit;
  size_t length = 0;
  auto unitIsZero = [&](size_t i) {
    for (size_t b = 0; b < unit; ++b)
      if (data[i * unit + b] != 0) return false;
    return true;
  };
  while (length < capacity && !unitIsZero(length)) ++length;
  std::vector<uint8_t> text(data, data + length * unit);
  text.resize((length + 1) * unit, 0);
  value.SetData(text.data(), static_cast<int32_t>(text.size()), true, field.DataType);
}

void TNimbraCursor::SetFieldValue(const TNimbraVariant& value, int32_t fieldNo,
                                  uint8_t* recordBuffer) const {
  const TNimbraFieldDef& dataset = DatasetField(*FieldDefs, fieldNo, 10318);
  const TNimbraFieldDef& field = *RecordFieldDefs->GetFieldDef(dataset.FieldNo);
  uint8_t* record = recordBuffer ? recordBuffer : RecordBuffer;
  if (record == nullptr) throw ENimbraException(10003, SNilPointer);
  if (value.IsNull()) {
    SetNull(true, dataset.FieldNo, record);
    return;
  }
  // Converted first, so a value that does not convert or fit leaves the field as it was (the
  // copy refuses a value larger than the field before it writes); then written whole, the rest of
  // the field zeroed.
  TNimbraVariant converted;
  const TNimbraVariant* stored = &value;
  if (value.DataType() != field.DataType) {
    converted = value;
    converted.ConvertTo(field.DataType);
    stored = &converted;
  }
  uint8_t* data = record + field.MemoryOffset;
  stored->GetData(data, field.MemoryDataSize);
  const auto written = static_cast<size_t>(stored->DataSize());
  const auto size = static_cast<size_t>(field.MemoryDataSize);
  if (written < size) std::memset(data + written, 0, size - written);
  SetNull(false, dataset.FieldNo, record);
}

}  // namespace nimbra
