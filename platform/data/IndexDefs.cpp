/*
 * Keeps a dataset's index definitions and picks the index that serves a given list of fields. Each
 * item stores its field lists as text and splits them only when a search needs the names. Setters
 * store the new value first and then call Changed(), so whoever is told reads the updated item.
 * Lookup runs from FindIndexForFields to GetIndexForFields, which filters the items in list order.
 */
#include "platform/data/IndexDefs.h"

#include "platform/data/DBConsts.h"
#include "platform/data/DataSet.h"
#include "platform/rtl/StrUtils.h"

namespace data {

TIndexDef::TIndexDef(TIndexDefs* owner, std::string name, std::string fields, TIndexOptions options)
    : TDefItem(owner, std::move(name)), FFields(std::move(fields)), FOptions(options) {}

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
  // CopyFrom stays silent, so replacing all the properties is reported once, after the last one is
  // in place.
  CopyFrom(source);
  Changed();
}

void TIndexDef::CopyFrom(const TIndexDef& source) {
  CopyName(source);
  FFields = source.FFields;
  FOptions = source.FOptions;
  FDescFields = source.FDescFields;
  FCaseInsFields = source.FCaseInsFields;
  FExpression = source.FExpression;
  FSource = source.FSource;
}

TIndexDefs::TIndexDefs(TDataSet* dataSet) : TDefList(dataSet, SIndexNotFound) {}

TIndexDef* TIndexDefs::Add(std::string_view name, std::string_view fields, TIndexOptions options) {
  // The check comes before the item is built, so a duplicate name leaves the list as it was.
  // Unnamed definitions skip it.
  if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, DataSet(), name);
  return Append(std::make_unique<TIndexDef>(this, std::string(name), std::string(fields), options));
}

TIndexDef* TIndexDefs::AddIndexDef() {
  return Append(NewItem());
}

void TIndexDefs::ReadFromDataSet(TDataSet& dataSet) {
  dataSet.UpdateIndexDefs();
}

std::unique_ptr<TIndexDef> TIndexDefs::NewItem() {
  return std::make_unique<TIndexDef>(this, std::string(), std::string(), TIndexOptions{});
}

// Whether every field of the index compares without case.
static bool AllCaseInsensitive(const TIndexDef& def) {
  if (def.Options().Contains(ixCaseInsensitive)) return true;
  // With Fields "A;B" and CaseInsFields "A", the loop stops at B and the index does not qualify.
  for (const std::string& name : SplitFieldNames(def.Fields()))
    if (!FieldNamesContain(def.CaseInsFields(), name)) return false;
  return true;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
  std::vector<std::string> wanted = SplitFieldNames(fields);
  // Without this exit the name loop below would run zero times and any index would count as a
  // prefix match.
  if (wanted.empty()) return nullptr;
  TIndexDef* prefixMatch = nullptr;
  for (int32_t i = 0; i < Count(); ++i) {
    TIndexDef* item = Items(i);
    if (item->Options().Contains(ixExpression)) continue;
    if (caseInsensitive && !AllCaseInsensitive(*item)) continue;
    std::vector<std::string> have = SplitFieldNames(item->Fields());
    // Also keeps have[k] in range in the loop below.
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (size_t k = 0; k < wanted.size() && match; ++k) match = rtl::SameText(have[k], wanted[k]);
    if (!match) continue;
    // An exact match ends the search, while a prefix match is only remembered. For "City", a list
    // holding "City;Name" and then "City" gives the second.
    if (have.size() == wanted.size()) return item;
    if (!prefixMatch) prefixMatch = item;
  }
  return prefixMatch;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields) const {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (!def) DatabaseErrorFmt(SNoIndexForFields, DataSet(), fields);
  return def;
}

}  // namespace data
