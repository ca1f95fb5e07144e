// Index definitions: the indexes a table has or is to be created with.
//
// `TIndexDefs` is an ordered list that owns its `TIndexDef` items. Field lists (`Fields`,
// `DescFields`, `CaseInsFields`) are field names separated by ";". Index and field names compare
// ignoring ASCII case. A change of the list or of an item tells the owning dataset
// (`TDataSet::DefChanged`) as DefList.h describes.
//
// Thread-safety: none; a definition list belongs to its dataset's thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/data/DBCommon.h"
#include "platform/data/DefList.h"

namespace data {

class TDataSet;
class TIndexDefs;

class TIndexDef : public TDefItem {
 public:
  TIndexDef(TIndexDefs* owner, std::string name, std::string fields, TIndexOptions options);

  const std::string& Fields() const { return FFields; }
  void SetFields(std::string fields);
  TIndexOptions Options() const { return FOptions; }
  void SetOptions(TIndexOptions options);
  // Fields of the index sorted descending / compared without case, beyond what the options say
  // for the whole index.
  const std::string& DescFields() const { return FDescFields; }
  void SetDescFields(std::string fields);
  const std::string& CaseInsFields() const { return FCaseInsFields; }
  void SetCaseInsFields(std::string fields);
  const std::string& Expression() const { return FExpression; }
  void SetExpression(std::string expression);
  const std::string& Source() const { return FSource; }
  void SetSource(std::string source) { FSource = std::move(source); }

  // Takes every property of `source`.
  void Assign(const TIndexDef& source);

 private:
  friend class TDefList<TIndexDef>;
  // As `Assign`, without reporting the change.
  void CopyFrom(const TIndexDef& source);

  std::string FFields;
  TIndexOptions FOptions;
  std::string FDescFields;
  std::string FCaseInsFields;
  std::string FExpression;
  std::string FSource;
};

class TIndexDefs : public TDefList<TIndexDef> {
 public:
  explicit TIndexDefs(TDataSet* dataSet = nullptr);

  // Appends a definition. Raises `EDatabaseError` for a duplicate name (an empty name is allowed
  // more than once). `Find` raises "Index 'X' not found".
  TIndexDef* Add(std::string_view name, std::string_view fields, TIndexOptions options = {});
  TIndexDef* AddIndexDef();

  // The first index whose field list equals `fields`, else the first whose field list begins with
  // them (whole names), skipping expression indexes; with `caseInsensitive` only indexes that
  // compare all their fields without case qualify. nullptr when none.
  TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive = false) const;
  // As `GetIndexForFields`, raising `EDatabaseError` "No index for fields 'X'" when none.
  TIndexDef* FindIndexForFields(std::string_view fields) const;

 protected:
  // Refreshes the list through `TDataSet::UpdateIndexDefs`.
  void ReadFromDataSet(TDataSet& dataSet) override;
  std::unique_ptr<TIndexDef> NewItem() override;
};

}  // namespace data
