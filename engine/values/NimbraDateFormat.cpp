#include "engine/values/NimbraDateFormat.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraExcept.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/Locale.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"

namespace nimbra {

namespace {

constexpr size_t kLongestWord = 5;  // MONTH

// The fixed width of each word in bytes. RM reaches four ("VIII"); for the month and day names
// (MONTH, MON, DAY, DY) this is the English width, which the locale's longest name may exceed.
constexpr int32_t kWordMaxLength[26] = {4, 2, 4, 1, 9, 3, 2, 2, 4, 3, 2, 12, 3,
                                        2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  2};

constexpr const char* kRomanMonths[12] = {"I",   "II",   "III", "IV", "V",  "VI",
                                          "VII", "VIII", "IX",  "X",  "XI", "XII"};

// The `FormatDateTime` pattern each word that follows the platform's date formatting maps to.
const char* PlatformPattern(TDateFormatType type) {
  switch (type) {
    case dftYYYY:
    case dftYEAR:
      return "yyyy";
    case dftYY:
      return "yy";
    case dftMONTH:
      return "mmmm";
    case dftMON:
      return "mmm";
    case dftMM:
      return "mm";
    case dftM:
      return "m";
    case dftDD:
      return "dd";
    case dftDAY:
      return "dddd";
    case dftDY:
      return "ddd";
    case dftD:
      return "d";
    case dftHH24:
      return "hh";
    case dftH24:
      return "h";
    case dftNN:
      return "nn";
    case dftN:
      return "n";
    case dftSS:
      return "ss";
    case dftS:
      return "s";
    // Written by the engine itself.
    case dftQ:
    case dftRM:
    case dftDDD:
    case dftDW:
    case dftHH12:
    case dftHH:
    case dftH12:
    case dftH:
    case dftAMPM:
    case dftLiteral:
      break;
  }
  return nullptr;
}

// Bytes of the longest of `names`.
template <size_t N>
int32_t LongestName(const std::array<std::string, N>& names) {
  size_t longest = 0;
  for (const std::string& name : names) longest = std::max(longest, name.size());
  return static_cast<int32_t>(longest);
}

// The most bytes a format word writes: its fixed width, or for a month or day name the longest
// name of the locale when that is longer.
int32_t WordMaxLength(TDateFormatType word, const rtl::TFormatSettings& settings) {
  int32_t names = 0;
  switch (word) {
    case dftMONTH:
      names = LongestName(settings.LongMonthNames);
      break;
    case dftMON:
      names = LongestName(settings.ShortMonthNames);
      break;
    case dftDAY:
      names = LongestName(settings.LongDayNames);
      break;
    case dftDY:
      names = LongestName(settings.ShortDayNames);
      break;
    default:
      break;
  }
  return std::max(kWordMaxLength[CodeIndex(word)], names);
}

// Byte offsets of the characters of a UTF-8 text, plus its end; a stray continuation byte counts
// as a character of its own.
std::vector<size_t> CharacterStarts(std::string_view text) {
  std::vector<size_t> starts;
  starts.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80 || starts.empty() || i - starts.back() >= 4 ||
        (static_cast<unsigned char>(text[starts.back()]) & 0xC0) != 0xC0) {
      starts.push_back(i);
    }
  }
  starts.push_back(text.size());
  return starts;
}

size_t CharacterCount(std::string_view text) {
  return CharacterStarts(text).size() - 1;
}

// The input being read, position counted in characters.
class TDateTextReader {
 public:
  explicit TDateTextReader(std::string_view text) : FText(text), FStarts(CharacterStarts(text)) {}

  // Up to `count` characters at the position (fewer at the end of the text).
  std::string Peek(size_t count) const {
    size_t characters = FStarts.size() - 1;
    size_t from = std::min(FPosition, characters);
    size_t to = std::min(FPosition + count, characters);
    return std::string(FText.substr(FStarts[from], FStarts[to] - FStarts[from]));
  }
  void Skip(size_t count) { FPosition += count; }

  // Reads a number of `count` characters.
  int ReadNumber(size_t count) {
    std::string digits = Peek(count);
    FPosition += count;
    int32_t value = rtl::StrToInt(digits);
    if (value < 0 || value > 65535) {
      throw rtl::EConvertError(rtl::Format("'%s' is not a valid date or time part", digits));
    }
    return value;
  }
  // Reads one character, or two when the second is a digit.
  int ReadShortNumber() {
    std::string two = Peek(2);
    bool secondIsDigit = two.size() == 2 && two[1] >= '0' && two[1] <= '9';
    return ReadNumber(secondIsDigit ? 2 : 1);
  }

 private:
  std::string_view FText;
  std::vector<size_t> FStarts;
  size_t FPosition = 0;
};

}  // namespace

TDateFormater::TDateFormater(std::string_view format) {
  std::string literal;
  auto flushLiteral = [&]() {
    if (!literal.empty()) FTokens.push_back({dftLiteral, std::move(literal)});
    literal.clear();
  };
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c == '\'' || c == '"') {
      flushLiteral();
      size_t close = format.find(c, i + 1);
      if (close == std::string_view::npos) {
        // An unclosed section runs to the end of the format.
        literal.assign(format.substr(i + 1));
        break;
      }
      FTokens.push_back({dftLiteral, std::string(format.substr(i + 1, close - i - 1))});
      i = close + 1;
      continue;
    }
    bool matched = false;
    for (size_t length = std::min(kLongestWord, format.size() - i); length >= 1 && !matched;
         --length) {
      std::string_view candidate = format.substr(i, length);
      std::string upper = rtl::UpperCase(candidate);
      for (uint8_t word = 0; word < 26; ++word) {
        if (upper == DateFormatWords[word]) {
          flushLiteral();
          FTokens.push_back({static_cast<TDateFormatType>(word), std::string(candidate)});
          i += length;
          matched = true;
          break;
        }
      }
    }
    if (!matched) literal += format[i++];
  }
  flushLiteral();
}

rtl::TDateTime TDateFormater::ParseText(std::string_view text) const {
  TDateTextReader reader(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  for (const TDateFormatToken& token : FTokens) {
    switch (token.FormatType) {
      case dftYYYY:
      case dftYEAR:
        year = reader.ReadNumber(4);
        break;
      case dftYY:
        year = reader.ReadNumber(2);
        break;
      case dftQ:
        month = 3 * (reader.ReadNumber(1) - 1) + 1;
        break;
      case dftMM:
        month = reader.ReadNumber(2);
        break;
      case dftM:
        month = reader.ReadShortNumber();
        break;
      case dftDD:
        day = reader.ReadNumber(2);
        break;
      case dftD:
        day = reader.ReadShortNumber();
        break;
      case dftHH24:
        hour = reader.ReadNumber(2);
        break;
      case dftHH12:
      case dftHH:
        hour = reader.ReadShortNumber();
        break;
      case dftNN:
        minute = reader.ReadNumber(2);
        break;
      case dftN:
        minute = reader.ReadShortNumber();
        break;
      case dftSS:
        second = reader.ReadNumber(2);
        break;
      case dftS:
        second = reader.ReadShortNumber();
        break;
      case dftAMPM: {
        std::string word = rtl::AnsiUpperCase(reader.Peek(2));
        reader.Skip(2);
        if (word == "PM") {
          hour += 12;
        } else if (word != "AM") {
          throw ENimbraException::CreateFmt(30129, SAmPmExpected, word);
        }
        break;
      }
      case dftLiteral:
        reader.Skip(CharacterCount(token.Text));
        break;
      // Words that are skipped: as many characters as written in the format.
      case dftMONTH:
      case dftMON:
      case dftRM:
      case dftDDD:
      case dftDAY:
      case dftDY:
      case dftDW:
      case dftH12:
      case dftH24:
      case dftH:
        reader.Skip(token.Text.size());
        break;
    }
  }
  rtl::TDateTime date = 0;
  if (year != 0 && month != 0 && day != 0) date = rtl::EncodeDate(year, month, day);
  // Joined by the platform's rule, so that a date before 30 December 1899 keeps its time.
  return rtl::ComposeDateTime(date, rtl::EncodeTime(hour, minute, second, 0));
}

std::string TDateFormater::FormatValue(rtl::TDateTime value) const {
  auto settings = rtl::CurrentFormatSettings();
  int year, month, day, hour, minute, second, msec;
  rtl::DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  std::string result;
  for (const TDateFormatToken& token : FTokens) {
    if (const char* pattern = PlatformPattern(token.FormatType)) {
      result += rtl::FormatDateTime(pattern, value, *settings);
      continue;
    }
    switch (token.FormatType) {
      case dftQ:
        result += std::to_string((month - 1) / 3 + 1);
        break;
      case dftRM:
        result += kRomanMonths[month - 1];
        break;
      case dftDDD: {
        auto dayOfYear = rtl::EncodeDate(year, month, day) - rtl::EncodeDate(year, 1, 1) + 1;
        result += std::to_string(static_cast<int>(dayOfYear));
        break;
      }
      case dftDW: {
        // Engine day numbers count 1 January of the year 1, a Monday, as day 1.
        auto dayNumber = static_cast<int64_t>(rtl::EncodeDate(year, month, day)) + rtl::kDateDelta;
        result += std::to_string((dayNumber - 1) % 7 + 1);
        break;
      }
      case dftHH12:
      case dftHH:
        result += rtl::Format("%.2d", hour % 12);
        break;
      case dftH12:
      case dftH:
        result += rtl::Format("%d", hour % 12);
        break;
      case dftAMPM:
        result += hour > 11 ? "PM" : "AM";
        break;
      case dftLiteral:
        result += token.Text;
        break;
      // Written through their platform pattern above.
      case dftYYYY:
      case dftYY:
      case dftYEAR:
      case dftMONTH:
      case dftMON:
      case dftMM:
      case dftM:
      case dftDD:
      case dftDAY:
      case dftDY:
      case dftD:
      case dftHH24:
      case dftH24:
      case dftNN:
      case dftN:
      case dftSS:
      case dftS:
        break;
    }
  }
  return result;
}

int32_t TDateFormater::GetMaxLength() const {
  // The names are those `FormatValue` writes: the process locale's, which may be longer than the
  // English ones and take several bytes per character.
  auto settings = rtl::CurrentFormatSettings();
  int32_t length = 0;
  for (const TDateFormatToken& token : FTokens) {
    length += token.FormatType == dftLiteral ? static_cast<int32_t>(token.Text.size())
                                             : WordMaxLength(token.FormatType, *settings);
  }
  return length;
}

}  // namespace nimbra
