// The constraint manager of a table: links the table's constraints to its fields and indexes by
// object ID, names them, derives primary-key and unique constraints from index definitions, and
// checks a record against every constraint before the record is inserted or updated.
//
// Links. A not-null or check constraint names its field (`ObjectName`), a primary-key or unique
// constraint its index and, per column, the index's fields. Linking resolves those names once
// into object IDs (`ObjectID2`, the columns' `FieldID`); checks then find fields and indexes by
// ID, so renaming a field keeps its constraints working. A constraint whose `ObjectID2` is still
// 0 was never linked (object IDs start at 1): it came from a table stream written before links
// were stored, and is linked by name at its first check.
//
// The list itself belongs to the table data (`TNimbraTableData::ConstraintDefs`), because the
// back-ends replace a table's definitions whole when they load it from a stream; the manager
// works on whatever list the table holds at the time.
//
// Thread-safety: none of its own. Every operation runs under the table lock, which the table
// data (and, for checks at post time, the cursor) holds.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/NimbraConstraintDefs.h"

namespace rtl {
class TStream;
}  // namespace rtl

namespace nimbra {

class TNimbraIndexDef;
class TNimbraTableData;
struct TNimbraRecordID;

class TNimbraBaseConstraintManager {
 public:
  // Requires: `tableData` outlives the manager.
  explicit TNimbraBaseConstraintManager(TNimbraTableData& tableData) : FTableData(tableData) {}
  TNimbraBaseConstraintManager(const TNimbraBaseConstraintManager&) = delete;
  TNimbraBaseConstraintManager& operator=(const TNimbraBaseConstraintManager&) = delete;

  // The table's constraint list.
  TNimbraConstraintDefs& ConstraintDefs() const;
  void LoadFromStream(rtl::TStream& stream);
  void SaveToStream(rtl::TStream& stream) const;

  // Resolves the names a constraint holds into object IDs: primary key and unique find their
  // index (30325 / 30326 "Index '%s' not found") and each column's field (30331 / 30332 "Field
  // '%s' not found"); not null and check find their field (30027). Nothing changes on a failure.
  void LinkConstraint(TNimbraConstraintDef& constraint) const;
  // `LinkConstraint` for every constraint in list order.
  void LinkAllConstraints() const;
  // Names every unnamed not-null and check constraint "$C_NotNull$<table>$<field>" (or
  // "$C_Check$..."); an unnamed constraint of another kind raises 30038.
  void NameConstraints() const;
  // After a primary or unique index was added: appends its constraint, named "C_PK" or
  // "C_Unique" followed by "$<field>" per column, with a new object ID, linked. Other indexes
  // add nothing.
  void AddIndexConstraint(const TNimbraIndexDef& indexDef) const;
  // Before an index is dropped: deletes the first primary-key or unique constraint linked to it
  // (or, never linked, naming it).
  void RemoveIndexConstraint(int32_t indexID) const;
  // Raises on the first constraint `newRecord` violates, in list order: a null primary-key field
  // (30330) or a duplicate key (30319), a duplicate unique key (30320), a null not-null field
  // (30026), a value below (30029) or above (30030) a check's bounds. An update (`oldRecord` is
  // the stored record) may keep its own keys; a null value passes a check. Changes no record.
  void CheckConstraints(const uint8_t* newRecord, const uint8_t* oldRecord,
                        const TNimbraRecordID& recordID, bool inserting) const;

  // A name of the form `base`, or `base` followed by a random number below 65535 while the name
  // is taken (case-insensitively) by another constraint of the list; at most 255 bytes, never
  // ending inside a character.
  std::string UniqueConstraintName(const std::string& base) const;

 private:
  // The position of the field whose object ID is `fieldID`, or -1.
  int32_t FieldPositionByID(int32_t fieldID) const;

  TNimbraTableData& FTableData;
};

}  // namespace nimbra
