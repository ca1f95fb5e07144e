// `TDateTime` and its text forms.
//
// A `TDateTime` counts days since 30 December 1899 00:00 as a double; the whole part is the date,
// and the absolute value of the fractional part the time of day. So 1.25 is 31 December 1899
// 06:00, and -1.25 is 29 December 1899 06:00 (before the epoch the fraction still adds time).
// Valid dates run from 1 January 0001 to 31 December 9999 of the proleptic Gregorian calendar.
// Decoding rounds to the nearest millisecond and carries a time that rounds to 24:00 into the next
// day.
//
// `FormatDateTime` patterns (letters in any case):
//   d dd         day without / with leading zero    ddd dddd  short / long day name
//   ddddd        the short date format              dddddd    the long date format
//   m mm         month (minutes right after h/hh)   mmm mmmm  short / long month name
//   yy yyyy      two- / four-digit year             c         short date, long time if not 0:00
//   h hh         hour (12-hour when an AM/PM pattern follows)
//   n nn  s ss   minute, second                     z zzz     milliseconds
//   t tt         the short / long time format       ampm      the locale's AM/PM word
//   am/pm a/p    "am"/"pm", "a"/"p" in the case written
//   /  :         the date and time separators       '..' ".." literal text
// Every other character is copied.
//
// Errors: encoding raises `EConvertError` for an impossible date or time; the parsers raise
// `EConvertError` with the offending text ("'x' is not a valid date").
//
// Thread-safety: everything here is safe to call from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Locale.h"

namespace rtl {

using TDateTime = double;

constexpr int32_t kDateDelta = 693594;  // days from 1 January 0001 (day 1) to 30 December 1899
constexpr int32_t kMSecsPerDay = 86400000;
constexpr int32_t kSecsPerDay = 86400;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
// Joins a date (whole days) and a time of day (fraction) under the sign rule above.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Raise `EConvertError` for a value outside 0001-01-01 .. 9999-12-31 or not a number.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);

// 1 = Sunday .. 7 = Saturday (the index + 1 of the day names in `TFormatSettings`).
int DayOfWeek(TDateTime value);

TDateTime Now();
TDateTime Date();
TDateTime Time();

std::string FormatDateTime(std::string_view pattern, TDateTime value);
std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const TFormatSettings& settings);

// The short date, the long time, and "c" (short date, then the long time unless it is 0:00).
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);
std::string DateToStr(TDateTime value, const TFormatSettings& settings);
std::string TimeToStr(TDateTime value, const TFormatSettings& settings);
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings);

// Readers of the locale's forms. A date is three numbers (or day and month, meaning the current
// year) in the order of the short date format, separated by the date separator; two-digit years
// fall in the century window. A time is hour and minute, optional seconds and milliseconds
// (after the decimal separator or "."), separated by the time separator, with an optional AM/PM
// word (the locale's or "AM"/"PM", any case) before or after. A date and time is a date, blanks,
// then a time; a text holding only one of them is read as that.
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text);
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings);
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings);
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings);
bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings);
bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);

}  // namespace rtl
