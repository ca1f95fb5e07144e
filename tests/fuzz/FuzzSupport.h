// What every fuzz target shares: a byte stream over the input, the check that ends a run when an
// invariant breaks, and the line between an orderly refusal and a finding.
//
// A fuzz target hands bytes or text from outside to one reader of the engine or the run-time
// library. Refusing bad input with the platform's exception (`rtl::Exception`, which
// `nimbra::ENimbraException` derives from) is the expected answer. Anything else is a finding that
// libFuzzer keeps the input of: a crash, a sanitizer report, a leak, another exception escaping
// the target, or an invariant that `Check` finds broken.
//
// Thread-safety: a fuzz target runs one input at a time; nothing here is shared.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/BytesStream.h"

namespace fuzz {

using rtl::TBytesStream;

// Locales of the date-format target (chosen by one input byte) and of the date-text target
// (chosen by the first input byte, modulo their count): names wider than the English ones,
// other scripts, field orders, separators and AM/PM words.
inline constexpr const char* DateFormatLocales[] = {"en_US", "de_DE", "ru_RU",
                                                    "bg_BG", "ar_EG", "ja_JP"};
inline constexpr const char* DateTextLocales[] = {"en_US", "en_GB", "de_DE", "ru_RU", "bg_BG",
                                                  "ar_EG", "ja_JP", "ko_KR", "hi_IN"};

// Ends the run when `condition` is false, naming the invariant; libFuzzer records the input.
inline void Check(bool condition, const char* invariant) {
  if (condition) return;
  std::fprintf(stderr, "==FUZZ== invariant broken: %s\n", invariant);
  std::fflush(stderr);
  std::abort();
}

// Runs `op`; true when it finished, false when it refused with the platform's exception. Any
// other exception passes on and ends the run as a finding.
template <typename Op>
bool Accepted(Op&& op) {
  try {
    op();
    return true;
  } catch (const rtl::Exception&) {
    return false;
  }
}

// The stream form `save` writes of an object.
template <typename Save>
std::vector<uint8_t> Saved(Save&& save) {
  TBytesStream stream;
  save(stream);
  return stream.Bytes();
}

}  // namespace fuzz
