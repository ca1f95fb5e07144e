// The one exception of the Nimbra engine.
//
// Every failure inside the engine raises `ENimbraException` with a five-digit native error code
// that names the raise site, and a message. The exception text is the message followed by
// " - Native error: " and the code, so that a user who reports the text also reports the place
// that failed. `CreateFmt` formats the message printf-style; when the arguments do not fit the
// format, it keeps the unformatted message and appends " Arguments are invalid!" rather than
// losing the failure it reports.
//
// Thread-safety: exceptions are values; nothing here is shared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.h"

class ENimbraException : public Exception {
 public:
  ENimbraException(int32_t nativeError, std::string_view message);

  template <typename... Args>
  static ENimbraException CreateFmt(int32_t nativeError, std::string_view format,
                                    const Args&... args) {
    std::string message;
    try {
      message = Format(format, args...);
    } catch (...) {
      message = std::string(format) + " Arguments are invalid!";
    }
    return ENimbraException(nativeError, message);
  }

  int32_t NativeError() const { return FNativeError; }

 private:
  int32_t FNativeError;
};
