/*
 * Builds field definitions and turns them into field objects. The setters and list edits here end
 * in Changed, while CopyFrom and SetFieldNo stay silent so that a caller can report several
 * changes as one. Field numbers count from 1 and follow the list order.
 */
#include "platform/data/FieldDefs.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"
#include "platform/rtl/StrUtils.h"

namespace data {

TFieldDef::TFieldDef(TFieldDefs* owner, std::string name, TFieldType dataType, int32_t size,
                     bool required, int32_t fieldNo)
    : TDefItem(owner, std::move(name)),
      FDataType(dataType),
      FSize(size),
      FRequired(required),
      FFieldNo(fieldNo) {}

void TFieldDef::SetDataType(TFieldType dataType) {
  FDataType = dataType;
  Changed();
}

void TFieldDef::SetSize(int32_t size) {
  FSize = size;
  Changed();
}

void TFieldDef::SetRequired(bool required) {
  FRequired = required;
  Changed();
}

TField* TFieldDef::CreateField(TDataSet* dataSet) const {
  std::unique_ptr<TField> field = CreateFieldOfType(FDataType, FSize);
  // CreateFieldOfType answers null for a type it has no class for; the error raised here names the
  // definition.
  if (!field) DatabaseErrorFmt(SUnknownFieldType, dataSet, Name());
  field->SetFieldName(Name());
  field->SetRequired(FRequired);
  field->SetReadOnly(FReadOnly);
  return dataSet->AddField(std::move(field));
}

void TFieldDef::Assign(const TFieldDef& source) {
  CopyFrom(source);
  Changed();
}

void TFieldDef::CopyFrom(const TFieldDef& source) {
  CopyName(source);
  FDataType = source.FDataType;
  FSize = source.FSize;
  FRequired = source.FRequired;
  FReadOnly = source.FReadOnly;
  FPrecision = source.FPrecision;
}

TFieldDefs::TFieldDefs(TDataSet* dataSet) : TDefList(dataSet, SFieldDefNotFound) {}

TFieldDef* TFieldDefs::Add(std::string_view name, TFieldType dataType, int32_t size,
                           bool required) {
  if (rtl::Trim(name).empty()) DatabaseError(SFieldNameMissing, DataSet());
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, DataSet(), name);
  if (size < 0) DatabaseErrorFmt(SInvalidFieldSize, DataSet(), size, name);
  // Count() is read before the item goes in, so the third definition gets number 3 while the list
  // still holds two.
  return Append(
      std::make_unique<TFieldDef>(this, std::string(name), dataType, size, required, Count() + 1));
}

TFieldDef* TFieldDefs::AddFieldDef() {
  return Append(NewItem());
}

void TFieldDefs::ReadFromDataSet(TDataSet& dataSet) {
  dataSet.InitFieldDefs();
}

std::unique_ptr<TFieldDef> TFieldDefs::NewItem() {
  return std::make_unique<TFieldDef>(this, std::string(), ftUnknown, 0, false, Count() + 1);
}

// Runs after the erase: when index 1 of four items is deleted, the items now at 1 and 2 change
// their numbers from 3 and 4 to 2 and 3.
void TFieldDefs::ItemsMoved(int32_t first) {
  for (int32_t i = first; i < Count(); ++i) Items(i)->SetFieldNo(i + 1);
}

}  // namespace data
