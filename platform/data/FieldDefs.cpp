#include "platform/data/FieldDefs.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/StrUtils.h"

namespace data {

TFieldDef::TFieldDef(TFieldDefs* owner, std::string name, TFieldType dataType, int32_t size,
                     bool required, int32_t fieldNo)
    : FOwner(owner),
      FName(std::move(name)),
      FDataType(dataType),
      FSize(size),
      FRequired(required),
      FFieldNo(fieldNo) {}

void TFieldDef::Changed() {
  if (FOwner) FOwner->Changed();
}

void TFieldDef::SetName(std::string name) {
  FName = std::move(name);
  Changed();
}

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
  if (!field) DatabaseErrorFmt(SUnknownFieldType, dataSet, FName);
  field->SetFieldName(FName);
  field->SetRequired(FRequired);
  field->SetReadOnly(FReadOnly);
  return dataSet->AddField(std::move(field));
}

void TFieldDef::Assign(const TFieldDef& source) {
  FName = source.FName;
  FDataType = source.FDataType;
  FSize = source.FSize;
  FRequired = source.FRequired;
  FReadOnly = source.FReadOnly;
  FPrecision = source.FPrecision;
  Changed();
}

TFieldDefs::TFieldDefs(TDataSet* dataSet) : FDataSet(dataSet) {}

void TFieldDefs::Changed() {
  FUpdated = false;
  if (FDataSet && !FInUpdate) FDataSet->DefChanged();
}

TFieldDef* TFieldDefs::Items(int32_t index) const {
  rtl::CheckIndex(index, FItems.size());
  return FItems[static_cast<size_t>(index)].get();
}

TFieldDef* TFieldDefs::Add(std::string_view name, TFieldType dataType, int32_t size,
                           bool required) {
  if (rtl::Trim(name).empty()) DatabaseError(SFieldNameMissing, FDataSet);
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, FDataSet, name);
  if (size < 0) DatabaseErrorFmt(SInvalidFieldSize, FDataSet, size, name);
  FItems.push_back(
      std::make_unique<TFieldDef>(this, std::string(name), dataType, size, required, Count() + 1));
  Changed();
  return FItems.back().get();
}

TFieldDef* TFieldDefs::AddFieldDef() {
  FItems.push_back(
      std::make_unique<TFieldDef>(this, std::string(), ftUnknown, 0, false, Count() + 1));
  Changed();
  return FItems.back().get();
}

void TFieldDefs::Clear() {
  FItems.clear();
  Changed();
}

void TFieldDefs::Delete(int32_t index) {
  rtl::CheckIndex(index, FItems.size());
  FItems.erase(FItems.begin() + index);
  for (int32_t i = index; i < Count(); ++i) FItems[static_cast<size_t>(i)]->SetFieldNo(i + 1);
  Changed();
}

void TFieldDefs::Assign(const TFieldDefs& source) {
  if (&source == this) return;
  FItems.clear();
  for (const auto& item : source.FItems) {
    auto copy = std::make_unique<TFieldDef>(this, std::string(), ftUnknown, 0, false, Count() + 1);
    copy->FName = item->FName;
    copy->FDataType = item->FDataType;
    copy->FSize = item->FSize;
    copy->FRequired = item->FRequired;
    copy->FReadOnly = item->FReadOnly;
    copy->FPrecision = item->FPrecision;
    FItems.push_back(std::move(copy));
  }
  Changed();
}

int32_t TFieldDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (rtl::SameText(FItems[i]->Name(), name)) return static_cast<int32_t>(i);
  return -1;
}

TFieldDef* TFieldDefs::Lookup(std::string_view name) const {
  int32_t i = IndexOf(name);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

TFieldDef* TFieldDefs::Find(std::string_view name) const {
  TFieldDef* def = Lookup(name);
  if (!def) DatabaseErrorFmt(SFieldDefNotFound, FDataSet, name);
  return def;
}

void TFieldDefs::Update() {
  if (FUpdated || !FDataSet) return;
  FInUpdate = true;
  try {
    FDataSet->InitFieldDefs();
  } catch (...) {
    FInUpdate = false;
    throw;
  }
  FInUpdate = false;
  FUpdated = true;
}

}  // namespace data
