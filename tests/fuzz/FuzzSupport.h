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

namespace fuzz {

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

// A stream over a byte vector, positioned at its start: the input a load reads, or the bytes a
// save writes. Reads stop at the end; writes grow the vector; a negative position is refused.
class TBytesStream : public rtl::TStream {
 public:
  TBytesStream() = default;
  TBytesStream(const uint8_t* data, size_t size) : FBytes(data, data + size) {}

  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::clamp<int64_t>(Size() - FPosition, 0, std::max<int64_t>(count, 0));
    if (n > 0) std::copy_n(FBytes.begin() + FPosition, n, static_cast<uint8_t*>(buffer));
    FPosition += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    if (FPosition + count > Size()) FBytes.resize(static_cast<size_t>(FPosition + count));
    std::copy_n(static_cast<const uint8_t*>(buffer), count, FBytes.begin() + FPosition);
    FPosition += count;
    return count;
  }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    const int64_t base = origin == rtl::TSeekOrigin::soBeginning ? 0
                         : origin == rtl::TSeekOrigin::soCurrent ? FPosition
                                                                 : Size();
    if (base + offset < 0) throw rtl::EStreamError("Invalid stream position");
    FPosition = base + offset;
    return FPosition;
  }
  void SetSize(int64_t size) override {
    FBytes.resize(static_cast<size_t>(size));
    FPosition = std::min(FPosition, size);
  }
  int64_t Size() override { return static_cast<int64_t>(FBytes.size()); }

  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  // The bytes from the current position to the end.
  std::vector<uint8_t> Rest() const {
    return std::vector<uint8_t>(FBytes.begin() + std::min<int64_t>(FPosition, FBytes.size()),
                                FBytes.end());
  }

 private:
  std::vector<uint8_t> FBytes;
  int64_t FPosition = 0;
};

// The stream form `save` writes of an object.
template <typename Save>
std::vector<uint8_t> Saved(Save&& save) {
  TBytesStream stream;
  save(stream);
  return stream.Bytes();
}

}  // namespace fuzz
