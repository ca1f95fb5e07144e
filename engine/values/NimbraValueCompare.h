// The engine's one sort order: comparison of two values in their buffer form.
//
// `CompareValueBuffers` and `CompareValueBuffersSign` compare two raw value buffers (the record
// buffer form of each data type). They are the order of the whole engine: index keys, constraint
// checks, expressions, locate and the variant's `Compare` all compare through them. Nulls sort
// before every value and equal each other; operands of different types are first converted to
// their common type (NimbraTypePromotion.h); strings compare through the locale's collation
// (NimbraCollation.h), integers, dates and times by value, floating point in extended precision,
// date-times by date then time, Booleans false before true. BLOB, text-BLOB and byte types have
// no order.
//
// Thread-safety: stateless; safe from several threads (the collators are shared read-only).
#pragma once

#include <cstdint>

#include "engine/values/NimbraCollation.h"
#include "engine/values/NimbraDataTypes.h"
#include "engine/values/NimbraValueBuffer.h"

namespace nimbra {

// Answers of `CompareValueBuffers` and `TNimbraVariant::Compare`. Switched on by callers and
// documented by number in those contracts; never renumber.
enum class TNimbraCompareResult : uint8_t {
  cvrEqual = 0,
  cvrLess = 1,
  cvrGreater = 2,
  cvrFirstNull = 3,
  cvrSecondNull = 4,
  cvrBothNull = 5,
};
using enum TNimbraCompareResult;

// Compares two value buffers; a non-zero null flag marks a null operand. Result codes: 0 equal,
// 1 first less, 2 first greater, 3 only the first null, 4 only the second null, 5 both null.
// `length` -1 compares whole strings, n >= 0 their first n characters; `locale` null means the
// collation locale. Raises 30044 for types without a common type, 30047 for a type without
// order, 30140 for a missing buffer, 30045/30046 when the string comparison fails.
TNimbraCompareResult CompareValueBuffers(const void* buffer1, TNimbraDataType dataType1,
                                         uint8_t nullFlag1, const void* buffer2,
                                         TNimbraDataType dataType2, uint8_t nullFlag2,
                                         bool caseInsensitive = false, int32_t length = -1,
                                         const char* locale = nullptr);

// The general path of `CompareValueBuffersSign`.
int CompareValueBuffersSignSlow(const void* buffer1, TNimbraDataType dataType1, uint8_t nullFlag1,
                                const void* buffer2, TNimbraDataType dataType2, uint8_t nullFlag2,
                                bool caseInsensitive, int32_t length, const char* locale);

// -1, 0 or +1: the order of two numbers of one type, as the engine orders integers, dates and
// times.
template <typename T>
constexpr int CompareNumbers(T a, T b) {
  return (a > b) - (a < b);
}

// -1, 0 or +1: the engine's order (a null before every value, two nulls equal). Same-type
// integer and single-byte string keys take a short path, since this sits in every index insert
// and search.
inline int CompareValueBuffersSign(const void* buffer1, TNimbraDataType dataType1,
                                   uint8_t nullFlag1, const void* buffer2,
                                   TNimbraDataType dataType2, uint8_t nullFlag2,
                                   bool caseInsensitive = false, int32_t length = -1,
                                   const char* locale = nullptr) {
  if (dataType1 == dataType2 && nullFlag1 == 0 && nullFlag2 == 0 && buffer1 && buffer2) {
    switch (dataType1) {
      case dtInt32:
      case dtDate:
      case dtTime:
        return CompareNumbers(Load<int32_t>(buffer1), Load<int32_t>(buffer2));
      case dtInt64:
        return CompareNumbers(Load<int64_t>(buffer1), Load<int64_t>(buffer2));
      case dtUInt32:
        return CompareNumbers(Load<uint32_t>(buffer1), Load<uint32_t>(buffer2));
      case dtFixedChar:
      case dtString: {
        int answer =
            CompareStringsUTF8(static_cast<const char*>(buffer1), static_cast<const char*>(buffer2),
                               caseInsensitive, length, locale);
        // A failed comparison takes the general path, which reports it.
        if (answer != CollationFailed) return answer - CollationEqual;
        break;
      }
      // Every other type takes the general path.
      case dtUnknown:
      case dtFixedWideChar:
      case dtWideString:
      case dtInt8:
      case dtInt16:
      case dtUInt8:
      case dtUInt16:
      case dtSingle:
      case dtDouble:
      case dtExtended:
      case dtDateTime:
      case dtBLOB:
      case dtCLOB:
      case dtWideCLOB:
      case dtBoolean:
      case dtCurrency:
      case dtBytes:
      case dtVarBytes:
        break;
    }
  }
  return CompareValueBuffersSignSlow(buffer1, dataType1, nullFlag1, buffer2, dataType2, nullFlag2,
                                     caseInsensitive, length, locale);
}

}  // namespace nimbra
