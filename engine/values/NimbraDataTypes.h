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

#include "engine/foundation/NimbraMemory.h"
#include "platform/rtl/DateUtils.h"

namespace nimbra {

// ---- Data types -------------------------------------------------------------------------------

// Data type codes are stored in field definitions, sequence definitions and variant streams;
// never renumber.
enum class TNimbraDataType : uint8_t {
  dtUnknown = 0,
  dtFixedChar = 1,
  dtFixedWideChar = 2,
  dtString = 3,
  dtWideString = 4,
  dtInt8 = 5,
  dtInt16 = 6,
  dtInt32 = 7,
  dtInt64 = 8,
  dtUInt8 = 9,
  dtUInt16 = 10,
  dtUInt32 = 11,
  dtSingle = 12,
  dtDouble = 13,
  dtExtended = 14,
  dtDate = 15,
  dtTime = 16,
  dtDateTime = 17,
  dtBLOB = 18,
  dtCLOB = 19,
  dtWideCLOB = 20,
  dtBoolean = 21,
  dtCurrency = 22,
  dtBytes = 23,
  dtVarBytes = 24,
};
using enum TNimbraDataType;
constexpr TNimbraDataType dtLastDataType = dtVarBytes;

// Bytes of an x87 extended value in a buffer (the 64-bit significand, sign and exponent; the
// in-memory `long double` is wider and its padding is never stored).
constexpr int32_t ExtendedStorageSize = 10;

// ---- Field types ------------------------------------------------------------------------------

// Field type codes are stored in field definitions; never renumber.
enum class TNimbraFieldType : uint8_t {
  aftUnknown = 0,
  aftChar = 1,
  aftString = 2,
  aftWideChar = 3,
  aftWideString = 4,
  aftShortint = 5,
  aftSmallint = 6,
  aftInteger = 7,
  aftLargeint = 8,
  aftByte = 9,
  aftWord = 10,
  aftCardinal = 11,
  aftAutoInc = 12,
  aftAutoIncShortint = 13,
  aftAutoIncSmallint = 14,
  aftAutoIncInteger = 15,
  aftAutoIncLargeint = 16,
  aftAutoIncByte = 17,
  aftAutoIncWord = 18,
  aftAutoIncCardinal = 19,
  aftSingle = 20,
  aftDouble = 21,
  aftExtended = 22,
  aftBoolean = 23,
  aftCurrency = 24,
  aftDate = 25,
  aftTime = 26,
  aftDateTime = 27,
  aftTimeStamp = 28,
  aftBytes = 29,
  aftVarBytes = 30,
  aftBlob = 31,
  aftGraphic = 32,
  aftMemo = 33,
  aftFormattedMemo = 34,
  aftWideMemo = 35,
};
using enum TNimbraFieldType;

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

// One value in an engine block of its own, in the record-buffer form of its data type, and the
// block's size in bytes. An empty `Data` (size 0) is a value without data.
struct TNimbraValueBlock {
  TNimbraBlockPtr<uint8_t> Data;
  int32_t Size = 0;
};

// Copies one value into a fresh engine block. Strings (1 to 4) are read up to their zero
// terminator and copied with it; other types copy their fixed storage size (0 for the byte
// types, which then give an empty block). Raises 30054 when the source cannot be read.
TNimbraValueBlock CopyValueToNewMemory(TNimbraDataType dataType, const void* value);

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

constexpr bool IsStringDataType(TNimbraDataType t) {
  return t >= dtFixedChar && t <= dtWideString;
}
constexpr bool IsWideStringDataType(TNimbraDataType t) {
  return t == dtFixedWideChar || t == dtWideString;
}
constexpr bool IsNumericDataType(TNimbraDataType t) {
  return (t >= dtInt8 && t <= dtExtended) || t == dtCurrency;
}
constexpr bool IsBLOBDataType(TNimbraDataType t) {
  return t >= dtBLOB && t <= dtWideCLOB;
}
constexpr bool IsStringFieldType(TNimbraFieldType t) {
  return t >= aftChar && t <= aftWideString;
}
constexpr bool IsWideStringFieldType(TNimbraFieldType t) {
  return t == aftWideChar || t == aftWideString;
}
constexpr bool IsAutoIncFieldType(TNimbraFieldType t) {
  return t >= aftAutoInc && t <= aftAutoIncCardinal;
}
constexpr bool IsBLOBFieldType(TNimbraFieldType t) {
  return t >= aftBlob && t <= aftWideMemo;
}
// The types an expression may be cast to.
constexpr bool IsCastTargetFieldType(TNimbraFieldType t) {
  return (t >= aftChar && t <= aftAutoInc) || (t >= aftSingle && t <= aftTimeStamp);
}

}  // namespace nimbra
