// Checked integer arithmetic for counts, sizes, positions and identifiers.
//
// Each helper either returns the exact result or raises the platform's error: `EIntOverflow` when
// a sum, difference or product does not fit its type, `ERangeError` when a value does not fit the
// type it is converted to or an index lies outside its bounds. Nothing here wraps silently.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/rtl/SysUtils.h"

namespace rtl {

[[noreturn]] void RaiseIntOverflow();
[[noreturn]] void RaiseRangeError(const char* what = "Range check error");

template <typename T>
requires std::is_integral_v<T> T CheckedAdd(T a, T b) {
  T result;
  if (__builtin_add_overflow(a, b, &result)) RaiseIntOverflow();
  return result;
}

template <typename T>
requires std::is_integral_v<T> T CheckedSub(T a, T b) {
  T result;
  if (__builtin_sub_overflow(a, b, &result)) RaiseIntOverflow();
  return result;
}

template <typename T>
requires std::is_integral_v<T> T CheckedMul(T a, T b) {
  T result;
  if (__builtin_mul_overflow(a, b, &result)) RaiseIntOverflow();
  return result;
}

// Converts `value` to `To`, raising `ERangeError` when it does not fit.
template <typename To, typename From>
requires(std::is_integral_v<To>&& std::is_integral_v<From>) To CheckedCast(From value) {
  if (!std::in_range<To>(value)) RaiseRangeError();
  return static_cast<To>(value);
}

// Raises `ERangeError` unless 0 <= index < count.
template <typename I, typename C>
requires(std::is_integral_v<I>&& std::is_integral_v<C>) void CheckIndex(I index, C count) {
  if (std::cmp_less(index, 0) || !std::cmp_less(index, count)) RaiseRangeError();
}

}  // namespace rtl
