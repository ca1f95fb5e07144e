#include "engine/foundation/NimbraStreamIO.h"

#include "engine/foundation/NimbraExcept.h"
#include "platform/rtl/Classes.h"

namespace nimbra {

void WriteStreamBuffer(const void* buffer, int64_t count, rtl::TStream& stream, int32_t code) {
  int64_t position = stream.Position();
  int64_t written = count > 0 ? stream.Write(buffer, count) : 0;
  if (written != count)
    throw ENimbraException::CreateFmt(code, SCannotWriteToStream, position, stream.Size(), count,
                                      written);
}

void ReadStreamBuffer(void* buffer, int64_t count, rtl::TStream& stream, int32_t code) {
  int64_t position = stream.Position();
  int64_t read = count > 0 ? stream.Read(buffer, count) : 0;
  if (read != count)
    throw ENimbraException::CreateFmt(code, SCannotReadFromStream, position, stream.Size(), count,
                                      read);
}

void SetStreamPosition(rtl::TStream& stream, int32_t code, int64_t position) {
  int64_t actual;
  try {
    actual = stream.Seek(position, rtl::TSeekOrigin::soBeginning);
    if (actual == position) actual = stream.Position();
  } catch (const ENimbraException&) {
    throw;
  } catch (const rtl::Exception&) {
    // The stream refused the position; report where it stayed.
    actual = stream.Position();
  }
  if (actual != position)
    throw ENimbraException::CreateFmt(code, SCannotSetStreamPosition, position, actual,
                                      stream.Size());
}

}  // namespace nimbra
