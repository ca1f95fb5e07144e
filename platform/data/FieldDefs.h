// Field definitions: the structure of a dataset's records as name, type, size and required flag.
//
// `TFieldDefs` is an ordered list that owns its `TFieldDef` items. A dataset fills it when it
// opens (`InternalInitFieldDefs`), or a user fills it before creating a table; default fields are
// created from it (`TFieldDef::CreateField`). Names compare ignoring ASCII case. Every change of
// the list or of an item tells the owning dataset (`TDataSet::DefChanged`) and marks the list as
// not updated, so that `Update` asks the dataset again (DefList.h has the details).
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
class TField;
class TFieldDefs;

class TFieldDef : public TDefItem {
 public:
  TFieldDef(TFieldDefs* owner, std::string name, TFieldType dataType, int32_t size, bool required,
            int32_t fieldNo);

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
  // Takes every property of `source` but the field number.
  void Assign(const TFieldDef& source);

 private:
  friend class TDefList<TFieldDef>;
  // As `Assign`, without reporting the change.
  void CopyFrom(const TFieldDef& source);

  TFieldType FDataType;
  int32_t FSize;
  bool FRequired;
  bool FReadOnly = false;
  int32_t FFieldNo;
  int32_t FPrecision = 0;
};

class TFieldDefs : public TDefList<TFieldDef> {
 public:
  explicit TFieldDefs(TDataSet* dataSet = nullptr);

  // Appends a definition; its FieldNo is its 1-based position. Raises `EDatabaseError` for an
  // empty or duplicate name.
  TFieldDef* Add(std::string_view name, TFieldType dataType, int32_t size = 0,
                 bool required = false);
  TFieldDef* AddFieldDef();
  // `Find` raises "Field 'X' not found".
  TFieldDef* FindDef(std::string_view name) const { return Find(name); }

 protected:
  // Refreshes the list through `TDataSet::InitFieldDefs`.
  void ReadFromDataSet(TDataSet& dataSet) override;
  std::unique_ptr<TFieldDef> NewItem() override;
  // Deleting a definition renumbers the ones after it, so that FieldNo stays the position.
  void ItemsMoved(int32_t first) override;
};

}  // namespace data
