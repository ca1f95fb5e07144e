/*
 * Maintains a table's constraint definitions and tests records against them before they are
 * accepted. Definitions refer to fields and indexes by name; linking resolves those names to
 * object IDs, and the record check works from the IDs, linking on demand where ObjectID2 is still
 * 0. Key constraints are created and removed along with their index, while not-null and check
 * constraints get generated names when they have none. All of this operates on the list owned by
 * the table data, so methods marked const still change definitions. Failures are raised as
 * exceptions whose codes tell the failing step apart.
 */
#include "engine/core/NimbraConstraintManager.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/core/NimbraDatabaseData.h"
#include "engine/core/NimbraFieldManager.h"
#include "engine/core/NimbraTableData.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/values/NimbraValueCompare.h"
#include "engine/values/NimbraVariant.h"
#include "platform/rtl/SystemUtils.h"

namespace nimbra {

namespace {

// The longest name a definition stores.
constexpr size_t MaxConstraintNameLength = 255;
// Generated names that are taken get a random number below this appended.
constexpr int32_t NameSuffixRange = 65535;

constexpr char NotNullNamePrefix[] = "$C_NotNull$";
constexpr char CheckNamePrefix[] = "$C_Check$";
constexpr char PrimaryKeyNamePrefix[] = "C_PK";
constexpr char UniqueNamePrefix[] = "C_Unique";
constexpr char NameSeparator[] = "$";

// `text` cut to at most `length` bytes without splitting a UTF-8 sequence.
std::string CutName(const std::string& text, size_t length) {
  if (text.size() <= length) return text;
  // The byte at `end` is the first one dropped. While it is a UTF-8 continuation byte (10xxxxxx),
  // the cut would fall inside a character, so it moves back to that character's lead byte. Cutting
  // the bytes 61 C3 A9 to 2 finds A9 at index 2, steps back to C3 at index 1 and keeps only 61.
  size_t end = length;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Whether the bound `limit` lies on the side `side` (cvrGreater or cvrLess) of the stored value.
bool BoundViolated(const TNimbraVariant* limit, const TNimbraFieldDef& field,
                   const uint8_t* recordBuffer, TNimbraCompareResult side) {
  // A missing or null bound restricts nothing. Otherwise the bound is the left operand of the
  // comparison, so a minimum is broken when it compares greater than the value: minimum 10 against
  // 7 gives cvrGreater. An equal value matches neither side, which makes both bounds inclusive.
  if (limit == nullptr || limit->IsNull()) return false;
  return CompareValueBuffers(limit->Data(), limit->DataType(), 0, recordBuffer + field.MemoryOffset,
                             field.DataType, 0) == side;
}

}  // namespace

TNimbraConstraintDefs& TNimbraBaseConstraintManager::ConstraintDefs() const {
  return *FTableData.ConstraintDefs();
}

// Loading leaves the definitions as stored; nothing is linked here.
void TNimbraBaseConstraintManager::LoadFromStream(rtl::TStream& stream) {
  ConstraintDefs().LoadFromStream(stream);
}

void TNimbraBaseConstraintManager::SaveToStream(rtl::TStream& stream) const {
  ConstraintDefs().SaveToStream(stream);
}

// Returns the field's position in the current definitions, negative when no field has this ID.
// Constraints keep IDs rather than positions, so the position is looked up for each check.
int32_t TNimbraBaseConstraintManager::FieldPositionByID(int32_t fieldID) const {
  return FTableData.FieldManager()->FieldDefs().IndexOfID(fieldID);
}

void TNimbraBaseConstraintManager::LinkConstraint(TNimbraConstraintDef& constraint) const {
  const TNimbraFieldDefs& fields = FTableData.FieldManager()->FieldDefs();
  switch (constraint.ConstraintType) {
    case ctPrimaryKey:
    case ctUnique: {
      const bool primary = constraint.ConstraintType == ctPrimaryKey;
      // The index must already be in the index manager's list under this name, or linking fails
      // before the columns are looked at.
      const TNimbraIndexDef* index =
          FTableData.IndexManager()->IndexDefs().FindIndexDef(constraint.ObjectName);
      if (index == nullptr)
        throw ENimbraException::CreateFmt(primary ? 30325 : 30326, SConstraintIndexNotFound,
                                          constraint.ObjectName);
      // The cast holds because the primary-key class derives from the unique one.
      auto& unique = static_cast<TNimbraConstraintDefUnique&>(constraint);
      // Every column is resolved before anything is written, so a refusal changes nothing.
      std::vector<int32_t> fieldIDs;
      for (const TNimbraConstraintColumn& column : unique.Columns) {
        const TNimbraFieldDef* field = fields.FindFieldDef(column.FieldName);
        if (field == nullptr)
          throw ENimbraException::CreateFmt(primary ? 30331 : 30332, SFieldNotFound,
                                            column.FieldName);
        fieldIDs.push_back(field->ObjectID);
      }
      constraint.ObjectID2 = index->ObjectID;
      for (size_t i = 0; i < fieldIDs.size(); ++i) unique.Columns[i].FieldID = fieldIDs[i];
      break;
    }
    case ctNotNull:
    case ctCheck: {
      const TNimbraFieldDef* field = fields.FindFieldDef(constraint.ObjectName);
      if (field == nullptr)
        throw ENimbraException::CreateFmt(30027, SFieldNotFound, constraint.ObjectName);
      constraint.ObjectID2 = field->ObjectID;
      break;
    }
    default:
      throw ENimbraException(30037, SNotImplemented);
  }
}

// Links in list order and stops at the first constraint that cannot be resolved; the ones before
// it stay linked.
void TNimbraBaseConstraintManager::LinkAllConstraints() const {
  TNimbraConstraintDefs& constraints = ConstraintDefs();
  for (int32_t i = 0; i < constraints.GetCount(); ++i)
    LinkConstraint(*constraints.GetConstraint(i));
}

std::string TNimbraBaseConstraintManager::UniqueConstraintName(const std::string& base) const {
  const TNimbraConstraintDefs& constraints = ConstraintDefs();
  std::string name = CutName(base, MaxConstraintNameLength);
  // Each retry starts again from `base`, so suffixes never pile up, and the base is shortened to
  // make room for the digits. With a 300-byte base, the first try is cut to 255 bytes; if that is
  // taken and the suffix is 4711, the base is cut to 251 bytes and the result is again 255 at
  // most.
  while (constraints.IndexOfName(name) >= 0) {
    const std::string suffix = std::to_string(rtl::Random(NameSuffixRange));
    name = CutName(base, MaxConstraintNameLength - suffix.size()) + suffix;
  }
  return name;
}

void TNimbraBaseConstraintManager::NameConstraints() const {
  TNimbraConstraintDefs& constraints = ConstraintDefs();
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    TNimbraConstraintDef& constraint = *constraints.GetConstraint(i);
    // Names already given are kept. For an unnamed not-null constraint on field Id of table
    // Orders, the generated name is $C_NotNull$Orders$Id, with a number appended if that is taken.
    if (!constraint.Name.empty()) continue;
    switch (constraint.ConstraintType) {
      case ctNotNull:
      case ctCheck:
        constraint.Name = UniqueConstraintName(
            std::string(constraint.ConstraintType == ctNotNull ? NotNullNamePrefix
                                                               : CheckNamePrefix) +
            FTableData.TableName() + NameSeparator + constraint.ObjectName);
        break;
      // Key constraints receive their name in AddIndexConstraint, so an unnamed one is refused
      // here.
      case ctPrimaryKey:
      case ctUnique:
      default:
        throw ENimbraException(30038, SNotImplemented);
    }
  }
}

void TNimbraBaseConstraintManager::AddIndexConstraint(const TNimbraIndexDef& indexDef) const {
  // An ordinary index carries no constraint. When both flags are set, Primary wins and a single
  // primary-key constraint is created.
  if (!indexDef.Primary && !indexDef.Unique) return;
  std::unique_ptr<TNimbraConstraintDefUnique> constraint;
  std::string name;
  if (indexDef.Primary) {
    constraint = std::make_unique<TNimbraConstraintDefPrimary>();
    name = PrimaryKeyNamePrefix;
  } else {
    constraint = std::make_unique<TNimbraConstraintDefUnique>();
    name = UniqueNamePrefix;
  }
  for (const TNimbraIndexColumn& column : indexDef.Columns) {
    constraint->Columns.push_back(TNimbraConstraintColumn{column.FieldName, -1});
    // The column names become part of the constraint's name: a primary key over A and B yields
    // C_PK$A$B.
    name += NameSeparator + column.FieldName;
  }
  constraint->Name = UniqueConstraintName(name);
  constraint->TableName = FTableData.TableName();
  constraint->ObjectName = indexDef.Name;
  constraint->ObjectID2 = indexDef.ObjectID;
  constraint->ObjectID = FTableData.DatabaseData()->GetNextObjectID();
  // Linking fills in the column IDs, which start at -1, and confirms that the index and its fields
  // exist. It comes before Add, so a failure leaves the list as it was.
  LinkConstraint(*constraint);
  ConstraintDefs().Add(std::move(constraint));
}

void TNimbraBaseConstraintManager::RemoveIndexConstraint(int32_t indexID) const {
  TNimbraConstraintDefs& constraints = ConstraintDefs();
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    const TNimbraConstraintDef& constraint = *constraints.GetConstraint(i);
    if (constraint.ConstraintType != ctPrimaryKey && constraint.ConstraintType != ctUnique)
      continue;
    // A constraint never linked names its index only by name.
    int32_t linked = constraint.ObjectID2;
    // The name lookup only works while the index definition still exists, so for unlinked
    // constraints this must run before the index is dropped from the index list.
    if (linked == 0) {
      const TNimbraIndexDef* index =
          FTableData.IndexManager()->IndexDefs().FindIndexDef(constraint.ObjectName);
      if (index != nullptr) linked = index->ObjectID;
    }
    if (linked == indexID) {
      // Deleting shifts the later items, so the loop returns at once; if nothing matches, the list
      // is left alone.
      constraints.Delete(i);
      return;
    }
  }
}

// Tests the new record against the constraints in list order and throws at the first one broken.
// `oldRecord`, `recordID` and `inserting` serve only the duplicate-key test.
void TNimbraBaseConstraintManager::CheckConstraints(const uint8_t* newRecord,
                                                    const uint8_t* oldRecord,
                                                    const TNimbraRecordID& recordID,
                                                    bool inserting) const {
  const TNimbraFieldDefs& fields = FTableData.FieldManager()->FieldDefs();
  TNimbraConstraintDefs& constraints = ConstraintDefs();
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    TNimbraConstraintDef& constraint = *constraints.GetConstraint(i);
    // An ObjectID2 of 0 marks a constraint that was never linked; the lookups below need its IDs.
    if (constraint.ObjectID2 == 0) LinkConstraint(constraint);
    switch (constraint.ConstraintType) {
      case ctPrimaryKey:
      case ctUnique: {
        const bool primary = constraint.ConstraintType == ctPrimaryKey;
        // Only a primary key forbids nulls in its columns, and this is tested before the duplicate
        // search. For a unique constraint, how null keys count is left to IsDuplicateKey.
        if (primary) {
          const auto& key = static_cast<const TNimbraConstraintDefUnique&>(constraint);
          for (const TNimbraConstraintColumn& column : key.Columns) {
            const int32_t position = FieldPositionByID(column.FieldID);
            if (position < 0)
              throw ENimbraException::CreateFmt(30329, SFieldNoNotFound, column.FieldID);
            if (IsNull(position, newRecord))
              throw ENimbraException::CreateFmt(30330, SNotNullViolated, constraint.Name,
                                                fields.GetFieldDef(position)->Name);
          }
        }
        if (FTableData.IsDuplicateKey(constraint.ObjectID2, newRecord, recordID, inserting,
                                      oldRecord))
          throw ENimbraException::CreateFmt(primary ? 30319 : 30320,
                                            primary ? SPrimaryKeyViolated : SUniqueViolated,
                                            constraint.Name);
        break;
      }
      case ctNotNull: {
        const int32_t position = FieldPositionByID(constraint.ObjectID2);
        if (position < 0)
          throw ENimbraException::CreateFmt(30024, SFieldNoNotFound, constraint.ObjectID2);
        if (IsNull(position, newRecord))
          throw ENimbraException::CreateFmt(30026, SNotNullViolated, constraint.Name,
                                            fields.GetFieldDef(position)->Name);
        break;
      }
      case ctCheck: {
        const int32_t position = FieldPositionByID(constraint.ObjectID2);
        if (position < 0)
          throw ENimbraException::CreateFmt(30028, SFieldNoNotFound, constraint.ObjectID2);
        // A null value passes a check constraint whatever its bounds; refusing nulls takes a
        // separate not-null constraint.
        if (IsNull(position, newRecord)) break;
        const TNimbraFieldDef& field = *fields.GetFieldDef(position);
        const auto& check = static_cast<const TNimbraConstraintDefCheck&>(constraint);
        if (BoundViolated(check.MinValue.get(), field, newRecord, cvrGreater))
          throw ENimbraException::CreateFmt(30029, SCheckMinViolated, constraint.Name, field.Name,
                                            check.MinValue->AsString());
        // The maximum is broken when it compares less than the value: with bounds 10 and 20, a
        // value of 25 passes the minimum test and fails here, while 20 passes both.
        if (BoundViolated(check.MaxValue.get(), field, newRecord, cvrLess))
          throw ENimbraException::CreateFmt(30030, SCheckMaxViolated, constraint.Name, field.Name,
                                            check.MaxValue->AsString());
        break;
      }
      default:
        throw ENimbraException(30036, SNotImplemented);
    }
  }
}

}  // namespace nimbra
