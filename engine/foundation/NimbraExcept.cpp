/*
 * Composes the error text at construction and keeps the numeric code beside it.
 */
#include "engine/foundation/NimbraExcept.h"

#include "platform/rtl/SysUtils.h"

namespace nimbra {

// `message` is an argument, so its percent signs stay literal; code 987 prints as 00987.
ENimbraException::ENimbraException(int32_t nativeError, std::string_view message)
    : rtl::Exception(rtl::Format("%s - Native error: %.5d", message, nativeError)),
      FNativeError(nativeError) {}

}  // namespace nimbra
