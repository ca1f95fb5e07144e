// The two conversions the engine allows on its codes.
//
// Codes that are stored or switched on (data types, field types, constraint types, search modes,
// allocation methods, ...) are sized scoped enumerations, so that they never mix with integers
// and every switch over them is checked for completeness. Their numbers are taken only where a
// code is stored, checked against stored bytes or quoted in a message (`CodeValue`), and where it
// indexes a table ordered by code (`CodeIndex`). Reading a code back is an explicit `static_cast`
// from the stored number at the read site; where the reader refuses unknown numbers, its check is
// there too. Every code has a fixed underlying type, so a number outside the enumeration is still a
// valid value: switches over a code read from outside handle it after the switch.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <type_traits>

namespace nimbra {

// The stored number of `code`.
template <typename E>
requires std::is_enum_v<E>
constexpr std::underlying_type_t<E> CodeValue(E code) {
  return static_cast<std::underlying_type_t<E>>(code);
}

// `code` as an index into a table whose rows are ordered by code.
template <typename E>
requires std::is_enum_v<E>
constexpr size_t CodeIndex(E code) {
  return static_cast<size_t>(CodeValue(code));
}

}  // namespace nimbra
