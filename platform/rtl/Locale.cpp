/*
 * Turns ICU's data for a locale into a `TFormatSettings` and keeps one such set for the whole
 * process. ICU date and time patterns are rewritten in the `FormatDateTime` language, while
 * separators, names, number symbols and the currency layout are read from ICU objects. The
 * process-wide set sits behind a mutex, is built on first request from LC_ALL or LANG, and is
 * replaced as a whole by `SetUserLocale`. Readers get a shared pointer to a const object, so
 * settings already handed out keep their values when the locale changes.
 */
#include "platform/rtl/Locale.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>

#include <cstdlib>
#include <mutex>

#include "platform/rtl/SysUtils.h"

namespace rtl {

namespace {

std::string ToUTF8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

// ICU patterns reserve only ASCII letters for fields, so letters of other scripts, such as a
// Japanese year sign, count as literal text.
bool IsAsciiLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The no-break, narrow no-break and thin spaces count too, because locale data uses them in
// patterns where a typed text has U+0020.
bool IsBlank(char16_t c) {
  return c == u' ' || c == 0x00A0 || c == 0x202F || c == 0x2009;
}

// Invisible marks that set the direction of the text around them (left-to-right, right-to-left,
// Arabic letter mark). Right-to-left locales put them beside separators; they are not separators.
bool IsDirectionMark(char16_t c) {
  return c == 0x200E || c == 0x200F || c == 0x061C;
}

// Appends literal text to a pattern in the `FormatDateTime` language, quoting it when it holds
// anything the pattern language would read as a format letter or a quote.
void AppendLiteral(std::string& pattern, const icu::UnicodeString& literal) {
  if (literal.isEmpty()) return;
  icu::UnicodeString text;
  bool needsQuotes = false;
  for (int32_t i = 0; i < literal.length(); ++i) {
    char16_t c = literal.charAt(i);
    if (IsBlank(c)) c = u' ';  // typed times and dates use ordinary spaces
    if (IsAsciiLetter(c) || c == u'\'' || c == u'"') needsQuotes = true;
    text.append(c);
  }
  if (!needsQuotes) {
    pattern += ToUTF8(text);
    return;
  }
  // The wrapping quote is the kind the text does not hold: o'clock goes into double quotes, and a
  // text with a double quote goes into single ones.
  char16_t quote = text.indexOf(u'"') >= 0 ? u'\'' : u'"';
  pattern += static_cast<char>(quote);
  pattern += ToUTF8(text);
  pattern += static_cast<char>(quote);
}

// In an ICU pattern a doubled quote stands for one quote, inside quoted text and outside it. When
// one stands at `i`, appends the quote to `literal`, moves `i` past it and returns true.
bool TakeDoubledQuote(const icu::UnicodeString& pattern, int32_t& i, icu::UnicodeString& literal) {
  if (i + 1 >= pattern.length() || pattern.charAt(i) != u'\'' || pattern.charAt(i + 1) != u'\'')
    return false;
  literal.append(u'\'');
  i += 2;
  return true;
}

// Rewrites an ICU date/time pattern ("M/d/yy", "h:mm:ss a") in the `FormatDateTime` language
// ("m/d/yyyy", "h:nn:ss AMPM"). Fields that language lacks (era, time zone) are left out.
std::string ConvertIcuPattern(const icu::UnicodeString& icuPattern, bool fourDigitYears) {
  // Literal text gathers in `literal` and is written only when a field that is kept follows, or at
  // the end. With `fourDigitYears`, "M/d/yy" gives "m", then "/" and "d", then "/" and "yyyy".
  std::string result;
  icu::UnicodeString literal;
  int32_t i = 0;
  int32_t n = icuPattern.length();
  while (i < n) {
    char16_t c = icuPattern.charAt(i);
    if (c == u'\'') {
      // The doubled quote must be tested before the opening one, or '' would be read as an empty
      // quoted run and the quote lost. "h 'o''clock'" collects " o'clock" as one literal and
      // becomes h" o'clock". A quoted run without a closing quote ends with the pattern.
      if (TakeDoubledQuote(icuPattern, i, literal)) continue;
      ++i;
      while (i < n) {
        if (TakeDoubledQuote(icuPattern, i, literal)) continue;
        char16_t q = icuPattern.charAt(i++);
        if (q == u'\'') break;
        literal.append(q);
      }
      continue;
    }
    if (!IsAsciiLetter(c)) {
      literal.append(c);
      ++i;
      continue;
    }
    int32_t count = 1;
    while (i + count < n && icuPattern.charAt(i + count) == c) ++count;
    i += count;
    std::string field;
    switch (c) {
      case u'y':
      case u'Y':
      case u'u':
        // Only a count of exactly two can give "yy"; a single ICU "y" means the full year, so it
        // becomes "yyyy".
        field = (count == 2 && !fourDigitYears) ? "yy" : "yyyy";
        break;
      case u'M':
      case u'L':
        field = count == 1 ? "m" : count == 2 ? "mm" : count == 3 ? "mmm" : "mmmm";
        break;
      case u'd':
        field = count == 1 ? "d" : "dd";
        break;
      case u'E':
      case u'c':
      case u'e':
        field = count <= 3 ? "ddd" : "dddd";
        break;
      case u'h':
      case u'H':
      case u'K':
      case u'k':
        // The 12-hour and 24-hour letters all map to "h", because in the target language a
        // following AMPM is what selects the 12-hour clock.
        field = count == 1 ? "h" : "hh";
        break;
      case u'm':
        // Minutes become "n", since "m" means the month there unless it comes right after the
        // hour.
        field = count == 1 ? "n" : "nn";
        break;
      case u's':
        field = count == 1 ? "s" : "ss";
        break;
      case u'S':
        field = count == 1 ? "z" : "zzz";
        break;
      case u'a':
      case u'b':
      case u'B':
        field = "AMPM";
        break;
      default:
        break;  // era, zone and the like: not shown
    }
    // Skipping the flush keeps the pending literal, so the text on both sides of a dropped field
    // joins into one run and is quoted as one.
    if (field.empty()) continue;
    AppendLiteral(result, literal);
    literal.remove();
    result += field;
  }
  AppendLiteral(result, literal);
  // Leaving out a field can leave blanks at either end.
  size_t begin = result.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  return result.substr(begin, result.find_last_not_of(' ') - begin + 1);
}

// The first separator character that follows a field of one of `fieldLetters` in an ICU pattern
// (quoted text skipped), or `fallback`.
std::string FindSeparator(const icu::UnicodeString& pattern, const char16_t* fieldLetters,
                          const char* fallback) {
  bool afterField = false;
  bool quoted = false;
  // Works on the ICU pattern, not the converted one, so `fieldLetters` are ICU letters. In "d. M.
  // y" the "." right after "d" is returned. A doubled quote flips `quoted` twice and so leaves it
  // unchanged.
  for (int32_t i = 0; i < pattern.length(); ++i) {
    char16_t c = pattern.charAt(i);
    if (c == u'\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (IsAsciiLetter(c)) {
      afterField =
          std::char_traits<char16_t>::find(
              fieldLetters, std::char_traits<char16_t>::length(fieldLetters), c) != nullptr;
      continue;
    }
    // Skipped without clearing `afterField`, so a separator standing behind a direction mark is
    // still found.
    if (IsDirectionMark(c)) continue;
    if (afterField && !IsBlank(c) && c != u',') return ToUTF8(icu::UnicodeString(c));
    // A blank or comma after the field ends the chance for that field; the search goes on at the
    // next matching one.
    afterField = false;
  }
  return fallback;
}

icu::UnicodeString PatternOf(icu::DateFormat* format) {
  icu::UnicodeString pattern;
  // A format that is not a `SimpleDateFormat` has no pattern to read. The empty result then
  // converts to an empty format, and `FindSeparator` returns its fallback.
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format)) simple->toPattern(pattern);
  return pattern;
}

void CheckStatus(UErrorCode status, std::string_view locale, const char* what) {
  // `U_FAILURE` is true for errors only, so ICU warnings, such as one for falling back to default
  // locale data, do not raise.
  if (U_FAILURE(status)) {
    throw EConvertError(Format("Cannot read the %s of locale '%s': %s", what, std::string(locale),
                               u_errorName(status)));
  }
}

// The process locale and the settings built for it.
struct TProcessLocale {
  std::mutex Lock;
  bool Initialized = false;
  std::string Name;
  std::shared_ptr<const TFormatSettings> Settings;
};

TProcessLocale& ProcessLocale() {
  // A function-local static is built on first use, once even with several threads, so it does not
  // depend on the order in which other globals are initialized.
  static TProcessLocale state;
  return state;
}

std::string EnvironmentLocaleId() {
  // LC_ALL overrides LANG, and a variable set to an empty text counts as unset. With neither set
  // the result is "en_US".
  for (const char* variable : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return LocaleIdFromPosixName(value);
  }
  return LocaleIdFromPosixName("");
}

// Builds the settings of `name` and installs them; the caller holds the lock.
void InstallLocale(TProcessLocale& state, const std::string& name) {
  // The settings are built before `state` is touched, so when the build raises, the previous
  // locale stays in force.
  auto settings = std::make_shared<const TFormatSettings>(FormatSettingsForLocale(name));
  state.Name = name;
  state.Settings = std::move(settings);
  state.Initialized = true;
}

// The lock is handed to the caller through `guard`, because the returned reference may be used
// only while it is held. If the first build raises, `Initialized` stays false and the next call
// tries again.
TProcessLocale& InitializedProcessLocale(std::unique_lock<std::mutex>& guard) {
  TProcessLocale& state = ProcessLocale();
  guard = std::unique_lock<std::mutex>(state.Lock);
  if (!state.Initialized) InstallLocale(state, EnvironmentLocaleId());
  return state;
}

}  // namespace

std::string LocaleIdFromPosixName(std::string_view posixName) {
  std::string name(posixName);
  // The cut comes before the comparison, so "C.UTF-8" is seen as "C" and gives "en_US", while
  // "de_DE.UTF-8" gives "de_DE" and "pt-BR" gives "pt_BR". An id already converted passes through
  // unchanged, so callers may apply this twice.
  size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

TFormatSettings FormatSettingsForLocale(std::string_view name) {
  std::string id = LocaleIdFromPosixName(name);
  icu::Locale locale(id.c_str());
  TFormatSettings settings;
  settings.LocaleName = id;

  std::unique_ptr<icu::DateFormat> shortDate(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  std::unique_ptr<icu::DateFormat> longDate(
      icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
  std::unique_ptr<icu::DateFormat> shortTime(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  // The medium style has seconds but no time zone, which the longer ICU styles add and the target
  // language cannot express.
  std::unique_ptr<icu::DateFormat> longTime(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
  if (!shortDate || !longDate || !shortTime || !longTime) {
    throw EConvertError(Format("Cannot read the date formats of locale '%s'", id));
  }
  icu::UnicodeString shortDatePattern = PatternOf(shortDate.get());
  icu::UnicodeString longTimePattern = PatternOf(longTime.get());
  settings.ShortDateFormat = ConvertIcuPattern(shortDatePattern, true);
  settings.LongDateFormat = ConvertIcuPattern(PatternOf(longDate.get()), true);
  settings.ShortTimeFormat = ConvertIcuPattern(PatternOf(shortTime.get()), false);
  settings.LongTimeFormat = ConvertIcuPattern(longTimePattern, false);
  settings.DateSeparator = FindSeparator(shortDatePattern, u"yYuMLd", "/");
  settings.TimeSeparator = FindSeparator(longTimePattern, u"hHkK", ":");

  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(locale, status);
  CheckStatus(status, id, "date names");
  int32_t count = 0;
  const icu::UnicodeString* months =
      symbols.getMonths(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  // The arrays belong to `symbols`, and each call resets `count`. Both bounds matter: a calendar
  // may have more than 12 months, and a shorter array leaves the remaining names at their
  // defaults.
  for (int32_t i = 0; i < 12 && i < count; ++i) settings.LongMonthNames[i] = ToUTF8(months[i]);
  months =
      symbols.getMonths(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
  for (int32_t i = 0; i < 12 && i < count; ++i) settings.ShortMonthNames[i] = ToUTF8(months[i]);
  // Weekday arrays start at index 1 with Sunday.
  const icu::UnicodeString* days =
      symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  for (int32_t i = 0; i < 7 && i + 1 < count; ++i) settings.LongDayNames[i] = ToUTF8(days[i + 1]);
  days = symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT,
                             icu::DateFormatSymbols::ABBREVIATED);
  for (int32_t i = 0; i < 7 && i + 1 < count; ++i) settings.ShortDayNames[i] = ToUTF8(days[i + 1]);
  const icu::UnicodeString* amPm = symbols.getAmPmStrings(count);
  settings.TimeAMString = count > 0 ? ToUTF8(amPm[0]) : "AM";
  settings.TimePMString = count > 1 ? ToUTF8(amPm[1]) : "PM";

  status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols numberSymbols(locale, status);
  CheckStatus(status, id, "number symbols");
  settings.DecimalSeparator =
      ToUTF8(numberSymbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  settings.ThousandSeparator =
      ToUTF8(numberSymbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
  settings.CurrencyString =
      ToUTF8(numberSymbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));

  // The currency pattern tells where the symbol goes and whether a blank separates it.
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> currency(
      icu::NumberFormat::createCurrencyInstance(locale, status));
  CheckStatus(status, id, "currency format");
  if (auto* decimal = dynamic_cast<icu::DecimalFormat*>(currency.get())) {
    icu::UnicodeString pattern;
    decimal->toPattern(pattern);
    int32_t end = pattern.indexOf(u';');
    // Drops the negative subpattern, whose digits would otherwise move `lastDigit` past the symbol
    // of the positive one.
    if (end >= 0) pattern.truncate(end);
    int32_t symbol = pattern.indexOf(static_cast<char16_t>(0x00A4));
    int32_t firstDigit = -1;
    int32_t lastDigit = -1;
    for (int32_t i = 0; i < pattern.length(); ++i) {
      char16_t c = pattern.charAt(i);
      if (c == u'#' || (c >= u'0' && c <= u'9')) {
        if (firstDigit < 0) firstDigit = i;
        lastDigit = i;
      }
    }
    // Codes are 0 for symbol first, 1 for symbol last, 2 and 3 for the same with a blank between.
    // In "#,##0.00 ¤" the last digit is at 7, the blank at 8 and the symbol at 9, giving 3;
    // "¤#,##0.00" gives 0. Without a symbol or a digit the default stays.
    if (symbol >= 0 && firstDigit >= 0) {
      if (symbol < firstDigit) {
        settings.CurrencyFormat = IsBlank(pattern.charAt(symbol + 1)) ? 2 : 0;
      } else {
        settings.CurrencyFormat =
            (symbol > 0 && IsBlank(pattern.charAt(symbol - 1)) && symbol - 1 > lastDigit) ? 3 : 1;
      }
    }
    // The digit count follows the locale's currency, for example 2 for the US dollar and 0 for the
    // Japanese yen.
    settings.CurrencyDecimals = static_cast<uint8_t>(decimal->getMaximumFractionDigits());
  }
  return settings;
}

std::string UserLocaleName() {
  std::unique_lock<std::mutex> guard;
  // The returned string is copied before `guard` is destroyed, so a concurrent `SetUserLocale`
  // cannot change it halfway.
  return InitializedProcessLocale(guard).Name;
}

void SetUserLocale(std::string_view name) {
  std::string id = name.empty() ? EnvironmentLocaleId() : LocaleIdFromPosixName(name);
  // Takes the state without initializing it, which avoids building the environment's settings only
  // to replace them.
  TProcessLocale& state = ProcessLocale();
  std::lock_guard<std::mutex> guard(state.Lock);
  InstallLocale(state, id);
}

std::shared_ptr<const TFormatSettings> CurrentFormatSettings() {
  std::unique_lock<std::mutex> guard;
  // Only the pointer is copied under the lock; the caller then reads the const settings without
  // locking. Code that needs consistent values should keep one pointer for the whole operation,
  // since a later call may return another locale.
  return InitializedProcessLocale(guard).Settings;
}

}  // namespace rtl
