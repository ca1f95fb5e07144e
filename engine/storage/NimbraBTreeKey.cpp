// Key description and key buffer of the B-tree.
#include <algorithm>
#include <cstring>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/storage/NimbraBTreeKey.h"
#include "engine/values/NimbraVariant.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

// ---------------------------------------------------------------------------------------------
// TNimbraBTreeKeyRef

void TNimbraBTreeKeyRef::InitColumns(std::vector<TNimbraBTreeKeyColumn> columns) {
  int64_t keyLength = 0;
  for (auto& column : columns) {
    if (column.Size < 1) rtl::RaiseRangeError();
    column.KeyOffset = static_cast<int32_t>(std::min<int64_t>(keyLength, INT32_MAX));
    keyLength += column.Size;
  }
  // Beyond this length a node may not hold two entries and an emptied page may not fit into a
  // full neighbour, which the update and search algorithms rely on.
  if (keyLength > NimbraMaxKeyLength) {
    throw ENimbraException::CreateFmt(20046, SIndexKeyTooLong, keyLength, NimbraMaxKeyLength);
  }
  FColumns = std::move(columns);
  FKeyLength = static_cast<int32_t>(keyLength);
  FColumnCount = static_cast<int32_t>(FColumns.size());
  FHasTextColumns = std::any_of(FColumns.begin(), FColumns.end(), [](const auto& column) {
    return IsStringDataType(column.DataType);
  });
  ChooseIntegerKey();
}

void TNimbraBTreeKeyRef::SetColumnCount(int32_t value) {
  if (value < 0 || value > static_cast<int32_t>(FColumns.size())) rtl::RaiseRangeError();
  // Every search sets the count it compares over and puts it back; mostly it is the count the
  // key has already, whose integer key is chosen already.
  if (value == FColumnCount) return;
  FColumnCount = value;
  ChooseIntegerKey();
}

void TNimbraBTreeKeyRef::ChooseIntegerKey() {
  FIntegerKey = TIntegerKey::None;
  FIntegerDescending = false;
  if (FColumnCount != 1) return;
  const TNimbraBTreeKeyColumn& column = FColumns[0];
  // The types the engine's order compares as plain numbers of their width (dates and times are
  // day and millisecond counts).
  switch (column.DataType) {
    case dtInt32:
    case dtDate:
    case dtTime:
      if (column.Size != 1 + 4) return;
      FIntegerKey = TIntegerKey::Int32;
      break;
    case dtInt64:
      if (column.Size != 1 + 8) return;
      FIntegerKey = TIntegerKey::Int64;
      break;
    case dtUInt32:
      if (column.Size != 1 + 4) return;
      FIntegerKey = TIntegerKey::UInt32;
      break;
    case dtUnknown:
    case dtFixedChar:
    case dtFixedWideChar:
    case dtString:
    case dtWideString:
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtUInt16:
    case dtSingle:
    case dtDouble:
    case dtExtended:
    case dtDateTime:
    case dtBLOB:
    case dtCLOB:
    case dtWideCLOB:
    case dtBoolean:
    case dtCurrency:
    case dtBytes:
    case dtVarBytes:
      return;
  }
  FIntegerDescending = column.Descending;
}

TNimbraBlockPtr<uint8_t> TNimbraBTreeKeyRef::NewKeyBuffer() const {
  return NewZeroedBlock(std::max(FKeyLength, 1));
}

uint8_t* TNimbraBTreeKeyRef::AllocKeyBuffer() const {
  return NewKeyBuffer().release();
}

void TNimbraBTreeKeyRef::FreeKeyBuffer(uint8_t*& key) const {
  MemoryManager().FreeAndNillMem(key);
}

void TNimbraBTreeKeyRef::BuildKey(const uint8_t* record, uint8_t* key) const {
  for (const auto& column : FColumns) {
    const bool isNull = (record[column.FieldNo >> 3] >> (column.FieldNo & 7)) & 1;
    if (isNull) {
      key[column.KeyOffset] = 1;
    } else {
      key[column.KeyOffset] = 0;
      std::memcpy(key + column.KeyOffset + 1, record + column.RecordOffset,
                  static_cast<size_t>(column.Size - 1));
    }
  }
}

namespace {

// Whether the `size` bytes of a text value hold its terminator: a zero byte, or for UTF-16 text a
// zero unit at an even offset.
bool HasTerminator(const uint8_t* value, int32_t size, bool wide) {
  if (!wide) return std::memchr(value, 0, static_cast<size_t>(size)) != nullptr;
  for (int32_t i = 0; i + 1 < size; i += 2)
    if (value[i] == 0 && value[i + 1] == 0) return true;
  return false;
}

}  // namespace

int32_t TNimbraBTreeKeyRef::FindUnterminatedKey(const uint8_t* keys, int32_t count,
                                                int64_t stride) const {
  if (!FHasTextColumns) return -1;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* key = keys + i * stride;
    for (const TNimbraBTreeKeyColumn& column : FColumns) {
      if (!IsStringDataType(column.DataType) || key[column.KeyOffset] != 0) continue;
      if (!HasTerminator(key + column.KeyOffset + 1, column.Size - 1,
                         IsWideStringDataType(column.DataType)))
        return i;
    }
  }
  return -1;
}

int TNimbraBTreeKeyRef::CompareColumns(const uint8_t* a, const uint8_t* b) const {
  for (int32_t i = 0; i < FColumnCount; ++i) {
    const TNimbraBTreeKeyColumn& column = FColumns[i];
    const uint8_t* columnA = a + column.KeyOffset;
    const uint8_t* columnB = b + column.KeyOffset;
    int r = CompareValueBuffersSign(columnA + 1, column.DataType, columnA[0], columnB + 1,
                                    column.DataType, columnB[0], column.CaseInsensitive, -1);
    if (r != 0) return column.Descending ? -r : r;
  }
  return 0;
}

}  // namespace nimbra
