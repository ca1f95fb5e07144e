// Constraint definitions: primary key, unique, not null and check (a range check of one field).
//
// Each constraint names the table it belongs to and the object it constrains: the field for
// not-null and check, the underlying index for primary key and unique (which also list their key
// fields). The constraint manager links the names to object IDs and checks records against them.
//
// Stream forms, after the definition header, little-endian (read / write codes in brackets):
//   Not null and check: ReservedID, TableID, ObjectID2 (4 each), then ReservedName, TableName,
//   ObjectName each as one byte m = length + 1 followed by m bytes (the length byte and the
//   characters). Not null: IDs 10249-10251 / 10240-10242, names 10252-10257 / 10243-10248 (count
//   byte and bytes alternate). Check: IDs 10230-10232 / 10227-10229, names 10233-10238 /
//   10221-10226, then MinValue and MaxValue in the variant stream form.
//   Unique and primary key: ReservedID, TableID, ObjectID2 (4 each), then the three names each as
//   a 4-byte m = length + 1 followed by m bytes (length byte and characters), the column count
//   (4), and per column the field ObjectID (4), a 4-byte m and m bytes. Codes in that element
//   order, reading: 30303, 30304, 30317, 30305, 30306, 30307, 30308, 30321, 30322, 30309, then per
//   column 30310, 30311, 30312; writing: 30313, 30314, 30318, 30315, 30316, 30317, 30318, 30323,
//   30324, 30319, then per column 30320, 30321, 30322.
// A constraint list writes one ConstraintType byte (10220 / 10219) before each item.
//
// Thread-safety: none of its own; see NimbraMetaObjectDefs.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/NimbraMetaObjectDefs.h"

namespace nimbra {

class TNimbraVariant;

// Constraint types. The number is stored before each item of a constraint list; never renumber
// (1 and 5 and above have no class).
enum class TNimbraConstraintType : uint8_t {
  ctPrimaryKey = 0,
  ctUnique = 2,
  ctNotNull = 3,
  ctCheck = 4,
};
using enum TNimbraConstraintType;

class TNimbraConstraintDef : public TNimbraMetaObjectDef {
 public:
  explicit TNimbraConstraintDef(TNimbraConstraintType constraintType)
      : ConstraintType(constraintType) {}

  void Assign(const TNimbraMetaObjectDef& source) override;

  const TNimbraConstraintType ConstraintType;
  // Carried, copied and stored; nothing fills them.
  std::string ReservedName;
  int32_t ReservedID = 0;
  // The table the constraint belongs to.
  std::string TableName;
  int32_t TableID = 0;
  // Not null and check: the field's name and ObjectID; primary key and unique: the index's.
  std::string ObjectName;
  int32_t ObjectID2 = 0;
};

class TNimbraConstraintDefNotNull : public TNimbraConstraintDef {
 public:
  TNimbraConstraintDefNotNull() : TNimbraConstraintDef(ctNotNull) {}
  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) const override;
};

class TNimbraConstraintDefCheck : public TNimbraConstraintDef {
 public:
  TNimbraConstraintDefCheck();
  ~TNimbraConstraintDefCheck() override;
  void Assign(const TNimbraMetaObjectDef& source) override;
  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) const override;

  // Bounds of the field's value, inclusive; a null variant means no bound. Never null pointers.
  std::unique_ptr<TNimbraVariant> MinValue;
  std::unique_ptr<TNimbraVariant> MaxValue;
};

struct TNimbraConstraintColumn {
  std::string FieldName;
  int32_t FieldID = -1;
};

class TNimbraConstraintDefUnique : public TNimbraConstraintDef {
 public:
  TNimbraConstraintDefUnique() : TNimbraConstraintDef(ctUnique) {}
  void Assign(const TNimbraMetaObjectDef& source) override;
  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) const override;

  std::vector<TNimbraConstraintColumn> Columns;

 protected:
  explicit TNimbraConstraintDefUnique(TNimbraConstraintType constraintType)
      : TNimbraConstraintDef(constraintType) {}
};

class TNimbraConstraintDefPrimary : public TNimbraConstraintDefUnique {
 public:
  TNimbraConstraintDefPrimary() : TNimbraConstraintDefUnique(ctPrimaryKey) {}
};

class TNimbraConstraintDefs : public TNimbraMetaObjectDefs {
 public:
  // Every item is read after its type byte; a type without a class raises 30316
  // "Unknown Constraint Type: '%d'".
  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) const override;
  // Clears, then copies every item into a new definition of the item's class; no duplicate check.
  void Assign(const TNimbraMetaObjectDefs& source) override;
  const char* ClassName() const override { return "TNimbraConstraintDefs"; }

  TNimbraConstraintDefNotNull* AddNotNull();
  TNimbraConstraintDefCheck* AddCheck();
  TNimbraConstraintDefPrimary* AddPrimary();
  TNimbraConstraintDefUnique* AddUnique();
  TNimbraConstraintDef* GetConstraint(int32_t index) const {
    return static_cast<TNimbraConstraintDef*>(GetItem(index));
  }
  // A new, empty definition of the class of `constraintType`, or null when it has none (a number
  // read from a stream that names no constraint type).
  static std::unique_ptr<TNimbraConstraintDef> CreateConstraint(
      TNimbraConstraintType constraintType);

 protected:
  bool Accepts(const TNimbraMetaObjectDef& definition) const override;
};

}  // namespace nimbra
