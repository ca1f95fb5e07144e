// The framework variant: type codes, conversions, arrays, comparison.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/data/Variant.h"
#include "platform/rtl/Locale.h"

namespace data {

// Checks the variant that carries field values: which type code a value gets, how it converts, how
// arrays behave and how two variants compare. Numbers, booleans and text convert into one another
// where the value allows it, and otherwise an exception tells a wrong kind from a bad text or a
// value out of range. Equality and VarCompare follow different rules: VarCompare can treat text as
// a number, and equality does not. The type codes are written as plain numbers, so a changed
// constant fails the first test.
TEST(VariantTest, TypeCodesFollowTheValuesGiven) {
  EXPECT_EQ(Variant().VarType(), 0);
  EXPECT_EQ(Variant::Null().VarType(), 1);
  EXPECT_EQ(Variant(int16_t{1}).VarType(), 2);
  EXPECT_EQ(Variant(1).VarType(), 3);
  EXPECT_EQ(Variant(1.0f).VarType(), 4);
  EXPECT_EQ(Variant(1.0).VarType(), 5);
  EXPECT_EQ(Variant::FromCurrency(1).VarType(), 6);
  EXPECT_EQ(Variant::FromDateTime(1).VarType(), 7);
  EXPECT_EQ(Variant(u"w").VarType(), 8);
  EXPECT_EQ(Variant(true).VarType(), 11);
  EXPECT_EQ(Variant(int8_t{1}).VarType(), 16);
  EXPECT_EQ(Variant(uint8_t{1}).VarType(), 17);
  EXPECT_EQ(Variant(uint16_t{1}).VarType(), 18);
  EXPECT_EQ(Variant(uint32_t{1}).VarType(), 19);
  EXPECT_EQ(Variant(int64_t{1}).VarType(), 20);
  EXPECT_EQ(Variant("s").VarType(), 256);
  EXPECT_EQ(VarArrayOf({1, 2}).VarType(), varArray | varVariant);
  // 2 to the power of 63 is one more than a signed 64-bit integer can hold, so it raises and does
  // not turn negative.
  EXPECT_THROW(Variant(uint64_t{1} << 63), rtl::ERangeError);
}

TEST(VariantTest, ConversionsBetweenKinds) {
  rtl::SetUserLocale("en_US");
  EXPECT_EQ(Variant("42").AsInteger(), 42);
  EXPECT_EQ(Variant(u"-7").AsInt64(), -7);
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // halves to even
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant("1.25").AsDouble(), 1.25);
  EXPECT_EQ(Variant(true).AsInteger(), 1);
  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  EXPECT_FALSE(Variant("0").AsBoolean());
  EXPECT_EQ(Variant(12).AsString(), "12");
  EXPECT_EQ(Variant(false).AsString(), "False");
  EXPECT_EQ(Variant("\xc3\xa9").AsWideString(), u"\u00e9");
  // Currency keeps four decimals: 1.23456 is 12345.6 units, which rounds to 12346.
  EXPECT_EQ(Variant::FromCurrency(1.23456).AsCurrency(), 1.2346);
  EXPECT_EQ(Variant::FromCurrency(-0.00005).AsCurrencyUnits(), -1);  // halves away from zero
  // Going from currency to an integer rounds halves to even, unlike the rounding into currency
  // units just above.
  EXPECT_EQ(Variant::FromCurrency(2.5).AsInt64(), 2);
  EXPECT_EQ(Variant(int64_t{1} << 40).AsDouble(), 1099511627776.0);
  // Null and unassigned variants read as empty text, but asking them for a number or a boolean
  // raises.
  EXPECT_EQ(Variant::Null().AsString(), "");
  EXPECT_EQ(Variant().AsString(), "");
}

TEST(VariantTest, ImpossibleConversionsRaise) {
  EXPECT_THROW(Variant::Null().AsInteger(), EVariantError);
  EXPECT_THROW(Variant().AsDouble(), EVariantError);
  EXPECT_THROW(Variant::Null().AsBoolean(), EVariantError);
  EXPECT_THROW(Variant("abc").AsInteger(), rtl::EConvertError);
  EXPECT_THROW(Variant("yes").AsBoolean(), rtl::EConvertError);
  EXPECT_THROW(Variant(int64_t{1} << 40).AsInteger(), rtl::ERangeError);
  EXPECT_THROW(Variant(1e300).AsInt64(), rtl::ERangeError);
  EXPECT_THROW(VarArrayOf({1}).AsString(), EVariantError);
  EXPECT_THROW(Variant(1).ArrayCount(), EVariantError);
  // Array indexes start at 0, so 1 is already past the end of a single element.
  EXPECT_THROW(VarArrayOf({1})[1], rtl::ERangeError);
  try {
    Variant::Null().AsInteger();
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (Integer)");
  }
}

TEST(VariantTest, ArraysHoldSeveralValues) {
  Variant a = VarArrayOf({1, "two", Variant::Null()});
  ASSERT_TRUE(a.IsArray());
  EXPECT_EQ(a.ArrayCount(), 3u);
  EXPECT_EQ(a[1].AsString(), "two");
  EXPECT_TRUE(a[2].IsNull());
  a[0] = Variant(5);
  EXPECT_EQ(a[0].AsInteger(), 5);
  Variant copy = a;
  EXPECT_EQ(copy, a);
  // With shared storage this change would show in both arrays and they would still compare equal.
  copy[1] = Variant("other");
  EXPECT_FALSE(copy == a);
}

TEST(VariantTest, EqualityAndOrder) {
  EXPECT_EQ(Variant(3), Variant(int64_t{3}));
  EXPECT_EQ(Variant(3), Variant(3.0));
  EXPECT_EQ(Variant::FromCurrency(1.5), Variant(1.5));
  EXPECT_EQ(Variant("a"), Variant(u"a"));
  EXPECT_FALSE(Variant("3") == Variant(3));
  EXPECT_FALSE(Variant::Null() == Variant());
  EXPECT_EQ(Variant::Null(), Variant::Null());
  EXPECT_FALSE(Variant(true) == Variant(1));

  EXPECT_EQ(VarCompare(Variant(1), Variant(2)), -1);
  EXPECT_EQ(VarCompare(Variant(2.5), Variant(2)), 1);
  EXPECT_EQ(VarCompare(Variant::Null(), Variant(0)), -1);
  EXPECT_EQ(VarCompare(Variant::Null(), Variant::Null()), 0);
  EXPECT_EQ(VarCompare(Variant("abc"), Variant("ABC")), 1);
  EXPECT_EQ(VarCompare(Variant("abc"), Variant("ABC"), true), 0);
  // The last argument compares only as much of the first text as the second is long. It does not
  // work the other way round: "ab" is still less than "abc".
  EXPECT_EQ(VarCompare(Variant("abcdef"), Variant("abc"), false, true), 0);
  EXPECT_EQ(VarCompare(Variant("ab"), Variant("abc"), false, true), -1);
  EXPECT_EQ(VarCompare(Variant("10"), Variant(9)), 1);  // a text meets a number as a number
  // As doubles both values would round to the same number, so integers have to be compared as
  // integers.
  EXPECT_EQ(VarCompare(Variant(INT64_MAX), Variant(INT64_MAX - 1)), 1);
  EXPECT_THROW(VarCompare(VarArrayOf({1}), Variant(1)), EVariantError);
}

}  // namespace data
