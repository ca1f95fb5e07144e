// The engine's type vocabulary: data types, field types and the SQL type-name table.
//
// A data type (`TNimbraDataType`, 1 to 24, 0 = none) says how a value is stored: its width in a
// record buffer, its encoding and how it compares. A field type (`TNimbraFieldType`, 1 to 35,
// 0 = none) is what a field is declared as; it adds the schema-only distinctions (the eight
// auto-increment kinds, BLOB subtypes). The constant table `SQLFieldTypes` ties each field type to
// its SQL type names and its data type; every conversion between the two enumerations and every
// type name is a first-match walk over that table, so the row order is part of the behaviour.
// (The dataset components map field types to the dataset framework's field types in the same row
// order: engine/components/NimbraFieldMapping.h.)
//
// Also here: storage sizes, copying one value into a fresh engine buffer, the engine's date and
// time encodings and their conversions to and from the platform's `TDateTime`.
//
// Thread-safety: everything here is stateless (constant tables and pure functions).
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/DateUtils.h"

namespace nimbra {

// ---- Data types -------------------------------------------------------------------------------

using TNimbraDataType = uint8_t;

constexpr TNimbraDataType dtUnknown = 0;
constexpr TNimbraDataType dtFixedChar = 1;
constexpr TNimbraDataType dtFixedWideChar = 2;
constexpr TNimbraDataType dtString = 3;
constexpr TNimbraDataType dtWideString = 4;
constexpr TNimbraDataType dtInt8 = 5;
constexpr TNimbraDataType dtInt16 = 6;
constexpr TNimbraDataType dtInt32 = 7;
constexpr TNimbraDataType dtInt64 = 8;
constexpr TNimbraDataType dtUInt8 = 9;
constexpr TNimbraDataType dtUInt16 = 10;
constexpr TNimbraDataType dtUInt32 = 11;
constexpr TNimbraDataType dtSingle = 12;
constexpr TNimbraDataType dtDouble = 13;
constexpr TNimbraDataType dtExtended = 14;
constexpr TNimbraDataType dtDate = 15;
constexpr TNimbraDataType dtTime = 16;
constexpr TNimbraDataType dtDateTime = 17;
constexpr TNimbraDataType dtBLOB = 18;
constexpr TNimbraDataType dtCLOB = 19;
constexpr TNimbraDataType dtWideCLOB = 20;
constexpr TNimbraDataType dtBoolean = 21;
constexpr TNimbraDataType dtCurrency = 22;
constexpr TNimbraDataType dtBytes = 23;
constexpr TNimbraDataType dtVarBytes = 24;
constexpr TNimbraDataType dtLastDataType = dtVarBytes;

// Bytes of an x87 extended value in a buffer (the 64-bit significand, sign and exponent; the
// in-memory `long double` is wider and its padding is never stored).
constexpr int32_t ExtendedStorageSize = 10;

// ---- Field types ------------------------------------------------------------------------------

using TNimbraFieldType = uint8_t;

constexpr TNimbraFieldType aftUnknown = 0;
constexpr TNimbraFieldType aftChar = 1;
constexpr TNimbraFieldType aftString = 2;
constexpr TNimbraFieldType aftWideChar = 3;
constexpr TNimbraFieldType aftWideString = 4;
constexpr TNimbraFieldType aftShortint = 5;
constexpr TNimbraFieldType aftSmallint = 6;
constexpr TNimbraFieldType aftInteger = 7;
constexpr TNimbraFieldType aftLargeint = 8;
constexpr TNimbraFieldType aftByte = 9;
constexpr TNimbraFieldType aftWord = 10;
constexpr TNimbraFieldType aftCardinal = 11;
constexpr TNimbraFieldType aftAutoInc = 12;
constexpr TNimbraFieldType aftAutoIncShortint = 13;
constexpr TNimbraFieldType aftAutoIncSmallint = 14;
constexpr TNimbraFieldType aftAutoIncInteger = 15;
constexpr TNimbraFieldType aftAutoIncLargeint = 16;
constexpr TNimbraFieldType aftAutoIncByte = 17;
constexpr TNimbraFieldType aftAutoIncWord = 18;
constexpr TNimbraFieldType aftAutoIncCardinal = 19;
constexpr TNimbraFieldType aftSingle = 20;
constexpr TNimbraFieldType aftDouble = 21;
constexpr TNimbraFieldType aftExtended = 22;
constexpr TNimbraFieldType aftBoolean = 23;
constexpr TNimbraFieldType aftCurrency = 24;
constexpr TNimbraFieldType aftDate = 25;
constexpr TNimbraFieldType aftTime = 26;
constexpr TNimbraFieldType aftDateTime = 27;
constexpr TNimbraFieldType aftTimeStamp = 28;
constexpr TNimbraFieldType aftBytes = 29;
constexpr TNimbraFieldType aftVarBytes = 30;
constexpr TNimbraFieldType aftBlob = 31;
constexpr TNimbraFieldType aftGraphic = 32;
constexpr TNimbraFieldType aftMemo = 33;
constexpr TNimbraFieldType aftFormattedMemo = 34;
constexpr TNimbraFieldType aftWideMemo = 35;
constexpr TNimbraFieldType aftLastFieldType = aftWideMemo;

// ---- SQL type-name table ----------------------------------------------------------------------

struct TSQLFieldType {
  const char* Name;
  TNimbraFieldType FieldType;
  TNimbraDataType DataType;
};

constexpr int SQLFieldTypeCount = 55;
// Rows 1 to 55 are elements 0 to 54; lookups walk them in order and stop at the first match.
extern const TSQLFieldType SQLFieldTypes[SQLFieldTypeCount];

// ---- Engine date and time ---------------------------------------------------------------------

// Engine date: day 1 is 1 January of the year 1 (proleptic Gregorian). Engine time: milliseconds
// since midnight.
constexpr int32_t EngineDateDelta = 693594;  // engine date of 30 December 1899
constexpr int32_t MSecsPerEngineDay = 86400000;
// A date-time without a date part carries this `Date`; one without a time part this `Time`.
constexpr int32_t NoDateMarker = INT32_MIN;
constexpr int32_t NoTimeMarker = INT32_MAX;

// The 8-byte date-time of a record buffer: engine date, then engine time.
struct TNimbraTimeStamp {
  int32_t Date;
  int32_t Time;
};
static_assert(sizeof(TNimbraTimeStamp) == 8);

// ---- Operations -------------------------------------------------------------------------------

// Storage bytes of a value of `dataType` in a record buffer; `size` is the declared field size
// (characters for strings, bytes for the byte types, ignored otherwise). Raises 30050 for a data
// type outside 1 to 24 and the platform's overflow error when Size + 1 does not fit 32 bits.
int32_t GetDataTypeSize(TNimbraDataType dataType, int32_t size);

// Copies one value into a fresh memory-manager buffer. Strings (1 to 4) are read up to their zero
// terminator and copied with it; other types copy their fixed storage size (0 for the byte
// types, which then leave `buffer` null). On return `buffer` owns the copy (release it with the
// memory manager) and `bufferSize` holds its size. Raises 30054 when the source cannot be read.
void CopyValueToNewMemory(TNimbraDataType dataType, const void* value, void*& buffer,
                          int32_t& bufferSize);

TNimbraDataType FieldTypeToDataType(TNimbraFieldType fieldType);
TNimbraFieldType DataTypeToFieldType(TNimbraDataType dataType);
std::string FieldTypeName(TNimbraFieldType fieldType);
std::string DataTypeName(TNimbraDataType dataType);

rtl::TDateTime EngineDateToDateTime(int32_t date);
// Raises the platform's range error when the day number does not fit 32 bits.
int32_t DateTimeToEngineDate(rtl::TDateTime value);
rtl::TDateTime EngineTimeToDateTime(int32_t time);
int32_t DateTimeToEngineTime(rtl::TDateTime value);
rtl::TDateTime TimeStampToDateTime(const TNimbraTimeStamp& timeStamp);
TNimbraTimeStamp DateTimeToTimeStamp(rtl::TDateTime value);

// ---- Predicates -------------------------------------------------------------------------------

constexpr bool IsStringDataType(uint8_t t) {
  return t >= dtFixedChar && t <= dtWideString;
}
constexpr bool IsWideStringDataType(uint8_t t) {
  return t == dtFixedWideChar || t == dtWideString;
}
constexpr bool IsNumericDataType(uint8_t t) {
  return (t >= dtInt8 && t <= dtExtended) || t == dtCurrency;
}
constexpr bool IsBLOBDataType(uint8_t t) {
  return t >= dtBLOB && t <= dtWideCLOB;
}
constexpr bool IsStringFieldType(uint8_t t) {
  return t >= aftChar && t <= aftWideString;
}
constexpr bool IsWideStringFieldType(uint8_t t) {
  return t == aftWideChar || t == aftWideString;
}
constexpr bool IsAutoIncFieldType(uint8_t t) {
  return t >= aftAutoInc && t <= aftAutoIncCardinal;
}
constexpr bool IsBLOBFieldType(uint8_t t) {
  return t >= aftBlob && t <= aftWideMemo;
}
// The types an expression may be cast to.
constexpr bool IsCastTargetFieldType(uint8_t t) {
  return (t >= aftChar && t <= aftAutoInc) || (t >= aftSingle && t <= aftTimeStamp);
}

}  // namespace nimbra
