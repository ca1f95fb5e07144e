#include "engine/core/NimbraDefStreamIO.h"

#include "engine/foundation/NimbraStreamIO.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Classes.h"

namespace nimbra {

void ReadDefBuffer(rtl::TStream& stream, void* buffer, int64_t count, int32_t code) {
  ReadStreamBuffer(buffer, count, stream, code);
}

void WriteDefBuffer(rtl::TStream& stream, const void* buffer, int64_t count, int32_t code) {
  WriteStreamBuffer(buffer, count, stream, code);
}

std::string ReadShortName(rtl::TStream& stream, int32_t lengthCode, int32_t bytesCode) {
  const uint8_t length = ReadDefValue<uint8_t>(stream, lengthCode);
  std::string name(length, '\0');
  ReadDefBuffer(stream, name.data(), length, bytesCode);
  return name;
}

void WriteShortName(rtl::TStream& stream, std::string_view name, int32_t lengthCode,
                    int32_t bytesCode) {
  const uint8_t length = rtl::CheckedCast<uint8_t>(name.size());
  WriteDefValue(stream, length, lengthCode);
  WriteDefBuffer(stream, name.data(), length, bytesCode);
}

}  // namespace nimbra
