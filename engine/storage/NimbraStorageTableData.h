// What the in-memory and the temporary back-end's table data have in common: a sequence manager
// of their own for the auto-increment fields, the building of a table from its definitions, the
// replacement of the field and index managers, and the teardown of every index before the pages'
// store goes. Each back-end adds its record store, its BLOB values and its record operations.
//
// `DestroyEveryTable` is the teardown both back-ends' database data share.
//
// Thread-safety: the operations here run under the table lock (a recursive lock, so a back-end
// may hold it around them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/NimbraDatabaseData.h"
#include "engine/core/NimbraFieldManager.h"
#include "engine/core/NimbraIndexManager.h"
#include "engine/core/NimbraSequenceManager.h"
#include "engine/core/NimbraTableData.h"

namespace nimbra {

class TNimbraStorageTableData : public TNimbraTableData {
 public:
  // The native codes that differ between the back-ends.
  struct TCodes {
    // `CreateTable` without fields.
    int32_t NoFields = 0;
    // `GetLastAutoincValue` of a field number outside the list.
    int32_t FieldNotFound = 0;
  };

  TNimbraStorageTableData(TNimbraDatabaseData* databaseData, std::string tableName, TCodes codes);
  // Drops every index, then frees the records and the sequences.
  ~TNimbraStorageTableData() override;

  // A new field manager for the table's sequences, then the base slot; a refusal keeps the old
  // manager.
  void SetFieldDefs(const TNimbraFieldDefs& fieldDefs) override;
  // A new index manager of the back-end, then the base slot; a refusal keeps the old manager, and
  // a replaced manager gives its pages back before it goes.
  void SetIndexDefs(const TNimbraIndexDefs& indexDefs) override;
  // An empty field list raises `TCodes::NoFields` before anything is built. Then the name from
  // the cursor, the field, index and constraint definitions, one sequence per auto-increment
  // field, the record store, and the cursor's buffer sizes.
  void CreateTable(TNimbraCursor& cursor, const TNimbraFieldDefs& fieldDefs,
                   const TNimbraConstraintDefs& constraintDefs,
                   const TNimbraIndexDefs& indexDefs) override;
  // The base slot, then the table data destroys itself unless a forced delete left cursors on it.
  void DeleteTable(bool force) override;
  // The letter case of the last opener's table name wins.
  void AddCursor(TNimbraCursor* cursor) override;
  // `TCodes::FieldNotFound` for a field number outside the list.
  int64_t GetLastAutoincValue(int32_t fieldNo, TNimbraBaseSession* session) override;

  TNimbraBaseSequenceManager* SequenceManager() const { return FSequenceManager.get(); }

 protected:
  // A field manager of the back-end for `sequenceManager`.
  virtual std::unique_ptr<TNimbraBaseFieldManager> NewFieldManager(
      TNimbraBaseSequenceManager* sequenceManager);
  // An index manager of the back-end, with its own page store.
  virtual std::unique_ptr<TNimbraBaseIndexManager> NewIndexManager() = 0;
  // The field `fieldNo` when it is a BLOB field, else `code` "Invalid field number".
  const TNimbraFieldDef& BLOBField(int32_t fieldNo, int32_t code) const;
  // Gives every index's pages back to `indexManager`'s page store.
  static void DropIndexes(TNimbraBaseIndexManager& indexManager);
  // The same for the table's index manager; what goes wrong is left to the page store's report.
  void DropAllIndexes() noexcept;

  std::unique_ptr<TNimbraBaseSequenceManager> FSequenceManager;

 private:
  const TCodes FCodes;
};

// Deletes every table of `database` (with force for a table a cursor still holds open, since a
// destructor cannot refuse). An empty table entry is reported as 10379 on standard error and ends
// the teardown. Requires: the database lock is held.
void DestroyEveryTable(TNimbraDatabaseData& database) noexcept;

}  // namespace nimbra
