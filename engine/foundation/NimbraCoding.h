// Fixed-width little-endian encoding of the engine's stored numbers.
//
// Every stored format of the engine (bit arrays, variant values, metadata definitions, page
// images, page-manager sections, table streams) keeps its integers and floating-point numbers
// little-endian at fixed widths, whatever the machine's order. This header is the one place that
// knows how: `EncodeFixed16/32/64` write a value's bytes least significant first to `dst`,
// `DecodeFixed16/32/64` read them back; `EncodeFixed<T>`/`DecodeFixed<T>` do the same for any
// integer, scoped enumeration, `float` or `double`, at the width of `T`. Neither side needs
// alignment. Callers name the offsets of their fields; nothing here knows a format.
//
// Requires: `dst`/`src` point at `sizeof(T)` (or 2, 4, 8) accessible bytes.
// Thread-safety: pure functions.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace nimbra {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the codec knows little- and big-endian machines only");

// On a little-endian machine each of these is one plain load or store of the value's bytes; on a
// big-endian one the bytes are swapped first. Either way the stored bytes are the same.
inline void EncodeFixed16(void* dst, uint16_t value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap16(value);
  std::memcpy(dst, &value, sizeof value);
}

inline void EncodeFixed32(void* dst, uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  std::memcpy(dst, &value, sizeof value);
}

inline void EncodeFixed64(void* dst, uint64_t value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  std::memcpy(dst, &value, sizeof value);
}

inline uint16_t DecodeFixed16(const void* src) {
  uint16_t value;
  std::memcpy(&value, src, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap16(value);
  return value;
}

inline uint32_t DecodeFixed32(const void* src) {
  uint32_t value;
  std::memcpy(&value, src, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  return value;
}

inline uint64_t DecodeFixed64(const void* src) {
  uint64_t value;
  std::memcpy(&value, src, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

namespace coding_detail {

// The unsigned integer of the same width as `T`, through which a value of `T` is stored.
template <typename T>
using TBits =
    std::conditional_t<sizeof(T) == 1, uint8_t,
                       std::conditional_t<sizeof(T) == 2, uint16_t,
                                          std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

template <typename T>
constexpr bool IsCodable = (std::is_integral_v<T> || std::is_enum_v<T> ||
                            std::is_same_v<T, float> ||
                            std::is_same_v<T, double>)&&(sizeof(T) == 1 || sizeof(T) == 2 ||
                                                         sizeof(T) == 4 || sizeof(T) == 8);

}  // namespace coding_detail

// Writes `value` at its own width, least significant byte first.
template <typename T>
inline void EncodeFixed(void* dst, T value) {
  static_assert(coding_detail::IsCodable<T>, "only fixed-width numbers and enumerations");
  using Bits = coding_detail::TBits<T>;
  Bits bits;
  if constexpr (std::is_enum_v<T>)
    bits = static_cast<Bits>(static_cast<std::underlying_type_t<T>>(value));
  else if constexpr (std::is_floating_point_v<T>)
    bits = std::bit_cast<Bits>(value);
  else
    bits = static_cast<Bits>(value);
  if constexpr (sizeof(T) == 1)
    *static_cast<uint8_t*>(dst) = bits;
  else if constexpr (sizeof(T) == 2)
    EncodeFixed16(dst, bits);
  else if constexpr (sizeof(T) == 4)
    EncodeFixed32(dst, bits);
  else
    EncodeFixed64(dst, bits);
}

// Reads a `T` stored by `EncodeFixed<T>`.
template <typename T>
inline T DecodeFixed(const void* src) {
  static_assert(coding_detail::IsCodable<T>, "only fixed-width numbers and enumerations");
  using Bits = coding_detail::TBits<T>;
  Bits bits;
  if constexpr (sizeof(T) == 1)
    bits = *static_cast<const uint8_t*>(src);
  else if constexpr (sizeof(T) == 2)
    bits = DecodeFixed16(src);
  else if constexpr (sizeof(T) == 4)
    bits = DecodeFixed32(src);
  else
    bits = DecodeFixed64(src);
  if constexpr (std::is_enum_v<T>)
    return static_cast<T>(static_cast<std::underlying_type_t<T>>(bits));
  else if constexpr (std::is_floating_point_v<T>)
    return std::bit_cast<T>(bits);
  else
    return static_cast<T>(bits);
}

}  // namespace nimbra
