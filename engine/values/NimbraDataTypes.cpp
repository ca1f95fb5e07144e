#include "engine/values/NimbraDataTypes.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "platform/rtl/Checked.h"

const TSQLFieldType SQLFieldTypes[SQLFieldTypeCount] = {
    {"CHAR", aftChar, dtFixedChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, dtFixedChar, ftFixedChar},
    {"STRING", aftString, dtString, ftString},
    {"VARCHAR", aftString, dtString, ftString},
    {"VARCHAR2", aftString, dtString, ftString},
    {"WIDECHAR", aftWideChar, dtFixedWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, dtFixedWideChar, ftWideString},
    {"WIDESTRING", aftWideString, dtWideString, ftWideString},
    {"WIDEVARCHAR", aftWideString, dtWideString, ftWideString},
    {"SIGNEDINT16", aftSmallint, dtInt16, ftSmallint},
    {"SMALLINT", aftSmallint, dtInt16, ftSmallint},
    {"SIGNEDINT8", aftShortint, dtInt8, ftSmallint},
    {"SHORTINT", aftShortint, dtInt8, ftSmallint},
    {"SIGNEDINT32", aftInteger, dtInt32, ftInteger},
    {"INTEGER", aftInteger, dtInt32, ftInteger},
    {"SIGNEDINT64", aftLargeint, dtInt64, ftLargeint},
    {"LARGEINT", aftLargeint, dtInt64, ftLargeint},
    {"INT64", aftLargeint, dtInt64, ftLargeint},
    {"UNSIGNEDINT16", aftWord, dtUInt16, ftWord},
    {"WORD", aftWord, dtUInt16, ftWord},
    {"UNSIGNEDINT8", aftByte, dtUInt8, ftWord},
    {"BYTE", aftByte, dtUInt8, ftWord},
    {"UNSIGNEDINT32", aftCardinal, dtUInt32, ftLargeint},
    {"CARDINAL", aftCardinal, dtUInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, dtInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, dtInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, dtInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, dtInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, dtInt64, ftAutoInc},
    {"AUTOINCBYTE", aftAutoIncByte, dtUInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, dtUInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, dtUInt32, ftAutoInc},
    {"FLOAT", aftDouble, dtDouble, ftFloat},
    {"SINGLE", aftSingle, dtSingle, ftFloat},
    {"DOUBLE", aftDouble, dtDouble, ftFloat},
    {"EXTENDED", aftExtended, dtExtended, ftFloat},
    {"LOGICAL", aftBoolean, dtBoolean, ftBoolean},
    {"BOOLEAN", aftBoolean, dtBoolean, ftBoolean},
    {"BOOL", aftBoolean, dtBoolean, ftBoolean},
    {"BIT", aftBoolean, dtBoolean, ftBoolean},
    {"CURRENCY", aftCurrency, dtCurrency, ftCurrency},
    {"MONEY", aftCurrency, dtCurrency, ftCurrency},
    {"DATE", aftDate, dtDate, ftDate},
    {"TIME", aftTime, dtTime, ftTime},
    {"DATETIME", aftDateTime, dtDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, dtDateTime, ftTimeStamp},
    {"BYTES", aftBytes, dtBytes, ftBytes},
    {"VARBYTES", aftVarBytes, dtVarBytes, ftVarBytes},
    {"BLOB", aftBlob, dtBLOB, ftBlob},
    {"GRAPHIC", aftGraphic, dtBLOB, ftGraphic},
    {"MEMO", aftMemo, dtCLOB, ftMemo},
    {"CLOB", aftMemo, dtCLOB, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, dtCLOB, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, dtWideCLOB, ftBlob},
    {"WIDECLOB", aftWideMemo, dtWideCLOB, ftMemo},
};

int32_t GetDataTypeSize(TNimbraDataType dataType, int32_t size) {
  switch (dataType) {
    case dtFixedChar:
    case dtString:
      return CheckedAdd<int32_t>(size, 1);
    case dtFixedWideChar:
    case dtWideString:
      return CheckedMul<int32_t>(CheckedAdd<int32_t>(size, 1), 2);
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
    default:
      throw ENimbraException::CreateFmt(30050, "Unknown DataType: '%s'", DataTypeName(dataType));
  }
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
  int32_t size32 = CheckedCast<int32_t>(size);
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

TNimbraFieldType DatasetFieldTypeToFieldType(TFieldType datasetFieldType) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (row.DatasetFieldType == datasetFieldType) return row.FieldType;
  throw ENimbraException::CreateFmt(30289, "Unknown DataType: '%s'",
                                    std::to_string(static_cast<int>(datasetFieldType)));
}

TFieldType FieldTypeToDatasetFieldType(TNimbraFieldType fieldType) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (row.FieldType == fieldType) return row.DatasetFieldType;
  return ftUnknown;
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

TDateTime EngineDateToDateTime(int32_t date) {
  return static_cast<TDateTime>(static_cast<int64_t>(date) - EngineDateDelta);
}

int32_t DateTimeToEngineDate(TDateTime value) {
  double days = std::trunc(value) + EngineDateDelta;
  // NaN fails both tests and is out of range as well.
  if (!(days >= static_cast<double>(INT32_MIN) && days <= static_cast<double>(INT32_MAX)))
    RaiseRangeError();
  return static_cast<int32_t>(days);
}

TDateTime EngineTimeToDateTime(int32_t time) {
  return static_cast<TDateTime>(time) / MSecsPerEngineDay;
}

int32_t DateTimeToEngineTime(TDateTime value) {
  double fraction = value - std::trunc(value);
  // nearbyint rounds halves to even under the default rounding mode.
  double ms = std::nearbyint(fraction * MSecsPerEngineDay);
  return static_cast<int32_t>(ms);
}

TDateTime TimeStampToDateTime(const TNimbraTimeStamp& timeStamp) {
  TDateTime result = 0;
  if (timeStamp.Date != NoDateMarker) result += EngineDateToDateTime(timeStamp.Date);
  if (timeStamp.Time != NoTimeMarker) result += EngineTimeToDateTime(timeStamp.Time);
  return result;
}

TNimbraTimeStamp DateTimeToTimeStamp(TDateTime value) {
  return TNimbraTimeStamp{DateTimeToEngineDate(value), DateTimeToEngineTime(value)};
}
