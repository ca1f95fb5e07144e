// A stream over a byte vector, for tests that read and write stored forms without a file or an
// engine stream: the fixture behind the engine's stream-form tests and the fuzz targets.
//
// Thread-safety: none; one test owns one stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace rtl {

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

}  // namespace rtl
