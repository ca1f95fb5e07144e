#include "platform/rtl/Checked.h"

void RaiseIntOverflow() { throw EIntOverflow("Integer overflow"); }

void RaiseRangeError(const char* what) { throw ERangeError(what); }
