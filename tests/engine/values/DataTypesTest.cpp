// Data and field types: storage sizes, the type-name table lookups, value copies and the engine's
// date and time encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/values/NimbraDataTypes.h"
#include "platform/rtl/DateUtils.h"
#include "tests/engine/EngineTestSupport.h"

namespace nimbra {

namespace {

// The codes by their stored numbers, so that the tables below also pin the numbering.
TNimbraDataType DataTypeNo(int n) {
  // The cast also takes numbers past the last known type, which lets the tests below pass in
  // values such as 25 and 255.
  return static_cast<TNimbraDataType>(n);
}
TNimbraFieldType FieldTypeNo(int n) {
  return static_cast<TNimbraFieldType>(n);
}

TEST(DataTypes, StorageSizeFollowsTypeAndDeclaredSize) {
  struct Case {
    TNimbraDataType Type;
    int32_t Size;
    int32_t Expected;
  };
  // Strings get room for a terminator on top of the declared length: 100 narrow characters need
  // 101 bytes, 100 wide ones (100 + 1) * 2 = 202. The byte types take the declared size as it is,
  // and types with a fixed width ignore it, so a dtDateTime declared with 55 still takes 8.
  const Case cases[] = {
      {dtString, 100, 101}, {dtWideString, 100, 202}, {dtFixedChar, 0, 1}, {dtFixedWideChar, 0, 2},
      {dtBytes, 16, 16},    {dtVarBytes, 3, 3},       {dtDateTime, 55, 8}, {dtExtended, 7, 10},
      {dtBLOB, 0, 8},       {dtBoolean, 0, 2},        {dtInt8, 0, 1},      {dtUInt16, 0, 2},
      {dtInt32, 0, 4},      {dtCurrency, 0, 8},       {dtTime, 0, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetDataTypeSize(c.Type, c.Size), c.Expected) << "type " << int(c.Type);
}

TEST(DataTypes, StorageSizeRejectsUnknownTypesAndOverflow) {
  // 25 is the first number after the 24 data types that the field type table uses. An unknown type
  // must raise an error here, while the name lookups answer "Unknown" for it.
  for (TNimbraDataType type : {dtUnknown, DataTypeNo(25), DataTypeNo(255)}) {
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { GetDataTypeSize(type, 10); }, &message), 30050);
    EXPECT_NE(message.find("Unknown DataType: 'Unknown'"), std::string::npos) << message;
  }
  // Adding the terminator to INT32_MAX already leaves the 32-bit range.
  EXPECT_THROW(GetDataTypeSize(dtString, INT32_MAX), rtl::EIntOverflow);
  // The smallest wide length that fails: (1073741823 + 1) * 2 = 2147483648, one more than
  // INT32_MAX.
  EXPECT_THROW(GetDataTypeSize(dtWideString, INT32_MAX / 2), rtl::EIntOverflow);
}

TEST(DataTypes, FieldTypesMapToTheirFirstRow) {
  // Field type n (1-based) -> data type and name.
  const uint8_t dataTypes[35] = {1,  3,  2,  4,  5,  6,  7,  8,  9,  10, 11, 7,
                                 5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 21, 22,
                                 15, 16, 17, 17, 23, 24, 18, 18, 19, 19, 20};
  const char* names[35] = {"CHAR",
                           "STRING",
                           "WIDECHAR",
                           "WIDESTRING",
                           "SIGNEDINT8",
                           "SIGNEDINT16",
                           "SIGNEDINT32",
                           "SIGNEDINT64",
                           "UNSIGNEDINT8",
                           "UNSIGNEDINT16",
                           "UNSIGNEDINT32",
                           "AUTOINC",
                           "AUTOINCSHORTINT",
                           "AUTOINCSMALLINT",
                           "AUTOINCINTEGER",
                           "AUTOINCLARGEINT",
                           "AUTOINCBYTE",
                           "AUTOINCWORD",
                           "AUTOINCCARDINAL",
                           "SINGLE",
                           "FLOAT",
                           "EXTENDED",
                           "LOGICAL",
                           "CURRENCY",
                           "DATE",
                           "TIME",
                           "DATETIME",
                           "TIMESTAMP",
                           "BYTES",
                           "VARBYTES",
                           "BLOB",
                           "GRAPHIC",
                           "MEMO",
                           "FORMATTEDMEMO",
                           "WIDEMEMO"};
  // Both arrays start at 0 while field types start at 1, hence ft - 1. The mapping is not one to
  // one: field types 7, 12 and 15 all give data type 7.
  for (int ft = 1; ft <= 35; ++ft) {
    EXPECT_EQ(CodeValue(FieldTypeToDataType(FieldTypeNo(ft))), dataTypes[ft - 1])
        << "field type " << ft;
    EXPECT_EQ(FieldTypeName(FieldTypeNo(ft)), names[ft - 1]) << "field type " << ft;
  }
  EXPECT_EQ(FieldTypeToDataType(aftUnknown), dtUnknown);
  // 36 is the first number after the last field type; it falls back to the unknown type and name
  // without raising.
  EXPECT_EQ(FieldTypeToDataType(FieldTypeNo(36)), dtUnknown);
  EXPECT_EQ(FieldTypeName(FieldTypeNo(36)), "Unknown");
}

// Several field types can share one data type, so the way back has to pick one of them. 19 serves
// both MEMO and FORMATTEDMEMO, and the name returned is MEMO; moving rows in the table can change
// these answers.
TEST(DataTypes, RowOrderDecidesNamesAndReverseLookups) {
  EXPECT_EQ(DataTypeName(dtDouble), "FLOAT");
  EXPECT_EQ(DataTypeName(dtBoolean), "LOGICAL");
  EXPECT_EQ(DataTypeName(dtCLOB), "MEMO");
  EXPECT_EQ(DataTypeName(dtUnknown), "Unknown");
  EXPECT_EQ(DataTypeName(DataTypeNo(25)), "Unknown");
  EXPECT_EQ(DataTypeToFieldType(dtDouble), aftDouble);
  EXPECT_EQ(DataTypeToFieldType(dtInt32), aftInteger);
  EXPECT_EQ(DataTypeToFieldType(dtDateTime), aftDateTime);
  EXPECT_EQ(DataTypeToFieldType(dtUnknown), aftUnknown);
}

// Most cases sit on either side of an edge in the numbering, for instance AUTOINC (12) against
// AUTOINCSHORTINT (13), or TIMESTAMP (28) against BYTES (29). The numeric types are not one
// unbroken range: currency (22) counts, boolean (21) does not.
TEST(DataTypes, PredicateBoundaries) {
  EXPECT_TRUE(IsNumericDataType(dtCurrency));
  EXPECT_FALSE(IsNumericDataType(dtDate));
  EXPECT_FALSE(IsNumericDataType(dtBoolean));
  EXPECT_TRUE(IsCastTargetFieldType(aftAutoInc));
  EXPECT_FALSE(IsCastTargetFieldType(aftAutoIncShortint));
  EXPECT_TRUE(IsCastTargetFieldType(aftSingle));
  EXPECT_TRUE(IsCastTargetFieldType(aftTimeStamp));
  EXPECT_FALSE(IsCastTargetFieldType(aftBytes));
  EXPECT_FALSE(IsCastTargetFieldType(aftUnknown));
  EXPECT_TRUE(IsAutoIncFieldType(aftAutoIncCardinal));
  EXPECT_FALSE(IsAutoIncFieldType(aftSingle));
}

TEST(DataTypes, CopiesValuesIntoEngineMemory) {
  // Taken before the inner scope opens, so that the final check compares the totals after every
  // block in it has been released.
  const int64_t allocated = MemoryManager().AllocatedSize();
  {
    TNimbraValueBlock text = CopyValueToNewMemory(dtString, "abc");
    ASSERT_NE(text.Data, nullptr);
    EXPECT_EQ(text.Size, 4);
    EXPECT_EQ(MemoryManager().GetMemSize(text.Data.get()), 4);
    // Four bytes are compared so that the terminator is covered too.
    EXPECT_EQ(std::memcmp(text.Data.get(), "abc", 4), 0);

    TNimbraValueBlock wide = CopyValueToNewMemory(dtWideString, u"abc");
    ASSERT_NE(wide.Data, nullptr);
    EXPECT_EQ(wide.Size, 8);
    EXPECT_EQ(std::memcmp(wide.Data.get(), u"abc", 8), 0);

    // The value needs more than 32 bits, so its upper four bytes matter in the comparison.
    int64_t value = -123456789012345;
    TNimbraValueBlock number = CopyValueToNewMemory(dtInt64, &value);
    ASSERT_NE(number.Data, nullptr);
    EXPECT_EQ(number.Size, 8);
    EXPECT_EQ(std::memcmp(number.Data.get(), &value, 8), 0);

    // The byte types have no size of their own: nothing is copied.
    TNimbraValueBlock bytes = CopyValueToNewMemory(dtBytes, "xyz");
    EXPECT_EQ(bytes.Data, nullptr);
    EXPECT_EQ(bytes.Size, 0);

    // The block obtained before the source turned out unreadable goes back.
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { CopyValueToNewMemory(dtInt32, nullptr); }, &message), 30054);
    EXPECT_NE(message.find("Cannot copy data into new memory"), std::string::npos) << message;
  }
  EXPECT_EQ(MemoryManager().AllocatedSize(), allocated);
}

TEST(DataTypes, EngineDatesAndTimes) {
  // Engine dates count days with 1 January of year 1 as day 1. A TDateTime of 0.0 is 30 December
  // 1899, so 693594 is the offset between the two scales.
  EXPECT_EQ(DateTimeToEngineDate(0.0), 693594);
  EXPECT_EQ(DateTimeToEngineDate(rtl::EncodeDate(1, 1, 1)), 1);
  // The time of day is dropped: 36586.75 becomes 36586 + 693594 = 730180.
  EXPECT_EQ(DateTimeToEngineDate(rtl::EncodeDate(2000, 3, 1) + 0.75), 730180);
  EXPECT_EQ(EngineDateToDateTime(693594), 0.0);
  EXPECT_EQ(EngineDateToDateTime(1), rtl::EncodeDate(1, 1, 1));
  // Engine times are milliseconds since midnight, so half a day is 0.5 * 86400000.
  EXPECT_EQ(DateTimeToEngineTime(0.5), 43200000);
  EXPECT_EQ(DateTimeToEngineTime(rtl::EncodeTime(23, 59, 59, 999)), 86399999);
  EXPECT_DOUBLE_EQ(EngineTimeToDateTime(21600000), 0.25);
  // Both day numbers lie outside the 32-bit range, even after the offset is added.
  EXPECT_THROW(DateTimeToEngineDate(1e300), rtl::ERangeError);
  EXPECT_THROW(DateTimeToEngineDate(-3e9), rtl::ERangeError);

  rtl::TDateTime moment = rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(13, 14, 15, 16);
  TNimbraTimeStamp ts = DateTimeToTimeStamp(moment);
  EXPECT_EQ(ts.Date, DateTimeToEngineDate(rtl::EncodeDate(2024, 2, 29)));
  EXPECT_EQ(ts.Time, ((13 * 60 + 14) * 60 + 15) * 1000 + 16);
  // The fraction of a day is rounded in binary, so the match is not exact; 1e-9 of a day is under
  // 0.1 ms, and an error of one millisecond would still fail.
  EXPECT_NEAR(TimeStampToDateTime(ts), moment, 1e-9);

  // A missing part counts as zero.
  EXPECT_DOUBLE_EQ(TimeStampToDateTime({NoDateMarker, 43200000}), 0.5);
  // 693604 - 693594 = 10 days. A missing date stands for TDateTime day 0, not for engine date 0,
  // which would give a large negative value.
  EXPECT_DOUBLE_EQ(TimeStampToDateTime({693604, NoTimeMarker}), 10.0);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime({NoDateMarker, NoTimeMarker}), 0.0);
}

}  // namespace

}  // namespace nimbra
