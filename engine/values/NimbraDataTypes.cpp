/*
 * Serves the table that ties SQL type names, field types and data types together, and the
 * conversions built on it. Name and type lookups scan that table from the top and fall back to an
 * unknown value instead of raising. Storage sizes come from a switch over the data type, which
 * value copying also uses for types that are not strings. The date and time functions convert
 * between day and millisecond integers and a floating-point day count; the timestamp pair is
 * composed from the single-part functions.
 */
#include "engine/values/NimbraDataTypes.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

// Where several rows share a type, the first supplies the answer: dtInt32 gives SIGNEDINT32 and
// aftInteger because that row precedes INTEGER and the auto-increment rows. Keep SQLFieldTypeCount
// equal to the number of rows: a missing row would be zero-filled, with a null Name that a lookup
// of aftUnknown would then match.
const TSQLFieldType SQLFieldTypes[SQLFieldTypeCount] = {
    {"CHAR", aftChar, dtFixedChar},
    {"FIXEDCHAR", aftChar, dtFixedChar},
    {"STRING", aftString, dtString},
    {"VARCHAR", aftString, dtString},
    {"VARCHAR2", aftString, dtString},
    {"WIDECHAR", aftWideChar, dtFixedWideChar},
    {"FIXEDWIDECHAR", aftWideChar, dtFixedWideChar},
    {"WIDESTRING", aftWideString, dtWideString},
    {"WIDEVARCHAR", aftWideString, dtWideString},
    {"SIGNEDINT16", aftSmallint, dtInt16},
    {"SMALLINT", aftSmallint, dtInt16},
    {"SIGNEDINT8", aftShortint, dtInt8},
    {"SHORTINT", aftShortint, dtInt8},
    {"SIGNEDINT32", aftInteger, dtInt32},
    {"INTEGER", aftInteger, dtInt32},
    {"SIGNEDINT64", aftLargeint, dtInt64},
    {"LARGEINT", aftLargeint, dtInt64},
    {"INT64", aftLargeint, dtInt64},
    {"UNSIGNEDINT16", aftWord, dtUInt16},
    {"WORD", aftWord, dtUInt16},
    {"UNSIGNEDINT8", aftByte, dtUInt8},
    {"BYTE", aftByte, dtUInt8},
    {"UNSIGNEDINT32", aftCardinal, dtUInt32},
    {"CARDINAL", aftCardinal, dtUInt32},
    {"AUTOINC", aftAutoInc, dtInt32},
    {"AUTOINCSHORTINT", aftAutoIncShortint, dtInt8},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, dtInt16},
    {"AUTOINCINTEGER", aftAutoIncInteger, dtInt32},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, dtInt64},
    {"AUTOINCBYTE", aftAutoIncByte, dtUInt8},
    {"AUTOINCWORD", aftAutoIncWord, dtUInt16},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, dtUInt32},
    {"FLOAT", aftDouble, dtDouble},
    {"SINGLE", aftSingle, dtSingle},
    {"DOUBLE", aftDouble, dtDouble},
    {"EXTENDED", aftExtended, dtExtended},
    {"LOGICAL", aftBoolean, dtBoolean},
    {"BOOLEAN", aftBoolean, dtBoolean},
    {"BOOL", aftBoolean, dtBoolean},
    {"BIT", aftBoolean, dtBoolean},
    {"CURRENCY", aftCurrency, dtCurrency},
    {"MONEY", aftCurrency, dtCurrency},
    {"DATE", aftDate, dtDate},
    {"TIME", aftTime, dtTime},
    {"DATETIME", aftDateTime, dtDateTime},
    {"TIMESTAMP", aftTimeStamp, dtDateTime},
    {"BYTES", aftBytes, dtBytes},
    {"VARBYTES", aftVarBytes, dtVarBytes},
    {"BLOB", aftBlob, dtBLOB},
    {"GRAPHIC", aftGraphic, dtBLOB},
    {"MEMO", aftMemo, dtCLOB},
    {"CLOB", aftMemo, dtCLOB},
    {"FORMATTEDMEMO", aftFormattedMemo, dtCLOB},
    {"WIDEMEMO", aftWideMemo, dtWideCLOB},
    {"WIDECLOB", aftWideMemo, dtWideCLOB},
};

int32_t GetDataTypeSize(TNimbraDataType dataType, int32_t size) {
  switch (dataType) {
    case dtFixedChar:
    case dtString:
      return rtl::CheckedAdd<int32_t>(size, 1);
    case dtFixedWideChar:
    case dtWideString:
      // Both steps are checked, since doubling can overflow even when size + 1 fits. A declared
      // size of 20 gives (20 + 1) * 2 = 42 bytes.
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
  throw ENimbraException::CreateFmt(30050, SUnknownDataType, DataTypeName(dataType));
}

TNimbraValueBlock CopyValueToNewMemory(TNimbraDataType dataType, const void* value) {
  int64_t size;
  if (dataType == dtFixedChar || dataType == dtString) {
    size = value ? static_cast<int64_t>(std::strlen(static_cast<const char*>(value))) + 1 : 1;
  } else if (IsWideStringDataType(dataType)) {
    // Counts 16-bit units and starts at 1 for the terminator, so "ab" ends at 3 units and becomes
    // 6 bytes below.
    size = 1;
    if (value) {
      const char16_t* text = static_cast<const char16_t*>(value);
      while (text[size - 1] != 0) ++size;
    }
    size *= 2;
  } else {
    // Size 0 makes the byte types come out as 0, and an unknown type raises here before any block
    // is allocated.
    size = GetDataTypeSize(dataType, 0);
  }
  // A zero-size value (the byte types) has no data.
  if (size == 0) return {};
  const int32_t size32 = rtl::CheckedCast<int32_t>(size);
  TNimbraValueBlock copy{NewBlock(size32), size32};
  // Tested after the zero-size return, so a null byte-type value yields an empty block, while null
  // for any other type raises.
  if (value == nullptr) throw ENimbraException(30054, SCannotCopyData);
  std::memcpy(copy.Data.get(), value, static_cast<size_t>(copy.Size));
  return copy;
}

TNimbraDataType FieldTypeToDataType(TNimbraFieldType fieldType) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (row.FieldType == fieldType) return row.DataType;
  return dtUnknown;
}

// Not an inverse of FieldTypeToDataType: aftAutoInc maps to dtInt32, which comes back as
// aftInteger.
TNimbraFieldType DataTypeToFieldType(TNimbraDataType dataType) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (row.DataType == dataType) return row.FieldType;
  return aftUnknown;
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
  // Widened to 64 bits first, so that subtracting the delta from a very small date cannot
  // overflow.
  return static_cast<rtl::TDateTime>(static_cast<int64_t>(date) - EngineDateDelta);
}

int32_t DateTimeToEngineDate(rtl::TDateTime value) {
  // The sum stays in double so that the range test precedes the cast, which is undefined for
  // values that do not fit. For 1.75 it is 1 + 693594 = 693595.
  double days = std::trunc(value) + EngineDateDelta;
  // NaN fails both tests and is out of range as well.
  if (!(days >= static_cast<double>(INT32_MIN) && days <= static_cast<double>(INT32_MAX)))
    rtl::RaiseRangeError();
  return static_cast<int32_t>(days);
}

rtl::TDateTime EngineTimeToDateTime(int32_t time) {
  // The cast comes before the division to keep it from being integer division: 21600000 gives
  // 0.25.
  return static_cast<rtl::TDateTime>(time) / MSecsPerEngineDay;
}

int32_t DateTimeToEngineTime(rtl::TDateTime value) {
  double fraction = value - std::trunc(value);
  // nearbyint rounds halves to even under the default rounding mode.
  double ms = std::nearbyint(fraction * MSecsPerEngineDay);
  return static_cast<int32_t>(ms);
}

rtl::TDateTime TimeStampToDateTime(const TNimbraTimeStamp& timeStamp) {
  // A part holding its marker adds nothing, so two markers give 0. Date 693595 with time 43200000
  // gives 1 + 0.5 = 1.5.
  rtl::TDateTime result = 0;
  if (timeStamp.Date != NoDateMarker) result += EngineDateToDateTime(timeStamp.Date);
  if (timeStamp.Time != NoTimeMarker) result += EngineTimeToDateTime(timeStamp.Time);
  return result;
}

TNimbraTimeStamp DateTimeToTimeStamp(rtl::TDateTime value) {
  // Markers are not restored: 0.0 becomes date 693594 and time 0.
  return TNimbraTimeStamp{DateTimeToEngineDate(value), DateTimeToEngineTime(value)};
}

}  // namespace nimbra
