/*
 * Holds one value of varying type and converts or compares it on demand. The type code decides
 * which member carries the value: FInt for integers, Booleans and currency, FFloat for floats and
 * dates, FString or FWide for text, FItems for arrays. Conversions therefore branch on the code
 * before reading a member, and raise for kinds they cannot convert. Currency is kept as a whole
 * number of ten-thousandths, so it stays exact until a caller asks for a double. Equality is
 * strict about kinds while VarCompare converts between them, so the two can disagree.
 */
#include "platform/data/Variant.h"

#include <cmath>
#include <limits>

#include "platform/rtl/Checked.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/StrUtils.h"

namespace data {

// Units per whole currency amount: 1.5 is stored as 15000.
static constexpr int64_t kCurrencyScale = 10000;

// True for the codes whose value sits in FInt as a plain integer. Boolean is among them, so code
// that treats Booleans differently must test for varBoolean first. Currency is not, because its
// FInt is scaled.
static bool IsIntegerCode(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varBoolean:
      return true;
    default:
      return false;
  }
}

static bool IsFloatCode(TVarType t) {
  return t == varSingle || t == varDouble || t == varDate;
}

// A double to a 64-bit integer, rounding halves to even; `ERangeError` when it does not fit.
static int64_t RoundToInt64(double value) {
  double r = std::nearbyint(value);
  // The negated test also rejects NaN, which fails both comparisons. The upper bound is exclusive
  // because 2^63 itself does not fit in int64_t, and casting it would be undefined.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) rtl::RaiseRangeError();
  return static_cast<int64_t>(r);
}

// Changes only a to z, so UTF-8 multi-byte characters pass through untouched and the length stays
// the same.
static std::string AsciiUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

static int Sign(long double a, long double b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

Variant Variant::FromDateTime(rtl::TDateTime value) noexcept {
  Variant v;
  v.FType = varDate;
  v.FFloat = value;
  return v;
}

Variant Variant::FromCurrency(double amount) {
  double scaled = amount * kCurrencyScale;
  // Rounds halves away from zero by working on the magnitude: 2.5 units become 3 and -2.5 become
  // -3. This differs from RoundToInt64, which takes halves to the even neighbour.
  scaled = scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5);
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) rtl::RaiseRangeError();
  return FromCurrencyUnits(static_cast<int64_t>(scaled));
}

Variant Variant::FromCurrencyUnits(int64_t tenThousandths) noexcept {
  Variant v;
  v.FType = varCurrency;
  v.FInt = tenThousandths;
  return v;
}

Variant Variant::Array(std::vector<Variant> items) {
  Variant v;
  // The array flag is combined with the element type, so code that handles arrays has to test the
  // flag and not compare the whole code with varArray.
  v.FType = varArray | varVariant;
  v.FInt = 0;
  v.FItems = std::move(items);
  return v;
}

Variant VarArrayOf(std::initializer_list<Variant> items) {
  return Variant::Array(std::vector<Variant>(items));
}

int64_t Variant::CheckedInt64(uint64_t value) {
  return rtl::CheckedCast<int64_t>(value);
}

// Booleans count as numeric here through IsIntegerCode; dates do not, although they are stored as
// floats.
bool Variant::IsNumeric() const noexcept {
  return IsIntegerCode(FType) || FType == varSingle || FType == varDouble || FType == varCurrency;
}

// Always throws, which is why the conversions that end in this call have no return after it.
void Variant::CastError(const char* target) const {
  throw EVariantError(rtl::Format("Could not convert variant of type (%s) into type (%s)",
                                  VarTypeName(FType), target));
}

size_t Variant::ArrayCount() const {
  if (!IsArray()) CastError("Array");
  return FItems.size();
}

const Variant& Variant::operator[](size_t index) const {
  if (!IsArray()) CastError("Array");
  rtl::CheckIndex(index, FItems.size());
  return FItems[index];
}

Variant& Variant::operator[](size_t index) {
  if (!IsArray()) CastError("Array");
  rtl::CheckIndex(index, FItems.size());
  return FItems[index];
}

const std::vector<Variant>& Variant::Items() const {
  if (!IsArray()) CastError("Array");
  return FItems;
}

int64_t Variant::AsInt64() const {
  if (IsIntegerCode(FType)) return FInt;
  switch (FType) {
    case varSingle:
    case varDouble:
    case varDate:
      return RoundToInt64(FFloat);
    case varCurrency: {
      // Units to whole amounts, halves to even.
      int64_t q = FInt / kCurrencyScale;
      int64_t r = FInt % kCurrencyScale;
      // Division truncates toward zero, so the remainder has the sign of the amount and each sign
      // needs its own test. 25000 units (2.5) give q = 2, which is even and stays 2; 35000 give q
      // = 3, which is odd and becomes 4; -35000 become -4.
      if (r > kCurrencyScale / 2 || (r == kCurrencyScale / 2 && (q & 1))) ++q;
      if (r < -kCurrencyScale / 2 || (r == -kCurrencyScale / 2 && (q & 1))) --q;
      return q;
    }
    case varString:
      return rtl::StrToInt64(FString);
    case varOleStr:
      return rtl::StrToInt64(rtl::UTF16ToUTF8(FWide));
    default:
      CastError("Int64");
  }
}

int32_t Variant::AsInteger() const {
  // Tested here so that the error names Integer; AsInt64 would raise for the same values but name
  // Int64.
  if (IsClear() || IsArray()) CastError("Integer");
  if (FType == varString) return rtl::StrToInt(FString);
  if (FType == varOleStr) return rtl::StrToInt(rtl::UTF16ToUTF8(FWide));
  return rtl::CheckedCast<int32_t>(AsInt64());
}

double Variant::AsDouble() const {
  if (IsIntegerCode(FType)) return static_cast<double>(FInt);
  switch (FType) {
    case varSingle:
    case varDouble:
    case varDate:
      return FFloat;
    case varCurrency:
      return static_cast<double>(FInt) / kCurrencyScale;
    case varString:
      return rtl::StrToFloat(FString);
    case varOleStr:
      return rtl::StrToFloat(rtl::UTF16ToUTF8(FWide));
    default:
      CastError("Double");
  }
}

int64_t Variant::AsCurrencyUnits() const {
  if (FType == varCurrency) return FInt;
  if (FType == varString || FType == varOleStr) {
    return FromCurrency(rtl::StrToCurr(FType == varString ? FString : rtl::UTF16ToUTF8(FWide)))
        .FInt;
  }
  // Multiplies as integers instead of going through a double, which would lose digits above 2^53.
  // A product beyond 64 bits is left to CheckedMul to catch.
  if (IsIntegerCode(FType)) return rtl::CheckedMul<int64_t>(FInt, kCurrencyScale);
  if (IsClear() || IsArray()) CastError("Currency");
  return FromCurrency(AsDouble()).FInt;
}

double Variant::AsCurrency() const {
  return static_cast<double>(AsCurrencyUnits()) / kCurrencyScale;
}

bool Variant::AsBoolean() const {
  if (IsIntegerCode(FType) || FType == varCurrency) return FInt != 0;
  if (IsFloatCode(FType)) return FFloat != 0;
  if (FType == varString || FType == varOleStr) {
    std::string text = FType == varString ? FString : rtl::UTF16ToUTF8(FWide);
    // The words are matched trimmed and in any ASCII case, so " true " is accepted. Other text is
    // read as a number, where "0" gives false and "2.5" gives true, and the error quotes the text
    // as it was given.
    std::string upper = AsciiUpper(rtl::Trim(text));
    if (upper == "TRUE") return true;
    if (upper == "FALSE") return false;
    double number;
    if (rtl::TryStrToFloat(text, number)) return number != 0;
    throw rtl::EConvertError(rtl::Format("'%s' is not a valid boolean value", text));
  }
  CastError("Boolean");
}

rtl::TDateTime Variant::AsDateTime() const {
  if (FType == varDate) return FFloat;
  if (FType == varString) return rtl::StrToDateTime(FString);
  if (FType == varOleStr) return rtl::StrToDateTime(rtl::UTF16ToUTF8(FWide));
  if (IsClear() || IsArray()) CastError("Date");
  // A number is taken as the date value itself, without scaling.
  return AsDouble();
}

std::string Variant::AsString() const {
  if (FType == varString) return FString;
  if (FType == varOleStr) return rtl::UTF16ToUTF8(FWide);
  // Must precede the integer test, which also accepts varBoolean and would print the stored
  // number.
  if (FType == varBoolean) return rtl::BoolToStr(FInt != 0);
  if (IsIntegerCode(FType)) return rtl::IntToStr(FInt);
  switch (FType) {
    case varEmpty:
    case varNull:
      // Empty and Null read as an empty string, whereas the numeric, Boolean and date conversions
      // raise for them.
      return std::string();
    case varSingle:
    case varDouble:
      return rtl::FloatToStr(FFloat);
    case varCurrency:
      return rtl::CurrToStr(AsCurrency());
    case varDate:
      return rtl::DateTimeToStr(FFloat);
    default:
      CastError("String");
  }
}

std::u16string Variant::AsWideString() const {
  if (FType == varOleStr) return FWide;
  return rtl::UTF8ToUTF16(AsString());
}

bool Variant::operator==(const Variant& other) const {
  // Empty equals Empty and Null equals Null, but the two differ from each other.
  if (IsClear() || other.IsClear()) return FType == other.FType;
  if (IsArray() || other.IsArray()) {
    if (!IsArray() || !other.IsArray()) return false;
    return FItems == other.FItems;
  }
  if (IsString() || other.IsString()) {
    // Text never equals a number here, so "1" and 1 are different even though VarCompare finds
    // them equal.
    if (!IsString() || !other.IsString()) return false;
    if (FType == varOleStr && other.FType == varOleStr) return FWide == other.FWide;
    return AsString() == other.AsString();
  }
  if (FType == varBoolean || other.FType == varBoolean) {
    // A Boolean equals only another Boolean, never an integer with the same stored value.
    return FType == other.FType && FInt == other.FInt;
  }
  if (IsIntegerCode(FType) && IsIntegerCode(other.FType)) return FInt == other.FInt;
  if (FType == varCurrency && other.FType == varCurrency) return FInt == other.FInt;
  long double a = FType == varCurrency   ? static_cast<long double>(FInt) / kCurrencyScale
                  : IsIntegerCode(FType) ? static_cast<long double>(FInt)
                                         : FFloat;
  long double b = other.FType == varCurrency ? static_cast<long double>(other.FInt) / kCurrencyScale
                  : IsIntegerCode(other.FType) ? static_cast<long double>(other.FInt)
                                               : other.FFloat;
  // Reached by mixed numeric kinds and by floats and dates. Currency is scaled back first, so
  // 15000 units equal a double 1.5.
  return a == b;
}

std::string VarTypeName(TVarType type) {
  // Comes before the switch because an array's code includes its element type and would match none
  // of the labels.
  if (type & varArray) return "Array";
  switch (type) {
    case varEmpty:
      return "Empty";
    case varNull:
      return "Null";
    case varSmallint:
      return "Smallint";
    case varInteger:
      return "Integer";
    case varSingle:
      return "Single";
    case varDouble:
      return "Double";
    case varCurrency:
      return "Currency";
    case varDate:
      return "Date";
    case varOleStr:
      return "OleStr";
    case varBoolean:
      return "Boolean";
    case varVariant:
      return "Variant";
    case varShortInt:
      return "ShortInt";
    case varByte:
      return "Byte";
    case varWord:
      return "Word";
    case varLongWord:
      return "LongWord";
    case varInt64:
      return "Int64";
    case varString:
      return "String";
    default:
      return rtl::Format("Unknown(%d)", static_cast<int>(type));
  }
}

// Returns -1, 0 or 1. Empty and Null count as equal to each other and sort before every other
// value.
int VarCompare(const Variant& a, const Variant& b, bool caseInsensitive, bool partial) {
  if (a.IsClear() || b.IsClear()) {
    if (a.IsClear() && b.IsClear()) return 0;
    return a.IsClear() ? -1 : 1;
  }
  if (a.IsArray() || b.IsArray()) {
    throw EVariantError("Could not compare variant arrays");
  }
  if (a.IsString() && b.IsString()) {
    std::string sa = a.AsString();
    std::string sb = b.AsString();
    if (caseInsensitive) {
      sa = AsciiUpper(sa);
      sb = AsciiUpper(sb);
    }
    // Only the first operand is cut, so a is the full value and b the prefix sought: "Smithson"
    // against "Smith" gives 0, but "Sm" against "Smith" gives -1. The cut counts bytes of UTF-8.
    if (partial && sa.size() > sb.size()) sa.resize(sb.size());
    int c = sa.compare(sb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (a.VarType() == varInt64 && b.VarType() == varInt64) {
    return Sign(a.AsInt64(), b.AsInt64());
  }
  // Numbers, Booleans and dates; a text meets a number by being read as one.
  long double x = a.VarType() == varCurrency ? static_cast<long double>(a.AsCurrencyUnits()) / 10000
                  : a.VarType() == varInt64  ? static_cast<long double>(a.AsInt64())
                                             : a.AsDouble();
  // Int64 and currency bypass AsDouble, which would round large values to 53 bits before the
  // comparison. The smaller integer types fit a double exactly, and text is parsed there, so "10"
  // against 9 gives 1.
  long double y = b.VarType() == varCurrency ? static_cast<long double>(b.AsCurrencyUnits()) / 10000
                  : b.VarType() == varInt64  ? static_cast<long double>(b.AsInt64())
                                             : b.AsDouble();
  return Sign(x, y);
}

}  // namespace data
