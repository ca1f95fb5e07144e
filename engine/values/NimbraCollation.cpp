#include "engine/values/NimbraCollation.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <strings.h>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace nimbra {

namespace {

struct TCollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorCloser>;

// One shared collator. `PlainAsciiOrder` is set when the collator orders the ASCII space, letters
// and digits as the root collation does (no tailoring rules, no reordering, no case-first or
// numeric options, the space not ignorable): the space before digits, digits before letters,
// letters alphabetically with case as a tertiary difference, lowercase first. Strings made of
// those characters can then be ordered without the collator.
struct TCollatorEntry {
  TCollatorPtr Collator;
  bool PlainAsciiOrder = false;
};

// The collators of the collation locale, without and with ignoring case; null until first asked
// for, and again after the locale changes. Published atomically by the cache below, so that the
// common path (no locale named) is one load and takes no lock.
constinit std::atomic<const TCollatorEntry*> DefaultCollators[2] = {nullptr, nullptr};

// The shared collators. A collator is fully set up before it enters the cache and is only read
// afterwards. `Lock` guards `Collators` and `Override`, and the stores into `DefaultCollators`.
class TCollatorCache {
 public:
  // The collator of `locale` (the collation locale for none), creating it when needed. `Collator`
  // below answers the common case without coming here.
  [[gnu::noinline]] const TCollatorEntry* Get(const char* locale, bool caseInsensitive) {
    std::lock_guard<std::mutex> guard(FLock);
    if (locale != nullptr && *locale != 0) return Find(locale, caseInsensitive);
    const TCollatorEntry* collator = Find(DefaultLocaleLocked(), caseInsensitive);
    DefaultCollators[caseInsensitive].store(collator, std::memory_order_release);
    return collator;
  }

  std::string Locale() {
    std::lock_guard<std::mutex> guard(FLock);
    return DefaultLocaleLocked();
  }

  void SetOverride(const std::string& locale) {
    std::lock_guard<std::mutex> guard(FLock);
    FOverride = locale;
    // Collators already handed out stay alive in the cache, so a comparison running meanwhile
    // finishes with the collator it started with.
    DefaultCollators[0].store(nullptr, std::memory_order_release);
    DefaultCollators[1].store(nullptr, std::memory_order_release);
  }

 private:
  std::string DefaultLocaleLocked() const {
    if (!FOverride.empty()) return FOverride;
    const char* name = uloc_getDefault();
    // The C and POSIX locales carry no language; they compare like US English (the
    // "en_US_POSIX" collation of ICU would order by code point and could not ignore case).
    if (name == nullptr || *name == 0 || strcasecmp(name, "c") == 0 ||
        strcasecmp(name, "posix") == 0 || strncasecmp(name, "en_US_POSIX", 11) == 0)
      return "en_US";
    return name;
  }

  const TCollatorEntry* Find(const std::string& locale, bool caseInsensitive) {
    auto key = std::make_pair(locale, caseInsensitive);
    auto found = FCollators.find(key);
    if (found != FCollators.end()) return found->second.get();
    UErrorCode status = U_ZERO_ERROR;
    auto entry = std::make_unique<TCollatorEntry>();
    entry->Collator.reset(ucol_open(locale.c_str(), &status));
    UCollator* collator = entry->Collator.get();
    if (U_FAILURE(status) || !collator) return nullptr;
    // Punctuation, hyphen and apostrophe are ordinary symbols (never ignorable); ignoring case
    // drops only the tertiary level, where case differences live.
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    ucol_setStrength(collator, caseInsensitive ? UCOL_SECONDARY : UCOL_TERTIARY);
    if (U_FAILURE(status)) return nullptr;
    int32_t rulesLength = 0;
    ucol_getRules(collator, &rulesLength);
    UErrorCode probe = U_ZERO_ERROR;
    int32_t reorderCount = ucol_getReorderCodes(collator, nullptr, 0, &probe);
    probe = U_ZERO_ERROR;
    bool plainOptions =
        ucol_getAttribute(collator, UCOL_ALTERNATE_HANDLING, &probe) == UCOL_NON_IGNORABLE &&
        ucol_getAttribute(collator, UCOL_CASE_FIRST, &probe) == UCOL_OFF &&
        ucol_getAttribute(collator, UCOL_CASE_LEVEL, &probe) == UCOL_OFF &&
        ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &probe) == UCOL_OFF;
    entry->PlainAsciiOrder =
        rulesLength == 0 && reorderCount == 0 && plainOptions && U_SUCCESS(probe);
    const TCollatorEntry* result = entry.get();
    FCollators.emplace(key, std::move(entry));
    return result;
  }

  std::mutex FLock;
  std::map<std::pair<std::string, bool>, std::unique_ptr<TCollatorEntry>> FCollators;
  std::string FOverride;
};

TCollatorCache& Cache() {
  static TCollatorCache cache;
  return cache;
}

// The collator of `locale` as `TCollatorCache::Get` gives it; small enough to be inlined into
// every comparison, which mostly names no locale.
inline const TCollatorEntry* Collator(const char* locale, bool caseInsensitive) {
  if (locale == nullptr || *locale == 0) {
    const TCollatorEntry* collator =
        DefaultCollators[caseInsensitive].load(std::memory_order_acquire);
    if (collator != nullptr) [[likely]]
      return collator;
  }
  return Cache().Get(locale, caseInsensitive);
}

bool IsPlainAscii(unsigned char c) {
  return PlainAsciiFold[c] != 0;
}

// Orders two strings of ASCII spaces, letters and digits as a plain collator does (see
// `TCollatorEntry::PlainAsciiOrder`), from `start` on, where the strings first differ after an
// identical prefix of those characters (which adds no difference of its own); returns
// `CollationFailed` when the strings leave that alphabet before the order is decided, so that
// the collator decides.
int PlainAsciiCompare(const char* s1, const char* s2, bool caseInsensitive, size_t start) {
  int caseDifference = 0;
  for (size_t i = start;; ++i) {
    unsigned char a = static_cast<unsigned char>(s1[i]), b = static_cast<unsigned char>(s2[i]);
    if (a == b) {
      if (a == 0) break;
      if (!IsPlainAscii(a)) return CollationFailed;
      continue;
    }
    const unsigned char foldA = PlainAsciiFold[a], foldB = PlainAsciiFold[b];
    if ((a != 0 && foldA == 0) || (b != 0 && foldB == 0)) return CollationFailed;
    if (foldA != foldB) {
      // A primary difference decides, unless what follows could combine with this character
      // (a combining mark, say); ASCII never does.
      if ((a != 0 && static_cast<unsigned char>(s1[i + 1]) >= 0x80) ||
          (b != 0 && static_cast<unsigned char>(s2[i + 1]) >= 0x80))
        return CollationFailed;
      return foldA < foldB ? CollationLess : CollationGreater;
    }
    // Same letter in another case: remembered, decides only if nothing stronger follows.
    if (caseDifference == 0) caseDifference = (a >= 'a') ? -1 : 1;
  }
  if (caseInsensitive || caseDifference == 0) return CollationEqual;
  return caseDifference < 0 ? CollationLess : CollationGreater;
}

int Answer(UCollationResult result, UErrorCode status) {
  if (U_FAILURE(status)) return CollationFailed;
  switch (result) {
    case UCOL_LESS:
      return CollationLess;
    case UCOL_EQUAL:
      return CollationEqual;
    case UCOL_GREATER:
      return CollationGreater;
  }
  return CollationFailed;
}

// Index of the code point after the one at `i` in a UTF-8 string: its lead byte and the
// continuation bytes that follow.
int32_t NextUtf8(const char* s, int32_t i) {
  ++i;
  while ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// Index of the code point after the one at `i` in a UTF-16 string; a surrogate pair is one.
int32_t NextUtf16(const char16_t* s, int32_t i) {
  bool lead = (s[i] & 0xFC00) == 0xD800;
  ++i;
  if (lead && (s[i] & 0xFC00) == 0xDC00) ++i;
  return i;
}

// Bytes of the first `count` code points of a zero-terminated UTF-8 string.
int32_t Utf8PrefixBytes(const char* s, int32_t count) {
  int32_t i = 0;
  for (int32_t n = 0; n < count && s[i] != 0; ++n) i = NextUtf8(s, i);
  return i;
}

// Code units of the first `count` code points of a zero-terminated UTF-16 string.
int32_t Utf16PrefixUnits(const char16_t* s, int32_t count) {
  int32_t i = 0;
  for (int32_t n = 0; n < count && s[i] != 0; ++n) i = NextUtf16(s, i);
  return i;
}

}  // namespace

int CompareStringsUTF8(const char* s1, const char* s2, bool caseInsensitive, int32_t length,
                       const char* locale) {
  if (s1 == nullptr || s2 == nullptr) return CollationFailed;
  int32_t length1 = -1, length2 = -1;
  // Where whole strings first differ.
  size_t firstDifference = 0;
  if (length < 0) {
    // Identical strings are equal under every collator; skip the collator for them. Most strings
    // differ within a few bytes; a longer common run is left to the library's string compare,
    // which settles identical strings faster than a loop by bytes.
    constexpr size_t ShortRun = 16;
    for (; firstDifference < ShortRun; ++firstDifference) {
      if (s1[firstDifference] != s2[firstDifference]) break;
      if (s1[firstDifference] == 0) return CollationEqual;
    }
    if (firstDifference == ShortRun) {
      if (std::strcmp(s1 + ShortRun, s2 + ShortRun) == 0) return CollationEqual;
      // They differ at or before the first terminator.
      while (s1[firstDifference] == s2[firstDifference]) ++firstDifference;
    }
  } else {
    length1 = Utf8PrefixBytes(s1, length);
    length2 = Utf8PrefixBytes(s2, length);
    if (length1 == length2 && std::memcmp(s1, s2, static_cast<size_t>(length1)) == 0)
      return CollationEqual;
  }
  const TCollatorEntry* entry = Collator(locale, caseInsensitive);
  if (entry == nullptr) return CollationFailed;
  if (length < 0 && entry->PlainAsciiOrder) {
    // The short path needs everything before the difference to be plain ASCII.
    bool plainPrefix = true;
    for (size_t i = 0; i < firstDifference && plainPrefix; ++i)
      plainPrefix = IsPlainAscii(static_cast<unsigned char>(s1[i]));
    if (plainPrefix) {
      int answer = PlainAsciiCompare(s1, s2, caseInsensitive, firstDifference);
      if (answer != CollationFailed) return answer;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult result =
      ucol_strcollUTF8(entry->Collator.get(), s1, length1, s2, length2, &status);
  return Answer(result, status);
}

int CompareStringsUTF16(const char16_t* s1, const char16_t* s2, bool caseInsensitive,
                        int32_t length, const char* locale) {
  if (s1 == nullptr || s2 == nullptr) return CollationFailed;
  int32_t length1 = -1, length2 = -1;
  if (length < 0) {
    size_t i = 0;
    while (s1[i] == s2[i]) {
      if (s1[i] == 0) return CollationEqual;
      ++i;
    }
  } else {
    length1 = Utf16PrefixUnits(s1, length);
    length2 = Utf16PrefixUnits(s2, length);
    if (length1 == length2 &&
        std::memcmp(s1, s2, static_cast<size_t>(length1) * sizeof(char16_t)) == 0)
      return CollationEqual;
  }
  const TCollatorEntry* entry = Collator(locale, caseInsensitive);
  if (entry == nullptr) return CollationFailed;
  UCollationResult result = ucol_strcoll(entry->Collator.get(), s1, length1, s2, length2);
  return Answer(result, U_ZERO_ERROR);
}

int32_t CharacterCountUTF8(const char* s) {
  int32_t count = 0;
  for (int32_t i = 0; s[i] != 0; i = NextUtf8(s, i)) ++count;
  return count;
}

int32_t CharacterCountUTF16(const char16_t* s) {
  int32_t count = 0;
  for (int32_t i = 0; s[i] != 0; i = NextUtf16(s, i)) ++count;
  return count;
}

TNimbraPlainAsciiReject::TNimbraPlainAsciiReject(const char* key, bool caseInsensitive,
                                                 const char* locale)
    : FKey(key != nullptr ? key : "") {
  const TCollatorEntry* entry = Collator(locale, caseInsensitive);
  if (key == nullptr || entry == nullptr || !entry->PlainAsciiOrder) return;
  size_t plain = 0;
  while (IsPlainAscii(static_cast<unsigned char>(key[plain]))) ++plain;
  FPlainLimit = plain + 1;
}

std::string CollationLocale() {
  return Cache().Locale();
}

void SetCollationLocale(const std::string& locale) {
  Cache().SetOverride(locale);
}

}  // namespace nimbra
