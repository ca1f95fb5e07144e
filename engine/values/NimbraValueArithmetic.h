// Typed arithmetic of engine values: the computations behind the variant's `Add`, `Multiply` and
// `Divide` once both operands have their common type.
//
// Each data type computes in its own way, and the differences are part of the behaviour: 8- and
// 16-bit integers compute in 32 bits and refuse a result outside their range; 32- and 64-bit
// integers, dates and times wrap around in their own width without error; floating-point and
// currency values compute in extended precision; date-times add part by part and carry whole days
// out of the time part. A zero divisor raises the platform's exception ("Division by zero",
// "Floating point division by zero"), which the variant's `Divide` reports as 30128.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "engine/values/NimbraDataTypes.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

// The arithmetic operators. Switched on; the values are the operator characters that messages
// quote, so never change them.
enum class TNimbraArithmeticOperator : char {
  aoAdd = '+',
  aoMultiply = '*',
  aoDivide = '/',
};
using enum TNimbraArithmeticOperator;

// Raise the platform's exception for a zero divisor of an integer, or of a floating-point value.
[[noreturn]] void RaiseDivByZero();
[[noreturn]] void RaiseFloatDivByZero();

// Raises "Not numeric argument in numeric operator" for a type that `op` does not accept, with the
// operator's own code: 30124 for +, 30126 for *, 30127 for /.
[[noreturn]] void RaiseNotNumericArgument(TNimbraArithmeticOperator op);

// 32- and 64-bit integers, dates and times: computed in the width of `T`, wrapping around (two's
// complement) without error. Division truncates toward zero (unsigned for an unsigned `T`); the
// most negative value divided by -1 gives itself.
template <typename T>
T WrappingArithmetic(T a, T b, TNimbraArithmeticOperator op) {
  using U = std::make_unsigned_t<T>;
  switch (op) {
    case aoAdd:
      return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
    case aoMultiply:
      return static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
    case aoDivide:
      break;
  }
  if (b == 0) RaiseDivByZero();
  if constexpr (std::is_signed_v<T>) {
    if (a == std::numeric_limits<T>::min() && b == -1) return a;
  }
  return static_cast<T>(a / b);
}

// 8- and 16-bit integers: computed in 32 bits; a result outside `T` raises the platform's range
// error. Division truncates toward zero.
template <typename T>
T NarrowArithmetic(T a, T b, TNimbraArithmeticOperator op) {
  static_assert(sizeof(T) <= 2, "only 8- and 16-bit integers");
  const int32_t x = a, y = b;
  switch (op) {
    case aoAdd:
      return rtl::CheckedCast<T>(x + y);
    case aoMultiply:
      return rtl::CheckedCast<T>(x * y);
    case aoDivide:
      break;
  }
  if (y == 0) RaiseDivByZero();
  return rtl::CheckedCast<T>(x / y);
}

// Single, double, extended and currency values, computed in extended precision; the caller
// stores the result back in its type's width.
long double FloatArithmetic(long double a, long double b, TNimbraArithmeticOperator op);

// Date-times: `Date` with `Date` and `Time` with `Time`, each wrapping as a 32-bit integer; a
// resulting `Time` of a day or more carries its whole days into `Date`. The no-date and no-time
// markers take part as the numbers they are.
TNimbraTimeStamp TimeStampArithmetic(const TNimbraTimeStamp& a, const TNimbraTimeStamp& b,
                                     TNimbraArithmeticOperator op);

}  // namespace nimbra
