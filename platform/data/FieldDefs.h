// Field definitions: the structure of a dataset's records as name, type, size and required flag.
//
// `TFieldDefs` is an ordered list that owns its `TFieldDef` items. A dataset fills it when it
// opens (`InternalInitFieldDefs`), or a user fills it before creating a table; default fields are
// created from it (`TFieldDef::CreateField`). Names compare ignoring ASCII case. Every change of
// the list or of an item tells the owning dataset (`TDataSet::DefChanged`) and marks the list as
// not updated, so that `Update` asks the dataset again.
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
class TField;
class TFieldDefs;

class TFieldDef {
 public:
  TFieldDef(TFieldDefs* owner, std::string name, TFieldType dataType, int32_t size, bool required,
            int32_t fieldNo);

  const std::string& Name() const { return FName; }
  void SetName(std::string name);
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType dataType);
  // Characters for string types, bytes for byte types; 0 for the others.
  int32_t Size() const { return FSize; }
  void SetSize(int32_t size);
  bool Required() const { return FRequired; }
  void SetRequired(bool required);
  // 1-based position of the field in the record.
  int32_t FieldNo() const { return FFieldNo; }
  void SetFieldNo(int32_t fieldNo) { FFieldNo = fieldNo; }
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t precision) { FPrecision = precision; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }

  // Creates the field object of this definition's type for `dataSet` (which owns it) and
  // returns it. Raises `EDatabaseError` for a type without a field class.
  TField* CreateField(TDataSet* dataSet) const;
  void Assign(const TFieldDef& source);

 private:
  friend class TFieldDefs;
  void Changed();

  TFieldDefs* FOwner;
  std::string FName;
  TFieldType FDataType;
  int32_t FSize;
  bool FRequired;
  bool FReadOnly = false;
  int32_t FFieldNo;
  int32_t FPrecision = 0;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataSet = nullptr);
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Raises `ERangeError` for an index outside 0..Count-1.
  TFieldDef* Items(int32_t index) const;
  TFieldDef* operator[](int32_t index) const { return Items(index); }

  // Appends a definition; its FieldNo is its 1-based position. Raises `EDatabaseError` for an
  // empty or duplicate name.
  TFieldDef* Add(std::string_view name, TFieldType dataType, int32_t size = 0,
                 bool required = false);
  TFieldDef* AddFieldDef();
  void Clear();
  void Delete(int32_t index);
  void Assign(const TFieldDefs& source);
  int32_t IndexOf(std::string_view name) const;
  TFieldDef* Find(std::string_view name) const;  // raises "Field 'X' not found"
  TFieldDef* FindDef(std::string_view name) const { return Find(name); }
  TFieldDef* Lookup(std::string_view name) const;  // nullptr when absent

  // Whether the list reflects the dataset's structure; `Update` refreshes it from the dataset
  // (`TDataSet::InitFieldDefs`) when it does not.
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool updated) { FUpdated = updated; }
  void Update();

 private:
  friend class TFieldDef;
  void Changed();

  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
  bool FUpdated = false;
  bool FInUpdate = false;
};

}  // namespace data
