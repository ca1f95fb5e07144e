// Exact transfers over the platform's abstract byte stream, for every stored format of the engine.
//
// `rtl::TStream` may move fewer bytes than asked (end of data, full disk, a position it refuses).
// A stored format cannot go on after that, and the caller knows best what was being read or
// written, so these operations move exactly what they are asked or raise `ENimbraException` with
// the caller's native code and the figures of the failed transfer: the code of a failed load
// names the field that was being read, the figures say how far it got. `WriteStreamFixed` and
// `ReadStreamFixed` move one number of a stored format in its coded form (NimbraCoding.h), so
// that a format's reader and writer need no byte-order code of their own.
//
// Thread-safety: stateless; the stream is the caller's to guard.
#pragma once

#include <cstdint>

#include "engine/foundation/NimbraCoding.h"

namespace rtl {
class TStream;
}  // namespace rtl

namespace nimbra {

// Writes exactly `count` bytes or raises `code` with "Cannot write to stream. ..." quoting the
// position before the write, the stream size, `count` and the bytes written.
void WriteStreamBuffer(const void* buffer, int64_t count, rtl::TStream& stream, int32_t code);
// Reads exactly `count` bytes or raises `code` with "Cannot read from stream. ..." quoting the
// position before the read, the stream size, `count` and the bytes read.
void ReadStreamBuffer(void* buffer, int64_t count, rtl::TStream& stream, int32_t code);
// Moves to `position` and reads the position back; a seek that fails or lands elsewhere raises
// `code` with "Cannot set stream position to ..." quoting the requested and actual positions and
// the size.
void SetStreamPosition(rtl::TStream& stream, int32_t code, int64_t position);

// One fixed-width field of a stored format: `value` in its stored form (little-endian at the width
// of `T`, see NimbraCoding.h), written whole or raising `code` as `WriteStreamBuffer` does.
template <typename T>
void WriteStreamFixed(T value, rtl::TStream& stream, int32_t code) {
  uint8_t bytes[sizeof(T)];
  EncodeFixed(bytes, value);
  WriteStreamBuffer(bytes, sizeof(T), stream, code);
}

// Reads one field written by `WriteStreamFixed<T>`, raising `code` as `ReadStreamBuffer` does.
template <typename T>
T ReadStreamFixed(rtl::TStream& stream, int32_t code) {
  uint8_t bytes[sizeof(T)];
  ReadStreamBuffer(bytes, sizeof(T), stream, code);
  return DecodeFixed<T>(bytes);
}

}  // namespace nimbra
