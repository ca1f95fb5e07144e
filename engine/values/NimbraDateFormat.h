// Date formats of the expression functions TODATE and TOSTRING.
//
// `TDateFormater` compiles a format text such as "YYYY-MM-DD HH24:NN:SS" once into a list of
// tokens (format words and literal texts) and then reads date texts written in that format
// (`ParseText`) or writes date-time values in it (`FormatValue`). Format words are matched
// without regard to case, the longest word first (MONTH before MON, MM and M; HH24 before HH);
// every other character is literal text, and text in single or double quotes is always literal.
// Month and day names come from the process locale (platform/rtl/Locale.h).
//
// Reading counts characters (UTF-8 code points); `GetMaxLength` counts bytes, since it sizes the
// single-byte string that TOSTRING produces.
//
// Errors: an AM/PM position holding neither word raises `ENimbraException` 30129; digits missing
// where a number is expected, numbers outside 0..65535, and impossible dates or times raise the
// platform's `EConvertError`.
//
// Thread-safety: a compiled formatter is immutable; `ParseText`, `FormatValue` and
// `GetMaxLength` may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/DateUtils.h"

namespace nimbra {

// The kind of a format token: a format word (its number in `DateFormatWords`) or literal text.
// Switched on, and the values index the word tables; never renumber.
enum class TDateFormatType : uint8_t {
  dftYYYY = 0,
  dftYY = 1,
  dftYEAR = 2,
  dftQ = 3,
  dftMONTH = 4,
  dftMON = 5,
  dftMM = 6,
  dftM = 7,
  dftRM = 8,
  dftDDD = 9,
  dftDD = 10,
  dftDAY = 11,
  dftDY = 12,
  dftDW = 13,
  dftD = 14,
  dftHH12 = 15,
  dftHH24 = 16,
  dftHH = 17,
  dftH12 = 18,
  dftH24 = 19,
  dftH = 20,
  dftNN = 21,
  dftN = 22,
  dftSS = 23,
  dftS = 24,
  dftAMPM = 25,
  dftLiteral = 26,
};
using enum TDateFormatType;

// The format words, indexed by `TDateFormatType`.
inline constexpr const char* DateFormatWords[26] = {
    "YYYY", "YY", "YEAR", "Q",    "MONTH", "MON", "MM",  "M", "RM", "DDD", "DD", "DAY", "DY",
    "DW",   "D",  "HH12", "HH24", "HH",    "H12", "H24", "H", "NN", "N",   "SS", "S",   "AMPM"};

struct TDateFormatToken {
  TDateFormatType FormatType;
  std::string Text;  // the word as written in the format, or the literal text
};

class TDateFormater {
 public:
  explicit TDateFormater(std::string_view format);

  // Reads a date and time written in the format. Parts the format lacks are 0; without a
  // complete date the result is a pure time (a day of 30 December 1899).
  rtl::TDateTime ParseText(std::string_view text) const;
  // Writes `value` in the format.
  std::string FormatValue(rtl::TDateTime value) const;
  // The longest text `FormatValue` writes, in bytes, with the month and day names of the process
  // locale at the time of the call (each name word counts the locale's longest name, and at
  // least the width of the English names); a text sized by it never cuts a name.
  int32_t GetMaxLength() const;

  const std::vector<TDateFormatToken>& Tokens() const { return FTokens; }

 private:
  std::vector<TDateFormatToken> FTokens;
};

}  // namespace nimbra
