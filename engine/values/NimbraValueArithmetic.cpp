#include "engine/values/NimbraValueArithmetic.h"

#include <string>

#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraExcept.h"
#include "platform/rtl/SysUtils.h"

namespace nimbra {

void RaiseDivByZero() {
  throw rtl::Exception("Division by zero");
}

void RaiseFloatDivByZero() {
  throw rtl::Exception("Floating point division by zero");
}

void RaiseNotNumericArgument(TNimbraArithmeticOperator op) {
  int32_t code = 30127;
  switch (op) {
    case aoAdd:
      code = 30124;
      break;
    case aoMultiply:
      code = 30126;
      break;
    case aoDivide:
      break;
  }
  throw ENimbraException::CreateFmt(code, SNotNumericArgument, std::string(1, CodeValue(op)));
}

long double FloatArithmetic(long double a, long double b, TNimbraArithmeticOperator op) {
  switch (op) {
    case aoAdd:
      return a + b;
    case aoMultiply:
      return a * b;
    case aoDivide:
      break;
  }
  if (b == 0) RaiseFloatDivByZero();
  return a / b;
}

TNimbraTimeStamp TimeStampArithmetic(const TNimbraTimeStamp& a, const TNimbraTimeStamp& b,
                                     TNimbraArithmeticOperator op) {
  TNimbraTimeStamp r{WrappingArithmetic(a.Date, b.Date, op),
                     WrappingArithmetic(a.Time, b.Time, op)};
  if (r.Time >= MSecsPerEngineDay) {
    r.Date = WrappingArithmetic(r.Date, r.Time / MSecsPerEngineDay, aoAdd);
    r.Time %= MSecsPerEngineDay;
  }
  return r;
}

}  // namespace nimbra
