// Constraint definitions: primary key, unique, not null and check (a range check of one field).
//
// Each constraint names the table it belongs to and the object it constrains: the field for
// not-null and check, the underlying index for primary key and unique (which also list their key
// fields). The constraint manager links the names to object IDs and checks records against them.
//
// Stored forms (shown byte by byte above the readers): every kind stores three IDs and three
// names after the definition header; not null and check count their names in one byte, unique and
// primary key in four; check adds its two bounds, unique and primary key their columns. A
// constraint list stores one ConstraintType byte before each item.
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

  TNimbraConstraintDefNotNull* AddNotNull() { return AddNew<TNimbraConstraintDefNotNull>(); }
  TNimbraConstraintDefCheck* AddCheck() { return AddNew<TNimbraConstraintDefCheck>(); }
  TNimbraConstraintDefPrimary* AddPrimary() { return AddNew<TNimbraConstraintDefPrimary>(); }
  TNimbraConstraintDefUnique* AddUnique() { return AddNew<TNimbraConstraintDefUnique>(); }
  TNimbraConstraintDef* GetConstraint(int32_t index) const {
    return ItemAs<TNimbraConstraintDef>(index);
  }
  // A new, empty definition of the class of `constraintType`, or null when it has none (a number
  // read from a stream that names no constraint type).
  static std::unique_ptr<TNimbraConstraintDef> CreateConstraint(
      TNimbraConstraintType constraintType);

 protected:
  bool Accepts(const TNimbraMetaObjectDef& definition) const override;
};

// Raises `code` "Not implemented yet" unless every constraint of `constraintDefs` is of a kind the
// tables keep: primary key, unique, not null, check. Every constraint of a list has a class (the
// list accepts no other), so the test guards lists read from elsewhere.
void CheckConstraintTypes(const TNimbraConstraintDefs& constraintDefs, int32_t code);

}  // namespace nimbra
