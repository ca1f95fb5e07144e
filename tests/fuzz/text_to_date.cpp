// Fuzz target: the run-time library's readers of dates and times in a locale (`TryStrToDate`,
// `TryStrToTime`, `TryStrToDateTime`).
//
// Input: a locale choice byte, then the text to read. Checks: every value read can be printed
// in the same locale; a printed date reads back as the same date; a printed time or date and
// time reads back to a value that prints the same (printing drops the milliseconds).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Locale.h"
#include "tests/fuzz/FuzzSupport.h"

namespace rtl {
namespace {

// The settings of `fuzz::DateTextLocales`, built once.
const std::vector<TFormatSettings>& AllSettings() {
  static const std::vector<TFormatSettings> settings = [] {
    std::vector<TFormatSettings> all;
    for (const char* name : fuzz::DateTextLocales) all.push_back(FormatSettingsForLocale(name));
    return all;
  }();
  return settings;
}

using TReader = bool (*)(std::string_view, TDateTime&, const TFormatSettings&);
using TWriter = std::string (*)(TDateTime, const TFormatSettings&);

// Reads `text`; when it reads, prints the value and reads the print back. `exact`: the value
// read back must equal the first (else only its print must).
void ReadPrintRead(std::string_view text, const TFormatSettings& settings, TReader read,
                   TWriter write, bool exact) {
  TDateTime value = 0;
  if (!read(text, value, settings)) return;
  std::string printed;
  fuzz::Check(fuzz::Accepted([&] { printed = write(value, settings); }),
              "a date or time read can be printed");
  TDateTime again = 0;
  fuzz::Check(read(printed, again, settings), "a printed date or time reads back");
  if (exact) {
    fuzz::Check(again == value, "a printed date reads back as the same date");
  } else {
    std::string reprinted;
    fuzz::Check(fuzz::Accepted([&] { reprinted = write(again, settings); }) && reprinted == printed,
                "a printed time reads back to the same text");
  }
}

void FuzzTextToDate(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const std::vector<TFormatSettings>& all = AllSettings();
  const TFormatSettings& settings = all[data[0] % all.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  ReadPrintRead(
      text, settings, TryStrToDate,
      [](TDateTime v, const TFormatSettings& s) { return DateToStr(v, s); }, true);
  ReadPrintRead(
      text, settings, TryStrToTime,
      [](TDateTime v, const TFormatSettings& s) { return TimeToStr(v, s); }, false);
  ReadPrintRead(
      text, settings, TryStrToDateTime,
      [](TDateTime v, const TFormatSettings& s) { return DateTimeToStr(v, s); }, false);
}

}  // namespace
}  // namespace rtl

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtl::FuzzTextToDate(data, size);
  return 0;
}
