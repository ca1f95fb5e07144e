/*
 * Reads and writes single field values of a dataset and converts them between types. Typed
 * accessors end in GetData or SetData, which translate between the stored and the working form
 * where the two differ and leave storage to the dataset; blob fields go through streams instead.
 * TField supplies defaults that raise an access error or route to another accessor, and
 * descendants override the conversions they support. Getters such as AsInteger read null as zero,
 * while AsVariant and IsNull tell it apart. TFields owns the field objects and keeps a name map
 * beside them.
 */
#include "platform/data/Fields.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/data/DBConsts.h"
#include "platform/data/DataSet.h"
#include "platform/data/ScratchBuffer.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/StrUtils.h"

namespace data {

// A scratch buffer for one field value: on the stack for the usual sizes, on the heap beyond.
using TValueBuffer = TScratchBuffer<512, 16>;

// Field types whose working form differs from the native form (see `TDataSet::DataConvert`).
static bool HasWorkingForm(TFieldType type) {
  return type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp ||
         type == ftWideString;
}

rtl::TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value) {
  rtl::TDateTime date = 0;
  // An all-zero date part means a time alone, so 0-0-0 14:30 becomes just the time 14:30. A partly
  // filled date, such as month 5 with year 0, still goes to EncodeDate. Fractions are passed on as
  // milliseconds.
  if (value.Year != 0 || value.Month != 0 || value.Day != 0)
    date = rtl::EncodeDate(value.Year, value.Month, value.Day);
  rtl::TDateTime time =
      rtl::EncodeTime(value.Hour, value.Minute, value.Second, static_cast<int>(value.Fractions));
  return rtl::ComposeDateTime(date, time);
}

TSQLTimeStamp DateTimeToSQLTimeStamp(rtl::TDateTime value) {
  int y, m, d, h, n, s, ms;
  rtl::DecodeDateTime(value, y, m, d, h, n, s, ms);
  TSQLTimeStamp result;
  result.Year = static_cast<int16_t>(y);
  result.Month = static_cast<uint16_t>(m);
  result.Day = static_cast<uint16_t>(d);
  result.Hour = static_cast<uint16_t>(h);
  result.Minute = static_cast<uint16_t>(n);
  result.Second = static_cast<uint16_t>(s);
  result.Fractions = static_cast<uint32_t>(ms);
  return result;
}

// Raises the error of a text that does not spell a value of `kind` for `field`.
[[noreturn]] static void RaiseValueError(const TField& field, std::string_view text,
                                         const char* kind) {
  throw rtl::EConvertError(rtl::Format(SFieldValueError, text, kind, field.DisplayName()));
}

// The number `text` spells as a value of `field`; an empty text reads as 0. Text fields read their
// numbers this way from their UTF-8 form, and integer fields the texts written to them.
template <typename T>
static T TextToNumber(const TField& field, const std::string& text) {
  T value = 0;
  if (text.empty()) return value;
  bool ok;
  if constexpr (std::is_same_v<T, int32_t>) {
    ok = rtl::TryStrToInt(text, value);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    ok = rtl::TryStrToInt64(text, value);
  } else {
    ok = rtl::TryStrToFloat(text, value);
  }
  if (!ok) RaiseValueError(field, text, std::is_floating_point_v<T> ? "floating point" : "integer");
  return value;
}

// ---- TField ----

TField::TField(TFieldType dataType, int32_t size) : FDataType(dataType), FSize(size) {}

TField::~TField() = default;

// The dataset finds fields by name, so its map has to follow. The new name is set first because
// TFields::Rename reads it from the field. If Rename refuses it as a duplicate, the map is still
// unchanged, and putting the old name back makes the two agree again.
void TField::SetFieldName(std::string name) {
  if (FDataSet && FDataSet->Active()) DatabaseError(SDataSetOpen, FDataSet);
  std::string old = std::move(FFieldName);
  FFieldName = std::move(name);
  if (FDataSet) {
    try {
      FDataSet->Fields().Rename(this, old);
    } catch (...) {
      FFieldName = std::move(old);
      throw;
    }
  }
}

const std::string& TField::DisplayName() const {
  return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
}

// In text and byte fields the size decides DataSize and with it the layout of a value, so it may
// change only while the dataset is closed.
void TField::SetSize(int32_t size) {
  if (FDataSet && FDataSet->Active()) DatabaseError(SDataSetOpen, FDataSet);
  if (size < 0) DatabaseErrorFmt(SInvalidFieldSize, FDataSet, size, DisplayName());
  FSize = size;
}

// Bytes of the native value. Text and byte fields override this with a width taken from Size; blob
// types keep 0 because their content travels through streams.
int32_t TField::DataSize() const {
  switch (FDataType) {
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return 8;
    case ftTimeStamp:
      return static_cast<int32_t>(sizeof(TSQLTimeStamp));
    default:
      return 0;
  }
}

int32_t TField::Index() const {
  return FDataSet ? FDataSet->Fields().IndexOf(this) : -1;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (FDataSet && FDataSet->Active()) DatabaseError(SDataSetOpen, FDataSet);
  FFieldKind = kind;
}

bool TField::IsIndexField() const {
  return FDataSet && FFieldKind == fkData && FDataSet->GetIsIndexField(const_cast<TField*>(this));
}

bool TField::CanModify() const {
  return !FReadOnly && FDataSet && FDataSet->CanModify();
}

// Returns false for a null value. A null `buffer` goes straight to the dataset, as there is
// nothing to convert into. For types with a working form the native bytes land in a scratch buffer
// first and DataConvert fills the caller's target; for ftWideString that target is a
// std::u16string object, not a character array. When the value is null this path leaves the target
// alone, so getters can preset their result.
bool TField::GetData(void* buffer, bool nativeFormat) const {
  if (!FDataSet) DatabaseErrorFmt(SDataSetMissing, nullptr, DisplayName());
  TField* self = const_cast<TField*>(this);
  if (nativeFormat || !buffer || !HasWorkingForm(FDataType))
    return FDataSet->GetFieldData(self, buffer);
  TValueBuffer native(static_cast<size_t>(DataSize()) + 2);
  if (!FDataSet->GetFieldData(self, native.Data())) return false;
  FDataSet->DataConvert(self, native.Data(), buffer, false);
  return true;
}

void TField::SetData(const void* buffer, bool nativeFormat) {
  if (!FDataSet) DatabaseErrorFmt(SDataSetMissing, nullptr, DisplayName());
  // A null buffer means "clear the value", which is what Clear relies on, so it must bypass the
  // conversion.
  if (nativeFormat || !buffer || !HasWorkingForm(FDataType)) {
    FDataSet->SetFieldData(this, buffer);
    return;
  }
  size_t size = static_cast<size_t>(DataSize());
  TValueBuffer native(size + 2);
  // Zeroed so that bytes the conversion does not write reach the dataset as zeros and not as
  // leftovers from the stack.
  std::memset(native.Data(), 0, size + 2);
  FDataSet->DataConvert(this, buffer, native.Data(), true);
  FDataSet->SetFieldData(this, native.Data());
}

// The minimum of 64 bytes matters for types whose DataSize is 0, such as blobs: the dataset still
// gets a target with some room.
bool TField::IsNull() const {
  // A real target: some datasets answer "no value" for a missing target.
  TValueBuffer scratch(std::max<size_t>(static_cast<size_t>(DataSize()) + 2, 64));
  return !GetData(scratch.Data());
}

void TField::Clear() {
  SetData(nullptr);
}

void TField::Validate(const void* /*buffer*/) {
  if (OnValidate) OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt(SFieldAccessError, FDataSet, DisplayName(), typeName);
}

void TField::ValueError(std::string_view text, const char* kind) const {
  RaiseValueError(*this, text, kind);
}

// The defaults from here to AsVariant raise, so a field class supports just the conversions it
// overrides. The currency and wide-string pairs are different: they go through the float and
// string accessors, and a class that overrides those gets them as well.
int32_t TField::AsInteger() const {
  AccessError("Integer");
}
void TField::SetAsInteger(int32_t) {
  AccessError("Integer");
}
int64_t TField::AsLargeInt() const {
  AccessError("LargeInt");
}
void TField::SetAsLargeInt(int64_t) {
  AccessError("LargeInt");
}
double TField::AsFloat() const {
  AccessError("Float");
}
void TField::SetAsFloat(double) {
  AccessError("Float");
}
double TField::AsCurrency() const {
  return AsFloat();
}
void TField::SetAsCurrency(double value) {
  SetAsFloat(value);
}
bool TField::AsBoolean() const {
  AccessError("Boolean");
}
void TField::SetAsBoolean(bool) {
  AccessError("Boolean");
}
rtl::TDateTime TField::AsDateTime() const {
  AccessError("DateTime");
}
void TField::SetAsDateTime(rtl::TDateTime) {
  AccessError("DateTime");
}
std::string TField::AsString() const {
  AccessError("String");
}
void TField::SetAsString(std::string_view) {
  AccessError("String");
}
std::u16string TField::AsWideString() const {
  return rtl::UTF8ToUTF16(AsString());
}
void TField::SetAsWideString(std::u16string_view value) {
  SetAsString(rtl::UTF16ToUTF8(value));
}
Variant TField::AsVariant() const {
  AccessError("Variant");
}

// Chooses the setter by the variant's own type, so the conversion and the range checks are those
// of the field class. Empty and null both clear the field.
void TField::SetAsVariant(const Variant& value) {
  switch (value.VarType()) {
    case varEmpty:
    case varNull:
      Clear();
      return;
    case varString:
      SetAsString(value.AsString());
      return;
    case varOleStr:
      SetAsWideString(value.AsWideString());
      return;
    case varBoolean:
      SetAsBoolean(value.AsBoolean());
      return;
    case varSingle:
    case varDouble:
      SetAsFloat(value.AsDouble());
      return;
    case varCurrency:
      SetAsCurrency(value.AsCurrency());
      return;
    case varDate:
      SetAsDateTime(value.AsDateTime());
      return;
    // An unsigned 32-bit value can reach 4294967295, beyond int32_t, so it takes the 64-bit
    // setter.
    case varInt64:
    case varLongWord:
      SetAsLargeInt(value.AsInt64());
      return;
    default:
      // Arrays have to be refused before the fallback, which reads whatever is left as a 32-bit
      // integer.
      if (value.IsArray()) AccessError("Array");
      SetAsInteger(value.AsInteger());
  }
}

// ---- TTextField ----

int32_t TTextField::AsInteger() const {
  return TextToNumber<int32_t>(*this, AsString());
}

void TTextField::SetAsInteger(int32_t value) {
  SetAsString(rtl::IntToStr(value));
}

int64_t TTextField::AsLargeInt() const {
  return TextToNumber<int64_t>(*this, AsString());
}

void TTextField::SetAsLargeInt(int64_t value) {
  SetAsString(rtl::IntToStr(value));
}

double TTextField::AsFloat() const {
  return TextToNumber<double>(*this, AsString());
}

void TTextField::SetAsFloat(double value) {
  SetAsString(rtl::FloatToStr(value));
}

// ---- TStringField ----

TStringField::TStringField(int32_t size) : TTextField(ftString, size) {}
TStringField::TStringField(TFieldType dataType, int32_t size) : TTextField(dataType, size) {}

int32_t TStringField::DataSize() const {
  return Size() + 1;
}

// Returns false and an empty text for null, which lets AsVariant tell null from an empty string;
// AsString drops the difference. The search for the end stops at Size, so a value that fills the
// field without a terminator stays within the buffer.
bool TStringField::GetValue(std::string& value) const {
  TValueBuffer buffer(static_cast<size_t>(DataSize()));
  if (!GetData(buffer.Data())) {
    value.clear();
    return false;
  }
  value.assign(buffer.Chars(), strnlen(buffer.Chars(), static_cast<size_t>(Size())));
  return true;
}

std::string TStringField::AsString() const {
  std::string value;
  GetValue(value);
  return value;
}

void TStringField::SetAsString(std::string_view value) {
  size_t size = static_cast<size_t>(Size());
  size_t n = value.size();
  // The byte at `n` is the first one dropped. While it is a UTF-8 continuation byte, the cut lies
  // inside a character and moves back. With size 4 and "abc" followed by a two-byte character,
  // value[4] is that character's second byte, so `n` goes from 4 to 3 and "abc" is stored.
  if (n > size) {
    // Cut at a character boundary so that the stored text stays well-formed UTF-8.
    n = size;
    while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
  }
  TValueBuffer buffer(size + 1);
  std::memcpy(buffer.Data(), value.data(), n);
  std::memset(buffer.Data() + n, 0, size + 1 - n);
  SetData(buffer.Data());
}

// Takes a fixed set of words in either case, with blanks around them allowed. Empty text, and so
// null, reads as false; unknown text raises. SetAsBoolean writes "T" and "F", which must stay in
// this set.
bool TStringField::AsBoolean() const {
  std::string text = rtl::UpperCase(rtl::Trim(AsString()));
  if (text.empty() || text == "F" || text == "FALSE" || text == "N" || text == "NO" || text == "0")
    return false;
  if (text == "T" || text == "TRUE" || text == "Y" || text == "YES" || text == "1") return true;
  ValueError(AsString(), "boolean");
}

void TStringField::SetAsBoolean(bool value) {
  SetAsString(value ? "T" : "F");
}

// Empty text, which is also how null reads, gives 0 without an error. The parser's own error is
// replaced by one that names the field.
rtl::TDateTime TStringField::AsDateTime() const {
  std::string text = AsString();
  if (text.empty()) return 0;
  try {
    return rtl::StrToDateTime(text);
  } catch (const rtl::EConvertError&) {
    ValueError(text, "date and time");
  }
}

void TStringField::SetAsDateTime(rtl::TDateTime value) {
  SetAsString(rtl::DateTimeToStr(value));
}

Variant TStringField::AsVariant() const {
  std::string value;
  if (!GetValue(value)) return Variant::Null();
  return Variant(std::move(value));
}

// ---- TWideStringField ----

TWideStringField::TWideStringField(int32_t size) : TTextField(ftWideString, size) {}

int32_t TWideStringField::DataSize() const {
  return (Size() + 1) * 2;
}

std::u16string TWideStringField::AsWideString() const {
  std::u16string value;
  GetData(&value, false);
  return value;
}

// The working form is a std::u16string object, so the view is copied into one and its address is
// passed.
void TWideStringField::SetAsWideString(std::u16string_view value) {
  std::u16string text(value);
  SetData(&text, false);
}

std::string TWideStringField::AsString() const {
  return rtl::UTF16ToUTF8(AsWideString());
}

void TWideStringField::SetAsString(std::string_view value) {
  SetAsWideString(rtl::UTF8ToUTF16(value));
}

Variant TWideStringField::AsVariant() const {
  std::u16string value;
  if (!GetData(&value, false)) return Variant::Null();
  return Variant(std::u16string_view(value));
}

// ---- TNumericField ----

static bool IsIntegerFieldType(TFieldType type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc ||
         type == ftLargeint;
}

// Null is tested first, because the typed getters would answer 0 and the text would become "0"
// where it should be empty.
std::string TNumericField::AsString() const {
  if (IsNull()) return std::string();
  if (IsIntegerFieldType(DataType())) return rtl::IntToStr(AsLargeInt());
  if (DataType() == ftCurrency) return rtl::CurrToStr(AsCurrency());
  return rtl::FloatToStr(AsFloat());
}

// Blank text clears the field. Integer types parse as 64 bits and leave the narrower limits to
// SetAsLargeInt, so 70000 written to a ftWord field fails with the range error and not as
// malformed text. The other types try the float form first and the currency form for what that
// rejects.
void TNumericField::SetAsString(std::string_view value) {
  std::string text = rtl::Trim(value);
  if (text.empty()) {
    Clear();
    return;
  }
  if (IsIntegerFieldType(DataType())) {
    SetAsLargeInt(TextToNumber<int64_t>(*this, text));
    return;
  }
  double number;
  if (!rtl::TryStrToFloat(text, number)) {
    try {
      number = rtl::StrToCurr(text);
    } catch (const rtl::EConvertError&) {
      ValueError(text, "floating point");
    }
  }
  SetAsFloat(number);
}

Variant TNumericField::AsVariant() const {
  AccessError("Variant");
}

// Booleans are stored as 1 or 0 and dates as their floating-point value. The base method would
// send them to SetAsBoolean and SetAsDateTime, which a numeric class need not override.
void TNumericField::SetAsVariant(const Variant& value) {
  switch (value.VarType()) {
    case varString:
    case varOleStr:
      SetAsString(value.AsString());
      return;
    case varBoolean:
      SetAsInteger(value.AsBoolean() ? 1 : 0);
      return;
    case varDate:
      SetAsFloat(value.AsDouble());
      return;
    default:
      TField::SetAsVariant(value);
  }
}

// ---- TIntegerField and descendants ----

TIntegerField::TIntegerField() : TIntegerField(ftInteger, INT32_MIN, INT32_MAX) {}

TIntegerField::TIntegerField(TFieldType dataType, int32_t typeMin, int32_t typeMax)
    : TNumericField(dataType, 0), FTypeMin(typeMin), FTypeMax(typeMax) {}

TSmallintField::TSmallintField() : TIntegerField(ftSmallint, INT16_MIN, INT16_MAX) {}
TWordField::TWordField() : TIntegerField(ftWord, 0, UINT16_MAX) {}
TAutoIncField::TAutoIncField() : TIntegerField(ftAutoInc, INT32_MIN, INT32_MAX) {}

// The 16-bit types are read into a variable of their own width, because the dataset delivers two
// bytes and an int32_t would be only half filled. Widening then restores the value: the bits
// 0xFFFF give -1 for a smallint but 65535 for a word.
bool TIntegerField::GetValue(int32_t& value) const {
  switch (DataType()) {
    case ftSmallint: {
      int16_t v;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    case ftWord: {
      uint16_t v;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    default:
      return GetData(&value);
  }
}

// The allowed range is the overlap of the type's limits and the optional bounds: a smallint field
// bounded by 0 and 100000 accepts 0 to 32767. The parameter has 64 bits so that callers can check
// before they narrow.
void TIntegerField::CheckRange(int64_t value) const {
  int64_t lo = FTypeMin, hi = FTypeMax;
  if (HasBounds()) {
    lo = std::max<int64_t>(lo, MinValue());
    hi = std::min<int64_t>(hi, MaxValue());
  }
  if (value < lo || value > hi)
    DatabaseErrorFmt(SFieldRangeError, DataSet(), rtl::IntToStr(value), DisplayName(),
                     rtl::IntToStr(lo), rtl::IntToStr(hi));
}

int32_t TIntegerField::AsInteger() const {
  int32_t value = 0;
  GetValue(value);
  return value;
}

void TIntegerField::SetAsInteger(int32_t value) {
  CheckRange(value);
  switch (DataType()) {
    case ftSmallint: {
      int16_t v = static_cast<int16_t>(value);
      SetData(&v);
      return;
    }
    case ftWord: {
      uint16_t v = static_cast<uint16_t>(value);
      SetData(&v);
      return;
    }
    default:
      SetData(&value);
  }
}

int64_t TIntegerField::AsLargeInt() const {
  return AsInteger();
}

void TIntegerField::SetAsLargeInt(int64_t value) {
  // Has to come before the cast: 4294967297 would wrap to 1 and then pass the check in
  // SetAsInteger.
  CheckRange(value);
  SetAsInteger(static_cast<int32_t>(value));
}

double TIntegerField::AsFloat() const {
  return AsInteger();
}

void TIntegerField::SetAsFloat(double value) {
  // Rounds to a whole number; in the default rounding mode halves go to the even neighbour, so 2.5
  // gives 2 and 3.5 gives 4. The limit keeps the cast to int64_t defined, and its negated form
  // also catches NaN, for which both comparisons are false. The field's own range is checked
  // later, in SetAsLargeInt.
  double r = std::nearbyint(value);
  if (!(r >= -9.2e18 && r <= 9.2e18)) {
    DatabaseErrorFmt(SFieldRangeError, DataSet(), rtl::FloatToStr(value), DisplayName(),
                     rtl::IntToStr(FTypeMin), rtl::IntToStr(FTypeMax));
  }
  SetAsLargeInt(static_cast<int64_t>(r));
}

bool TIntegerField::AsBoolean() const {
  return AsInteger() != 0;
}
void TIntegerField::SetAsBoolean(bool value) {
  SetAsInteger(value ? 1 : 0);
}

Variant TIntegerField::AsVariant() const {
  int32_t value;
  if (!GetValue(value)) return Variant::Null();
  switch (DataType()) {
    case ftSmallint:
      return Variant(static_cast<int16_t>(value));
    case ftWord:
      return Variant(static_cast<uint16_t>(value));
    default:
      return Variant(value);
  }
}

// ---- TLargeintField ----

TLargeintField::TLargeintField() : TNumericField(ftLargeint, 0) {}

bool TLargeintField::GetValue(int64_t& value) const {
  return GetData(&value);
}

int64_t TLargeintField::AsLargeInt() const {
  int64_t value = 0;
  GetValue(value);
  return value;
}

void TLargeintField::SetAsLargeInt(int64_t value) {
  SetData(&value);
}

int32_t TLargeintField::AsInteger() const {
  int64_t value = AsLargeInt();
  if (value < INT32_MIN || value > INT32_MAX)
    throw rtl::ERangeError(
        rtl::Format("%d does not fit an integer (field '%s')", value, DisplayName()));
  return static_cast<int32_t>(value);
}

void TLargeintField::SetAsInteger(int32_t value) {
  SetAsLargeInt(value);
}

double TLargeintField::AsFloat() const {
  return static_cast<double>(AsLargeInt());
}

void TLargeintField::SetAsFloat(double value) {
  double r = std::nearbyint(value);
  // The upper limit is 2 to the power of 63 and is excluded: INT64_MAX has no exact double and
  // would round up to it. The lower limit is exact and allowed. NaN fails the comparisons and
  // raises too.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    DatabaseErrorFmt(SFieldRangeError, DataSet(), rtl::FloatToStr(value), DisplayName(),
                     rtl::IntToStr(INT64_MIN), rtl::IntToStr(INT64_MAX));
  SetAsLargeInt(static_cast<int64_t>(r));
}

Variant TLargeintField::AsVariant() const {
  int64_t value;
  if (!GetValue(value)) return Variant::Null();
  return Variant(value);
}

// Numeric variants other than single and double are read as int64_t directly. Those two take the
// base route to SetAsFloat, which rounds and checks the range before the cast.
void TLargeintField::SetAsVariant(const Variant& value) {
  if (value.IsNumeric() && value.VarType() != varSingle && value.VarType() != varDouble) {
    SetAsLargeInt(value.AsInt64());
    return;
  }
  TNumericField::SetAsVariant(value);
}

std::string TLargeintField::AsString() const {
  int64_t value;
  return GetValue(value) ? rtl::IntToStr(value) : std::string();
}

void TLargeintField::SetAsString(std::string_view value) {
  TNumericField::SetAsString(value);
}

// ---- TFloatField, TCurrencyField ----

TFloatField::TFloatField() : TNumericField(ftFloat, 0) {}
TFloatField::TFloatField(TFieldType dataType) : TNumericField(dataType, 0) {}

double TFloatField::AsFloat() const {
  double value = 0;
  GetData(&value);
  return value;
}

void TFloatField::SetAsFloat(double value) {
  // NaN needs its own test: both comparisons with the bounds are false for it, so it would slip
  // past them.
  if (std::isnan(value)) ValueError("NaN", "floating point");
  if (HasBounds() && (value < MinValue() || value > MaxValue()))
    DatabaseErrorFmt(SFieldRangeError, DataSet(), rtl::FloatToStr(value), DisplayName(),
                     rtl::FloatToStr(MinValue()), rtl::FloatToStr(MaxValue()));
  SetData(&value);
}

// Raises for NaN and for values such as 3000000000, where the cast would be undefined. Both
// int32_t limits are exact as doubles, so they can be included.
int32_t TFloatField::AsInteger() const {
  double r = std::nearbyint(AsFloat());
  if (!(r >= INT32_MIN && r <= INT32_MAX))
    throw rtl::ERangeError(
        rtl::Format("%s does not fit an integer (field '%s')", rtl::FloatToStr(r), DisplayName()));
  return static_cast<int32_t>(r);
}

void TFloatField::SetAsInteger(int32_t value) {
  SetAsFloat(value);
}

int64_t TFloatField::AsLargeInt() const {
  double r = std::nearbyint(AsFloat());
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    throw rtl::ERangeError(rtl::Format("%s does not fit a large integer (field '%s')",
                                       rtl::FloatToStr(r), DisplayName()));
  return static_cast<int64_t>(r);
}

void TFloatField::SetAsLargeInt(int64_t value) {
  SetAsFloat(static_cast<double>(value));
}
double TFloatField::AsCurrency() const {
  // The trip through a currency variant gives the same amount that TCurrencyField::SetAsFloat
  // would store for this value.
  return Variant::FromCurrency(AsFloat()).AsCurrency();
}
void TFloatField::SetAsCurrency(double value) {
  SetAsFloat(value);
}

Variant TFloatField::AsVariant() const {
  double value;
  if (!GetData(&value)) return Variant::Null();
  return Variant(value);
}

TCurrencyField::TCurrencyField() : TFloatField(ftCurrency) {}

// The conversion comes before the base class checks the bounds, so they apply to the amount that
// is stored and not to the one passed in. The inherited SetAsCurrency, SetAsInteger and
// SetAsLargeInt end here as well.
void TCurrencyField::SetAsFloat(double value) {
  if (std::isnan(value)) ValueError("NaN", "currency");
  TFloatField::SetAsFloat(Variant::FromCurrency(value).AsCurrency());
}

std::string TCurrencyField::AsString() const {
  double value;
  return GetData(&value) ? rtl::CurrToStr(value) : std::string();
}

Variant TCurrencyField::AsVariant() const {
  double value;
  if (!GetData(&value)) return Variant::Null();
  return Variant::FromCurrency(value);
}

// ---- TBooleanField ----

TBooleanField::TBooleanField() : TField(ftBoolean, 0) {}

// Any non-zero 16-bit value counts as true, not just the 0xFFFF that SetAsBoolean writes. The
// preset 0 makes null read as false.
bool TBooleanField::AsBoolean() const {
  uint16_t value = 0;
  GetData(&value);
  return value != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  uint16_t native = value ? 0xFFFF : 0;
  SetData(&native);
}

int32_t TBooleanField::AsInteger() const {
  return AsBoolean() ? 1 : 0;
}
void TBooleanField::SetAsInteger(int32_t value) {
  SetAsBoolean(value != 0);
}

std::string TBooleanField::AsString() const {
  uint16_t value;
  if (!GetData(&value)) return std::string();
  return rtl::BoolToStr(value != 0);
}

// Accepts a beginning of `word` in either case: "t" and "TR" match "True", "tree" does not. Empty
// text is excluded, since it would be a prefix of both words.
static bool IsPrefixOfWord(std::string_view text, std::string_view word) {
  return !text.empty() && text.size() <= word.size() &&
         rtl::SameText(text, word.substr(0, text.size()));
}

void TBooleanField::SetAsString(std::string_view value) {
  std::string text = rtl::Trim(value);
  if (text.empty()) {
    Clear();
  } else if (text == "1" || IsPrefixOfWord(text, "True")) {
    SetAsBoolean(true);
  } else if (text == "0" || IsPrefixOfWord(text, "False")) {
    SetAsBoolean(false);
  } else {
    ValueError(text, "boolean");
  }
}

Variant TBooleanField::AsVariant() const {
  uint16_t value;
  if (!GetData(&value)) return Variant::Null();
  return Variant(value != 0);
}

// ---- TDateTimeField and descendants ----

// Writes a date or time text to `field` through `SetAsDateTime`: blanks around it are ignored, an
// empty text clears the field, and a text `parse` rejects raises the field's value error for
// `kind`.
template <typename Parse>
static void SetDateTimeText(TField& field, std::string_view value, Parse parse, const char* kind) {
  std::string text = rtl::Trim(value);
  if (text.empty()) {
    field.Clear();
    return;
  }
  rtl::TDateTime parsed;
  // Only the parsing sits inside the try, so an error raised later by SetAsDateTime keeps its own
  // message.
  try {
    parsed = parse(text);
  } catch (const rtl::EConvertError&) {
    RaiseValueError(field, text, kind);
  }
  field.SetAsDateTime(parsed);
}

// Writes a variant to a date-time field: a text reads in the locale's form, null or empty clears,
// anything else converts to a date-time.
static void SetDateTimeVariant(TField& field, const Variant& value) {
  if (value.IsString()) {
    field.SetAsString(value.AsString());
  } else if (value.IsClear()) {
    field.Clear();
  } else {
    field.SetAsDateTime(value.AsDateTime());
  }
}

TDateTimeField::TDateTimeField() : TField(ftDateTime, 0) {}
TDateTimeField::TDateTimeField(TFieldType dataType) : TField(dataType, 0) {}
TDateField::TDateField() : TDateTimeField(ftDate) {}
TTimeField::TTimeField() : TDateTimeField(ftTime) {}

// Asks for the working form, so the 4-byte native values of ftDate and ftTime arrive as a
// TDateTime too and one accessor serves all three types.
rtl::TDateTime TDateTimeField::AsDateTime() const {
  rtl::TDateTime value = 0;
  GetData(&value, false);
  return value;
}

void TDateTimeField::SetAsDateTime(rtl::TDateTime value) {
  if (!std::isfinite(value)) ValueError("NaN", "date and time");
  SetData(&value, false);
}

double TDateTimeField::AsFloat() const {
  return AsDateTime();
}
void TDateTimeField::SetAsFloat(double value) {
  SetAsDateTime(value);
}

// The data type selects date, time or both. SetAsString parses by the same choice, so the two
// switches have to change together.
std::string TDateTimeField::AsString() const {
  rtl::TDateTime value;
  if (!GetData(&value, false)) return std::string();
  switch (DataType()) {
    case ftDate:
      return rtl::DateToStr(value);
    case ftTime:
      return rtl::TimeToStr(value);
    default:
      return rtl::DateTimeToStr(value);
  }
}

void TDateTimeField::SetAsString(std::string_view value) {
  switch (DataType()) {
    case ftDate:
      SetDateTimeText(
          *this, value, [](std::string_view text) { return rtl::StrToDate(text); }, "date");
      return;
    case ftTime:
      SetDateTimeText(
          *this, value, [](std::string_view text) { return rtl::StrToTime(text); }, "time");
      return;
    default:
      SetDateTimeText(
          *this, value, [](std::string_view text) { return rtl::StrToDateTime(text); },
          "date and time");
  }
}

Variant TDateTimeField::AsVariant() const {
  rtl::TDateTime value;
  if (!GetData(&value, false)) return Variant::Null();
  return Variant::FromDateTime(value);
}

void TDateTimeField::SetAsVariant(const Variant& value) {
  SetDateTimeVariant(*this, value);
}

// ---- TSQLTimeStampField ----

TSQLTimeStampField::TSQLTimeStampField() : TField(ftTimeStamp, 0) {}

TSQLTimeStamp TSQLTimeStampField::AsSQLTimeStamp() const {
  TSQLTimeStamp value;
  GetData(&value, false);
  return value;
}

void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
  SQLTimeStampToDateTime(value);  // raises for an impossible date or time
  SetData(&value, false);
}

rtl::TDateTime TSQLTimeStampField::AsDateTime() const {
  TSQLTimeStamp value;
  if (!GetData(&value, false)) return 0;
  return SQLTimeStampToDateTime(value);
}

void TSQLTimeStampField::SetAsDateTime(rtl::TDateTime value) {
  TSQLTimeStamp stamp = DateTimeToSQLTimeStamp(value);
  SetData(&stamp, false);
}

std::string TSQLTimeStampField::AsString() const {
  TSQLTimeStamp value;
  if (!GetData(&value, false)) return std::string();
  return rtl::DateTimeToStr(SQLTimeStampToDateTime(value));
}

void TSQLTimeStampField::SetAsString(std::string_view value) {
  SetDateTimeText(
      *this, value, [](std::string_view text) { return rtl::StrToDateTime(text); }, "time stamp");
}

Variant TSQLTimeStampField::AsVariant() const {
  TSQLTimeStamp value;
  if (!GetData(&value, false)) return Variant::Null();
  return Variant::FromDateTime(SQLTimeStampToDateTime(value));
}

void TSQLTimeStampField::SetAsVariant(const Variant& value) {
  SetDateTimeVariant(*this, value);
}

// ---- TBytesField, TVarBytesField ----

TBytesField::TBytesField(int32_t size) : TField(ftBytes, size) {}
TBytesField::TBytesField(TFieldType dataType, int32_t size) : TField(dataType, size) {}
TVarBytesField::TVarBytesField(int32_t size) : TBytesField(ftVarBytes, size) {}

// ftVarBytes stores a two-byte length before the data, so size 10 takes 12 bytes; ftBytes stores
// the data alone.
int32_t TBytesField::DataSize() const {
  return DataType() == ftVarBytes ? Size() + 2 : Size();
}

// For ftVarBytes the stored length is limited to Size, which keeps the copy inside the buffer. For
// ftBytes there is no length, so all Size bytes come back, including the zeros SetAsString padded
// with.
std::string TBytesField::AsString() const {
  TValueBuffer buffer(static_cast<size_t>(DataSize()));
  if (!GetData(buffer.Data())) return std::string();
  if (DataType() == ftVarBytes) {
    uint16_t length;
    std::memcpy(&length, buffer.Data(), 2);
    length = static_cast<uint16_t>(std::min<int32_t>(length, Size()));
    return std::string(buffer.Chars() + 2, length);
  }
  return std::string(buffer.Chars(), static_cast<size_t>(Size()));
}

// A value longer than Size raises, whereas TStringField cuts it. In a field of size 5, "abc"
// becomes three bytes and two zeros; ftVarBytes puts the length 3 in front of them.
void TBytesField::SetAsString(std::string_view value) {
  if (value.size() > static_cast<size_t>(Size()))
    DatabaseErrorFmt(SValueTooLong, DataSet(), value.size(), DisplayName(), Size());
  size_t dataSize = static_cast<size_t>(DataSize());
  TValueBuffer buffer(dataSize);
  std::memset(buffer.Data(), 0, dataSize);
  if (DataType() == ftVarBytes) {
    uint16_t length = static_cast<uint16_t>(value.size());
    std::memcpy(buffer.Data(), &length, 2);
    std::memcpy(buffer.Data() + 2, value.data(), value.size());
  } else {
    std::memcpy(buffer.Data(), value.data(), value.size());
  }
  SetData(buffer.Data());
}

Variant TBytesField::AsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsString());
}

void TBytesField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) {
    Clear();
  } else if (value.VarType() == varString) {
    SetAsString(value.AsString());
  } else {
    AccessError(VarTypeName(value.VarType()).c_str());
  }
}

// ---- TBlobField and descendants ----

TBlobField::TBlobField() : TField(ftBlob, 0) {}
TBlobField::TBlobField(TFieldType dataType) : TField(dataType, 0) {}
TMemoField::TMemoField() : TBlobField(ftMemo) {}

// The single way to a blob's content. A missing dataset or a missing stream becomes an error here,
// so callers can use the result without a null test. The caller owns the stream and should let go
// of it as soon as the transfer is done.
static std::unique_ptr<rtl::TStream> OpenBlob(const TBlobField& field, TBlobStreamMode mode) {
  if (!field.DataSet()) DatabaseErrorFmt(SDataSetMissing, nullptr, field.DisplayName());
  std::unique_ptr<rtl::TStream> stream =
      field.DataSet()->CreateBlobStream(const_cast<TBlobField*>(&field), mode);
  if (!stream) DatabaseErrorFmt(SBlobNotSupported, field.DataSet(), field.DisplayName());
  return stream;
}

int64_t TBlobField::BlobSize() const {
  return OpenBlob(*this, bmRead)->Size();
}

// The stream is set to its start after the size is known, so the read covers the whole content. An
// empty blob skips the read.
std::string TBlobField::AsString() const {
  std::unique_ptr<rtl::TStream> stream = OpenBlob(*this, bmRead);
  std::string content(static_cast<size_t>(stream->Size()), '\0');
  stream->SetPosition(0);
  if (!content.empty()) stream->ReadBuffer(content.data(), static_cast<int64_t>(content.size()));
  return content;
}

void TBlobField::SetAsString(std::string_view value) {
  std::unique_ptr<rtl::TStream> stream = OpenBlob(*this, bmWrite);
  if (!value.empty()) stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
}

Variant TBlobField::AsVariant() const {
  std::string content = AsString();
  // Null and empty content look alike only when nothing was read, so the null test is made just in
  // that case.
  if (content.empty() && IsNull()) return Variant::Null();
  return Variant(std::move(content));
}

void TBlobField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) {
    Clear();
  } else {
    SetAsString(value.AsString());
  }
}

// Opens the blob for writing and drops the stream without writing, which SetAsString also does for
// an empty text. The inherited version would send a null buffer through SetData and bypass the
// streams.
void TBlobField::Clear() {
  OpenBlob(*this, bmWrite);
}

std::vector<uint8_t> TBlobField::AsBytes() const {
  std::unique_ptr<rtl::TStream> stream = OpenBlob(*this, bmRead);
  std::vector<uint8_t> content(static_cast<size_t>(stream->Size()));
  stream->SetPosition(0);
  if (!content.empty()) stream->ReadBuffer(content.data(), static_cast<int64_t>(content.size()));
  return content;
}

void TBlobField::SetAsBytes(std::span<const uint8_t> value) {
  std::unique_ptr<rtl::TStream> stream = OpenBlob(*this, bmWrite);
  if (!value.empty()) stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
}

// Rewinds the source, so the copy starts at its first byte wherever the caller left it; the old
// position is not restored.
void TBlobField::LoadFromStream(rtl::TStream& stream) {
  std::unique_ptr<rtl::TStream> blob = OpenBlob(*this, bmWrite);
  stream.SetPosition(0);
  blob->CopyFrom(stream, 0);
}

// Writes at the destination's current position, which is not moved first; an empty blob writes
// nothing.
void TBlobField::SaveToStream(rtl::TStream& stream) const {
  std::unique_ptr<rtl::TStream> blob = OpenBlob(*this, bmRead);
  if (blob->Size() > 0) stream.CopyFrom(*blob, 0);
}

std::u16string TMemoField::AsWideString() const {
  return rtl::UTF8ToUTF16(AsString());
}
void TMemoField::SetAsWideString(std::u16string_view value) {
  SetAsString(rtl::UTF16ToUTF8(value));
}

TWideMemoField::TWideMemoField() : TBlobField(ftWideMemo) {}

// The qualified call fetches the raw bytes. An unqualified AsString would pick this class's
// override, which calls back here without end. Two bytes make one unit, so 7 bytes give 3 units.
std::u16string TWideMemoField::AsWideString() const {
  const std::string bytes = TBlobField::AsString();
  // A trailing odd byte is no code unit; it is left out.
  std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
  return text;
}

// Stores the units' memory as it is, in the machine's byte order, which is how AsWideString reads
// it back. The base setter must be named here too, because this class's SetAsString calls this
// method.
void TWideMemoField::SetAsWideString(std::u16string_view value) {
  TBlobField::SetAsString(std::string_view(reinterpret_cast<const char*>(value.data()),
                                           value.size() * sizeof(char16_t)));
}

std::string TWideMemoField::AsString() const {
  return rtl::UTF16ToUTF8(AsWideString());
}

void TWideMemoField::SetAsString(std::string_view value) {
  SetAsWideString(rtl::UTF8ToUTF16(value));
}

Variant TWideMemoField::AsVariant() const {
  std::u16string text = AsWideString();
  if (text.empty() && IsNull()) return Variant::Null();
  return Variant(std::u16string_view(text));
}

void TWideMemoField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) {
    Clear();
  } else if (value.VarType() == varOleStr) {
    // Stored unit for unit, without a detour through UTF-8.
    SetAsWideString(value.AsWideString());
  } else {
    SetAsString(value.AsString());
  }
}

// Only the classes whose width varies receive `size`. An unlisted type gives null and no error,
// which leaves it to TFieldDef::CreateField to name the definition. A new field type needs a case
// here before definitions can create it.
std::unique_ptr<TField> CreateFieldOfType(TFieldType dataType, int32_t size) {
  switch (dataType) {
    case ftString:
      return std::make_unique<TStringField>(size);
    case ftFixedChar:
      return std::make_unique<TFixedCharField>(size);
    case ftWideString:
      return std::make_unique<TWideStringField>(size);
    case ftSmallint:
      return std::make_unique<TSmallintField>();
    case ftInteger:
      return std::make_unique<TIntegerField>();
    case ftWord:
      return std::make_unique<TWordField>();
    case ftAutoInc:
      return std::make_unique<TAutoIncField>();
    case ftLargeint:
      return std::make_unique<TLargeintField>();
    case ftFloat:
      return std::make_unique<TFloatField>();
    case ftCurrency:
      return std::make_unique<TCurrencyField>();
    case ftBoolean:
      return std::make_unique<TBooleanField>();
    case ftDate:
      return std::make_unique<TDateField>();
    case ftTime:
      return std::make_unique<TTimeField>();
    case ftDateTime:
      return std::make_unique<TDateTimeField>();
    case ftTimeStamp:
      return std::make_unique<TSQLTimeStampField>();
    case ftBytes:
      return std::make_unique<TBytesField>(size);
    case ftVarBytes:
      return std::make_unique<TVarBytesField>(size);
    case ftBlob:
      return std::make_unique<TBlobField>();
    case ftMemo:
      return std::make_unique<TMemoField>();
    case ftFmtMemo:
      return std::make_unique<TFmtMemoField>();
    case ftWideMemo:
      return std::make_unique<TWideMemoField>();
    case ftGraphic:
      return std::make_unique<TGraphicField>();
    default:
      return nullptr;
  }
}

// ---- Name maps ----

static inline unsigned char FoldAscii(unsigned char c) {
  // Only a to z change. The bytes of multi-byte UTF-8 characters are 0x80 or above and stay as
  // they are, so accented letters still differ by case.
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Each byte is folded before it is mixed in, so names that TNameEqual treats as equal, such as
// "Id" and "ID", get the same hash. Both must keep the same folding, or lookups would miss
// existing names. The product wraps around, which is well defined for unsigned integers.
size_t TNameHash::operator()(std::string_view name) const noexcept {
  uint64_t h = 1469598103934665603ull;
  for (char c : name) {
    h ^= FoldAscii(static_cast<unsigned char>(c));
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

bool TNameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// ---- TFields ----

TFields::~TFields() = default;

TField* TFields::Fields(int32_t index) const {
  rtl::CheckIndex(index, FItems.size());
  return FItems[static_cast<size_t>(index)].get();
}

// All checks come before the first change, so a refused field leaves the list and the map as they
// were and is destroyed with the argument. `raw` is taken before the move, which empties `field`.
TField* TFields::Add(std::unique_ptr<TField> field) {
  if (!field) DatabaseError(SFieldNameMissing, FDataSet);
  if (rtl::Trim(field->FieldName()).empty()) DatabaseError(SFieldNameMissing, FDataSet);
  if (FByName.count(field->FieldName()))
    DatabaseErrorFmt(SDuplicateFieldName, FDataSet, field->FieldName());
  field->FDataSet = FDataSet;
  TField* raw = field.get();
  FItems.push_back(std::move(field));
  FByName.emplace(raw->FieldName(), raw);
  return raw;
}

// Hands ownership back to the caller with the field detached from its dataset, or returns null
// when it is not in the list. The field is moved out first because erasing the slot would destroy
// it, and its name is still needed for the map.
std::unique_ptr<TField> TFields::Remove(TField* field) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it) {
    if (it->get() == field) {
      std::unique_ptr<TField> owned = std::move(*it);
      FItems.erase(it);
      FByName.erase(owned->FieldName());
      owned->FDataSet = nullptr;
      return owned;
    }
  }
  return nullptr;
}

void TFields::Clear() {
  // The map holds plain pointers to the fields, so it is emptied before they are destroyed.
  FByName.clear();
  FItems.clear();
}

int32_t TFields::IndexOf(const TField* field) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == field) return static_cast<int32_t>(i);
  return -1;
}

TField* TFields::FindField(std::string_view name) const {
  auto it = FByName.find(name);
  return it == FByName.end() ? nullptr : it->second;
}

TField* TFields::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (!field) DatabaseErrorFmt(SFieldNotFound, FDataSet, name);
  return field;
}

// Looks at data fields only: a field of another kind is passed over even when its number matches.
TField* TFields::FieldByNumber(int32_t fieldNo) const {
  for (const auto& field : FItems)
    if (field->FieldNo() == fieldNo && field->FieldKind() == fkData) return field.get();
  return nullptr;
}

// Expects the field to carry its new name already. A change of case alone, "id" to "ID", would
// find the field's own entry and so skips the duplicate test. That test comes before the erase,
// which keeps the map intact on refusal. The old entry is erased only if it belongs to this field.
void TFields::Rename(TField* field, std::string_view oldName) {
  if (!rtl::SameText(oldName, field->FieldName()) && FByName.count(field->FieldName()))
    DatabaseErrorFmt(SDuplicateFieldName, FDataSet, field->FieldName());
  auto it = FByName.find(oldName);
  if (it != FByName.end() && it->second == field) FByName.erase(it);
  FByName[field->FieldName()] = field;
}

}  // namespace data
