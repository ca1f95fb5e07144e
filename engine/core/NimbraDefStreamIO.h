// The two element kinds that only the stored forms of the metadata definitions use: flags and
// short names. Numbers and buffers go through the engine's exact-transfer operations
// (`ReadStreamFixed`, `WriteStreamFixed`, `ReadStreamBuffer`, `WriteStreamBuffer`), which this
// header brings along for the definition units.
//
// Every element of a stored definition is moved whole or not at all: a short transfer raises the
// element's own native code with the position, the stream size, the bytes asked and the bytes
// moved, so that a corrupt or truncated table stream names the element that failed. An element is
// therefore moved on its own, never as part of a larger block.
//
// Thread-safety: the helpers hold no state; the stream's owner serialises access.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/NimbraStreamIO.h"

namespace rtl {
class TStream;
}  // namespace rtl

namespace nimbra {

// A flag as one byte: 0 false, anything else true; written as 0 or 1.
inline bool ReadDefBool(rtl::TStream& stream, int32_t code) {
  return ReadStreamFixed<uint8_t>(stream, code) != 0;
}
inline void WriteDefBool(rtl::TStream& stream, bool value, int32_t code) {
  WriteStreamFixed<uint8_t>(value ? 1 : 0, stream, code);
}

// A name as one length byte and its bytes (codes for the length and for the bytes). Writing a
// name longer than 255 bytes raises the platform's range error before anything is written.
std::string ReadShortName(rtl::TStream& stream, int32_t lengthCode, int32_t bytesCode);
void WriteShortName(rtl::TStream& stream, std::string_view name, int32_t lengthCode,
                    int32_t bytesCode);

}  // namespace nimbra
