#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/rtl/Locale.h"

namespace rtl {

TEST(Locale, MapsPosixNamesToLocaleIds) {
  struct Case {
    const char* Posix;
    const char* Id;
  };
  for (Case c : {Case{"de_DE.UTF-8", "de_DE"}, Case{"sr_RS@latin", "sr_RS"}, Case{"C", "en_US"},
                 Case{"C.UTF-8", "en_US"}, Case{"POSIX", "en_US"}, Case{"", "en_US"},
                 Case{"pt-BR", "pt_BR"}}) {
    EXPECT_EQ(LocaleIdFromPosixName(c.Posix), c.Id) << c.Posix;
  }
}

TEST(Locale, ReadsTheConventionsOfALocale) {
  TFormatSettings us = FormatSettingsForLocale("en_US.UTF-8");
  EXPECT_EQ(us.LocaleName, "en_US");
  EXPECT_EQ(us.ShortDateFormat, "m/d/yyyy");
  EXPECT_EQ(us.LongTimeFormat, "h:nn:ss AMPM");
  EXPECT_EQ(us.DateSeparator, "/");
  EXPECT_EQ(us.TimeSeparator, ":");
  EXPECT_EQ(us.DecimalSeparator, ".");
  EXPECT_EQ(us.ThousandSeparator, ",");
  EXPECT_EQ(us.CurrencyString, "$");
  EXPECT_EQ(us.CurrencyFormat, 0);
  EXPECT_EQ(us.CurrencyDecimals, 2);
  EXPECT_EQ(us.LongMonthNames[0], "January");
  EXPECT_EQ(us.ShortMonthNames[11], "Dec");
  EXPECT_EQ(us.LongDayNames[0], "Sunday");
  EXPECT_EQ(us.ShortDayNames[6], "Sat");
  EXPECT_EQ(us.TimeAMString, "AM");

  TFormatSettings de = FormatSettingsForLocale("de_DE");
  EXPECT_EQ(de.ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(de.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(de.DateSeparator, ".");
  EXPECT_EQ(de.DecimalSeparator, ",");
  EXPECT_EQ(de.CurrencyString, "\u20ac");
  EXPECT_EQ(de.CurrencyFormat, 3);
  EXPECT_EQ(de.LongMonthNames[2], "M\u00e4rz");
  EXPECT_EQ(de.LongDayNames[1], "Montag");

  // The C locale means the en_US conventions.
  EXPECT_EQ(FormatSettingsForLocale("C").ShortDateFormat, us.ShortDateFormat);
}

TEST(Locale, QuotesLiteralWordsOfLocalePatterns) {
  // Words inside a locale's pattern must not read as format letters ("de" would be a day).
  EXPECT_EQ(FormatSettingsForLocale("es_ES").LongDateFormat, "dddd, d\" de \"mmmm\" de \"yyyy");
  EXPECT_EQ(FormatSettingsForLocale("fr_CA").LongTimeFormat, "hh\" h \"nn\" min \"ss\" s\"");
}

TEST(Locale, SetUserLocaleReplacesTheProcessSettings) {
  SetUserLocale("de_DE");
  auto held = CurrentFormatSettings();
  EXPECT_EQ(UserLocaleName(), "de_DE");
  EXPECT_EQ(held->DecimalSeparator, ",");
  SetUserLocale("en_US");
  EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, ".");
  EXPECT_EQ(held->DecimalSeparator, ",");  // a snapshot stays as it was

  // An empty name goes back to the environment.
  const char* lcAll = std::getenv("LC_ALL");
  std::string saved = lcAll ? lcAll : "";
  setenv("LC_ALL", "fr_FR.UTF-8", 1);
  SetUserLocale("");
  EXPECT_EQ(UserLocaleName(), "fr_FR");
  if (lcAll) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  SetUserLocale("en_US");
}

}  // namespace rtl
