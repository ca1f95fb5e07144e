// The abstract byte stream of the run-time library.
//
// `TStream` moves bytes to and from a position that runs from 0 to `Size()`. Descendants implement
// `Read`, `Write`, `Seek` and `SetSize`; `Read` and `Write` return how many bytes actually moved,
// which may be fewer than asked (end of data, full disk). `ReadBuffer` and `WriteBuffer` insist on
// the full count and raise `EReadError`/`EWriteError` otherwise. Positions and sizes are 64-bit.
//
// Thread-safety: a stream is not safe for concurrent use unless a descendant says so.
#pragma once

#include <cstdint>

#include "platform/rtl/SysUtils.h"

namespace rtl {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to `count` bytes into `buffer`; returns the number read.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to `count` bytes from `buffer`; returns the number written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position. Raises `EStreamError` when it cannot.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(int64_t size) = 0;

  virtual int64_t Size();
  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies `count` bytes from `source`'s position (all of `source` from its start when `count` is
  // 0); returns the number copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

}  // namespace rtl
