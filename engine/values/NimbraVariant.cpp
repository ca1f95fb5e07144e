#include "engine/values/NimbraVariant.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/foundation/NimbraStreamIO.h"
#include "engine/values/NimbraCollation.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/StrUtils.h"

namespace nimbra {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the extended type must be the x87 80-bit format");

namespace {

// ---- Buffers ----------------------------------------------------------------------------------

template <typename T>
T Load(const void* buffer) {
  T value;
  std::memcpy(&value, buffer, sizeof(T));
  return value;
}

long double LoadExtended(const void* buffer) {
  long double value = 0;
  std::memcpy(&value, buffer, ExtendedStorageSize);
  return value;
}

// ---- Conversion -------------------------------------------------------------------------------

[[noreturn]] void RaiseNoConversion(TNimbraDataType source, TNimbraDataType target) {
  throw ENimbraException::CreateFmt(30052, SCannotCast, DataTypeName(source), DataTypeName(target));
}

bool IsIntegerType(TNimbraDataType t) {
  return t >= dtInt8 && t <= dtUInt32;
}
bool IsFloatType(TNimbraDataType t) {
  return t >= dtSingle && t <= dtExtended;
}
bool IsTextTarget(TNimbraDataType t) {
  return IsStringDataType(t);
}

// Whether `ConvertValueBuffer` knows the pair.
bool HasConversion(TNimbraDataType source, TNimbraDataType target) {
  auto excluded = [](TNimbraDataType t) {
    return t == dtUnknown || t == dtCLOB || t == dtWideCLOB || t == dtBytes || t == dtVarBytes ||
           t > dtLastDataType;
  };
  if (excluded(source) || excluded(target)) return false;
  if (IsStringDataType(source) || source == dtBLOB) return true;
  if (target == dtBLOB) return false;
  if (source == dtCurrency) return !(target >= dtDate && target <= dtDateTime);
  if (source == dtBoolean)
    return !(target >= dtDate && target <= dtDateTime) && target != dtCurrency;
  return true;
}

// Converts one value into a fresh block of the target type.
class TConverter {
 public:
  explicit TConverter(TNimbraDataType target) : FTarget(target) {}

  // Converts the value at `buffer`, of type `source`.
  void Convert(const void* buffer, TNimbraDataType source);
  // The converted value; the converter is empty afterwards.
  TNimbraValueBlock TakeResult() { return std::move(FResult); }

  // A fresh result of `size` bytes, contents undefined.
  uint8_t* Allocate(int32_t size) {
    FResult.Data = NewBlock(size);
    FResult.Size = size;
    return FResult.Data.get();
  }

  template <typename T>
  void PutRaw(const T& value) {
    std::memcpy(Allocate(sizeof(T)), &value, sizeof(T));
  }

  void PutText(const std::string& text) {
    if (FTarget == dtFixedWideChar || FTarget == dtWideString) {
      PutWide(rtl::UTF8ToUTF16(text));
      return;
    }
    int32_t size = rtl::CheckedAdd<int32_t>(rtl::CheckedCast<int32_t>(text.size()), 1);
    std::memcpy(Allocate(size), text.c_str(), static_cast<size_t>(size));
  }

  void PutWide(const std::u16string& text) {
    int32_t size = rtl::CheckedMul<int32_t>(
        rtl::CheckedAdd<int32_t>(rtl::CheckedCast<int32_t>(text.size()), 1), 2);
    std::memcpy(Allocate(size), text.c_str(), static_cast<size_t>(size));
  }

  // An integer value into any integer target, range-checked.
  void PutInteger(int64_t value) {
    switch (FTarget) {
      case dtInt8:
        return PutRaw(rtl::CheckedCast<int8_t>(value));
      case dtInt16:
        return PutRaw(rtl::CheckedCast<int16_t>(value));
      case dtInt32:
        return PutRaw(rtl::CheckedCast<int32_t>(value));
      case dtInt64:
        return PutRaw(value);
      case dtUInt8:
        return PutRaw(rtl::CheckedCast<uint8_t>(value));
      case dtUInt16:
        return PutRaw(rtl::CheckedCast<uint16_t>(value));
      case dtUInt32:
        return PutRaw(rtl::CheckedCast<uint32_t>(value));
      // Not an integer target.
      case dtUnknown:
      case dtFixedChar:
      case dtFixedWideChar:
      case dtString:
      case dtWideString:
      case dtSingle:
      case dtDouble:
      case dtExtended:
      case dtDate:
      case dtTime:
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
    rtl::RaiseRangeError();
  }

  // A floating-point value into a floating-point or currency target; a finite value beyond the
  // target's range is a range error, not an infinity.
  void PutFloat(long double value) {
    switch (FTarget) {
      case dtSingle:
        if (std::isfinite(value) && std::fabs(value) > FLT_MAX) rtl::RaiseRangeError();
        return PutRaw(static_cast<float>(value));
      case dtDouble:
      case dtCurrency:
        if (std::isfinite(value) && std::fabs(value) > DBL_MAX) rtl::RaiseRangeError();
        return PutRaw(static_cast<double>(value));
      case dtExtended:
        std::memcpy(Allocate(ExtendedStorageSize), &value, ExtendedStorageSize);
        return;
      // Not a floating-point or currency target.
      case dtUnknown:
      case dtFixedChar:
      case dtFixedWideChar:
      case dtString:
      case dtWideString:
      case dtInt8:
      case dtInt16:
      case dtInt32:
      case dtInt64:
      case dtUInt8:
      case dtUInt16:
      case dtUInt32:
      case dtDate:
      case dtTime:
      case dtDateTime:
      case dtBLOB:
      case dtCLOB:
      case dtWideCLOB:
      case dtBoolean:
      case dtBytes:
      case dtVarBytes:
        break;
    }
    rtl::RaiseRangeError();
  }

  void PutBoolean(bool value) { PutRaw<int16_t>(value ? -1 : 0); }

  // A truncated floating-point value as an integer target, range-checked.
  void PutTruncated(long double value) { PutInteger(TruncToInt64(value)); }

  static int64_t TruncToInt64(long double value) {
    long double t = std::trunc(value);
    if (!(t >= -9223372036854775808.0L && t < 9223372036854775808.0L)) rtl::RaiseRangeError();
    return static_cast<int64_t>(t);
  }
  static int32_t TruncToInt32(long double value) {
    long double t = std::trunc(value);
    if (!(t >= INT32_MIN && t <= INT32_MAX)) rtl::RaiseRangeError();
    return static_cast<int32_t>(t);
  }

  void FromText(const std::string& text);
  void FromInteger(int64_t value);
  void FromFloat(long double value);
  void FromCurrency(double value);
  void FromDate(int32_t date);
  void FromTime(int32_t time);
  void FromTimeStamp(const TNimbraTimeStamp& ts);
  void FromBoolean(bool value);

 private:
  TNimbraDataType FTarget;
  TNimbraValueBlock FResult;
};

void TConverter::FromText(const std::string& text) {
  switch (FTarget) {
    case dtFixedChar:
    case dtString:
    case dtBLOB:
    case dtFixedWideChar:
    case dtWideString:
      return PutText(text);
    case dtInt64:
      // A 64-bit target reads the whole 64-bit range; only texts beyond it fail.
      return PutInteger(rtl::StrToInt64(text));
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
      // 32-bit and narrower targets read signed 32-bit texts, then check the target's range (an
      // unsigned 32-bit target thus takes texts up to 2147483647).
      return PutInteger(rtl::StrToInt(text));
    case dtSingle:
    case dtDouble:
    case dtExtended:
      return PutFloat(rtl::StrToExtended(text));
    case dtDate:
      return PutRaw(DateTimeToEngineDate(rtl::StrToDate(text)));
    case dtTime:
      return PutRaw(DateTimeToEngineTime(rtl::StrToTime(text)));
    case dtDateTime:
      return PutRaw(DateTimeToTimeStamp(rtl::StrToDateTime(text)));
    case dtBoolean: {
      std::string upper = rtl::UpperCase(text);
      return PutBoolean(upper == "1" || upper == "TRUE");
    }
    case dtCurrency:
      return PutRaw(rtl::StrToCurr(text));
    // No conversion from text to these.
    case dtUnknown:
    case dtCLOB:
    case dtWideCLOB:
    case dtBytes:
    case dtVarBytes:
      break;
  }
  rtl::RaiseRangeError();
}

void TConverter::FromInteger(int64_t value) {
  switch (FTarget) {
    case dtFixedChar:
    case dtFixedWideChar:
    case dtString:
    case dtWideString:
      return PutText(rtl::IntToStr(value));
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
      return PutInteger(value);
    case dtSingle:
    case dtDouble:
    case dtExtended:
    case dtCurrency:
      return PutFloat(value);
    case dtDate:
    case dtTime:
      return PutRaw(rtl::CheckedCast<int32_t>(value));
    case dtDateTime:
      return PutRaw(TNimbraTimeStamp{rtl::CheckedCast<int32_t>(value), NoTimeMarker});
    case dtBoolean:
      return PutBoolean(value != 0);
    // No conversion to these.
    case dtUnknown:
    case dtBLOB:
    case dtCLOB:
    case dtWideCLOB:
    case dtBytes:
    case dtVarBytes:
      break;
  }
  rtl::RaiseRangeError();
}

void TConverter::FromFloat(long double value) {
  switch (FTarget) {
    case dtFixedChar:
    case dtFixedWideChar:
    case dtString:
    case dtWideString:
      return PutText(rtl::FloatToStr(value));
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
      return PutTruncated(value);
    case dtSingle:
    case dtDouble:
    case dtExtended:
    case dtCurrency:
      return PutFloat(value);
    case dtDate:
      return PutRaw(TruncToInt32(value));
    case dtTime: {
      long double t = std::trunc(value);
      if (!std::isfinite(t)) rtl::RaiseRangeError();
      return PutRaw(TruncToInt32(std::fmod(t, static_cast<long double>(MSecsPerEngineDay))));
    }
    case dtDateTime: {
      long double whole = std::trunc(value);
      int32_t date = TruncToInt32(whole);
      int32_t time = TruncToInt32((value - whole) * MSecsPerEngineDay);
      return PutRaw(TNimbraTimeStamp{date, time});
    }
    case dtBoolean:
      return PutBoolean(value != 0);
    // No conversion to these.
    case dtUnknown:
    case dtBLOB:
    case dtCLOB:
    case dtWideCLOB:
    case dtBytes:
    case dtVarBytes:
      break;
  }
  rtl::RaiseRangeError();
}

void TConverter::FromCurrency(double value) {
  if (IsTextTarget(FTarget)) return PutText(rtl::CurrToStr(value));
  if (IsIntegerType(FTarget)) return PutTruncated(value);
  if (IsFloatType(FTarget) || FTarget == dtCurrency) return PutFloat(value);
  if (FTarget == dtBoolean) return PutBoolean(value != 0);
  rtl::RaiseRangeError();
}

void TConverter::FromDate(int32_t date) {
  switch (FTarget) {
    case dtFixedChar:
    case dtFixedWideChar:
    case dtString:
    case dtWideString:
      return PutText(rtl::DateToStr(EngineDateToDateTime(date)));
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
      return PutInteger(date);
    case dtSingle:
    case dtDouble:
    case dtExtended:
    case dtCurrency:
      return PutFloat(date);
    case dtDate:
      return PutRaw(date);
    case dtTime:
      return PutRaw(date % MSecsPerEngineDay);
    case dtDateTime:
      return PutRaw(TNimbraTimeStamp{date, NoTimeMarker});
    case dtBoolean:
      return PutBoolean(date != NoDateMarker);
    // No conversion to these.
    case dtUnknown:
    case dtBLOB:
    case dtCLOB:
    case dtWideCLOB:
    case dtBytes:
    case dtVarBytes:
      break;
  }
  rtl::RaiseRangeError();
}

void TConverter::FromTime(int32_t time) {
  switch (FTarget) {
    case dtFixedChar:
    case dtFixedWideChar:
    case dtString:
    case dtWideString:
      return PutText(rtl::TimeToStr(EngineTimeToDateTime(time)));
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
      return PutInteger(time);
    case dtSingle:
    case dtDouble:
    case dtExtended:
    case dtCurrency:
      return PutFloat(time);
    case dtDate:
    case dtTime:
      return PutRaw(time);
    case dtDateTime:
      return PutRaw(TNimbraTimeStamp{NoDateMarker, time});
    case dtBoolean:
      return PutBoolean(time != NoTimeMarker);
    // No conversion to these.
    case dtUnknown:
    case dtBLOB:
    case dtCLOB:
    case dtWideCLOB:
    case dtBytes:
    case dtVarBytes:
      break;
  }
  rtl::RaiseRangeError();
}

void TConverter::FromTimeStamp(const TNimbraTimeStamp& ts) {
  bool noDate = ts.Date == NoDateMarker, noTime = ts.Time == NoTimeMarker;
  long double sum = 0;
  if (!noDate) sum += ts.Date;
  if (!noTime) sum += static_cast<long double>(ts.Time) / MSecsPerEngineDay;
  switch (FTarget) {
    case dtFixedChar:
    case dtFixedWideChar:
    case dtString:
    case dtWideString:
      return PutText(noDate && noTime ? std::string()
                                      : rtl::DateTimeToStr(TimeStampToDateTime(ts)));
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
      return PutInteger(ts.Date);
    case dtSingle:
    case dtDouble:
    case dtExtended:
      return PutFloat(sum);
    case dtCurrency:
      return PutFloat(std::round(sum * 10000) / 10000);
    case dtDate:
      return PutRaw(ts.Date);
    case dtTime:
      return PutRaw(ts.Time);
    case dtDateTime:
      return PutRaw(ts);
    case dtBoolean:
      return PutBoolean(!(noDate && noTime));
    // No conversion to these.
    case dtUnknown:
    case dtBLOB:
    case dtCLOB:
    case dtWideCLOB:
    case dtBytes:
    case dtVarBytes:
      break;
  }
  rtl::RaiseRangeError();
}

void TConverter::FromBoolean(bool value) {
  if (IsTextTarget(FTarget)) return PutText(rtl::BoolToStr(value));
  if (IsIntegerType(FTarget)) return PutInteger(value ? 1 : 0);
  if (IsFloatType(FTarget)) return PutFloat(value ? 1.0L : 0.0L);
  if (FTarget == dtBoolean) return PutBoolean(value);
  rtl::RaiseRangeError();
}

void TConverter::Convert(const void* buffer, TNimbraDataType source) {
  switch (source) {
    case dtFixedChar:
    case dtString:
    case dtBLOB:
      return FromText(static_cast<const char*>(buffer));
    case dtFixedWideChar:
    case dtWideString: {
      const char16_t* text = static_cast<const char16_t*>(buffer);
      // To a BLOB the UTF-16 units themselves, with their terminator.
      if (IsWideStringDataType(FTarget) || FTarget == dtBLOB) return PutWide(text);
      return FromText(rtl::UTF16ToUTF8(text));
    }
    case dtInt8:
      return FromInteger(Load<int8_t>(buffer));
    case dtInt16:
      return FromInteger(Load<int16_t>(buffer));
    case dtInt32:
      return FromInteger(Load<int32_t>(buffer));
    case dtInt64:
      return FromInteger(Load<int64_t>(buffer));
    case dtUInt8:
      return FromInteger(Load<uint8_t>(buffer));
    case dtUInt16:
      return FromInteger(Load<uint16_t>(buffer));
    case dtUInt32:
      return FromInteger(Load<uint32_t>(buffer));
    case dtSingle:
      return FromFloat(Load<float>(buffer));
    case dtDouble:
      return FromFloat(Load<double>(buffer));
    case dtExtended:
      return FromFloat(LoadExtended(buffer));
    case dtCurrency:
      return FromCurrency(Load<double>(buffer));
    case dtDate:
      return FromDate(Load<int32_t>(buffer));
    case dtTime:
      return FromTime(Load<int32_t>(buffer));
    case dtDateTime:
      return FromTimeStamp(Load<TNimbraTimeStamp>(buffer));
    case dtBoolean:
      return FromBoolean(Load<int16_t>(buffer) != 0);
    // No conversion from these.
    case dtUnknown:
    case dtCLOB:
    case dtWideCLOB:
    case dtBytes:
    case dtVarBytes:
      break;
  }
  RaiseNoConversion(source, FTarget);
}

// ---- Promotion --------------------------------------------------------------------------------

// Common type of a left (row) and a right (column) type, 1 to 24; 0 = incompatible. Not
// symmetric: see the signed/unsigned and currency cells.
constexpr uint8_t ResultDataTypes[24][24] = {
    {1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 0},
    {2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 2, 2, 0, 0},
    {3, 2, 3, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 3, 3, 0, 0},
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 0, 0, 4, 4, 0, 0},
    {1, 2, 3, 4, 5, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 5, 22, 0, 0},
    {1, 2, 3, 4, 6, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 6, 22, 0, 0},
    {1, 2, 3, 4, 7, 7, 7, 8, 7, 7, 8, 12, 13, 14, 15, 16, 17, 0, 0, 0, 7, 22, 0, 0},
    {1, 2, 3, 4, 8, 8, 8, 8, 8, 8, 8, 12, 13, 14, 15, 16, 17, 0, 0, 0, 8, 22, 0, 0},
    {1, 2, 3, 4, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 9, 22, 0, 0},
    {1, 2, 3, 4, 7, 7, 7, 8, 10, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 10, 22, 0, 0},
    {1, 2, 3, 4, 8, 8, 8, 8, 11, 11, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 11, 22, 0, 0},
    {1, 2, 3, 4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17, 0, 0, 0, 12, 22, 0, 0},
    {1, 2, 3, 4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17, 0, 0, 0, 13, 22, 0, 0},
    {1, 2, 3, 4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17, 0, 0, 0, 14, 22, 0, 0},
    {1, 2, 3, 4, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 17, 0, 0, 0, 0, 0, 0, 0},
    {1, 2, 3, 4, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 0, 0, 0, 0, 0, 0, 0},
    {1, 2, 3, 4, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 0, 21, 0, 0, 0},
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// ---- Comparison -------------------------------------------------------------------------------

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
    case dtWideString:
      return CollationOrder(
          CompareStringsUTF16(static_cast<const char16_t*>(b1), static_cast<const char16_t*>(b2),
                              caseInsensitive, length, locale),
          30046);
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

// ---- Arithmetic helpers -----------------------------------------------------------------------

[[noreturn]] void RaiseDivByZero() {
  throw rtl::Exception("Division by zero");
}
[[noreturn]] void RaiseFloatDivByZero() {
  throw rtl::Exception("Floating point division by zero");
}

// Two's-complement wrapping arithmetic in the width of T.
template <typename T>
T Wrap(T a, T b, char op) {
  using U = std::make_unsigned_t<T>;
  switch (op) {
    case '+':
      return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
    case '*':
      return static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
    default:
      if (b == 0) RaiseDivByZero();
      if constexpr (std::is_signed_v<T>) {
        if (a == std::numeric_limits<T>::min() && b == -1) return a;
      }
      return static_cast<T>(a / b);
  }
}

// 8- and 16-bit arithmetic: computed in 32 bits, range-checked for the type.
template <typename T>
T Narrow(T a, T b, char op) {
  int32_t x = a, y = b, r;
  switch (op) {
    case '+':
      r = x + y;
      break;
    case '*':
      r = x * y;
      break;
    default:
      if (y == 0) RaiseDivByZero();
      r = x / y;
  }
  return rtl::CheckedCast<T>(r);
}

}  // namespace

// ---- Free functions ---------------------------------------------------------------------------

TNimbraDataType GetResultDataType(TNimbraDataType left, TNimbraDataType right) {
  if (left == dtUnknown || right == dtUnknown || left > dtLastDataType || right > dtLastDataType)
    return dtUnknown;
  return static_cast<TNimbraDataType>(ResultDataTypes[CodeIndex(left) - 1][CodeIndex(right) - 1]);
}

TNimbraFieldType GetResultFieldType(TNimbraFieldType left, TNimbraFieldType right) {
  TNimbraDataType leftType = FieldTypeToDataType(left), rightType = FieldTypeToDataType(right);
  TNimbraDataType result = GetResultDataType(leftType, rightType);
  if (result == leftType) return left;
  if (result == rightType) return right;
  return DataTypeToFieldType(result);
}

TNimbraValueBlock ConvertValueBuffer(const void* buffer, TNimbraDataType source,
                                     TNimbraDataType target) {
  if (!HasConversion(source, target)) RaiseNoConversion(source, target);
  try {
    if (buffer == nullptr) throw ENimbraException(30140, SValueIsNull);
    TConverter converter(target);
    converter.Convert(buffer, source);
    return converter.TakeResult();
  } catch (...) {
    throw ENimbraException::CreateFmt(30051, SCannotCast, DataTypeName(source),
                                      DataTypeName(target));
  }
}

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

// ---- TNimbraVariant ---------------------------------------------------------------------------

TNimbraVariant::TNimbraVariant(const TNimbraVariant& source) {
  Assign(source, true);
}

TNimbraVariant::TNimbraVariant(TNimbraVariant&& source) noexcept
    : FDataType(source.FDataType),
      FDataSize(source.FDataSize),
      FBlock(std::move(source.FBlock)),
      FData(source.FData),
      FIsReference(source.FIsReference),
      FNullFlag(source.FNullFlag) {
  source.FData = nullptr;
  source.FIsReference = false;
  source.FDataSize = 0;
  source.FNullFlag = NimbraNullFlag;
}

TNimbraVariant& TNimbraVariant::operator=(const TNimbraVariant& source) {
  if (this != &source) {
    TNimbraVariant copy(source);
    *this = std::move(copy);
  }
  return *this;
}

TNimbraVariant& TNimbraVariant::operator=(TNimbraVariant&& source) noexcept {
  if (this != &source) {
    // The block this variant owned goes back to the memory manager here.
    FBlock = std::move(source.FBlock);
    FDataType = source.FDataType;
    FDataSize = source.FDataSize;
    FData = source.FData;
    FIsReference = source.FIsReference;
    FNullFlag = source.FNullFlag;
    source.FData = nullptr;
    source.FIsReference = false;
    source.FDataSize = 0;
    source.FNullFlag = NimbraNullFlag;
  }
  return *this;
}

void TNimbraVariant::ReleaseBuffer() {
  // Released through the manager's checked path, so that a damaged block is reported.
  if (FBlock) FreeBlock(FBlock);
  FData = nullptr;
  FIsReference = false;
}

void TNimbraVariant::TakeBlock(TNimbraValueBlock&& block) {
  FBlock = std::move(block.Data);
  FData = FBlock.get();
  FDataSize = block.Size;
  FIsReference = false;
}

void TNimbraVariant::Clear(TNimbraDataType dataType) {
  ReleaseBuffer();
  FDataType = dataType;
  FDataSize = 0;
  FNullFlag = NimbraNullFlag;
}

void TNimbraVariant::CheckNotNull() const {
  if (IsNull()) throw ENimbraException(30016, SValueIsNull);
}

void TNimbraVariant::SetDataType(TNimbraDataType dataType) {
  if (IsNull()) {
    if (FData != nullptr)
      Clear(dataType);
    else
      FDataType = dataType;
    return;
  }
  try {
    ConvertTo(dataType);
  } catch (...) {
    Clear(dataType);
  }
}

void TNimbraVariant::ConvertTo(TNimbraDataType dataType) {
  if (dataType == FDataType) return;
  if (IsNull()) {
    Clear(dataType);
    return;
  }
  TNimbraValueBlock converted = ConvertValueBuffer(FData, FDataType, dataType);
  ReleaseBuffer();
  TakeBlock(std::move(converted));
  FDataType = dataType;
  FNullFlag = 0;
}

void TNimbraVariant::Assign(const TNimbraVariant& source, bool copyData) {
  if (this == &source) return;
  Clear(dtUnknown);
  FDataType = source.FDataType;
  FDataSize = source.FDataSize;
  FNullFlag = source.FNullFlag;
  FIsReference = !copyData;
  if (source.IsNull()) return;
  if (copyData) {
    FBlock = NewBlock(source.FDataSize);
    std::memcpy(FBlock.get(), source.FData, static_cast<size_t>(source.FDataSize));
    FData = FBlock.get();
  } else {
    FData = source.FData;
  }
}

void TNimbraVariant::SetData(const void* buffer, int32_t size, bool copyData,
                             TNimbraDataType dataType) {
  if (!copyData) {
    Clear(dtUnknown);
    FData = static_cast<uint8_t*>(const_cast<void*>(buffer));
    FIsReference = true;
  } else {
    if (FIsReference || FData == nullptr || FDataSize != size) {
      TNimbraBlockPtr<uint8_t> fresh = NewBlock(size);
      std::memcpy(fresh.get(), buffer, static_cast<size_t>(size));
      Clear(dtUnknown);
      FBlock = std::move(fresh);
      FData = FBlock.get();
    } else {
      std::memmove(FData, buffer, static_cast<size_t>(size));
    }
  }
  FDataType = dataType;
  FDataSize = size;
  FNullFlag = 0;
}

bool TNimbraVariant::GetData(void* buffer, int32_t bufferSize) const {
  if (IsNull()) return false;
  if (bufferSize != -1 && bufferSize < FDataSize)
    throw ENimbraException(20056, SBufferSizeExceeded);
  std::memcpy(buffer, FData, static_cast<size_t>(FDataSize));
  return true;
}

void TNimbraVariant::SaveToStream(rtl::TStream& stream) const {
  const uint8_t dataType = CodeValue(FDataType);
  uint8_t nullFlag = IsNull() ? NimbraNullFlag : 0;
  WriteStreamBuffer(&dataType, 1, stream, 10179);
  WriteStreamBuffer(&nullFlag, 1, stream, 10180);
  if (nullFlag != 0) return;
  uint8_t size[4];
  uint32_t value = static_cast<uint32_t>(FDataSize);
  for (int i = 0; i < 4; ++i) size[i] = static_cast<uint8_t>(value >> (8 * i));
  WriteStreamBuffer(size, 4, stream, 10181);
  WriteStreamBuffer(FData, FDataSize, stream, 10182);
}

void TNimbraVariant::LoadFromStream(rtl::TStream& stream) {
  Clear(dtUnknown);
  uint8_t storedType, nullFlag;
  ReadStreamBuffer(&storedType, 1, stream, 10183);
  ReadStreamBuffer(&nullFlag, 1, stream, 10184);
  // Any number is taken as it was stored: a variant keeps a type it does not know, and only the
  // operations on its value refuse it.
  const auto dataType = static_cast<TNimbraDataType>(storedType);
  if (nullFlag != 0) {
    FDataType = dataType;
    return;
  }
  uint8_t sizeBytes[4];
  ReadStreamBuffer(sizeBytes, 4, stream, 10185);
  uint32_t raw = 0;
  for (int i = 0; i < 4; ++i) raw |= static_cast<uint32_t>(sizeBytes[i]) << (8 * i);
  int32_t size = static_cast<int32_t>(raw);
  // A size the stream cannot hold is a damaged stream: fail before allocating for it.
  int64_t position = stream.Position(), streamSize = stream.Size();
  if (size <= 0 || size > streamSize - position)
    throw ENimbraException::CreateFmt(10186, SCannotReadFromStream, position, streamSize, size,
                                      std::max<int64_t>(0, streamSize - position));
  TNimbraValueBlock data{NewBlock(size), size};
  ReadStreamBuffer(data.Data.get(), size, stream, 10186);
  // Strings are read up to their terminator later; one without its terminator would send those
  // reads past the buffer.
  const uint8_t* bytes = data.Data.get();
  bool badString = ((dataType == dtFixedChar || dataType == dtString) && bytes[size - 1] != 0) ||
                   (IsWideStringDataType(dataType) &&
                    (size % 2 != 0 || bytes[size - 1] != 0 || bytes[size - 2] != 0));
  if (badString)
    throw ENimbraException::CreateFmt(10186, "String value without terminator, DataSize = %d",
                                      size);
  TakeBlock(std::move(data));
  FDataType = dataType;
  FNullFlag = 0;
}

void TNimbraVariant::SetValue(const void* buffer, TNimbraDataType dataType) {
  if (dataType != FDataType || FData == nullptr || IsStringDataType(FDataType) || FIsReference) {
    TNimbraDataType target = FDataType == dtUnknown ? dataType : FDataType;
    // The new value is made before the old buffer goes, so that a failed conversion leaves the
    // variant as it was, and a value taken from this variant's own buffer is still readable.
    TNimbraValueBlock value = dataType == target ? CopyValueToNewMemory(dataType, buffer)
                                                 : ConvertValueBuffer(buffer, dataType, target);
    ReleaseBuffer();
    FDataType = target;
    TakeBlock(std::move(value));
  } else {
    std::memmove(FData, buffer, static_cast<size_t>(FDataSize));
  }
  FNullFlag = 0;
  FIsReference = false;
}

void TNimbraVariant::GetValue(void* buffer, TNimbraDataType dataType) const {
  CheckNotNull();
  const void* source = FData;
  int32_t size = FDataSize;
  TNimbraValueBlock converted;
  if (dataType != FDataType) {
    converted = ConvertValueBuffer(FData, FDataType, dataType);
    source = converted.Data.get();
    size = converted.Size;
  }
  if (dataType == dtFixedChar || dataType == dtString)
    size -= 1;
  else if (IsWideStringDataType(dataType))
    size -= 2;
  if (size > 0) std::memcpy(buffer, source, static_cast<size_t>(size));
}

std::string TNimbraVariant::AsString() const {
  CheckNotNull();
  if (FDataType == dtString || FDataType == dtFixedChar)
    return std::string(reinterpret_cast<const char*>(FData), static_cast<size_t>(FDataSize - 1));
  TNimbraValueBlock text = ConvertValueBuffer(FData, FDataType, dtString);
  return std::string(reinterpret_cast<const char*>(text.Data.get()),
                     static_cast<size_t>(text.Size - 1));
}

void TNimbraVariant::SetAsString(std::string_view v) {
  std::string text(v);
  SetValue(text.c_str(), dtString);
}

std::u16string TNimbraVariant::AsWideString() const {
  CheckNotNull();
  if (IsWideStringDataType(FDataType))
    return std::u16string(reinterpret_cast<const char16_t*>(FData),
                          static_cast<size_t>(FDataSize / 2 - 1));
  TNimbraValueBlock text = ConvertValueBuffer(FData, FDataType, dtWideString);
  return std::u16string(reinterpret_cast<const char16_t*>(text.Data.get()),
                        static_cast<size_t>(text.Size / 2 - 1));
}

void TNimbraVariant::SetAsWideString(std::u16string_view v) {
  std::u16string text(v);
  SetValue(text.c_str(), dtWideString);
}

long double TNimbraVariant::AsExtended() const {
  uint8_t bytes[sizeof(long double)] = {};
  GetValue(bytes, dtExtended);
  return LoadExtended(bytes);
}

void TNimbraVariant::SetAsExtended(long double v) {
  uint8_t bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &v, ExtendedStorageSize);
  SetValue(bytes, dtExtended);
}

int32_t TNimbraVariant::GetStringLength() const {
  if (IsNull()) return -1;
  if (FDataType == dtFixedChar || FDataType == dtString) return FDataSize - 1;
  if (IsWideStringDataType(FDataType)) return FDataSize / 2 - 1;
  return -1;
}

// ---- Arithmetic -------------------------------------------------------------------------------

void TNimbraVariant::Negate() {
  if (IsNull()) return;
  switch (FDataType) {
    case dtInt8: {
      int8_t v = AsShortint();
      int8_t r = rtl::CheckedCast<int8_t>(-static_cast<int32_t>(v));
      return SetAsShortint(r);
    }
    case dtInt16: {
      int16_t v = AsSmallint();
      int16_t r = rtl::CheckedCast<int16_t>(-static_cast<int32_t>(v));
      return SetAsSmallint(r);
    }
    case dtInt32:
      return SetAsInteger(rtl::CheckedSub<int32_t>(0, AsInteger()));
    case dtInt64:
      return SetAsLargeint(rtl::CheckedSub<int64_t>(0, AsLargeint()));
    case dtUInt8: {
      int8_t r = rtl::CheckedCast<int8_t>(-static_cast<int32_t>(AsByte()));
      Clear(dtInt8);
      return SetAsShortint(r);
    }
    case dtUInt16: {
      int16_t r = rtl::CheckedCast<int16_t>(-static_cast<int32_t>(AsWord()));
      Clear(dtInt16);
      return SetAsSmallint(r);
    }
    case dtUInt32: {
      if (AsCardinal() != 0) rtl::RaiseIntOverflow();
      Clear(dtInt32);
      return SetAsInteger(0);
    }
    case dtSingle:
      return SetAsSingle(-AsSingle());
    case dtDouble:
      return SetAsDouble(-AsDouble());
    case dtExtended:
      return SetAsExtended(-AsExtended());
    case dtCurrency:
      return SetAsCurrency(-AsCurrency());
    case dtDate:
      return SetAsDate(static_cast<int32_t>(0u - static_cast<uint32_t>(AsDate())));
    case dtBoolean:
      return SetAsBoolean(!AsBoolean());
    // These have no negative.
    case dtUnknown:
    case dtFixedChar:
    case dtFixedWideChar:
    case dtString:
    case dtWideString:
    case dtTime:
    case dtDateTime:
    case dtBLOB:
    case dtCLOB:
    case dtWideCLOB:
    case dtBytes:
    case dtVarBytes:
      break;
  }
  throw ENimbraException::CreateFmt(30123, SCannotInvertNonNumeric, DataTypeName(FDataType));
}

void TNimbraVariant::Add(const TNimbraVariant& other) {
  if (other.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) {
    Assign(other, true);
    return;
  }
  Arithmetic(other, '+');
}

void TNimbraVariant::Multiply(const TNimbraVariant& other) {
  if (IsNull() || other.IsNull()) {
    SetNull();
    return;
  }
  Arithmetic(other, '*');
}

void TNimbraVariant::Divide(const TNimbraVariant& other) {
  if (IsNull() || other.IsNull()) {
    SetNull();
    return;
  }
  try {
    Arithmetic(other, '/');
  } catch (const ENimbraException&) {
    throw;
  } catch (const std::exception& e) {
    throw ENimbraException::CreateFmt(30128, SDivisionError, std::string(e.what()));
  }
}

void TNimbraVariant::Arithmetic(const TNimbraVariant& other, char op) {
  TNimbraDataType type = GetResultDataType(FDataType, other.FDataType);
  ConvertTo(type);
  switch (type) {
    case dtFixedChar:
    case dtString:
      if (op != '+') break;
      return SetAsString(AsString() + other.AsString());
    case dtFixedWideChar:
    case dtWideString:
      if (op != '+') break;
      return SetAsWideString(AsWideString() + other.AsWideString());
    case dtInt8:
      return SetAsShortint(Narrow(AsShortint(), other.AsShortint(), op));
    case dtInt16:
      return SetAsSmallint(Narrow(AsSmallint(), other.AsSmallint(), op));
    case dtUInt8:
      return SetAsByte(Narrow(AsByte(), other.AsByte(), op));
    case dtUInt16:
      return SetAsWord(Narrow(AsWord(), other.AsWord(), op));
    case dtInt32:
      return SetAsInteger(Wrap(AsInteger(), other.AsInteger(), op));
    case dtInt64:
      return SetAsLargeint(Wrap(AsLargeint(), other.AsLargeint(), op));
    case dtUInt32:
      return SetAsCardinal(Wrap(AsCardinal(), other.AsCardinal(), op));
    case dtDate:
      return SetAsDate(Wrap(AsDate(), other.AsDate(), op));
    case dtTime:
      return SetAsTime(Wrap(AsTime(), other.AsTime(), op));
    case dtSingle:
    case dtDouble:
    case dtExtended:
    case dtCurrency: {
      long double a = AsExtended(), b = other.AsExtended(), r;
      if (op == '+')
        r = a + b;
      else if (op == '*')
        r = a * b;
      else {
        if (b == 0) RaiseFloatDivByZero();
        r = a / b;
      }
      if (type == dtSingle) return SetAsSingle(static_cast<float>(r));
      if (type == dtExtended) return SetAsExtended(r);
      double d = static_cast<double>(r);
      return type == dtCurrency ? SetAsCurrency(d) : SetAsDouble(d);
    }
    case dtDateTime: {
      TNimbraTimeStamp a = AsTimeStamp(), b = other.AsTimeStamp();
      TNimbraTimeStamp r{Wrap(a.Date, b.Date, op), Wrap(a.Time, b.Time, op)};
      if (r.Time >= MSecsPerEngineDay) {
        r.Date = Wrap(r.Date, r.Time / MSecsPerEngineDay, '+');
        r.Time %= MSecsPerEngineDay;
      }
      return SetAsTimeStamp(r);
    }
    case dtBoolean:
      return SetAsBoolean(AsBoolean() || other.AsBoolean());
    // These have no arithmetic.
    case dtUnknown:
    case dtBLOB:
    case dtCLOB:
    case dtWideCLOB:
    case dtBytes:
    case dtVarBytes:
      break;
  }
  int32_t code = op == '+' ? 30124 : (op == '*' ? 30126 : 30127);
  throw ENimbraException::CreateFmt(code, SNotNumericArgument, std::string(1, op));
}

TNimbraCompareResult TNimbraVariant::Compare(const TNimbraVariant& other, bool rawResult,
                                             bool partialCompare, bool caseInsensitive) const {
  int32_t length = -1;
  if (partialCompare) {
    // The string comparison takes its length in characters (code points), so the common prefix
    // is measured in characters on both sides. The storage lengths (UTF-8 bytes, UTF-16 units)
    // would reach past the shorter string into the longer one, and "é" would differ from "éa".
    // Null or not a string: -1, whole values.
    auto characters = [](const TNimbraVariant& v) -> int32_t {
      if (v.GetStringLength() < 0) return -1;
      if (v.IsWideString()) return CharacterCountUTF16(reinterpret_cast<const char16_t*>(v.FData));
      return CharacterCountUTF8(reinterpret_cast<const char*>(v.FData));
    };
    length = std::min(characters(*this), characters(other));
  }
  TNimbraCompareResult result = CompareValueBuffers(
      FData, FDataType, IsNull() ? NimbraNullFlag : 0, other.FData, other.FDataType,
      other.IsNull() ? NimbraNullFlag : 0, caseInsensitive, length, nullptr);
  if (rawResult) return result;
  switch (result) {
    case cvrFirstNull:
      return cvrLess;
    case cvrSecondNull:
      return cvrGreater;
    case cvrBothNull:
      return cvrEqual;
    case cvrEqual:
    case cvrLess:
    case cvrGreater:
      break;
  }
  return result;
}

}  // namespace nimbra
