#include <gtest/gtest.h>

#include "platform/rtl/Locale.h"
#include "platform/rtl/StrUtils.h"

namespace rtl {

class CaseMappingTest : public ::testing::Test {
 protected:
  void TearDown() override { SetUserLocale("en_US"); }
};

TEST_F(CaseMappingTest, MapsByTheProcessLocale) {
  SetUserLocale("en_US");
  EXPECT_EQ(AnsiUpperCase("stra\u00dfe \u00e9t\u00e9"), "STRASSE \u00c9T\u00c9");
  EXPECT_EQ(AnsiLowerCase("\u00c4RGER ABC"), "\u00e4rger abc");
  EXPECT_EQ(AnsiUpperCase("istanbul"), "ISTANBUL");
  EXPECT_EQ(WideUpperCase(u"\u00fcber"), u"\u00dcBER");
  EXPECT_EQ(WideLowerCase(u"\u0394\u0395\u039b\u03a4\u0391"), u"\u03b4\u03b5\u03bb\u03c4\u03b1");
  EXPECT_EQ(AnsiUpperCase(""), "");

  SetUserLocale("tr_TR");  // dotted capital I
  EXPECT_EQ(AnsiUpperCase("istanbul"), "\u0130STANBUL");
  EXPECT_EQ(WideLowerCase(u"I"), u"\u0131");
}

TEST_F(CaseMappingTest, KeepsIllFormedBytesAndSurrogates) {
  SetUserLocale("en_US");
  EXPECT_EQ(AnsiUpperCase("a\xff"
                          "b\xc3"),
            "A\xff"
            "B\xc3");
  std::u16string lone = u"x";
  lone += static_cast<char16_t>(0xD800);
  std::u16string upperLone = WideUpperCase(lone);
  ASSERT_EQ(upperLone.size(), 2u);
  EXPECT_EQ(upperLone[1], 0xD800);
}

TEST(Utf, ConvertsBothWaysAndReplacesIllFormedInput) {
  std::string text = "K\u00f6ln \u20ac \U0001F600";
  std::u16string wide = UTF8ToUTF16(text);
  EXPECT_EQ(wide, u"K\u00f6ln \u20ac \U0001F600");
  EXPECT_EQ(UTF16ToUTF8(wide), text);
  EXPECT_EQ(UTF8ToUTF16("a\xc3"), u"a\ufffd");
  EXPECT_EQ(UTF16ToUTF8(std::u16string(1, static_cast<char16_t>(0xDC00))), "\ufffd");
}

TEST(Names, CompareIgnoringAsciiCaseOnly) {
  EXPECT_TRUE(SameText("FString", "fSTRING"));
  EXPECT_FALSE(SameText("test", "tests"));
  EXPECT_FALSE(SameText("\u00e9", "\u00c9"));  // only ASCII letters fold
  EXPECT_LT(CompareText("apple", "BANANA"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  EXPECT_LT(CompareText("ab", "ABC"), 0);
  EXPECT_EQ(CompareText("Id", "iD"), 0);
  EXPECT_EQ(UpperCase("ab\u00e9z"), "AB\u00e9Z");
  EXPECT_EQ(LowerCase("ABC_1"), "abc_1");
  EXPECT_EQ(Trim(" \t x y \n"), "x y");
}

}  // namespace rtl
