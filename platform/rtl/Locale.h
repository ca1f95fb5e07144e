// The user's locale conventions for texts of dates, times, numbers and currency.
//
// `TFormatSettings` holds what the date and number routines need: the short and long date and
// time formats (in the pattern language of `FormatDateTime`, see DateUtils.h), the date and time
// separators, the AM/PM words, the decimal and thousands separators, the currency symbol and its
// placement, and the month and day names. All texts are UTF-8.
//
// The settings are read from ICU for one process-wide locale. That locale is the user's default,
// taken from the environment (LC_ALL, else LANG; the codeset and modifier are dropped, so
// "de_DE.UTF-8" means "de_DE"). The C and POSIX locales, and an empty environment, mean the
// "en_US" conventions. `SetUserLocale` replaces the process locale (tests use it to be
// independent of the machine); the settings of the new locale are built at once.
//
// Adaptations of the ICU patterns: short dates always show four-digit years, so that a date
// written with `DateToStr` reads back with `StrToDate`; narrow and non-breaking spaces in time
// patterns become ordinary spaces, so that times typed by a user parse.
//
// Thread-safety: `CurrentFormatSettings` returns an immutable snapshot that stays valid while it
// is held, also across a concurrent `SetUserLocale`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace rtl {

struct TFormatSettings {
  std::string LocaleName;  // ICU locale id, e.g. "en_US"

  std::string ShortDateFormat;  // e.g. "M/d/yyyy"
  std::string LongDateFormat;   // e.g. "dddd, mmmm d, yyyy"
  std::string ShortTimeFormat;  // e.g. "h:nn AMPM"
  std::string LongTimeFormat;   // e.g. "h:nn:ss AMPM"
  std::string DateSeparator;    // what '/' in a format writes
  std::string TimeSeparator;    // what ':' in a format writes
  std::string TimeAMString;     // "AM"
  std::string TimePMString;     // "PM"

  std::string DecimalSeparator;
  std::string ThousandSeparator;

  std::string CurrencyString;    // e.g. "$"
  uint8_t CurrencyFormat = 0;    // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t CurrencyDecimals = 2;  // digits after the decimal separator of amounts

  std::array<std::string, 12> ShortMonthNames;  // [0] January
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // [0] Sunday
  std::array<std::string, 7> LongDayNames;

  // Two-digit years read by `StrToDate` fall within this many years before and after today.
  int TwoDigitYearCenturyWindow = 50;
};

// The ICU id of the process locale, e.g. "en_US".
std::string UserLocaleName();

// Makes `name` (an ICU or POSIX locale name such as "de_DE" or "de_DE.UTF-8") the process locale;
// an empty name returns to the environment's locale. "C" and "POSIX" mean "en_US".
void SetUserLocale(std::string_view name);

// The settings of the process locale.
std::shared_ptr<const TFormatSettings> CurrentFormatSettings();

// The settings of any locale, without changing the process locale.
TFormatSettings FormatSettingsForLocale(std::string_view name);

// Maps a POSIX locale name from the environment to the ICU id used here ("C", "POSIX" and ""
// give "en_US").
std::string LocaleIdFromPosixName(std::string_view posixName);

}  // namespace rtl
