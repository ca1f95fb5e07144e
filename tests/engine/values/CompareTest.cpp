// The engine's sort order: value-buffer comparison and the locale collation behind strings.
#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <cctype>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/foundation/NimbraExcept.h"
#include "engine/values/NimbraCollation.h"
#include "engine/values/NimbraValueCompare.h"
#include "engine/values/NimbraVariant.h"
#include "platform/rtl/StrUtils.h"
#include "tests/engine/EngineTestSupport.h"

namespace nimbra {

namespace {

class CompareTest : public ::testing::Test {
 protected:
  void SetUp() override { SetCollationLocale("en_US"); }
  void TearDown() override { SetCollationLocale(""); }
};

int Sign(const char* a, const char* b, bool caseInsensitive = false, int32_t length = -1) {
  return CompareValueBuffersSign(a, dtString, 0, b, dtString, 0, caseInsensitive, length);
}

TEST_F(CompareTest, NullsSortFirstWithoutReadingBuffers) {
  int32_t one = 1;
  EXPECT_EQ(CompareValueBuffers(nullptr, dtInt32, 1, nullptr, dtBLOB, 255), cvrBothNull);
  EXPECT_EQ(CompareValueBuffers(nullptr, dtInt32, 255, &one, dtInt32, 0), cvrFirstNull);
  EXPECT_EQ(CompareValueBuffers(&one, dtInt32, 0, nullptr, dtString, 255), cvrSecondNull);
  EXPECT_EQ(CompareValueBuffersSign(nullptr, dtInt32, 255, &one, dtInt32, 0), -1);
  EXPECT_EQ(CompareValueBuffersSign(&one, dtInt32, 0, nullptr, dtInt32, 255), 1);
  EXPECT_EQ(CompareValueBuffersSign(nullptr, dtString, 255, nullptr, dtInt32, 255), 0);
  EXPECT_EQ(NativeErrorOf([&] { CompareValueBuffers(&one, dtInt32, 0, nullptr, dtInt32, 0); }),
            30140);
}

TEST_F(CompareTest, NumbersDatesAndBooleans) {
  struct Case {
    TNimbraDataType Type1;
    int64_t Value1;
    TNimbraDataType Type2;
    int64_t Value2;
    TNimbraCompareResult Expected;
  };
  auto store = [](TNimbraDataType type, int64_t value, uint8_t* out) {
    switch (type) {
      case dtInt8:
      case dtUInt8: {
        uint8_t v = uint8_t(value);
        std::memcpy(out, &v, 1);
        break;
      }
      case dtInt16:
      case dtUInt16:
      case dtBoolean: {
        uint16_t v = uint16_t(value);
        std::memcpy(out, &v, 2);
        break;
      }
      case dtInt32:
      case dtUInt32:
      case dtDate:
      case dtTime: {
        uint32_t v = uint32_t(value);
        std::memcpy(out, &v, 4);
        break;
      }
      case dtInt64:
        std::memcpy(out, &value, 8);
        break;
      case dtDouble:
      case dtCurrency: {
        double v = double(value);
        std::memcpy(out, &v, 8);
        break;
      }
      default:
        ADD_FAILURE();
    }
  };
  const Case cases[] = {
      {dtInt32, -1, dtInt32, 1, cvrLess},
      {dtUInt32, 4000000000, dtUInt32, 1, cvrGreater},
      {dtInt64, INT64_MIN, dtInt64, INT64_MAX, cvrLess},
      {dtInt8, -5, dtInt8, -5, cvrEqual},
      {dtUInt8, 200, dtUInt8, 100, cvrGreater},
      {dtInt16, -300, dtInt16, 200, cvrLess},
      {dtUInt16, 60000, dtUInt16, 2, cvrGreater},
      {dtDate, -5, dtDate, 3, cvrLess},
      {dtTime, 7, dtTime, 7, cvrEqual},
      // mixed types are promoted first
      {dtInt32, 3, dtDouble, 3, cvrEqual},
      {dtDouble, 2, dtInt64, 3, cvrLess},
      {dtCurrency, 5, dtInt32, 5, cvrEqual},
      {dtInt32, 10, dtDate, 11, cvrLess},
      // any non-zero is true; false before true
      {dtBoolean, -1, dtBoolean, 1, cvrEqual},
      {dtBoolean, 0, dtBoolean, 1, cvrLess},
      {dtBoolean, 1, dtInt32, 0, cvrGreater},
  };
  for (const Case& c : cases) {
    uint8_t a[8] = {}, b[8] = {};
    store(c.Type1, c.Value1, a);
    store(c.Type2, c.Value2, b);
    SCOPED_TRACE(::testing::Message()
                 << int(c.Type1) << ":" << c.Value1 << " vs " << int(c.Type2) << ":" << c.Value2);
    EXPECT_EQ(CompareValueBuffers(a, c.Type1, 0, b, c.Type2, 0), c.Expected);
    int sign = c.Expected == cvrLess ? -1 : (c.Expected == cvrGreater ? 1 : 0);
    EXPECT_EQ(CompareValueBuffersSign(a, c.Type1, 0, b, c.Type2, 0), sign);
    EXPECT_EQ(CompareValueBuffersSign(b, c.Type2, 0, a, c.Type1, 0), -sign);
  }
}

TEST_F(CompareTest, FloatingPointAndDateTimes) {
  long double x = 1.0L + 1e-18L, y = 1.0L;  // differ only in extended precision
  uint8_t a[16] = {}, b[16] = {};
  std::memcpy(a, &x, 10);
  std::memcpy(b, &y, 10);
  EXPECT_EQ(CompareValueBuffers(a, dtExtended, 0, b, dtExtended, 0), cvrGreater);
  float f = 0.1f;
  double d = 0.1;
  EXPECT_EQ(CompareValueBuffers(&f, dtSingle, 0, &d, dtDouble, 0), cvrGreater);

  TNimbraTimeStamp early{10, 500}, late{10, 600}, nextDay{11, 0};
  EXPECT_EQ(CompareValueBuffers(&early, dtDateTime, 0, &late, dtDateTime, 0), cvrLess);
  EXPECT_EQ(CompareValueBuffers(&nextDay, dtDateTime, 0, &late, dtDateTime, 0), cvrGreater);
  // A date against a date-time: the date gains the no-time marker and sorts after times.
  int32_t day = 10;
  EXPECT_EQ(CompareValueBuffers(&day, dtDate, 0, &late, dtDateTime, 0), cvrGreater);
}

TEST_F(CompareTest, TypesWithoutOrderOrCommonType) {
  uint8_t blob[8] = {}, other[8] = {};
  EXPECT_EQ(NativeErrorOf([&] { CompareValueBuffers(blob, dtBLOB, 0, other, dtBLOB, 0); }), 30047);
  EXPECT_EQ(NativeErrorOf([&] { CompareValueBuffers(blob, dtBytes, 0, other, dtBytes, 0); }),
            30047);
  int16_t yes = -1;
  int32_t date = 5;
  EXPECT_EQ(NativeErrorOf([&] { CompareValueBuffers(&yes, dtBoolean, 0, &date, dtDate, 0); }),
            30044);
  EXPECT_EQ(NativeErrorOf([&] { CompareValueBuffers(blob, dtBLOB, 0, "x", dtString, 0); }), 30044);
  // Int8 with UInt16 compares as UInt16, which cannot hold -1.
  int8_t minusOne = -1;
  uint16_t big = 65535;
  EXPECT_EQ(NativeErrorOf([&] { CompareValueBuffers(&minusOne, dtInt8, 0, &big, dtUInt16, 0); }),
            30051);
}

TEST_F(CompareTest, StringsFollowTheLocaleCollation) {
  EXPECT_EQ(Sign("a", "B"), -1);  // letters before case, unlike bytes
  EXPECT_EQ(Sign("B", "a"), 1);
  EXPECT_EQ(Sign("abc", "abc"), 0);
  EXPECT_NE(Sign("abc", "ABC"), 0);
  EXPECT_EQ(Sign("abc", "ABC"), -Sign("ABC", "abc"));
  EXPECT_EQ(Sign("abc", "ABC", true), 0);
  EXPECT_EQ(Sign("ABC", "abd", true), -1);
  // Punctuation counts, also when case is ignored.
  EXPECT_NE(Sign("a-b", "ab"), 0);
  EXPECT_NE(Sign("a-b", "ab", true), 0);
  EXPECT_NE(Sign("it's", "its", true), 0);
  // Ignoring case keeps accents.
  EXPECT_NE(Sign("\xC3\xA9", "e", true), 0);
  EXPECT_EQ(Sign("\xC3\xA9", "\xC3\x89", true), 0);  // é, É
  // Numbers as text compare as text.
  EXPECT_EQ(CompareValueBuffersSign("10", dtString, 0, "9", dtString, 0), -1);
  int32_t nine = 9;
  EXPECT_EQ(CompareValueBuffersSign("10", dtString, 0, &nine, dtInt32, 0), -1);
}

TEST_F(CompareTest, PrefixLengthCountsCharacters) {
  EXPECT_EQ(Sign("abcX", "abcY", false, 3), 0);
  EXPECT_EQ(Sign("abcX", "abcY", false, 4), -1);
  EXPECT_EQ(Sign("abc", "ABD", true, 2), 0);
  EXPECT_EQ(Sign("ab", "abc", false, 5), -1);  // a terminator ends a prefix early
  EXPECT_EQ(Sign("x", "y", false, 0), 0);
  // "äbX" and "äbY": two characters are three bytes.
  EXPECT_EQ(Sign("\xC3\xA4"
                 "bX",
                 "\xC3\xA4"
                 "bY",
                 false, 2),
            0);
  EXPECT_EQ(Sign("\xC3\xA4"
                 "bX",
                 "\xC3\xA4"
                 "bY",
                 false, 3),
            -1);

  const char16_t* wa = u"\u00E4b\U0001F600X";
  const char16_t* wb = u"\u00E4b\U0001F600Y";
  EXPECT_EQ(CompareValueBuffersSign(wa, dtWideString, 0, wb, dtWideString, 0, false, 3), 0);
  EXPECT_EQ(CompareValueBuffersSign(wa, dtWideString, 0, wb, dtWideString, 0, false, 4), -1);
  EXPECT_EQ(CompareValueBuffersSign(u"ABC", dtFixedWideChar, 0, u"abc", dtWideString, 0, true), 0);

  // Wide text read in place from a stored record can start at an odd address.
  alignas(char16_t) uint8_t odd[16] = {};
  std::memcpy(odd + 1, u"abd", 8);
  EXPECT_EQ(CompareValueBuffersSign(odd + 1, dtWideString, 0, u"abc", dtWideString, 0, false), 1);
  EXPECT_EQ(CompareValueBuffersSign(u"abd", dtWideString, 0, odd + 1, dtWideString, 0, false), 0);
}

// A string variant holding `utf8` in the single-byte (UTF-8) or the wide (UTF-16) form.
TNimbraVariant Text(const char* utf8, bool wide) {
  TNimbraVariant v(wide ? dtWideString : dtString);
  if (wide)
    v.SetAsWideString(rtl::UTF8ToUTF16(utf8));
  else
    v.SetAsString(utf8);
  return v;
}

TEST_F(CompareTest, PartialCompareCoversTheCommonPrefixInCharacters) {
  // The shorter string's length in characters (code points) is the compared prefix, whatever
  // number of bytes or UTF-16 units its characters take.
  const std::string e = "\xC3\xA9", E = "\xC3\x89", ae = "\xC3\xA4";  // é, É, ä
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600: four bytes, a surrogate pair
  struct Case {
    std::string A;
    std::string B;
    TNimbraCompareResult Expected;
    TNimbraCompareResult ExpectedCaseInsensitive;  // the same with case ignored
  };
  const Case cases[] = {
      {e, e + "a", cvrEqual, cvrEqual},                    // a character of two UTF-8 bytes
      {grin, grin + "a", cvrEqual, cvrEqual},              // of four UTF-8 bytes, two UTF-16 units
      {ae + grin, ae + grin + "xyz", cvrEqual, cvrEqual},  // several multi-unit characters
      {e, E + "a", cvrLess, cvrEqual},                     // only case differs
      {e, "ea", cvrGreater, cvrGreater},                   // the accent still counts
      {"a", e + "a", cvrLess, cvrLess},                    // one byte against two
      {grin + "b", grin + "a", cvrGreater, cvrGreater},    // equally long: whole strings
      {"", e, cvrEqual, cvrEqual},                         // an empty prefix
  };
  auto mirrored = [](TNimbraCompareResult r) {
    return r == cvrLess ? cvrGreater : r == cvrGreater ? cvrLess : r;
  };
  for (const Case& c : cases) {
    for (bool wideA : {false, true}) {
      for (bool wideB : {false, true}) {
        TNimbraVariant a = Text(c.A.c_str(), wideA), b = Text(c.B.c_str(), wideB);
        SCOPED_TRACE(::testing::Message()
                     << "'" << c.A << "' (" << (wideA ? "UTF-16" : "UTF-8") << ") vs '" << c.B
                     << "' (" << (wideB ? "UTF-16" : "UTF-8") << ")");
        EXPECT_EQ(a.Compare(b, false, true, false), c.Expected);
        EXPECT_EQ(a.Compare(b, false, true, true), c.ExpectedCaseInsensitive);
        EXPECT_EQ(b.Compare(a, false, true, false), mirrored(c.Expected));
        EXPECT_EQ(b.Compare(a, false, true, true), mirrored(c.ExpectedCaseInsensitive));
      }
    }
  }
  // Without the partial mode the whole strings count.
  EXPECT_EQ(Text(e.c_str(), false).Compare(Text((e + "a").c_str(), false)), cvrLess);
  EXPECT_EQ(Text(grin.c_str(), true).Compare(Text((grin + "a").c_str(), true)), cvrLess);
}

TEST_F(CompareTest, CollationLocaleDecides) {
  // Swedish sorts ä after z; German with a.
  SetCollationLocale("sv_SE");
  EXPECT_EQ(CollationLocale(), "sv_SE");
  EXPECT_EQ(Sign("\xC3\xA4", "z"), 1);
  SetCollationLocale("de_DE");
  EXPECT_EQ(Sign("\xC3\xA4", "z"), -1);
  EXPECT_EQ(CompareStringsUTF8("\xC3\xA4", "z", false, -1, "sv_SE"), CollationGreater);
}

// A reference collator set up independently: the engine's answer must be exactly ICU's.
class TReferenceCollator {
 public:
  TReferenceCollator(const char* locale, bool caseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    FCollator = ucol_open(locale, &status);
    ucol_setAttribute(FCollator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    ucol_setAttribute(FCollator, UCOL_STRENGTH, caseInsensitive ? UCOL_SECONDARY : UCOL_TERTIARY,
                      &status);
    EXPECT_TRUE(U_SUCCESS(status));
  }
  ~TReferenceCollator() { ucol_close(FCollator); }
  int Answer(const std::string& a, const std::string& b) const {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = ucol_strcollUTF8(FCollator, a.data(), int32_t(a.size()), b.data(),
                                          int32_t(b.size()), &status);
    return r == UCOL_LESS ? CollationLess : (r == UCOL_EQUAL ? CollationEqual : CollationGreater);
  }

 private:
  UCollator* FCollator;
};

TEST_F(CompareTest, FastPathsGiveTheCollatorsAnswer) {
  // Mixed pieces (case, punctuation, accents, a contraction-prone "ss") and, separately, plain
  // letters, digits and spaces only, where the engine may order without the collator.
  const std::vector<std::string> mixed = {
      "a", "A", "b",        "B",        "z",        "-",  "'",        " ",        ".",
      "1", "9", "\xC3\xA9", "\xC3\x89", "\xC3\xA4", "ss", "\xC3\x9F", "e\xCC\x81"};
  const std::vector<std::string> plain = {"a", "A", "b", "B", "z", "Z", "0",
                                          "9", "y", "V", "w", " ", "1", "S"};
  std::mt19937 random(20240611);
  auto randomString = [&](const std::vector<std::string>& pieces) {
    std::string s;
    int length = int(random() % 7);
    for (int i = 0; i < length; ++i) s += pieces[random() % pieces.size()];
    return s;
  };
  for (const char* locale : {"en_US", "de_DE", "sv_SE", "da_DK"}) {
    SetCollationLocale(locale);
    for (bool caseInsensitive : {false, true}) {
      TReferenceCollator reference(locale, caseInsensitive);
      for (int i = 0; i < 6000; ++i) {
        const std::vector<std::string>& pieces = (i % 2 == 0) ? mixed : plain;
        std::string a = randomString(pieces);
        // Often a near copy, so that equal strings and shared prefixes are common.
        std::string b = (i % 3 == 0)   ? a
                        : (i % 3 == 1) ? a + randomString(pieces)
                                       : randomString(pieces);
        if (i % 5 == 0 && !b.empty() && std::isalpha(static_cast<unsigned char>(b[0])))
          b[0] = char(b[0] ^ 0x20);  // flip the case of the first letter
        if (i % 4 == 0) std::swap(a, b);
        int expected = reference.Answer(a, b);
        ASSERT_EQ(CompareStringsUTF8(a.c_str(), b.c_str(), caseInsensitive), expected)
            << locale << " '" << a << "' vs '" << b << "' ci=" << caseInsensitive;
        std::u16string wa = rtl::UTF8ToUTF16(a), wb = rtl::UTF8ToUTF16(b);
        ASSERT_EQ(CompareStringsUTF16(wa.c_str(), wb.c_str(), caseInsensitive), expected)
            << locale << " '" << a << "' vs '" << b << "' ci=" << caseInsensitive;
      }
    }
  }
}

// Strings that share a long first part (longer than the few bytes most comparisons look at
// before they differ), then go on alike or differently: plain, mixed, or a mixed shared part.
TEST_F(CompareTest, LongSharedPrefixesGiveTheCollatorsAnswer) {
  const std::vector<std::string> mixed = {"a",        "A",        "z",  "-",        " ",        "1",
                                          "\xC3\xA9", "\xC3\x89", "ss", "\xC3\x9F", "e\xCC\x81"};
  const std::vector<std::string> plain = {"a", "A", "b", "Z", "0", "9", " ", "S"};
  std::mt19937 random(20261218);
  auto randomString = [&](const std::vector<std::string>& pieces, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s += pieces[random() % pieces.size()];
    return s;
  };
  for (const char* locale : {"en_US", "sv_SE"}) {
    SetCollationLocale(locale);
    for (bool caseInsensitive : {false, true}) {
      TReferenceCollator reference(locale, caseInsensitive);
      for (int i = 0; i < 3000; ++i) {
        const std::vector<std::string>& shared = (i % 3 == 0) ? mixed : plain;
        const std::vector<std::string>& tails = (i % 2 == 0) ? mixed : plain;
        const std::string prefix = randomString(shared, 12 + int(random() % 40));
        std::string a = prefix + randomString(tails, int(random() % 4));
        std::string b = (i % 4 == 0) ? a : prefix + randomString(tails, int(random() % 4));
        const size_t at = random() % b.size();
        if (i % 5 == 0 && std::isalpha(static_cast<unsigned char>(b[at])))
          b[at] = char(b[at] ^ 0x20);  // the letter in the other case
        const int expected = reference.Answer(a, b);
        ASSERT_EQ(CompareStringsUTF8(a.c_str(), b.c_str(), caseInsensitive), expected)
            << locale << " '" << a << "' vs '" << b << "' ci=" << caseInsensitive;
        ASSERT_EQ(CompareStringsUTF8(b.c_str(), a.c_str(), caseInsensitive), reference.Answer(b, a))
            << locale << " '" << b << "' vs '" << a << "' ci=" << caseInsensitive;
      }
    }
  }
}

// Strings that differ in their bytes while some of them are equal under a collation: case,
// accents composed and decomposed, combining marks after an ASCII letter, ignorable control and
// format characters, a fullwidth letter, punctuation, and digits that numeric collation reads as
// numbers.
const char* const EqualityProbeStrings[] = {
    "",         " ",           "ABC",        "ABD",         "abc",         "Abc",
    "AB",       "ABCD",        "A B",        "A-B",         "AB-",         "A'B",
    "A1",       "A2",          "A01",        "A10",         "\xC3\x81",    "A\xCC\x81",
    "\xC3\xA1", "ABC\xCC\x81", "AB\xC3\x87", "ABC\xCC\xA7", "abc\xCC\xA7", "ABC\001",
    "A\001BC",  "\001ABC",     "A\u00ADBC",  "\uFF21BC",    "AA",          "\xC3\x85",
    "aa",       "ss",          "\xC3\x9F",   "a\xCC\x8A",   "AB\x7F",      "AB\t"};

TEST_F(CompareTest, PlainAsciiRejectNeverRejectsAnEqualString) {
  // Numeric collation makes strings with different plain digits equal: no plain ASCII order.
  ASSERT_EQ(CompareStringsUTF8("A01", "A1", false, -1, "en@colNumeric=yes"), CollationEqual);
  // Control and format characters are ignorable; a fullwidth letter differs from its ASCII
  // letter only as case does.
  ASSERT_EQ(CompareStringsUTF8("ABC\001", "ABC", false), CollationEqual);
  ASSERT_EQ(CompareStringsUTF8("\uFF21BC", "abc", true), CollationEqual);
  int rejected = 0;
  for (const char* locale : {"en_US", "de_DE", "da_DK", "sv_SE", "en@colNumeric=yes"}) {
    for (const bool caseInsensitive : {false, true}) {
      for (const char* key : EqualityProbeStrings) {
        const TNimbraPlainAsciiReject reject(key, caseInsensitive, locale);
        for (const char* text : EqualityProbeStrings) {
          if (!reject.Unequal(text)) continue;
          ++rejected;
          EXPECT_NE(CompareStringsUTF8(text, key, caseInsensitive, -1, locale), CollationEqual)
              << locale << " '" << text << "' rejected against '" << key
              << "' ci=" << caseInsensitive;
        }
      }
    }
  }
  EXPECT_GT(rejected, 0);
  // Where the collator orders plain ASCII as the root collation does, a first difference in
  // plain letters, digits or spaces, or a plain character against the end, settles it.
  const struct {
    const char* Key;
    const char* Text;
  } plainDifferences[] = {{"ABC", "ABD"}, {"abc", "abd"}, {"A1", "A2"},  {"AB", "ABC"},
                          {"ABC", "AB"},  {"", "A"},      {"A B", "AB"}, {"A1", "A01"},
                          {"x", "y"},     {"ABC", "XBC"}, {"AB-", "AC-"}};
  for (const bool caseInsensitive : {false, true}) {
    for (const auto& pair : plainDifferences) {
      EXPECT_TRUE(TNimbraPlainAsciiReject(pair.Key, caseInsensitive).Unequal(pair.Text))
          << "'" << pair.Text << "' against '" << pair.Key << "' ci=" << caseInsensitive;
      // Tailored or numeric collators always decide themselves.
      for (const char* locale : {"da_DK", "en@colNumeric=yes"})
        EXPECT_FALSE(TNimbraPlainAsciiReject(pair.Key, caseInsensitive, locale).Unequal(pair.Text))
            << locale << " '" << pair.Text << "' against '" << pair.Key << "'";
    }
  }
  // Left to the collator even there: a difference only in case, a character outside the plain
  // alphabet at or before the first difference, a combining mark after it; identical strings
  // and a missing key.
  const struct {
    const char* Key;
    const char* Text;
  } undecided[] = {{"ABC", "abc"},         {"ABC", "ABC\001"},   {"A\001BC", "ABC"},
                   {"A\001BC", "A\001BD"}, {"AB\xCC\x81", "AC"}, {"AB", "AC\xCC\x81"},
                   {"A-B", "A-C"},         {"ABC", "ABC"},       {nullptr, "ABC"}};
  for (const auto& pair : undecided)
    EXPECT_FALSE(TNimbraPlainAsciiReject(pair.Key, false).Unequal(pair.Text))
        << "'" << pair.Text << "' against '" << (pair.Key ? pair.Key : "(none)") << "'";
}

TEST_F(CompareTest, SharedCollatorsFromSeveralThreads) {
  std::vector<std::string> words;
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    std::string w;
    for (int j = 0; j < 12; ++j) w += "aAbB-' zZ"[random() % 9];
    words.push_back(w);
  }
  std::vector<int> expected;
  for (size_t i = 0; i + 1 < words.size(); ++i)
    expected.push_back(CompareStringsUTF8(words[i].c_str(), words[i + 1].c_str(), i % 2 == 0));
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round)
        for (size_t i = 0; i + 1 < words.size(); ++i)
          if (CompareStringsUTF8(words[i].c_str(), words[i + 1].c_str(), i % 2 == 0) != expected[i])
            ++mismatches[t];
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace

}  // namespace nimbra
