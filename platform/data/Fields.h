// Fields: typed access to one column of the dataset's current record.
//
// A `TField` belongs to one dataset, which owns it (`TFields`). It holds no value of its own: every
// read and write goes through the dataset's record-buffer contract (`TDataSet::GetFieldData` and
// `SetFieldData`) in the field's native form (below), so the dataset decides which buffer the
// current state addresses. The `AsX()`/`SetAsX(v)` pairs convert between that form and the
// caller's kind; a conversion the field does not support raises `EDatabaseError` "Cannot access
// field 'X' as type Y", a text that does not fit the field raises `EConvertError` naming the text
// and the field, a number outside the field's range raises `EDatabaseError` naming the field.
// Reading a null field gives 0, false, 0.0 or "" (`AsVariant` gives Null); `IsNull` tells.
//
// Native forms (what `GetFieldData` copies out and `SetFieldData` copies in):
//   ftString, ftFixedChar   Size bytes of UTF-8 text + a zero byte          (DataSize Size+1)
//   ftWideString            Size UTF-16 units + a zero unit                 ((Size+1)*2)
//   ftSmallint int16, ftInteger/ftAutoInc int32, ftWord uint16, ftLargeint int64
//   ftFloat, ftCurrency     double (the currency amount itself)
//   ftBoolean               uint16, 0 false, anything else true
//   ftDate                  int32 day number, day 1 = 1 January 0001
//   ftTime                  int32 milliseconds since midnight
//   ftDateTime              double milliseconds since 1 January 0001 00:00 (day 1)
//   ftTimeStamp             TSQLTimeStamp
//   ftBytes                 Size bytes;  ftVarBytes  uint16 length + Size bytes
//   BLOB types              no record data; content through `TDataSet::CreateBlobStream`
// Date, time and date-time fields work in `TDateTime` and wide-string fields in `std::u16string`;
// `TDataSet::DataConvert` converts between those working forms and the native forms, and a
// dataset may override it to keep other native forms.
//
// Field names compare ignoring ASCII case. `FieldByName` is a hash lookup.
//
// Thread-safety: none; fields belong to their dataset's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/data/DBCommon.h"
#include "platform/data/Variant.h"
#include "platform/rtl/Classes.h"

namespace data {

class TDataSet;
class TField;

// The native form of ftTimeStamp fields. `Fractions` are milliseconds (0..999).
struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;
  bool operator==(const TSQLTimeStamp&) const = default;
};
rtl::TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);
TSQLTimeStamp DateTimeToSQLTimeStamp(rtl::TDateTime value);

using TFieldNotifyEvent = std::function<void(TField& sender)>;

class TField {
 public:
  TField(TFieldType dataType, int32_t size);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  // The dataset the field belongs to; set by `TFields::Add`.
  TDataSet* DataSet() const { return FDataSet; }
  const std::string& FieldName() const { return FFieldName; }
  // Renaming a field of an open dataset is not allowed (`EDatabaseError`).
  void SetFieldName(std::string name);
  const std::string& DisplayLabel() const { return FDisplayLabel; }
  void SetDisplayLabel(std::string label) { FDisplayLabel = std::move(label); }
  // The label when set, else the field name; messages name fields by it.
  const std::string& DisplayName() const;

  TFieldType DataType() const { return FDataType; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t size);
  // Bytes of the native form in a record buffer.
  virtual int32_t DataSize() const;
  // 1-based number of the field's column in the record (data fields; 0 until bound) and position
  // in the dataset's field list.
  int32_t FieldNo() const { return FFieldNo; }
  int32_t Index() const;

  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return FFieldKind == fkCalculated; }
  bool IsLookup() const { return FFieldKind == fkLookup; }
  virtual bool IsBlob() const { return false; }
  bool IsIndexField() const;
  // Offset of a calculated or lookup field in the dataset's calculated-fields area: a has-value
  // byte, then the value.
  int32_t Offset() const { return FOffset; }

  bool Required() const { return FRequired; }
  void SetRequired(bool required) { FRequired = required; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible) { FVisible = visible; }
  // Whether the field can be written now: not read-only and the dataset can be modified.
  bool CanModify() const;

  // Lookup fields: the value is `LookupResultField` of the record of `LookupDataSet` whose
  // `LookupKeyFields` equal this dataset's `KeyFields`.
  TDataSet* LookupDataSet() const { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* dataSet) { FLookupDataSet = dataSet; }
  const std::string& KeyFields() const { return FKeyFields; }
  void SetKeyFields(std::string names) { FKeyFields = std::move(names); }
  const std::string& LookupKeyFields() const { return FLookupKeyFields; }
  void SetLookupKeyFields(std::string names) { FLookupKeyFields = std::move(names); }
  const std::string& LookupResultField() const { return FLookupResultField; }
  void SetLookupResultField(std::string name) { FLookupResultField = std::move(name); }

  // Sent after the field's value changed in the record buffer.
  TFieldNotifyEvent OnChange;
  // Sent before a new value is written; the handler may raise to refuse it.
  TFieldNotifyEvent OnValidate;

  // Value access.
  bool IsNull() const;
  virtual void Clear();
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual double AsCurrency() const;
  virtual void SetAsCurrency(double value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual rtl::TDateTime AsDateTime() const;
  virtual void SetAsDateTime(rtl::TDateTime value);
  virtual std::string AsString() const;
  virtual void SetAsString(std::string_view value);
  virtual std::u16string AsWideString() const;
  virtual void SetAsWideString(std::u16string_view value);
  virtual Variant AsVariant() const;
  virtual void SetAsVariant(const Variant& value);
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& value) { SetAsVariant(value); }

  // Raw access in the native form (`nativeFormat`) or in the working form the dataset's
  // `DataConvert` produces. `GetData` returns false for null (then `buffer` is untouched);
  // `buffer` may be nullptr to ask only for null. `SetData(nullptr)` writes null.
  bool GetData(void* buffer, bool nativeFormat = true) const;
  void SetData(const void* buffer, bool nativeFormat = true);

  // Runs `OnValidate` for a value about to be written (datasets call it from `SetFieldData`).
  void Validate(const void* buffer);
  // Runs `OnChange` (the dataset calls it when it reports the field's change).
  virtual void Change();

 protected:
  [[noreturn]] void AccessError(const char* typeName) const;
  [[noreturn]] void ValueError(std::string_view text, const char* kind) const;
  void SetDataType(TFieldType dataType) { FDataType = dataType; }

 private:
  friend class TFields;
  friend class TDataSet;

  TDataSet* FDataSet = nullptr;
  std::string FFieldName;
  std::string FDisplayLabel;
  TFieldType FDataType;
  int32_t FSize;
  int32_t FFieldNo = 0;
  int32_t FOffset = 0;
  TFieldKind FFieldKind = fkData;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FVisible = true;
  TDataSet* FLookupDataSet = nullptr;
  std::string FKeyFields;
  std::string FLookupKeyFields;
  std::string FLookupResultField;
};

// The text fields, UTF-8 and UTF-16: numbers read and write through the field's text form
// (`AsString`). An empty text reads as 0; a text that spells no number of the kind asked for
// raises `EConvertError`.
class TTextField : public TField {
 public:
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;

 protected:
  using TField::TField;
};

// ftString; `FixedChar` for ftFixedChar (the same text, padded by the store if it pads).
class TStringField : public TTextField {
 public:
  explicit TStringField(int32_t size = 20);
  bool FixedChar() const { return DataType() == ftFixedChar; }
  int32_t DataSize() const override;
  std::string AsString() const override;
  // Longer texts are cut to `Size` bytes at a character boundary.
  void SetAsString(std::string_view value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  rtl::TDateTime AsDateTime() const override;
  void SetAsDateTime(rtl::TDateTime value) override;
  Variant AsVariant() const override;

  // Reads the value into `value` without allocating when its capacity suffices; false for null.
  bool GetValue(std::string& value) const;

 protected:
  TStringField(TFieldType dataType, int32_t size);
};

class TFixedCharField : public TStringField {
 public:
  explicit TFixedCharField(int32_t size = 20) : TStringField(ftFixedChar, size) {}
};

class TWideStringField : public TTextField {
 public:
  explicit TWideStringField(int32_t size = 20);
  int32_t DataSize() const override;
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  std::u16string AsWideString() const override;
  // Longer texts are cut to `Size` units (not inside a surrogate pair).
  void SetAsWideString(std::u16string_view value) override;
  Variant AsVariant() const override;
};

// Numbers: the text forms read and write through the rtl's conversions.
class TNumericField : public TField {
 public:
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;

 protected:
  using TField::TField;
};

// The bounds of its own that a numeric field keeps its values in; a `MinValue` and a `MaxValue` of
// 0 and 0 mean that the field has none.
template <typename T>
class TValueBounds {
 public:
  T MinValue() const { return FMinValue; }
  void SetMinValue(T value) { FMinValue = value; }
  T MaxValue() const { return FMaxValue; }
  void SetMaxValue(T value) { FMaxValue = value; }

 protected:
  bool HasBounds() const { return FMinValue != 0 || FMaxValue != 0; }

 private:
  T FMinValue = 0;
  T FMaxValue = 0;
};

// ftInteger and the narrower integers; `MinValue`/`MaxValue` of 0 and 0 mean the type's range.
class TIntegerField : public TNumericField, public TValueBounds<int32_t> {
 public:
  TIntegerField();
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  Variant AsVariant() const override;

  // Reads without conversion; false for null.
  bool GetValue(int32_t& value) const;

 protected:
  TIntegerField(TFieldType dataType, int32_t typeMin, int32_t typeMax);
  void CheckRange(int64_t value) const;

 private:
  int32_t FTypeMin;
  int32_t FTypeMax;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField();
};

class TWordField : public TIntegerField {
 public:
  TWordField();
};

// Filled by the dataset when a record is inserted.
class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField();
};

class TLargeintField : public TNumericField {
 public:
  TLargeintField();
  int32_t AsInteger() const override;  // raises `ERangeError` beyond 32 bits
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  bool GetValue(int64_t& value) const;
};

// ftFloat; `MinValue`/`MaxValue` of 0 and 0 mean no bounds.
class TFloatField : public TNumericField, public TValueBounds<double> {
 public:
  TFloatField();
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  double AsCurrency() const override;
  void SetAsCurrency(double value) override;
  Variant AsVariant() const override;
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t precision) { FPrecision = precision; }

 protected:
  explicit TFloatField(TFieldType dataType);

 private:
  int32_t FPrecision = 15;
};

// ftCurrency: a float field whose values are amounts of four decimals at most.
class TCurrencyField : public TFloatField {
 public:
  TCurrencyField();
  void SetAsFloat(double value) override;
  std::string AsString() const override;
  Variant AsVariant() const override;
};

class TBooleanField : public TField {
 public:
  TBooleanField();
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  // "True"/"False"; reading accepts any case and a prefix of either word, and "1"/"0".
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  Variant AsVariant() const override;
};

// ftDateTime; ftDate and ftTime derive from it.
class TDateTimeField : public TField {
 public:
  TDateTimeField();
  rtl::TDateTime AsDateTime() const override;
  void SetAsDateTime(rtl::TDateTime value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  // The rtl's locale forms: DateTimeToStr / DateToStr / TimeToStr and their readers.
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;

 protected:
  explicit TDateTimeField(TFieldType dataType);
};

class TDateField : public TDateTimeField {
 public:
  TDateField();
};

class TTimeField : public TDateTimeField {
 public:
  TTimeField();
};

class TSQLTimeStampField : public TField {
 public:
  TSQLTimeStampField();
  TSQLTimeStamp AsSQLTimeStamp() const;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value);
  rtl::TDateTime AsDateTime() const override;
  void SetAsDateTime(rtl::TDateTime value) override;
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
};

// ftBytes (fixed length) and ftVarBytes; the bytes travel as `std::string` (AsString, and a
// varString variant).
class TBytesField : public TField {
 public:
  explicit TBytesField(int32_t size = 16);
  int32_t DataSize() const override;
  std::string AsString() const override;
  // More than `Size` bytes raise `EDatabaseError`; ftBytes pads with zero bytes.
  void SetAsString(std::string_view value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;

 protected:
  TBytesField(TFieldType dataType, int32_t size);
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(int32_t size = 16);
};

// ftBlob, ftFmtMemo, ftGraphic and (through TMemoField and TWideMemoField) ftMemo and ftWideMemo:
// the content moves through the dataset's BLOB streams (`TDataSet::CreateBlobStream`). Every
// accessor opens a stream of its own and closes it before it returns, so that a written value is
// in the record buffer when the accessor comes back. An empty content and null are alike to the
// stores that keep no empty BLOBs.
class TBlobField : public TField {
 public:
  TBlobField();
  bool IsBlob() const override { return true; }
  int32_t DataSize() const override { return 0; }
  // Whether the content was changed through a stream since the record was read.
  bool Modified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }
  int64_t BlobSize() const;
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  void Clear() override;
  // The content as bytes, and replacing it by bytes.
  std::vector<uint8_t> AsBytes() const;
  void SetAsBytes(std::span<const uint8_t> value);
  // Replaces the content by the whole of `stream` (from its start) / copies the content to
  // `stream`'s current position.
  void LoadFromStream(rtl::TStream& stream);
  void SaveToStream(rtl::TStream& stream) const;

 protected:
  explicit TBlobField(TFieldType dataType);

 private:
  bool FModified = false;
};

class TMemoField : public TBlobField {
 public:
  TMemoField();
  std::u16string AsWideString() const override;
  void SetAsWideString(std::u16string_view value) override;

 protected:
  explicit TMemoField(TFieldType dataType) : TBlobField(dataType) {}
};

// ftWideMemo: UTF-16 text, kept in the BLOB as UTF-16 code units in the machine's order. The
// UTF-8 accessors (`AsString`, a varString variant) convert; `AsVariant` gives a varOleStr.
class TWideMemoField : public TBlobField {
 public:
  TWideMemoField();
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  std::u16string AsWideString() const override;
  void SetAsWideString(std::u16string_view value) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& value) override;
};

class TFmtMemoField : public TMemoField {
 public:
  TFmtMemoField() : TMemoField(ftFmtMemo) {}
};

class TGraphicField : public TBlobField {
 public:
  TGraphicField() : TBlobField(ftGraphic) {}
};

// Creates the field class for a field type (nullptr for a type without one).
std::unique_ptr<TField> CreateFieldOfType(TFieldType dataType, int32_t size);

// ASCII-case-insensitive hashing and equality for name maps that accept `std::string_view`
// lookups without building a string.
struct TNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const noexcept;
};
struct TNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// The dataset's fields in order; owns them.
class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : FDataSet(dataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;
  ~TFields();

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TField* Fields(int32_t index) const;  // raises `ERangeError` outside 0..Count-1
  TField* operator[](int32_t index) const { return Fields(index); }

  // Takes ownership and attaches the field to the dataset. Raises `EDatabaseError` for an empty
  // or duplicate name.
  TField* Add(std::unique_ptr<TField> field);
  std::unique_ptr<TField> Remove(TField* field);
  void Clear();
  int32_t IndexOf(const TField* field) const;
  TField* FindField(std::string_view name) const;
  TField* FieldByName(std::string_view name) const;  // raises "Field 'X' not found"
  TField* FieldByNumber(int32_t fieldNo) const;      // nullptr when none

 private:
  friend class TField;
  void Rename(TField* field, std::string_view oldName);

  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TField>> FItems;
  std::unordered_map<std::string, TField*, TNameHash, TNameEqual> FByName;
};

}  // namespace data
