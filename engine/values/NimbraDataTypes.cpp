#include "engine/values/NimbraDataTypes.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

const TSQLFieldType SQLFieldTypes[SQLFieldTypeCount] = {
    {"CHAR", aftChar, dtFixedChar, data::ftFixedChar},
    {"FIXEDCHAR", aftChar, dtFixedChar, data::ftFixedChar},
    {"STRING", aftString, dtString, data::ftString},
    {"VARCHAR", aftString, dtString, data::ftString},
    {"VARCHAR2", aftString, dtString, data::ftString},
    {"WIDECHAR", aftWideChar, dtFixedWideChar, data::ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, dtFixedWideChar, data::ftWideString},
    {"WIDESTRING", aftWideString, dtWideString, data::ftWideString},
    {"WIDEVARCHAR", aftWideString, dtWideString, data::ftWideString},
    {"SIGNEDINT16", aftSmallint, dtInt16, data::ftSmallint},
    {"SMALLINT", aftSmallint, dtInt16, data::ftSmallint},
    {"SIGNEDINT8", aftShortint, dtInt8, data::ftSmallint},
    {"SHORTINT", aftShortint, dtInt8, data::ftSmallint},
    {"SIGNEDINT32", aftInteger, dtInt32, data::ftInteger},
    {"INTEGER", aftInteger, dtInt32, data::ftInteger},
    {"SIGNEDINT64", aftLargeint, dtInt64, data::ftLargeint},
    {"LARGEINT", aftLargeint, dtInt64, data::ftLargeint},
    {"INT64", aftLargeint, dtInt64, data::ftLargeint},
    {"UNSIGNEDINT16", aftWord, dtUInt16, data::ftWord},
    {"WORD", aftWord, dtUInt16, data::ftWord},
    {"UNSIGNEDINT8", aftByte, dtUInt8, data::ftWord},
    {"BYTE", aftByte, dtUInt8, data::ftWord},
    {"UNSIGNEDINT32", aftCardinal, dtUInt32, data::ftLargeint},
    {"CARDINAL", aftCardinal, dtUInt32, data::ftLargeint},
    {"AUTOINC", aftAutoInc, dtInt32, data::ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, dtInt8, data::ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, dtInt16, data::ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, dtInt32, data::ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, dtInt64, data::ftAutoInc},
    {"AUTOINCBYTE", aftAutoIncByte, dtUInt8, data::ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, dtUInt16, data::ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, dtUInt32, data::ftAutoInc},
    {"FLOAT", aftDouble, dtDouble, data::ftFloat},
    {"SINGLE", aftSingle, dtSingle, data::ftFloat},
    {"DOUBLE", aftDouble, dtDouble, data::ftFloat},
    {"EXTENDED", aftExtended, dtExtended, data::ftFloat},
    {"LOGICAL", aftBoolean, dtBoolean, data::ftBoolean},
    {"BOOLEAN", aftBoolean, dtBoolean, data::ftBoolean},
    {"BOOL", aftBoolean, dtBoolean, data::ftBoolean},
    {"BIT", aftBoolean, dtBoolean, data::ftBoolean},
    {"CURRENCY", aftCurrency, dtCurrency, data::ftCurrency},
    {"MONEY", aftCurrency, dtCurrency, data::ftCurrency},
    {"DATE", aftDate, dtDate, data::ftDate},
    {"TIME", aftTime, dtTime, data::ftTime},
    {"DATETIME", aftDateTime, dtDateTime, data::ftDateTime},
    {"TIMESTAMP", aftTimeStamp, dtDateTime, data::ftTimeStamp},
    {"BYTES", aftBytes, dtBytes, data::ftBytes},
    {"VARBYTES", aftVarBytes, dtVarBytes, data::ftVarBytes},
    {"BLOB", aftBlob, dtBLOB, data::ftBlob},
    {"GRAPHIC", aftGraphic, dtBLOB, data::ftGraphic},
    {"MEMO", aftMemo, dtCLOB, data::ftMemo},
    {"CLOB", aftMemo, dtCLOB, data::ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, dtCLOB, data::ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, dtWideCLOB, data::ftBlob},
    {"WIDECLOB", aftWideMemo, dtWideCLOB, data::ftMemo},
};

int32_t GetDataTypeSize(TNimbraDataType dataType, int32_t size) {
  switch (dataType) {
    case dtFixedChar:
    case dtString:
      return rtl::CheckedAdd<int32_t>(size, 1);
    case dtFixedWideChar:
    case dtWideString:
      return rtl::CheckedMul<int32_t>(rtl::CheckedAdd<int32_t>(size, 1), 2);
    case dtInt8:
    case dtUInt8:
      return 1;
    case dtInt16:
    case dtUInt16:
    case dtBoolean:
      return 2;
    case dtInt32:
    case dtUInt32:
    case dtSingle:
    case dtDate:
    case dtTime:
      return 4;
    case dtInt64:
    case dtDouble:
    case dtDateTime:
    case dtBLOB:
    case dtCLOB:
    case dtWideCLOB:
    case dtCurrency:
      return 8;
    case dtExtended:
      return ExtendedStorageSize;
    case dtBytes:
    case dtVarBytes:
      return size;
    case dtUnknown:
      break;
  }
  // No data type, or a number read from outside that names none.
  throw ENimbraException::CreateFmt(30050, "Unknown DataType: '%s'", DataTypeName(dataType));
}

void CopyValueToNewMemory(TNimbraDataType dataType, const void* value, void*& buffer,
                          int32_t& bufferSize) {
  buffer = nullptr;
  bufferSize = 0;
  int64_t size;
  if (dataType == dtFixedChar || dataType == dtString) {
    size = value ? static_cast<int64_t>(std::strlen(static_cast<const char*>(value))) + 1 : 1;
  } else if (IsWideStringDataType(dataType)) {
    size = 1;
    if (value) {
      const char16_t* text = static_cast<const char16_t*>(value);
      while (text[size - 1] != 0) ++size;
    }
    size *= 2;
  } else {
    size = GetDataTypeSize(dataType, 0);
  }
  // A zero-size value (the byte types) has no data.
  if (size == 0) return;
  int32_t size32 = rtl::CheckedCast<int32_t>(size);
  void* block = MemoryManager().GetMem(size32);
  if (value == nullptr) {
    MemoryManager().FreeAndNillMem(block);
    throw ENimbraException(30054, "Cannot copy data into new memory");
  }
  std::memcpy(block, value, static_cast<size_t>(size32));
  buffer = block;
  bufferSize = size32;
}

TNimbraDataType FieldTypeToDataType(TNimbraFieldType fieldType) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (row.FieldType == fieldType) return row.DataType;
  return dtUnknown;
}

TNimbraFieldType DataTypeToFieldType(TNimbraDataType dataType) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (row.DataType == dataType) return row.FieldType;
  return aftUnknown;
}

TNimbraFieldType DatasetFieldTypeToFieldType(data::TFieldType datasetFieldType) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (row.DatasetFieldType == datasetFieldType) return row.FieldType;
  throw ENimbraException::CreateFmt(30289, "Unknown DataType: '%s'",
                                    std::to_string(static_cast<int>(datasetFieldType)));
}

data::TFieldType FieldTypeToDatasetFieldType(TNimbraFieldType fieldType) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (row.FieldType == fieldType) return row.DatasetFieldType;
  return data::ftUnknown;
}

std::string FieldTypeName(TNimbraFieldType fieldType) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (row.FieldType == fieldType) return row.Name;
  return "Unknown";
}

std::string DataTypeName(TNimbraDataType dataType) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (row.DataType == dataType) return row.Name;
  return "Unknown";
}

rtl::TDateTime EngineDateToDateTime(int32_t date) {
  return static_cast<rtl::TDateTime>(static_cast<int64_t>(date) - EngineDateDelta);
}

int32_t DateTimeToEngineDate(rtl::TDateTime value) {
  double days = std::trunc(value) + EngineDateDelta;
  // NaN fails both tests and is out of range as well.
  if (!(days >= static_cast<double>(INT32_MIN) && days <= static_cast<double>(INT32_MAX)))
    rtl::RaiseRangeError();
  return static_cast<int32_t>(days);
}

rtl::TDateTime EngineTimeToDateTime(int32_t time) {
  return static_cast<rtl::TDateTime>(time) / MSecsPerEngineDay;
}

int32_t DateTimeToEngineTime(rtl::TDateTime value) {
  double fraction = value - std::trunc(value);
  // nearbyint rounds halves to even under the default rounding mode.
  double ms = std::nearbyint(fraction * MSecsPerEngineDay);
  return static_cast<int32_t>(ms);
}

rtl::TDateTime TimeStampToDateTime(const TNimbraTimeStamp& timeStamp) {
  rtl::TDateTime result = 0;
  if (timeStamp.Date != NoDateMarker) result += EngineDateToDateTime(timeStamp.Date);
  if (timeStamp.Time != NoTimeMarker) result += EngineTimeToDateTime(timeStamp.Time);
  return result;
}

TNimbraTimeStamp DateTimeToTimeStamp(rtl::TDateTime value) {
  return TNimbraTimeStamp{DateTimeToEngineDate(value), DateTimeToEngineTime(value)};
}

}  // namespace nimbra
