#include "engine/components/NimbraFieldMapping.h"

#include <string>

#include "engine/foundation/NimbraExcept.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

data::TFieldType FieldTypeToDatasetFieldType(TNimbraFieldType fieldType) {
  switch (fieldType) {
    case aftUnknown:
      return data::ftUnknown;
    case aftChar:
      return data::ftFixedChar;
    case aftString:
      return data::ftString;
    case aftWideChar:
    case aftWideString:
      return data::ftWideString;
    case aftShortint:
    case aftSmallint:
      return data::ftSmallint;
    case aftInteger:
      return data::ftInteger;
    case aftLargeint:
    case aftCardinal:
      return data::ftLargeint;
    case aftByte:
    case aftWord:
      return data::ftWord;
    case aftAutoInc:
    case aftAutoIncShortint:
    case aftAutoIncSmallint:
    case aftAutoIncInteger:
    case aftAutoIncLargeint:
    case aftAutoIncByte:
    case aftAutoIncWord:
    case aftAutoIncCardinal:
      return data::ftAutoInc;
    case aftSingle:
    case aftDouble:
    case aftExtended:
      return data::ftFloat;
    case aftBoolean:
      return data::ftBoolean;
    case aftCurrency:
      return data::ftCurrency;
    case aftDate:
      return data::ftDate;
    case aftTime:
      return data::ftTime;
    case aftDateTime:
      return data::ftDateTime;
    case aftTimeStamp:
      return data::ftTimeStamp;
    case aftBytes:
      return data::ftBytes;
    case aftVarBytes:
      return data::ftVarBytes;
    case aftBlob:
      return data::ftBlob;
    case aftGraphic:
      return data::ftGraphic;
    case aftMemo:
      return data::ftMemo;
    case aftFormattedMemo:
      return data::ftFmtMemo;
    case aftWideMemo:
      return data::ftWideMemo;
  }
  return data::ftUnknown;
}

TNimbraFieldType DatasetFieldTypeToFieldType(data::TFieldType datasetFieldType) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (FieldTypeToDatasetFieldType(row.FieldType) == datasetFieldType) return row.FieldType;
  throw ENimbraException::CreateFmt(30289, SUnknownDataType,
                                    std::to_string(static_cast<int>(datasetFieldType)));
}

void SetAsVariant(TNimbraVariant& target, const data::Variant& value) {
  switch (value.VarType()) {
    case data::varSmallint:
      return target.SetAsSmallint(rtl::CheckedCast<int16_t>(value.AsInt64()));
    case data::varInteger:
      return target.SetAsInteger(value.AsInteger());
    case data::varSingle:
      return target.SetAsSingle(static_cast<float>(value.AsDouble()));
    case data::varDouble:
      return target.SetAsDouble(value.AsDouble());
    case data::varCurrency:
      return target.SetAsCurrency(value.AsCurrency());
    case data::varDate:
      return target.SetAsDateTime(value.AsDateTime());
    case data::varOleStr:
      return target.SetAsWideString(value.AsWideString());
    case data::varBoolean:
      return target.SetAsBoolean(value.AsBoolean());
    case data::varShortInt:
      return target.SetAsShortint(rtl::CheckedCast<int8_t>(value.AsInt64()));
    case data::varByte:
      return target.SetAsByte(rtl::CheckedCast<uint8_t>(value.AsInt64()));
    case data::varWord:
      return target.SetAsWord(rtl::CheckedCast<uint16_t>(value.AsInt64()));
    case data::varLongWord:
      return target.SetAsCardinal(rtl::CheckedCast<uint32_t>(value.AsInt64()));
    case data::varInt64:
      return target.SetAsLargeint(value.AsInt64());
    case data::varString:
      return target.SetAsString(value.AsString());
  }
  throw ENimbraException::CreateFmt(30113, SUnsupportedVariantType,
                                    std::to_string(value.VarType()));
}

void SetAsSearchValue(TNimbraVariant& target, const data::Variant& value) {
  if (value.IsNull())
    target.Clear();
  else
    SetAsVariant(target, value);
}

}  // namespace nimbra
