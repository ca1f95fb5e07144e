#include "engine/core/NimbraDefStreamIO.h"

#include "platform/rtl/Checked.h"
#include "platform/rtl/Classes.h"

namespace nimbra {

std::string ReadShortName(rtl::TStream& stream, int32_t lengthCode, int32_t bytesCode) {
  const uint8_t length = ReadStreamFixed<uint8_t>(stream, lengthCode);
  std::string name(length, '\0');
  ReadStreamBuffer(name.data(), length, stream, bytesCode);
  return name;
}

void WriteShortName(rtl::TStream& stream, std::string_view name, int32_t lengthCode,
                    int32_t bytesCode) {
  const uint8_t length = rtl::CheckedCast<uint8_t>(name.size());
  WriteStreamFixed(length, stream, lengthCode);
  WriteStreamBuffer(name.data(), length, stream, bytesCode);
}

}  // namespace nimbra
