#include "engine/core/NimbraDefStreamIO.h"

#include "engine/streams/NimbraStreams.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Classes.h"

void ReadDefBuffer(TStream& stream, void* buffer, int64_t count, int32_t code) {
  ReadStreamBuffer(buffer, count, stream, code);
}

void WriteDefBuffer(TStream& stream, const void* buffer, int64_t count, int32_t code) {
  WriteStreamBuffer(buffer, count, stream, code);
}

std::string ReadShortName(TStream& stream, int32_t lengthCode, int32_t bytesCode) {
  const uint8_t length = ReadDefValue<uint8_t>(stream, lengthCode);
  std::string name(length, '\0');
  ReadDefBuffer(stream, name.data(), length, bytesCode);
  return name;
}

void WriteShortName(TStream& stream, std::string_view name, int32_t lengthCode, int32_t bytesCode) {
  const uint8_t length = CheckedCast<uint8_t>(name.size());
  WriteDefValue(stream, length, lengthCode);
  WriteDefBuffer(stream, name.data(), length, bytesCode);
}
