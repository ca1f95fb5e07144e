#include "platform/rtl/StrUtils.h"

#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include <vector>

#include "platform/rtl/Locale.h"
#include "platform/rtl/SysUtils.h"

namespace rtl {

namespace {

[[noreturn]] void RaiseUnicodeError(const char* operation, UErrorCode error) {
  throw EConvertError(Format("%s failed: %s", operation, u_errorName(error)));
}

// Runs an ICU "preflight then fill" function: `call(dest, capacity, &error)` returns the length
// it needs; a first try into a buffer of the source's size usually fits.
template <typename Char, typename Call>
std::basic_string<Char> RunSized(const char* operation, size_t guess, Call call) {
  std::basic_string<Char> result(guess + 1, Char{});
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = call(result.data(), static_cast<int32_t>(result.size()), &error);
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    result.assign(static_cast<size_t>(length) + 1, Char{});
    error = U_ZERO_ERROR;
    length = call(result.data(), static_cast<int32_t>(result.size()), &error);
  }
  if (U_FAILURE(error)) RaiseUnicodeError(operation, error);
  result.resize(static_cast<size_t>(length));
  return result;
}

int32_t CheckedLength(size_t length) {
  if (length > static_cast<size_t>(INT32_MAX)) throw ERangeError("String too long");
  return static_cast<int32_t>(length);
}

std::string CaseMapUTF8(std::string_view text, bool upper) {
  if (text.empty()) return {};
  std::string locale = UserLocaleName();
  UErrorCode error = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open(locale.c_str(), 0, &error);
  if (U_FAILURE(error)) RaiseUnicodeError("Case mapping", error);
  int32_t sourceLength = CheckedLength(text.size());
  std::string result;
  try {
    result = RunSized<char>(
        "Case mapping", text.size() + text.size() / 4,
        [&](char* dest, int32_t capacity, UErrorCode* status) {
          return upper
                     ? ucasemap_utf8ToUpper(map, dest, capacity, text.data(), sourceLength, status)
                     : ucasemap_utf8ToLower(map, dest, capacity, text.data(), sourceLength, status);
        });
  } catch (...) {
    ucasemap_close(map);
    throw;
  }
  ucasemap_close(map);
  return result;
}

std::u16string CaseMapUTF16(std::u16string_view text, bool upper) {
  if (text.empty()) return {};
  std::string locale = UserLocaleName();
  int32_t sourceLength = CheckedLength(text.size());
  const UChar* source = reinterpret_cast<const UChar*>(text.data());
  return RunSized<char16_t>(
      "Case mapping", text.size() + text.size() / 4,
      [&](char16_t* dest, int32_t capacity, UErrorCode* status) {
        UChar* target = reinterpret_cast<UChar*>(dest);
        return upper ? u_strToUpper(target, capacity, source, sourceLength, locale.c_str(), status)
                     : u_strToLower(target, capacity, source, sourceLength, locale.c_str(), status);
      });
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace

std::u16string UTF8ToUTF16(std::string_view text) {
  if (text.empty()) return {};
  int32_t sourceLength = CheckedLength(text.size());
  return RunSized<char16_t>(
      "UTF-8 decoding", text.size(), [&](char16_t* dest, int32_t capacity, UErrorCode* status) {
        int32_t length = 0;
        u_strFromUTF8WithSub(reinterpret_cast<UChar*>(dest), capacity, &length, text.data(),
                             sourceLength, 0xFFFD, nullptr, status);
        return length;
      });
}

std::string UTF16ToUTF8(std::u16string_view text) {
  if (text.empty()) return {};
  int32_t sourceLength = CheckedLength(text.size());
  return RunSized<char>(
      "UTF-8 encoding", text.size() * 3, [&](char* dest, int32_t capacity, UErrorCode* status) {
        int32_t length = 0;
        u_strToUTF8WithSub(dest, capacity, &length, reinterpret_cast<const UChar*>(text.data()),
                           sourceLength, 0xFFFD, nullptr, status);
        return length;
      });
}

std::string AnsiUpperCase(std::string_view text) {
  return CaseMapUTF8(text, true);
}
std::string AnsiLowerCase(std::string_view text) {
  return CaseMapUTF8(text, false);
}
std::u16string WideUpperCase(std::u16string_view text) {
  return CaseMapUTF16(text, true);
}
std::u16string WideLowerCase(std::u16string_view text) {
  return CaseMapUTF16(text, false);
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AsciiUpper(c);
  return result;
}

std::string LowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AsciiLower(c);
  return result;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(AsciiUpper(a[i]));
    unsigned char cb = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace rtl
