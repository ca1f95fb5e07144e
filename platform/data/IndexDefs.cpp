#include "platform/data/IndexDefs.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DataSet.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/StrUtils.h"

namespace data {

TIndexDef::TIndexDef(TIndexDefs* owner, std::string name, std::string fields, TIndexOptions options)
    : FOwner(owner), FName(std::move(name)), FFields(std::move(fields)), FOptions(options) {}

void TIndexDef::Changed() {
  if (FOwner) FOwner->Changed();
}

void TIndexDef::SetName(std::string name) {
  FName = std::move(name);
  Changed();
}

void TIndexDef::SetFields(std::string fields) {
  FFields = std::move(fields);
  Changed();
}

void TIndexDef::SetOptions(TIndexOptions options) {
  FOptions = options;
  Changed();
}

void TIndexDef::SetDescFields(std::string fields) {
  FDescFields = std::move(fields);
  Changed();
}

void TIndexDef::SetCaseInsFields(std::string fields) {
  FCaseInsFields = std::move(fields);
  Changed();
}

void TIndexDef::SetExpression(std::string expression) {
  FExpression = std::move(expression);
  Changed();
}

void TIndexDef::Assign(const TIndexDef& source) {
  FName = source.FName;
  FFields = source.FFields;
  FOptions = source.FOptions;
  FDescFields = source.FDescFields;
  FCaseInsFields = source.FCaseInsFields;
  FExpression = source.FExpression;
  FSource = source.FSource;
  Changed();
}

TIndexDefs::TIndexDefs(TDataSet* dataSet) : FDataSet(dataSet) {}

void TIndexDefs::Changed() {
  FUpdated = false;
  if (FDataSet && !FInUpdate) FDataSet->DefChanged();
}

TIndexDef* TIndexDefs::Items(int32_t index) const {
  rtl::CheckIndex(index, FItems.size());
  return FItems[static_cast<size_t>(index)].get();
}

TIndexDef* TIndexDefs::Add(std::string_view name, std::string_view fields, TIndexOptions options) {
  if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, FDataSet, name);
  FItems.push_back(
      std::make_unique<TIndexDef>(this, std::string(name), std::string(fields), options));
  Changed();
  return FItems.back().get();
}

TIndexDef* TIndexDefs::AddIndexDef() {
  FItems.push_back(
      std::make_unique<TIndexDef>(this, std::string(), std::string(), TIndexOptions{}));
  Changed();
  return FItems.back().get();
}

void TIndexDefs::Clear() {
  FItems.clear();
  Changed();
}

void TIndexDefs::Delete(int32_t index) {
  rtl::CheckIndex(index, FItems.size());
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TIndexDefs::Assign(const TIndexDefs& source) {
  if (&source == this) return;
  FItems.clear();
  for (const auto& item : source.FItems) {
    auto copy = std::make_unique<TIndexDef>(this, std::string(), std::string(), TIndexOptions{});
    copy->FName = item->FName;
    copy->FFields = item->FFields;
    copy->FOptions = item->FOptions;
    copy->FDescFields = item->FDescFields;
    copy->FCaseInsFields = item->FCaseInsFields;
    copy->FExpression = item->FExpression;
    copy->FSource = item->FSource;
    FItems.push_back(std::move(copy));
  }
  Changed();
}

int32_t TIndexDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (rtl::SameText(FItems[i]->Name(), name)) return static_cast<int32_t>(i);
  return -1;
}

TIndexDef* TIndexDefs::Lookup(std::string_view name) const {
  int32_t i = IndexOf(name);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

TIndexDef* TIndexDefs::Find(std::string_view name) const {
  TIndexDef* def = Lookup(name);
  if (!def) DatabaseErrorFmt(SIndexNotFound, FDataSet, name);
  return def;
}

// Whether every field of the index compares without case.
static bool AllCaseInsensitive(const TIndexDef& def) {
  if (def.Options().Contains(ixCaseInsensitive)) return true;
  for (const std::string& name : SplitFieldNames(def.Fields()))
    if (!FieldNamesContain(def.CaseInsFields(), name)) return false;
  return true;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
  std::vector<std::string> wanted = SplitFieldNames(fields);
  if (wanted.empty()) return nullptr;
  TIndexDef* prefixMatch = nullptr;
  for (const auto& item : FItems) {
    if (item->Options().Contains(ixExpression)) continue;
    if (caseInsensitive && !AllCaseInsensitive(*item)) continue;
    std::vector<std::string> have = SplitFieldNames(item->Fields());
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (size_t i = 0; i < wanted.size() && match; ++i) match = rtl::SameText(have[i], wanted[i]);
    if (!match) continue;
    if (have.size() == wanted.size()) return item.get();
    if (!prefixMatch) prefixMatch = item.get();
  }
  return prefixMatch;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields) const {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (!def) DatabaseErrorFmt(SNoIndexForFields, FDataSet, fields);
  return def;
}

void TIndexDefs::Update() {
  if (FUpdated || !FDataSet) return;
  FInUpdate = true;
  try {
    FDataSet->UpdateIndexDefs();
  } catch (...) {
    FInUpdate = false;
    throw;
  }
  FInUpdate = false;
  FUpdated = true;
}

}  // namespace data
