// The dataset components' translation between the framework and the engine: field types in both
// directions, and framework variants stored into engine variants.
#include "engine/components/NimbraFieldMapping.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Locale.h"
#include "tests/engine/EngineTestSupport.h"

namespace nimbra {

namespace {

// ---- Field types ------------------------------------------------------------------------------

TEST(FieldMapping, EachFieldTypeHasTheFrameworkTypeOfItsFirstRow) {
  // The mapping loses width and signedness: aftShortint and aftSmallint both become ftSmallint,
  // and every auto-increment width becomes ftAutoInc. The last row casts 36, a value none of the
  // names above stands for here, and expects ftUnknown back rather than an exception, unlike the
  // opposite direction, which raises for a type it can't map.
  const std::pair<TNimbraFieldType, data::TFieldType> cases[] = {
      {aftUnknown, data::ftUnknown},
      {aftChar, data::ftFixedChar},
      {aftString, data::ftString},
      {aftWideChar, data::ftWideString},
      {aftWideString, data::ftWideString},
      {aftShortint, data::ftSmallint},
      {aftSmallint, data::ftSmallint},
      {aftInteger, data::ftInteger},
      {aftLargeint, data::ftLargeint},
      {aftByte, data::ftWord},
      {aftWord, data::ftWord},
      {aftCardinal, data::ftLargeint},
      {aftAutoInc, data::ftAutoInc},
      {aftAutoIncShortint, data::ftAutoInc},
      {aftAutoIncSmallint, data::ftAutoInc},
      {aftAutoIncInteger, data::ftAutoInc},
      {aftAutoIncLargeint, data::ftAutoInc},
      {aftAutoIncByte, data::ftAutoInc},
      {aftAutoIncWord, data::ftAutoInc},
      {aftAutoIncCardinal, data::ftAutoInc},
      {aftSingle, data::ftFloat},
      {aftDouble, data::ftFloat},
      {aftExtended, data::ftFloat},
      {aftBoolean, data::ftBoolean},
      {aftCurrency, data::ftCurrency},
      {aftDate, data::ftDate},
      {aftTime, data::ftTime},
      {aftDateTime, data::ftDateTime},
      {aftTimeStamp, data::ftTimeStamp},
      {aftBytes, data::ftBytes},
      {aftVarBytes, data::ftVarBytes},
      {aftBlob, data::ftBlob},
      {aftGraphic, data::ftGraphic},
      {aftMemo, data::ftMemo},
      {aftFormattedMemo, data::ftFmtMemo},
      {aftWideMemo, data::ftWideMemo},
      {static_cast<TNimbraFieldType>(36), data::ftUnknown},
  };
  for (auto [fieldType, datasetType] : cases)
    EXPECT_EQ(FieldTypeToDatasetFieldType(fieldType), datasetType) << int(fieldType);
}

TEST(FieldMapping, FrameworkTypesMapToTheFirstRowThatCarriesThem) {
  // Going to the framework and back doesn't always return the starting type: aftWideString becomes
  // ftWideString, which comes back as aftWideChar, and aftSingle comes back as aftDouble. A type
  // left out of this map is expected to raise, so a newly supported one must be added here.
  const std::map<data::TFieldType, TNimbraFieldType> toEngine = {
      {data::ftFixedChar, aftChar},      {data::ftString, aftString},
      {data::ftWideString, aftWideChar},  // fixed wide characters come first
      {data::ftSmallint, aftSmallint},    // SIGNEDINT16 comes before SIGNEDINT8
      {data::ftInteger, aftInteger},     {data::ftLargeint, aftLargeint},
      {data::ftWord, aftWord},           {data::ftAutoInc, aftAutoInc},
      {data::ftFloat, aftDouble},  // FLOAT is a double and comes before SINGLE
      {data::ftBoolean, aftBoolean},     {data::ftCurrency, aftCurrency},
      {data::ftDate, aftDate},           {data::ftTime, aftTime},
      {data::ftDateTime, aftDateTime},   {data::ftTimeStamp, aftTimeStamp},
      {data::ftBytes, aftBytes},         {data::ftVarBytes, aftVarBytes},
      {data::ftBlob, aftBlob},           {data::ftGraphic, aftGraphic},
      {data::ftMemo, aftMemo},           {data::ftFmtMemo, aftFormattedMemo},
      {data::ftWideMemo, aftWideMemo},
  };
  // Every other framework type, the unknown one included, has no engine field type.
  for (int ordinal = static_cast<int>(data::ftUnknown);
       ordinal <= static_cast<int>(data::ftWideMemo); ++ordinal) {
    // Walking the ordinals also reaches types that have no row above. A framework type numbered
    // after ftWideMemo would not be visited until the loop's upper bound moves.
    auto datasetType = static_cast<data::TFieldType>(ordinal);
    auto expected = toEngine.find(datasetType);
    if (expected != toEngine.end()) {
      EXPECT_EQ(DatasetFieldTypeToFieldType(datasetType), expected->second) << ordinal;
      continue;
    }
    std::string message;
    // NativeErrorOf gives 0 when nothing is raised, so a type that is quietly mapped fails here
    // too.
    EXPECT_EQ(NativeErrorOf([&] { DatasetFieldTypeToFieldType(datasetType); }, &message), 30289)
        << ordinal;
    // The message carries the ordinal, not the type's name, followed by the native code.
    EXPECT_EQ(message, "Unknown DataType: '" + std::to_string(ordinal) + "' - Native error: 30289");
  }
}

// ---- Framework variants -----------------------------------------------------------------------

// Runs in US English and must give back every engine buffer it took.
class FrameworkVariantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts depend on the locale, such as the decimal point in "0.5", so it is set
    // before any conversion runs.
    rtl::SetUserLocale("en_US");
    FAllocated = MemoryManager().AllocatedSize();
  }
  void TearDown() override {
    // The variants are locals of the test bodies and are destroyed before this runs, so a buffer
    // still counted here was not given back.
    EXPECT_EQ(MemoryManager().AllocatedSize(), FAllocated) << "engine memory leaked";
    rtl::SetUserLocale("");
  }
  int64_t FAllocated = 0;
};

TEST_F(FrameworkVariantTest, StoresEachTypeCodeInItsDataType) {
  struct Case {
    data::Variant Value;
    TNimbraDataType Type;
    const char* Text;
  };
  // Several values lie outside the next narrower or signed type, so a wrong choice would also
  // change the text: 70000 does not fit 16 bits, 200 exceeds int8_t, 60000 exceeds int16_t,
  // 4000000000 exceeds int32_t, and 1 shifted left by 40 is 1099511627776. The fractions 0.5 and
  // 2.25 are exact in binary, so their text needs no rounding.
  const Case cases[] = {
      {data::Variant(int16_t(-3)), dtInt16, "-3"},
      {data::Variant(int32_t(70000)), dtInt32, "70000"},
      {data::Variant(0.5f), dtSingle, "0.5"},
      {data::Variant(2.25), dtDouble, "2.25"},
      {data::Variant::FromCurrency(1.2345), dtCurrency, "1.2345"},
      {data::Variant(u"wide"), dtWideString, "wide"},
      {data::Variant(true), dtBoolean, "True"},
      {data::Variant(int8_t(-8)), dtInt8, "-8"},
      {data::Variant(uint8_t(200)), dtUInt8, "200"},
      {data::Variant(uint16_t(60000)), dtUInt16, "60000"},
      {data::Variant(uint32_t(4000000000u)), dtUInt32, "4000000000"},
      {data::Variant(int64_t(1) << 40), dtInt64, "1099511627776"},
      {data::Variant("text"), dtString, "text"},
  };
  for (const Case& c : cases) {
    // A new variant for each case keeps a type left from the previous one from passing the check.
    TNimbraVariant v;
    SetAsVariant(v, c.Value);
    EXPECT_EQ(v.DataType(), c.Type) << c.Text;
    EXPECT_EQ(v.AsString(), c.Text);
  }
  TNimbraVariant date;
  // Adding 0.5 to the day means noon, and 12 * 60 * 60 * 1000 gives the 43200000 milliseconds
  // expected below. The whole part must give the same engine date as the day alone.
  SetAsVariant(date, data::Variant::FromDateTime(rtl::EncodeDate(2001, 2, 3) + 0.5));
  EXPECT_EQ(date.DataType(), dtDateTime);
  EXPECT_EQ(date.AsTimeStamp().Date, DateTimeToEngineDate(rtl::EncodeDate(2001, 2, 3)));
  EXPECT_EQ(date.AsTimeStamp().Time, 43200000);
}

TEST_F(FrameworkVariantTest, RefusesCodesTheEngineDoesNotCarry) {
  TNimbraVariant v;
  // The target starts with a known value so that the end of the test can tell whether a refusal
  // touched it.
  v.SetAsInteger(5);
  std::string message;
  EXPECT_EQ(NativeErrorOf([&] { SetAsVariant(v, data::Variant()); }, &message), 30113);
  EXPECT_EQ(message, "Unsupported Variant Type 0 - Native error: 30113");
  // Null is refused just like an unassigned variant, not stored as an engine null, so code that
  // may hold a null has to deal with it before calling SetAsVariant.
  EXPECT_EQ(NativeErrorOf([&] { SetAsVariant(v, data::Variant::Null()); }, &message), 30113);
  EXPECT_EQ(message, "Unsupported Variant Type 1 - Native error: 30113");
  EXPECT_EQ(NativeErrorOf([&] { SetAsVariant(v, data::VarArrayOf({1, 2})); }), 30113);
  // A refused value leaves the target as it was.
  EXPECT_EQ(v.DataType(), dtInt32);
  // The same target went through all three refusals, so this one check covers them together.
  EXPECT_EQ(v.AsInteger(), 5);
}

}  // namespace

}  // namespace nimbra
