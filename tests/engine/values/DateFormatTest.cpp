#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/NimbraExcept.h"
#include "engine/values/NimbraDateFormat.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Locale.h"

namespace nimbra {

namespace {

// A token as (type, text), for comparing compiled formats.
using TTokenList = std::vector<std::pair<TDateFormatType, std::string>>;

TTokenList TokensOf(std::string_view format) {
  TTokenList result;
  TDateFormater formater(format);
  for (const TDateFormatToken& token : formater.Tokens()) {
    result.emplace_back(token.FormatType, token.Text);
  }
  return result;
}

rtl::TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return rtl::ComposeDateTime(rtl::EncodeDate(year, month, day),
                              rtl::EncodeTime(hour, minute, second, 0));
}

class DateFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { rtl::SetUserLocale("en_US"); }
  void TearDown() override { rtl::SetUserLocale(""); }  // back to the environment's locale
};

}  // namespace

TEST(DateFormatCompile, SplitsWordsLongestFirstAndKeepsQuotedTextLiteral) {
  EXPECT_EQ(
      TokensOf("YYYY-MM-DD"),
      (TTokenList{
          {dftYYYY, "YYYY"}, {dftLiteral, "-"}, {dftMM, "MM"}, {dftLiteral, "-"}, {dftDD, "DD"}}));
  EXPECT_EQ(TokensOf("'Date:' DD"),
            (TTokenList{{dftLiteral, "Date:"}, {dftLiteral, " "}, {dftDD, "DD"}}));
  EXPECT_EQ(TokensOf("month mon Mm m"), (TTokenList{{dftMONTH, "month"},
                                                    {dftLiteral, " "},
                                                    {dftMON, "mon"},
                                                    {dftLiteral, " "},
                                                    {dftMM, "Mm"},
                                                    {dftLiteral, " "},
                                                    {dftM, "m"}}));
  EXPECT_EQ(TokensOf("HH24HHDDDDAY"),
            (TTokenList{{dftHH24, "HH24"}, {dftHH, "HH"}, {dftDDD, "DDD"}, {dftDAY, "DAY"}}));
  // A lone Y and AM are literal; only AMPM is a word.
  EXPECT_EQ(TokensOf("Y AM AMPM"),
            (TTokenList{{dftLiteral, "Y A"}, {dftM, "M"}, {dftLiteral, " "}, {dftAMPM, "AMPM"}}));
  // Quotes of the other kind are literal inside a section; an empty section is a literal.
  EXPECT_EQ(TokensOf("\"it's\"''x"),
            (TTokenList{{dftLiteral, "it's"}, {dftLiteral, ""}, {dftLiteral, "x"}}));
  // An unclosed section runs to the end, words included.
  EXPECT_EQ(TokensOf("DD'at HH"), (TTokenList{{dftDD, "DD"}, {dftLiteral, "at HH"}}));
  EXPECT_TRUE(TokensOf("").empty());
}

TEST_F(DateFormatTest, ParsesDatesAndTimesInTheFormat) {
  struct Case {
    const char* Format;
    const char* Text;
    rtl::TDateTime Value;
  };
  for (Case c : {Case{"YYYY-MM-DD", "2004-05-01", At(2004, 5, 1)},
                 Case{"HH24:NN", "13:45", At(1899, 12, 30, 13, 45)},
                 Case{"M/D/YYYY", "5/7/2004", At(2004, 5, 7)},
                 Case{"M/D/YYYY", "12/31/2004", At(2004, 12, 31)},
                 Case{"HH AMPM", "01 PM", At(1899, 12, 30, 13)},
                 Case{"HH AMPM", "11 am", At(1899, 12, 30, 11)},
                 Case{"YYYY Q", "2004 3", At(1899, 12, 30)},  // no day: a pure time
                 // Names are skipped, not read: the month comes from MM, or is missing.
                 Case{"DD-MM MONTH YYYY", "01-04 April 2004", At(2004, 4, 1)},
                 Case{"DD MON YYYY HH24:N:S", "09 Jan 2004 07:5:3", At(1899, 12, 30, 7, 5, 3)},
                 Case{"H:NN", "9:41", At(1899, 12, 30, 0, 41)},
                 Case{"DAY, DD.MM.YY", "Sat, 01.05.04", At(4, 5, 1)},
                 Case{"'on' YYYYMMDD HH24NNSS", "on 20040501 235958", At(2004, 5, 1, 23, 59, 58)},
                 Case{"YYYY-MM-DD HH24:NN", "1800-01-01 12:30", At(1800, 1, 1, 12, 30)},
                 Case{"\u00e0 YYYY", "\u00e9 2004", 0}}) {
    EXPECT_EQ(TDateFormater(c.Format).ParseText(c.Text), c.Value) << c.Format << " / " << c.Text;
  }
  // Parts the format lacks stay 0; a quarter sets the month.
  EXPECT_EQ(TDateFormater("YYYY Q DD").ParseText("2004 2 15"), At(2004, 4, 15));
}

TEST_F(DateFormatTest, RaisesOnWrongAmPmAndOnInvalidNumbersDatesOrTimes) {
  try {
    TDateFormater("HH AMPM").ParseText("01 XM");
    FAIL() << "no error for XM";
  } catch (const ENimbraException& e) {
    EXPECT_EQ(e.NativeError(), 30129);
    EXPECT_NE(e.Message().find("AM/PM word expected, but 'XM' found"), std::string::npos)
        << e.Message();
  }
  // 12 PM gives hour 24, which the time encoding rejects.
  EXPECT_THROW(TDateFormater("HH AMPM").ParseText("12 PM"), rtl::EConvertError);
  struct Case {
    const char* Format;
    const char* Text;
  };
  for (Case c :
       {Case{"YYYY-MM-DD", "2004-13-01"}, Case{"YYYY-MM-DD", "2004-02-30"},
        Case{"YYYY-MM-DD", "20x4-05-01"}, Case{"YYYY-MM-DD", "2004-05-"}, Case{"HH24:NN", "24:00"},
        Case{"HH24:NN", "12:61"}, Case{"DD", "-1"}, Case{"M/D/YYYY", "a/1/2004"}}) {
    EXPECT_THROW(TDateFormater(c.Format).ParseText(c.Text), rtl::EConvertError)
        << c.Format << " / " << c.Text;
  }
}

TEST_F(DateFormatTest, FormatsEachWord) {
  rtl::TDateTime may1 = At(2004, 5, 1, 12, 30, 5);  // a Saturday
  struct Case {
    const char* Format;
    const char* Text;
  };
  for (Case c :
       {Case{"RM", "V"}, Case{"Q", "2"}, Case{"DW", "6"}, Case{"DDD", "122"}, Case{"HH12", "00"},
        Case{"HH24", "12"}, Case{"H12|H24|H", "0|12|0"}, Case{"AMPM", "PM"},
        Case{"YYYY YY YEAR", "2004 04 2004"}, Case{"MONTH MON MM M", "May May 05 5"},
        Case{"DAY DY DD D", "Saturday Sat 01 1"}, Case{"NN N SS S", "30 30 05 5"},
        Case{"'Date:' YYYY-MM-DD HH24:NN:SS", "Date: 2004-05-01 12:30:05"}}) {
    EXPECT_EQ(TDateFormater(c.Format).FormatValue(may1), c.Text) << c.Format;
  }
  rtl::TDateTime late = At(2004, 12, 31, 23, 5, 0);
  EXPECT_EQ(TDateFormater("RM DDD DW HH H AMPM").FormatValue(late), "XII 366 5 11 11 PM");
  rtl::TDateTime morning = At(2001, 1, 1, 9, 0, 0);  // a Monday
  EXPECT_EQ(TDateFormater("DW DDD HH AMPM Q").FormatValue(morning), "1 1 09 AM 1");
  // Month names follow the process locale.
  rtl::SetUserLocale("de_DE");
  EXPECT_EQ(TDateFormater("DD. MONTH YYYY, DAY").FormatValue(At(2004, 3, 1)),
            "01. M\u00e4rz 2004, Montag");
}

TEST_F(DateFormatTest, ReadsBackWhatItWrites) {
  rtl::TDateTime value = At(1999, 11, 28, 17, 4, 59);
  for (const char* format : {"YYYY-MM-DD HH24:NN:SS", "DD.MM.YYYY HH:NN:SS AMPM", "D/M/YYYY H24"}) {
    TDateFormater formater(format);
    rtl::TDateTime expected = value;
    if (std::string(format) == "D/M/YYYY H24") {
      // H24 is only skipped when reading.
      expected = At(1999, 11, 28);
    }
    EXPECT_EQ(formater.ParseText(formater.FormatValue(value)), expected) << format;
  }
}

// Runs in US English: the month and day names count by the locale.
TEST_F(DateFormatTest, MaxLengthSumsTheMaximumLengthOfEachToken) {
  EXPECT_EQ(TDateFormater("YYYY-MM-DD").GetMaxLength(), 10);
  EXPECT_EQ(TDateFormater("DAY, MONTH").GetMaxLength(), 23);
  EXPECT_EQ(TDateFormater("HH24:NN:SS AMPM Q").GetMaxLength(), 13);
  // Roman months and short day names get room for their longest form.
  EXPECT_EQ(TDateFormater("RM DY").GetMaxLength(), 8);
  EXPECT_EQ(TDateFormater("'\u00e9t\u00e9'").GetMaxLength(), 5);  // bytes
  EXPECT_EQ(TDateFormater("").GetMaxLength(), 0);
}

TEST_F(DateFormatTest, MaxLengthHoldsTheLocalesLongestNames) {
  // The first seven days of every month: every month name and every weekday name in each month.
  std::vector<rtl::TDateTime> dates;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= 7; ++day) dates.push_back(At(2004, month, day, 13, 5, 9));
  }
  // Each name word counts the longer of its English width and the locale's longest name.
  struct Word {
    const char* Format;
    size_t EnglishWidth;
  };
  const Word words[] = {{"MONTH", 9}, {"MON", 3}, {"DAY", 12}, {"DY", 3}};
  // German abbreviates September as "Sept."; Russian names are long and take two bytes a letter.
  for (const char* locale : {"en_US", "de_DE", "ru_RU"}) {
    rtl::SetUserLocale(locale);
    SCOPED_TRACE(locale);
    bool longerThanEnglish = false;
    for (const Word& word : words) {
      TDateFormater formater(word.Format);
      size_t longest = 0;
      for (rtl::TDateTime date : dates) {
        longest = std::max(longest, formater.FormatValue(date).size());
      }
      EXPECT_EQ(static_cast<size_t>(formater.GetMaxLength()), std::max(longest, word.EnglishWidth))
          << word.Format;
      longerThanEnglish = longerThanEnglish || longest > word.EnglishWidth;
    }
    // The locale's own names are at hand (not a fallback to English ones).
    EXPECT_EQ(longerThanEnglish, std::string(locale) != "en_US");

    // Whole formats: every text fits, so a result sized by the maximum cuts no name and no
    // character.
    for (const char* format :
         {"DAY DY MONTH MON", "DD. MONTH YYYY (MON), DAY DY HH24:NN:SS AMPM RM Q DDD DW"}) {
      TDateFormater formater(format);
      for (rtl::TDateTime date : dates) {
        std::string text = formater.FormatValue(date);
        EXPECT_LE(text.size(), static_cast<size_t>(formater.GetMaxLength()))
            << format << ": " << text;
      }
    }
  }
}

}  // namespace nimbra
