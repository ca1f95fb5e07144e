// Fuzz target: the date formats of the expression functions (`TDateFormater`): compiling a format
// text, reading a date text in it, and writing a date in it.
//
// Input: a locale choice, the format text, the date text and a date value. Checks: whatever
// `FormatValue` writes, for a date read with the format or for the value of the input, fits in
// `GetMaxLength` bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include "engine/values/NimbraDateFormat.h"
#include "platform/rtl/Locale.h"
#include "tests/fuzz/EngineFuzzSupport.h"

namespace nimbra {
namespace {

constexpr size_t LocaleCount = std::size(fuzz::DateFormatLocales);

// The process locale, changed only when a run asks for another (building the settings is slow).
void UseLocale(size_t choice) {
  static size_t current = LocaleCount;
  if (choice == current) return;
  rtl::SetUserLocale(fuzz::DateFormatLocales[choice]);
  current = choice;
}

void CheckWritten(const TDateFormater& formater, rtl::TDateTime value, int32_t maxLength) {
  std::string text;
  if (fuzz::Accepted([&] { text = formater.FormatValue(value); }))
    fuzz::Check(static_cast<int64_t>(text.size()) <= maxLength,
                "a written date fits in the maximum length of its format");
}

void FuzzDateFormat(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  UseLocale(in.ConsumeIntegralInRange<size_t>(0, LocaleCount - 1));
  // 1 January 0001 to 31 December 9999, the dates the platform writes.
  const rtl::TDateTime value = in.ConsumeFloatingPointInRange<double>(-693593.0, 2958465.99);
  const std::string format = in.ConsumeRandomLengthString(64);
  const std::string text = in.ConsumeRemainingBytesAsString();
  std::unique_ptr<TDateFormater> formater;
  if (!fuzz::Accepted([&] { formater = std::make_unique<TDateFormater>(format); })) return;
  int32_t maxLength = 0;
  if (!fuzz::Accepted([&] { maxLength = formater->GetMaxLength(); })) return;
  rtl::TDateTime parsed = 0;
  if (fuzz::Accepted([&] { parsed = formater->ParseText(text); }))
    CheckWritten(*formater, parsed, maxLength);
  CheckWritten(*formater, value, maxLength);
}

}  // namespace
}  // namespace nimbra

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunBalanced([&] { nimbra::FuzzDateFormat(data, size); });
  return 0;
}
