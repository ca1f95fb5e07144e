#include "engine/foundation/NimbraExcept.h"

#include "platform/rtl/SysUtils.h"

ENimbraException::ENimbraException(int32_t nativeError, std::string_view message)
    : Exception(Format("%s - Native error: %.5d", message, nativeError)),
      FNativeError(nativeError) {}
