#include "platform/rtl/Conversions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/rtl/SysUtils.h"

namespace rtl {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an integer between `minimum` and `maximum`; false when the text is not one.
bool ParseInteger(std::string_view text, int64_t minimum, int64_t maximum, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  // Magnitudes up to 2^63 are representable (the most negative value needs it).
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = HexDigit(text[i]);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
    if (magnitude > (kLimit - static_cast<uint64_t>(digit)) / base) return false;
    magnitude = magnitude * base + static_cast<uint64_t>(digit);
  }
  int64_t result;
  if (negative) {
    result = magnitude == kLimit ? std::numeric_limits<int64_t>::min()
                                 : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude == kLimit) return false;
    result = static_cast<int64_t>(magnitude);
  }
  if (result < minimum || result > maximum) return false;
  value = result;
  return true;
}

[[noreturn]] void RaiseNotInteger(std::string_view text) {
  throw EConvertError(Format("'%s' is not a valid integer value", text));
}

[[noreturn]] void RaiseNotFloat(std::string_view text) {
  throw EConvertError(Format("'%s' is not a valid floating point value", text));
}

// Checks that `text` is a decimal number with "." as decimal separator (blanks around it
// allowed) and returns it without the blanks and without a leading "+", ready for from_chars.
bool NormalizeFloatText(std::string_view text, std::string& number) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  std::string_view body = text.substr(begin, end - begin);
  size_t i = 0;
  number.clear();
  if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
    if (body[i] == '-') number += '-';
    ++i;
  }
  size_t digits = 0;
  auto takeDigits = [&]() {
    size_t count = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      number += body[i++];
      ++count;
    }
    return count;
  };
  digits += takeDigits();
  if (i < body.size() && body[i] == '.') {
    number += body[i++];
    digits += takeDigits();
  }
  if (digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    number += body[i++];
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) number += body[i++];
    if (takeDigits() == 0) return false;
  }
  return i == body.size();
}

template <typename T>
bool ParseFloat(std::string_view text, T& value) {
  std::string number;
  if (!NormalizeFloatText(text, number)) return false;
  T result{};
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), result);
  if (error != std::errc() || end != number.data() + number.size()) return false;
  if (!std::isfinite(result)) return false;
  value = result;
  return true;
}

}  // namespace

std::string IntToStr(int64_t value) {
  return std::to_string(value);
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  return ParseInteger(text, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max(), value);
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t result;
  if (!ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                    result)) {
    return false;
  }
  value = static_cast<int32_t>(result);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t value;
  if (!TryStrToInt(text, value)) RaiseNotInteger(text);
  return value;
}

int64_t StrToInt64(std::string_view text) {
  int64_t value;
  if (!TryStrToInt64(text, value)) RaiseNotInteger(text);
  return value;
}

std::string FloatToStr(long double value) {
  return FloatToStr(value, *CurrentFormatSettings());
}

std::string FloatToStr(long double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  // Round to 15 significant digits; the exponent printed already reflects the rounding.
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%.14Le", value);
  std::string_view printed(buffer, static_cast<size_t>(length));
  bool negative = printed[0] == '-';
  if (negative) printed.remove_prefix(1);
  size_t e = printed.find('e');
  std::string digits;
  for (char c : printed.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::stoi(std::string(printed.substr(e + 1)));
  // Rounding to 15 digits can carry a value just below the largest finite number of its type past
  // that number (DBL_MAX would print as 1.79769313486232E308), and such a text no longer reads
  // back. Such a value is cut to 15 digits instead of rounded.
  long double limit = std::fabs(value) <= std::numeric_limits<double>::max()
                          ? std::numeric_limits<double>::max()
                          : std::numeric_limits<long double>::max();
  if (!(std::fabs(std::strtold(buffer, nullptr)) <= limit)) {
    // The rounded digits are one unit above the cut ones: subtract it, borrowing leftwards.
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '0') digits[--i] = '9';
    if (i > 0) --digits[i - 1];
    if (digits[0] == '0') {
      digits.erase(0, 1);
      digits += '9';
      --exponent;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string result = negative ? "-" : "";
  if (exponent >= 15 || exponent < -5) {
    result += digits[0];
    if (digits.size() > 1) result += settings.DecimalSeparator + digits.substr(1);
    result += "E" + std::to_string(exponent);
  } else if (exponent >= 0) {
    size_t integerDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      result += digits + std::string(integerDigits - digits.size(), '0');
    } else {
      result += digits.substr(0, integerDigits) + settings.DecimalSeparator +
                digits.substr(integerDigits);
    }
  } else {
    result += "0" + settings.DecimalSeparator +
              std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  return result;
}

bool TryStrToFloat(std::string_view text, double& value) {
  return ParseFloat(text, value);
}

bool TryStrToExtended(std::string_view text, long double& value) {
  return ParseFloat(text, value);
}

double StrToFloat(std::string_view text) {
  double value;
  if (!TryStrToFloat(text, value)) RaiseNotFloat(text);
  return value;
}

long double StrToExtended(std::string_view text) {
  long double value;
  if (!TryStrToExtended(text, value)) RaiseNotFloat(text);
  return value;
}

namespace {

// Rounds to four decimals. A magnitude so large that scaling it overflows has no fractional digits
// left to round and is returned as it is, so a finite amount never becomes infinite.
double RoundToFourDecimals(double value) {
  double scaled = value * 10000.0;
  if (!std::isfinite(scaled)) return value;
  return std::nearbyint(scaled) / 10000.0;
}

}  // namespace

std::string CurrToStr(double value) {
  return CurrToStr(value, *CurrentFormatSettings());
}

std::string CurrToStr(double value, const TFormatSettings& settings) {
  return FloatToStr(RoundToFourDecimals(value), settings);
}

double StrToCurr(std::string_view text) {
  return StrToCurr(text, *CurrentFormatSettings());
}

double StrToCurr(std::string_view text, const TFormatSettings& settings) {
  // Amounts are typed with the locale's decimal separator; map it to "." for the float reader.
  std::string normalized(text);
  const std::string& separator = settings.DecimalSeparator;
  if (separator != ".") {
    if (normalized.find('.') != std::string::npos) {
      throw EConvertError(Format("'%s' is not a valid currency value", text));
    }
    size_t at = separator.empty() ? std::string::npos : normalized.find(separator);
    if (at != std::string::npos) normalized.replace(at, separator.size(), ".");
  }
  double value;
  if (!TryStrToFloat(normalized, value)) {
    throw EConvertError(Format("'%s' is not a valid currency value", text));
  }
  return RoundToFourDecimals(value);
}

std::string BoolToStr(bool value) {
  return value ? "True" : "False";
}

}  // namespace rtl
