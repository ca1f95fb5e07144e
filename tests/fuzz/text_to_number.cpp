// Fuzz target: the run-time library's readers of numbers (`TryStrToInt`, `TryStrToInt64`,
// `TryStrToFloat`, `TryStrToExtended`, `StrToCurr`).
//
// Input: the text to read. Checks: a text that reads as a 32-bit integer reads as the same 64-bit
// integer; every number read is printed, and the printed text reads back as the same number (for
// floating point and currency: reads back to a number that prints the same, since printing keeps
// 15 significant digits or four decimals); a currency amount is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/Conversions.h"
#include "platform/rtl/Locale.h"
#include "tests/fuzz/FuzzSupport.h"

namespace rtl {
namespace {

// A locale that writes "." (the separator floating-point text is read with) and one that writes
// "," (currency is read with the locale's separator).
const TFormatSettings& Settings(bool comma) {
  static const TFormatSettings dot = FormatSettingsForLocale("en_US");
  static const TFormatSettings decimalComma = FormatSettingsForLocale("de_DE");
  return comma ? decimalComma : dot;
}

void Integers(std::string_view text) {
  int32_t small = 0;
  const bool isSmall = TryStrToInt(text, small);
  if (isSmall) {
    int32_t again = 0;
    fuzz::Check(TryStrToInt(IntToStr(small), again) && again == small,
                "a 32-bit integer reads back as printed");
  }
  int64_t large = 0;
  const bool isLarge = TryStrToInt64(text, large);
  if (isSmall) fuzz::Check(isLarge && large == small, "a 32-bit text reads as the same 64-bit");
  if (isLarge) {
    int64_t again = 0;
    fuzz::Check(TryStrToInt64(IntToStr(large), again) && again == large,
                "a 64-bit integer reads back as printed");
  }
}

template <typename Float, typename Reader>
void FloatingPoint(std::string_view text, Reader read) {
  Float value = 0;
  if (!read(text, value) || !std::isfinite(value)) return;
  const std::string printed = FloatToStr(value, Settings(false));
  Float again = 0;
  fuzz::Check(read(printed, again), "a printed floating-point number reads back");
  fuzz::Check(FloatToStr(again, Settings(false)) == printed,
              "a printed floating-point number reads back to the same text");
}

void Currency(std::string_view text, bool comma) {
  const TFormatSettings& settings = Settings(comma);
  double amount = 0;
  if (!fuzz::Accepted([&] { amount = StrToCurr(text, settings); })) return;
  fuzz::Check(std::isfinite(amount), "a currency amount read is finite");
  const std::string printed = CurrToStr(amount, settings);
  double again = 0;
  fuzz::Check(fuzz::Accepted([&] { again = StrToCurr(printed, settings); }),
              "a printed currency amount reads back");
  fuzz::Check(CurrToStr(again, settings) == printed,
              "a printed currency amount reads back to the same text");
}

void FuzzTextToNumber(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Integers(text);
  FloatingPoint<double>(text, [](std::string_view t, double& v) { return TryStrToFloat(t, v); });
  FloatingPoint<long double>(
      text, [](std::string_view t, long double& v) { return TryStrToExtended(t, v); });
  Currency(text, false);
  Currency(text, true);
}

}  // namespace
}  // namespace rtl

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtl::FuzzTextToNumber(data, size);
  return 0;
}
