// Reading and writing one value in its buffer form.
//
// A value buffer holds one value of a data type the way a record buffer does (NimbraDataTypes.h):
// at the type's native width and in the machine's byte order. Record buffers are not a stored
// format of their own (the table stream copies them whole), so their values are not coded
// little-endian; the stored formats go through engine/foundation/NimbraCoding.h instead. The
// conversion, the comparison and the variant read values out of buffers with these helpers;
// none of them needs the buffer to be aligned.
//
// Requires: `buffer` points at the value's storage size of accessible bytes (`sizeof(T)`, or
// `ExtendedStorageSize` for an extended value).
// Thread-safety: pure functions.
#pragma once

#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/values/NimbraDataTypes.h"

namespace nimbra {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the extended type must be the x87 80-bit format");

// The value of type `T` at `buffer`.
template <typename T>
T Load(const void* buffer) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, buffer, sizeof(T));
  return value;
}

// The extended value at `buffer`: its `ExtendedStorageSize` bytes, without the padding of the
// in-memory `long double`.
inline long double LoadExtended(const void* buffer) {
  long double value = 0;
  std::memcpy(&value, buffer, ExtendedStorageSize);
  return value;
}

// Writes the `ExtendedStorageSize` bytes of `value` to `buffer`.
inline void StoreExtended(void* buffer, long double value) {
  std::memcpy(buffer, &value, ExtendedStorageSize);
}

}  // namespace nimbra
