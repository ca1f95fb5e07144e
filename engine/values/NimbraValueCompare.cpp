#include "engine/values/NimbraValueCompare.h"

#include <cstring>
#include <string>

#include "engine/foundation/NimbraExcept.h"
#include "engine/values/NimbraTypePromotion.h"
#include "engine/values/NimbraValueConversion.h"

namespace nimbra {

namespace {

template <typename T>
TNimbraCompareResult Order(T a, T b) {
  return a < b ? cvrLess : (b < a ? cvrGreater : cvrEqual);
}

// The comparison result for a collation answer; an answer the collation does not define raises
// `unknownCode`.
TNimbraCompareResult CollationOrder(int answer, int32_t unknownCode) {
  switch (answer) {
    case CollationLess:
      return cvrLess;
    case CollationEqual:
      return cvrEqual;
    case CollationGreater:
      return cvrGreater;
  }
  throw ENimbraException::CreateFmt(unknownCode, SUnknownReturnCode, answer);
}

// Wide text judged where a record stores it may start at an odd address, while the collation
// reads 16-bit units: such a text is copied, up to its terminator, into `copy` first.
const char16_t* AlignedWideText(const void* text, std::u16string& copy) {
  if (reinterpret_cast<uintptr_t>(text) % alignof(char16_t) == 0)
    return static_cast<const char16_t*>(text);
  const auto* bytes = static_cast<const uint8_t*>(text);
  for (char16_t unit;; bytes += sizeof unit) {
    std::memcpy(&unit, bytes, sizeof unit);
    if (unit == 0) break;
    copy.push_back(unit);
  }
  return copy.c_str();
}

TNimbraCompareResult CompareSameType(const void* b1, const void* b2, TNimbraDataType t,
                                     bool caseInsensitive, int32_t length, const char* locale) {
  switch (t) {
    case dtFixedChar:
    case dtString:
      return CollationOrder(
          CompareStringsUTF8(static_cast<const char*>(b1), static_cast<const char*>(b2),
                             caseInsensitive, length, locale),
          30045);
    case dtFixedWideChar:
    case dtWideString: {
      std::u16string copy1, copy2;
      return CollationOrder(
          CompareStringsUTF16(AlignedWideText(b1, copy1), AlignedWideText(b2, copy2),
                              caseInsensitive, length, locale),
          30046);
    }
    case dtInt8:
      return Order(Load<int8_t>(b1), Load<int8_t>(b2));
    case dtInt16:
      return Order(Load<int16_t>(b1), Load<int16_t>(b2));
    case dtInt32:
    case dtDate:
    case dtTime:
      return Order(Load<int32_t>(b1), Load<int32_t>(b2));
    case dtInt64:
      return Order(Load<int64_t>(b1), Load<int64_t>(b2));
    case dtUInt8:
      return Order(Load<uint8_t>(b1), Load<uint8_t>(b2));
    case dtUInt16:
      return Order(Load<uint16_t>(b1), Load<uint16_t>(b2));
    case dtUInt32:
      return Order(Load<uint32_t>(b1), Load<uint32_t>(b2));
    case dtSingle:
      return Order<long double>(Load<float>(b1), Load<float>(b2));
    case dtDouble:
    case dtCurrency:
      return Order<long double>(Load<double>(b1), Load<double>(b2));
    case dtExtended:
      return Order(LoadExtended(b1), LoadExtended(b2));
    case dtDateTime: {
      TNimbraTimeStamp a = Load<TNimbraTimeStamp>(b1), b = Load<TNimbraTimeStamp>(b2);
      TNimbraCompareResult result = Order(a.Date, b.Date);
      return result != cvrEqual ? result : Order(a.Time, b.Time);
    }
    case dtBoolean:
      return Order(Load<int16_t>(b1) != 0, Load<int16_t>(b2) != 0);
    // These have no order.
    case dtUnknown:
    case dtBLOB:
    case dtCLOB:
    case dtWideCLOB:
    case dtBytes:
    case dtVarBytes:
      break;
  }
  throw ENimbraException::CreateFmt(30047, SUnknownDataType, DataTypeName(t));
}

}  // namespace

TNimbraCompareResult CompareValueBuffers(const void* buffer1, TNimbraDataType dataType1,
                                         uint8_t nullFlag1, const void* buffer2,
                                         TNimbraDataType dataType2, uint8_t nullFlag2,
                                         bool caseInsensitive, int32_t length, const char* locale) {
  if (nullFlag1 != 0 && nullFlag2 != 0) return cvrBothNull;
  if (nullFlag1 != 0) return cvrFirstNull;
  if (nullFlag2 != 0) return cvrSecondNull;
  TNimbraDataType type = dataType1;
  // Operands converted to the common type, released on every exit.
  TNimbraValueBlock converted1, converted2;
  if (dataType1 != dataType2) {
    type = GetResultDataType(dataType1, dataType2);
    if (type == dtUnknown)
      throw ENimbraException::CreateFmt(30044, SIncompatibleDataTypes, DataTypeName(dataType1),
                                        DataTypeName(dataType2));
    if (dataType1 != type && buffer1) {
      converted1 = ConvertValueBuffer(buffer1, dataType1, type);
      buffer1 = converted1.Data.get();
    }
    if (dataType2 != type && buffer2) {
      converted2 = ConvertValueBuffer(buffer2, dataType2, type);
      buffer2 = converted2.Data.get();
    }
  }
  if (buffer1 == nullptr || buffer2 == nullptr) throw ENimbraException(30140, SValueIsNull);
  return CompareSameType(buffer1, buffer2, type, caseInsensitive, length, locale);
}

int CompareValueBuffersSignSlow(const void* buffer1, TNimbraDataType dataType1, uint8_t nullFlag1,
                                const void* buffer2, TNimbraDataType dataType2, uint8_t nullFlag2,
                                bool caseInsensitive, int32_t length, const char* locale) {
  switch (CompareValueBuffers(buffer1, dataType1, nullFlag1, buffer2, dataType2, nullFlag2,
                              caseInsensitive, length, locale)) {
    case cvrLess:
    case cvrFirstNull:
      return -1;
    case cvrGreater:
    case cvrSecondNull:
      return 1;
    case cvrEqual:
    case cvrBothNull:
      return 0;
  }
  return 0;
}

}  // namespace nimbra
