// Exact-transfer reads and writes for the stored forms of the metadata definitions, on top of
// the engine's exact-transfer stream operations and its fixed-width coding.
//
// Every element of a stored definition is moved whole or not at all: a short transfer raises the
// element's own native code with the position, the stream size, the bytes asked and the bytes
// moved, so that a corrupt or truncated table stream names the element that failed. Numbers are
// stored little-endian at the width of their type (NimbraCoding.h), whatever the machine's order;
// an element is therefore moved on its own, never as part of a larger block, so that its code
// stays the one a short transfer reports.
//
// Thread-safety: the helpers hold no state; the stream's owner serialises access.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/NimbraCoding.h"

namespace rtl {
class TStream;
}  // namespace rtl

namespace nimbra {

void ReadDefBuffer(rtl::TStream& stream, void* buffer, int64_t count, int32_t code);
void WriteDefBuffer(rtl::TStream& stream, const void* buffer, int64_t count, int32_t code);

// One number (integer, scoped enumeration or floating point) of `sizeof(T)` bytes, little-endian.
template <typename T>
T ReadDefValue(rtl::TStream& stream, int32_t code) {
  uint8_t bytes[sizeof(T)];
  ReadDefBuffer(stream, bytes, sizeof(T), code);
  return DecodeFixed<T>(bytes);
}
template <typename T>
void WriteDefValue(rtl::TStream& stream, const T& value, int32_t code) {
  uint8_t bytes[sizeof(T)];
  EncodeFixed<T>(bytes, value);
  WriteDefBuffer(stream, bytes, sizeof(T), code);
}

// A boolean as one byte: 1 for true, 0 for false; any non-zero byte reads as true.
inline bool ReadDefBool(rtl::TStream& stream, int32_t code) {
  return ReadDefValue<uint8_t>(stream, code) != 0;
}
inline void WriteDefBool(rtl::TStream& stream, bool value, int32_t code) {
  WriteDefValue<uint8_t>(stream, value ? 1 : 0, code);
}

// A name as one length byte and its bytes (codes for the length and for the bytes). Writing a
// name longer than 255 bytes raises the platform's range error before anything is written.
std::string ReadShortName(rtl::TStream& stream, int32_t lengthCode, int32_t bytesCode);
void WriteShortName(rtl::TStream& stream, std::string_view name, int32_t lengthCode,
                    int32_t bytesCode);

}  // namespace nimbra
