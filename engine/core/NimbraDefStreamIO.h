// Exact-transfer reads and writes for the stored forms of the metadata definitions, on top of
// the engine streams' exact-transfer operations.
//
// Every element of a stored definition is moved whole or not at all: a short transfer raises the
// element's own native code with the position, the stream size, the bytes asked and the bytes
// moved, so that a corrupt or truncated table stream names the element that failed. Integers are
// stored little-endian (the machine's order).
//
// Thread-safety: the helpers hold no state; the stream's owner serialises access.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {
class TStream;
}  // namespace rtl

namespace nimbra {

void ReadDefBuffer(rtl::TStream& stream, void* buffer, int64_t count, int32_t code);
void WriteDefBuffer(rtl::TStream& stream, const void* buffer, int64_t count, int32_t code);

template <typename T>
T ReadDefValue(rtl::TStream& stream, int32_t code) {
  T value{};
  ReadDefBuffer(stream, &value, sizeof(T), code);
  return value;
}
template <typename T>
void WriteDefValue(rtl::TStream& stream, const T& value, int32_t code) {
  WriteDefBuffer(stream, &value, sizeof(T), code);
}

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
