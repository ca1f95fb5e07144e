// Index definitions: the indexes a table has or is to be created with.
//
// `TIndexDefs` is an ordered list that owns its `TIndexDef` items. Field lists (`Fields`,
// `DescFields`, `CaseInsFields`) are field names separated by ";". Index and field names compare
// ignoring ASCII case. A change of the list tells the owning dataset (`TDataSet::DefChanged`).
//
// Thread-safety: none; a definition list belongs to its dataset's thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/DBCommon.h"

namespace data {

class TDataSet;
class TIndexDefs;

class TIndexDef {
 public:
  TIndexDef(TIndexDefs* owner, std::string name, std::string fields, TIndexOptions options);

  const std::string& Name() const { return FName; }
  void SetName(std::string name);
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

  void Assign(const TIndexDef& source);

 private:
  friend class TIndexDefs;
  void Changed();

  TIndexDefs* FOwner;
  std::string FName;
  std::string FFields;
  TIndexOptions FOptions;
  std::string FDescFields;
  std::string FCaseInsFields;
  std::string FExpression;
  std::string FSource;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* dataSet = nullptr);
  TIndexDefs(const TIndexDefs&) = delete;
  TIndexDefs& operator=(const TIndexDefs&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TIndexDef* Items(int32_t index) const;  // raises `ERangeError` outside 0..Count-1
  TIndexDef* operator[](int32_t index) const { return Items(index); }

  TIndexDef* Add(std::string_view name, std::string_view fields, TIndexOptions options = {});
  TIndexDef* AddIndexDef();
  void Clear();
  void Delete(int32_t index);
  void Assign(const TIndexDefs& source);
  int32_t IndexOf(std::string_view name) const;
  TIndexDef* Find(std::string_view name) const;    // raises "Index 'X' not found"
  TIndexDef* Lookup(std::string_view name) const;  // nullptr when absent

  // The first index whose field list equals `fields`, else the first whose field list begins with
  // them (whole names), skipping expression indexes; with `caseInsensitive` only indexes that
  // compare all their fields without case qualify. nullptr when none.
  TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive = false) const;
  // As `GetIndexForFields`, raising `EDatabaseError` "No index for fields 'X'" when none.
  TIndexDef* FindIndexForFields(std::string_view fields) const;

  bool Updated() const { return FUpdated; }
  void SetUpdated(bool updated) { FUpdated = updated; }
  // Refreshes the list from the dataset (`TDataSet::UpdateIndexDefs`).
  void Update();

 private:
  friend class TIndexDef;
  void Changed();

  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TIndexDef>> FItems;
  bool FUpdated = false;
  bool FInUpdate = false;
};

}  // namespace data
