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
// `TNimbraPlainAsciiReject` applies the same knowledge to a key that many strings are tested for
// equality against (a locate's value): most strings that differ from it are told apart by their
// bytes alone, in a test small enough to be inlined into a scan's loop.
//
// Answers follow the operating system's comparison convention that the value code maps: 1 less,
// 2 equal, 3 greater, and 0 when the comparison itself failed.
//
// Collators are created once per (locale, strength), set up completely before they are shared,
// and then used only through ICU's const comparison calls, which are safe from several threads;
// a process-wide mutex guards the cache of collators. Collators live until the process ends.
#pragma once

#include <array>
#include <cstddef>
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
// The space, digits and letters, the characters a collator with plain ASCII order (see above)
// orders as the root collation does, map to their byte with letters folded to lowercase, which
// follows that order's primary level; every other byte maps to 0.
inline constexpr std::array<unsigned char, 256> PlainAsciiFold = [] {
  std::array<unsigned char, 256> fold{};
  fold[' '] = ' ';
  for (unsigned char c = '0'; c <= '9'; ++c) fold[c] = c;
  for (unsigned char c = 'a'; c <= 'z'; ++c) {
    fold[c] = c;
    fold[c - 'a' + 'A'] = c;
  }
  return fold;
}();

// A key that many strings are compared with for equality, readied once: `Unequal` says whether a
// string certainly differs from the key under the collation, from the bytes of both alone.
//
// It answers true only where the strings are identical up to a first difference that the
// collation cannot make up for: everything before it is plain ASCII (space, digits, letters) and
// at it both strings hold plain characters of different letters (or one string ends while the
// other goes on with a plain character), not followed by a byte that could start a combining
// mark. That is a primary difference under a collator with plain ASCII order, so the strings
// compare unequal under it with or without case. For any other collator, and wherever the bytes
// do not settle it, the answer is false and `CompareStringsUTF8` must decide; identical strings
// are equal without it.
//
// The collator is looked up when the reject is made: a change of the collation locale afterwards
// is not seen by it. Thread-safety: `Unequal` only reads; safe from several threads.
class TNimbraPlainAsciiReject {
 public:
  // Readies `key`, a zero-terminated UTF-8 string, for the collator of `caseInsensitive` and
  // `locale` as `CompareStringsUTF8` takes them. Requires: `key` outlives the reject.
  explicit TNimbraPlainAsciiReject(const char* key, bool caseInsensitive,
                                   const char* locale = nullptr);

  // True only when `text` (zero-terminated UTF-8) is certainly not equal to the key:
  // `CompareStringsUTF8` of the two would not answer `CollationEqual`.
  bool Unequal(const char* text) const {
    size_t i = 0;
    while (text[i] == FKey[i]) {
      if (text[i] == 0) return false;
      ++i;
    }
    if (i >= FPlainLimit) return false;
    const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(FKey[i]);
    const unsigned char foldA = PlainAsciiFold[a], foldB = PlainAsciiFold[b];
    // A character outside the plain alphabet, or the same letter in another case, is left to
    // the collator.
    if ((a != 0 && foldA == 0) || (b != 0 && foldB == 0) || foldA == foldB) return false;
    // So is a difference that a following combining mark could join.
    return !((a != 0 && static_cast<unsigned char>(text[i + 1]) >= 0x80) ||
             (b != 0 && static_cast<unsigned char>(FKey[i + 1]) >= 0x80));
  }

 private:
  // The key, or an empty string when it is missing.
  const char* FKey;
  // 1 + the bytes of the key's leading run of plain characters: a first difference at or beyond
  // it is left to the collator. 0 when the collator does not order plain ASCII plainly (or is
  // missing), so that nothing is rejected.
  size_t FPlainLimit = 0;
};

// Overrides the collation locale for the whole process (tests use it to be independent of the
// machine); an empty name returns to the user's default.
void SetCollationLocale(const std::string& locale);

}  // namespace nimbra
