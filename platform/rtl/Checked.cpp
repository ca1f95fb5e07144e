#include "platform/rtl/Checked.h"

namespace rtl {

void RaiseIntOverflow() {
  throw EIntOverflow("Integer overflow");
}

void RaiseRangeError(const char* what) {
  throw ERangeError(what);
}

}  // namespace rtl
