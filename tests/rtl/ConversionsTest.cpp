#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtl/Conversions.h"
#include "platform/rtl/Locale.h"
#include "platform/rtl/SysUtils.h"

namespace rtl {

TEST(IntegerText, ReadsDecimalAndHexadecimalWithinTheType) {
  EXPECT_EQ(IntToStr(-1234567890123), "-1234567890123");
  struct Case {
    const char* Text;
    int64_t Value;
  };
  for (Case c : {Case{"42", 42}, Case{"  -17", -17}, Case{"+5", 5}, Case{"$FF", 255},
                 Case{"0x7fffffff", 2147483647}, Case{"-2147483648", INT32_MIN}}) {
    EXPECT_EQ(StrToInt(c.Text), c.Value) << c.Text;
  }
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("$7FFFFFFFFFFFFFFF"), INT64_MAX);
  for (const char* bad :
       {"", " ", "-", "$", "12 ", "1.5", "abc", "2147483648", "$FFFFFFFF", "0x", "--1"}) {
    EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
  }
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_THROW(StrToInt64("-9223372036854775809"), EConvertError);
  try {
    StrToInt("x1");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x1' is not a valid integer value");
  }
}

TEST(FloatText, WritesGeneralFormatWithFifteenDigitsAndTheLocaleSeparator) {
  TFormatSettings us = FormatSettingsForLocale("en_US");
  struct Case {
    long double Value;
    const char* Text;
  };
  for (Case c : {Case{0, "0"}, Case{1.5, "1.5"}, Case{-2.25, "-2.25"}, Case{0.1 + 0.2, "0.3"},
                 Case{1.0 / 3, "0.333333333333333"}, Case{100, "100"},
                 Case{123456789012345.0, "123456789012345"}, Case{1e15, "1E15"},
                 Case{-1.5e20, "-1.5E20"}, Case{0.00001, "0.00001"}, Case{1.5e-7, "1.5E-7"},
                 Case{0.9999999999999999, "1"}, Case{INFINITY, "INF"}, Case{NAN, "NAN"}}) {
    EXPECT_EQ(FloatToStr(c.Value, us), c.Text);
  }
  TFormatSettings de = FormatSettingsForLocale("de_DE");
  EXPECT_EQ(FloatToStr(-1234.5, de), "-1234,5");
  EXPECT_EQ(FloatToStr(2.5e-9, de), "2,5E-9");
}

// The largest finite values print as 15 digits that read back as finite values of their type:
// rounding up would carry them past the largest value, so they are cut instead.
TEST(FloatText, ExtremeValuesReadBack) {
  TFormatSettings us = FormatSettingsForLocale("en_US");
  const double dmax = std::numeric_limits<double>::max();
  EXPECT_EQ(FloatToStr(dmax, us), "1.79769313486231E308");
  EXPECT_EQ(FloatToStr(-dmax, us), "-1.79769313486231E308");
  for (double value : {dmax, -dmax, std::numeric_limits<double>::min(),
                       std::numeric_limits<double>::denorm_min(), 9.99999999999999999e307}) {
    double back = 0;
    EXPECT_TRUE(TryStrToFloat(FloatToStr(value, us), back)) << FloatToStr(value, us);
    EXPECT_NEAR(back / value, 1.0, 1e-14) << FloatToStr(value, us);
  }
  const long double lmax = std::numeric_limits<long double>::max();
  long double extended = 0;
  EXPECT_TRUE(TryStrToExtended(FloatToStr(lmax, us), extended)) << FloatToStr(lmax, us);
  EXPECT_TRUE(std::isfinite(extended));
  // A value beyond the double range keeps its rounding: it is read as an extended value.
  EXPECT_EQ(FloatToStr(1e309L, us), "1E309");
}

TEST(FloatText, ReadsWithADotWhateverTheLocale) {
  SetUserLocale("de_DE");
  EXPECT_EQ(StrToFloat("1.5"), 1.5);
  EXPECT_THROW(StrToFloat("1,5"), EConvertError);
  SetUserLocale("en_US");
  struct Case {
    const char* Text;
    double Value;
  };
  for (Case c : {Case{" -0.25 ", -0.25}, Case{"+3", 3}, Case{".5", 0.5}, Case{"7.", 7},
                 Case{"1e3", 1000}, Case{"2.5E-2", 0.025}}) {
    EXPECT_EQ(StrToFloat(c.Text), c.Value) << c.Text;
  }
  EXPECT_EQ(StrToExtended("0.1"), 0.1L);
  for (const char* bad : {"", ".", "1.2.3", "1e", "e5", "nan", "inf", "0x10", "1e999", "1 2"}) {
    EXPECT_THROW(StrToFloat(bad), EConvertError) << bad;
  }
}

TEST(CurrencyText, RoundsToFourDecimalsAndUsesTheLocaleSeparator) {
  TFormatSettings us = FormatSettingsForLocale("en_US");
  TFormatSettings de = FormatSettingsForLocale("de_DE");
  EXPECT_EQ(CurrToStr(12.34567, us), "12.3457");
  EXPECT_EQ(CurrToStr(-0.5, de), "-0,5");
  EXPECT_EQ(CurrToStr(1000, us), "1000");
  EXPECT_EQ(StrToCurr("1,25", de), 1.25);
  EXPECT_EQ(StrToCurr("3.14159", us), 3.1416);
  EXPECT_THROW(StrToCurr("1.25", de), EConvertError);
  EXPECT_THROW(StrToCurr("12 EUR", de), EConvertError);
  // Amounts too large to round at the fourth decimal stay finite rather than overflow.
  EXPECT_EQ(StrToCurr("70E303", us), 7e304);
  EXPECT_EQ(StrToCurr("-1.7976931348623157E308", us), -std::numeric_limits<double>::max());
  EXPECT_EQ(BoolToStr(true), "True");
  EXPECT_EQ(BoolToStr(false), "False");
}

}  // namespace rtl
