// The dataset framework's variant: one value of a small set of kinds, or null, or empty.
//
// A `Variant` is what crosses the dataset API where the kind of a value is not known at compile
// time: `TField::AsVariant`, `TDataSet::Locate` and `Lookup` key values, `FieldValues`, the values
// of `InsertRecord`/`AppendRecord`. Its type code (`VarType`) uses the numbering users of dataset
// frameworks know (empty 0, null 1, smallint 2, integer 3, single 4, double 5, currency 6, date 7,
// wide string 8, boolean 11, shortint 16, byte 17, word 18, longword 19, int64 20, string 256),
// and an array of variants carries `varArray | varVariant`.
//
// Values: integers are kept as 64-bit, floating point as double, currency as a 64-bit count of
// ten-thousandths (so amounts keep four exact decimals), dates as `TDateTime`, strings as UTF-8
// (`varString`) or UTF-16 (`varOleStr`). Empty means "no value given" (an unassigned variant, an
// entry of `InsertRecord` to leave alone); null means "the value is unknown" (a null field).
//
// Conversions (`AsInteger`, `AsString`, ...) follow the rtl's text forms (Conversions.h,
// DateUtils.h). Converting null or empty to a number, a date or a Boolean raises `EVariantError`
// (an `EConvertError`); to a string it gives "". A text that does not parse raises
// `EConvertError` naming the text; a number outside the target's range raises `ERangeError`.
//
// Thread-safety: a Variant is a value; distinct objects may be used from distinct threads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

namespace data {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0;
constexpr TVarType varNull = 1;
constexpr TVarType varSmallint = 2;
constexpr TVarType varInteger = 3;
constexpr TVarType varSingle = 4;
constexpr TVarType varDouble = 5;
constexpr TVarType varCurrency = 6;
constexpr TVarType varDate = 7;
constexpr TVarType varOleStr = 8;
constexpr TVarType varBoolean = 11;
constexpr TVarType varVariant = 12;
constexpr TVarType varShortInt = 16;
constexpr TVarType varByte = 17;
constexpr TVarType varWord = 18;
constexpr TVarType varLongWord = 19;
constexpr TVarType varInt64 = 20;
constexpr TVarType varString = 256;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;

// A variant that cannot become the requested kind (null or empty to a number, an array to a
// scalar, ...).
class EVariantError : public rtl::EConvertError {
  using rtl::EConvertError::EConvertError;
};

class Variant {
 public:
  Variant() noexcept : FType(varEmpty) {}
  Variant(bool value) noexcept : FType(varBoolean) { FInt = value ? 1 : 0; }
  // Integers take the code of their width: int8 shortint, int16 smallint, int32 integer, int64
  // int64, uint8 byte, uint16 word, uint32 longword; uint64 becomes int64 (range-checked).
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
           !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>) Variant(T value)
      : FType(IntegerCode<T>()) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) {
      FInt = CheckedInt64(value);
    } else {
      FInt = static_cast<int64_t>(value);
    }
  }
  Variant(float value) noexcept : FType(varSingle) { FFloat = value; }
  Variant(double value) noexcept : FType(varDouble) { FFloat = value; }
  Variant(long double value) noexcept : FType(varDouble) { FFloat = static_cast<double>(value); }
  Variant(const char* value) : FType(varString), FInt(0), FString(value ? value : "") {}
  Variant(std::string_view value) : FType(varString), FInt(0), FString(value) {}
  Variant(const std::string& value) : FType(varString), FInt(0), FString(value) {}
  Variant(std::string&& value) noexcept : FType(varString), FInt(0), FString(std::move(value)) {}
  Variant(std::u16string_view value) : FType(varOleStr), FInt(0), FWide(value) {}
  Variant(const char16_t* value) : FType(varOleStr), FInt(0), FWide(value ? value : u"") {}

  static Variant Null() noexcept {
    Variant v;
    v.FType = varNull;
    return v;
  }
  static Variant FromDateTime(rtl::TDateTime value) noexcept;
  // The amount rounded to four decimals (halves away from zero). Raises `ERangeError` when it
  // does not fit the currency range.
  static Variant FromCurrency(double amount);
  static Variant FromCurrencyUnits(int64_t tenThousandths) noexcept;
  // An array of variants; `VarType` is varArray | varVariant.
  static Variant Array(std::vector<Variant> items);

  TVarType VarType() const noexcept { return FType; }
  bool IsEmpty() const noexcept { return FType == varEmpty; }
  bool IsNull() const noexcept { return FType == varNull; }
  // Null or empty: no value to use.
  bool IsClear() const noexcept { return FType == varEmpty || FType == varNull; }
  bool IsArray() const noexcept { return (FType & varArray) != 0; }
  bool IsNumeric() const noexcept;
  bool IsString() const noexcept { return FType == varString || FType == varOleStr; }

  // Arrays only (`EVariantError` otherwise): the element count and the elements, 0-based.
  size_t ArrayCount() const;
  const Variant& operator[](size_t index) const;
  Variant& operator[](size_t index);
  const std::vector<Variant>& Items() const;

  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  // The amount (four decimals at most).
  double AsCurrency() const;
  int64_t AsCurrencyUnits() const;
  bool AsBoolean() const;
  rtl::TDateTime AsDateTime() const;
  std::string AsString() const;
  std::u16string AsWideString() const;

  // Exact equality of kind-compatible values: numbers compare by value, strings by their bytes
  // (UTF-8 and UTF-16 forms of the same text are equal), dates by value, arrays element-wise;
  // null equals only null, empty only empty. Values that cannot be compared are unequal.
  bool operator==(const Variant& other) const;

 private:
  template <typename T>
  static constexpr TVarType IntegerCode() {
    if constexpr (std::is_signed_v<T>) {
      return sizeof(T) == 1   ? varShortInt
             : sizeof(T) == 2 ? varSmallint
             : sizeof(T) == 4 ? varInteger
                              : varInt64;
    } else {
      return sizeof(T) == 1   ? varByte
             : sizeof(T) == 2 ? varWord
             : sizeof(T) == 4 ? varLongWord
                              : varInt64;
    }
  }
  static int64_t CheckedInt64(uint64_t value);
  [[noreturn]] void CastError(const char* target) const;

  TVarType FType;
  union {
    int64_t FInt;   // integer kinds, boolean (0/1), currency units
    double FFloat;  // single, double, date
  };
  std::string FString;
  std::u16string FWide;
  std::vector<Variant> FItems;
};

// An array variant of the given values, for several key values of `Locate` and `Lookup`.
Variant VarArrayOf(std::initializer_list<Variant> items);

// The name of a type code for messages: "Empty", "Null", "Integer", "String", "Array", ...
std::string VarTypeName(TVarType type);

// Compares two variants for locating and lookup: -1, 0, 1. Strings compare by their UTF-8 bytes,
// or with ASCII letter case ignored when `caseInsensitive`; with `partial`, a string `a` that
// begins with `b` compares equal. Numbers and dates compare by value; a null sorts before every
// value. Kinds that cannot be compared raise `EVariantError`.
int VarCompare(const Variant& a, const Variant& b, bool caseInsensitive = false,
               bool partial = false);

}  // namespace data
