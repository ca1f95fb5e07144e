// The engine's string order: locale-aware comparison through ICU collation.
//
// Every string comparison of the engine (index keys, constraints, expressions, LIKE, locate) goes
// through these functions, so they fix how strings sort. Strings are compared with the collator
// of a locale (by default the user's locale taken from the environment) in the string-sort order:
// punctuation, hyphen and apostrophe are ordinary symbols, never ignored. Ignoring case lowers the
// collator strength to the secondary level, so that case differences vanish while accents still
// count. A comparison covers whole strings (length -1) or the first n characters of each.
// Single-byte strings hold UTF-8 and count characters per code point; the wide form is UTF-16.
//
// Two short paths never change an answer: identical strings are equal without the collator, and
// for collators that order ASCII letters and digits as the root collation does (checked when the
// collator is created), strings of those characters are ordered directly up to the point where
// another character would need the collator.
//
// Answers follow the operating system's comparison convention that the value code maps: 1 less,
// 2 equal, 3 greater, and 0 when the comparison itself failed.
//
// Collators are created once per (locale, strength), set up completely before they are shared,
// and then used only through ICU's const comparison calls, which are safe from several threads;
// a process-wide mutex guards the cache of collators. Collators live until the process ends.
#pragma once

#include <cstdint>
#include <string>

namespace nimbra {

// Answer codes of the string comparison.
constexpr int CollationFailed = 0;
constexpr int CollationLess = 1;
constexpr int CollationEqual = 2;
constexpr int CollationGreater = 3;

// Compares two zero-terminated UTF-8 strings. `length` -1 compares up to the terminators, n >= 0
// the first n characters (code points) of each (fewer when a terminator comes first). `locale`
// is an ICU locale name; null or empty means the collation locale (see below).
int CompareStringsUTF8(const char* s1, const char* s2, bool caseInsensitive, int32_t length = -1,
                       const char* locale = nullptr);

// The same for zero-terminated UTF-16 strings; n counts code points.
int CompareStringsUTF16(const char16_t* s1, const char16_t* s2, bool caseInsensitive,
                        int32_t length = -1, const char* locale = nullptr);

// Characters (code points) of a zero-terminated UTF-8 string, counted as the comparisons above
// count the first n characters; a length taken from it compares whole characters only.
int32_t CharacterCountUTF8(const char* s);
// The same for a zero-terminated UTF-16 string; a surrogate pair is one character.
int32_t CharacterCountUTF16(const char16_t* s);

// The locale whose collator serves comparisons that name none: the user's default locale from
// the environment (the C and POSIX locales count as "en_US"), unless overridden.
std::string CollationLocale();
// Overrides the collation locale for the whole process (tests use it to be independent of the
// machine); an empty name returns to the user's default.
void SetCollationLocale(const std::string& locale);

}  // namespace nimbra
