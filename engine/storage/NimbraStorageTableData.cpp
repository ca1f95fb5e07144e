/*
 * Keeps a table's managers in step while the table is built, redefined and torn down.
 * `CreateTable` starts with the sequence manager, lets the two setters install a field and an
 * index manager, and then makes the sequences and the record store from the installed definitions.
 * Each setter swaps an empty manager in before the base class fills it and swaps the former one
 * back on an exception. Teardown runs the other way: indexes, records, then sequences.
 * `DestroyEveryTable` repeats that for a whole database.
 */
#include "engine/storage/NimbraStorageTableData.h"

#include <cstdio>
#include <utility>

#include "engine/core/NimbraCursor.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/values/NimbraDataTypes.h"

namespace nimbra {

TNimbraStorageTableData::TNimbraStorageTableData(TNimbraDatabaseData* databaseData,
                                                 std::string tableName, TCodes codes)
    : TNimbraTableData(databaseData, std::move(tableName)), FCodes(codes) {}

TNimbraStorageTableData::~TNimbraStorageTableData() {
  // The pages of every index go back to the page store before it is freed with its index
  // manager; the records go with their store.
  DropAllIndexes();
  FRecordManager.reset();
  FSequenceManager.reset();
}

// The range test comes first, so `GetFieldDef` is reached only with a valid number. With 4 fields,
// -1 and 4 are refused for range, and 2 is refused with the same message when it is no BLOB field.
const TNimbraFieldDef& TNimbraStorageTableData::BLOBField(int32_t fieldNo, int32_t code) const {
  const TNimbraFieldDefs& fields = FFieldManager->FieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.GetCount() ||
      !IsBLOBDataType(fields.GetFieldDef(fieldNo)->DataType))
    throw ENimbraException::CreateFmt(code, SInvalidFieldNumber, fieldNo, fields.GetCount());
  return *fields.GetFieldDef(fieldNo);
}

void TNimbraStorageTableData::DropIndexes(TNimbraBaseIndexManager& indexManager) {
  // Takes the first definition each time, so the loop ends only because `DropIndex` removes it
  // from the list; an exception leaves the remaining indexes in place.
  while (indexManager.IndexDefs().GetCount() > 0)
    indexManager.DropIndex(indexManager.IndexDefs().GetIndexDef(0)->ObjectID);
}

void TNimbraStorageTableData::DropAllIndexes() noexcept {
  try {
    if (FIndexManager) DropIndexes(*FIndexManager);
  } catch (...) {
    // No one to report to; the page store reports pages left allocated.
  }
}

std::unique_ptr<TNimbraBaseFieldManager> TNimbraStorageTableData::NewFieldManager(
    TNimbraBaseSequenceManager* sequenceManager) {
  auto fieldManager = std::make_unique<TNimbraBaseFieldManager>(this);
  fieldManager->SetSequenceManager(sequenceManager);
  return fieldManager;
}

void TNimbraStorageTableData::SetFieldDefs(const TNimbraFieldDefs& fieldDefs) {
  std::lock_guard lock(TableLock());
  std::unique_ptr<TNimbraBaseFieldManager> fieldManager = NewFieldManager(FSequenceManager.get());
  // From here the local holds the former manager, which is destroyed on return, or put back by the
  // second swap if the base class throws.
  std::swap(FFieldManager, fieldManager);
  try {
    TNimbraTableData::SetFieldDefs(fieldDefs);
  } catch (...) {
    std::swap(FFieldManager, fieldManager);
    throw;
  }
}

void TNimbraStorageTableData::SetIndexDefs(const TNimbraIndexDefs& indexDefs) {
  std::lock_guard lock(TableLock());
  std::unique_ptr<TNimbraBaseIndexManager> indexManager = NewIndexManager();
  std::swap(FIndexManager, indexManager);
  try {
    TNimbraTableData::SetIndexDefs(indexDefs);
  } catch (...) {
    std::swap(FIndexManager, indexManager);
    throw;
  }
  // Reached only on success; the local now holds the replaced manager, or null when the table had
  // none.
  if (indexManager) DropIndexes(*indexManager);
}

void TNimbraStorageTableData::CreateTable(TNimbraCursor& cursor, const TNimbraFieldDefs& fieldDefs,
                                          const TNimbraConstraintDefs& constraintDefs,
                                          const TNimbraIndexDefs& indexDefs) {
  if (fieldDefs.GetCount() == 0) throw ENimbraException(FCodes.NoFields, SNoFieldsSpecified);
  // The setters below lock again on the same thread, which needs the lock to be recursive.
  std::lock_guard lock(TableLock());
  SetTableName(cursor.TableName);
  // Must precede `SetFieldDefs`, which hands this manager's raw pointer to the new field manager.
  FSequenceManager = std::make_unique<TNimbraBaseSequenceManager>(DatabaseData());
  SetFieldDefs(fieldDefs);
  SetIndexDefs(indexDefs);
  SetConstraintDefs(constraintDefs);
  // Reads the definitions from the installed field manager, not from the argument, so it has to
  // follow `SetFieldDefs`.
  FSequenceManager->CreateAutoincSequences(FFieldManager->FieldDefs(), TableName(),
                                           [this] { return DatabaseData()->GetNextObjectID(); });
  CreateRecordManager();
  GetRecordBufferSizes(cursor);
}

void TNimbraStorageTableData::DeleteTable(bool force) {
  TNimbraTableData::DeleteTable(force);
  // Destroys this object: nothing may touch it afterwards.
  if (!force || CursorCount() == 0) DatabaseData()->DestroyTableData(this);
}

void TNimbraStorageTableData::AddCursor(TNimbraCursor* cursor) {
  std::lock_guard lock(TableLock());
  SetTableName(cursor->TableName);
  TNimbraTableData::AddCursor(cursor);
}

int64_t TNimbraStorageTableData::GetLastAutoincValue(int32_t fieldNo, TNimbraBaseSession* session) {
  std::lock_guard lock(TableLock());
  const TNimbraFieldDefs& fields = FFieldManager->FieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.GetCount())
    throw ENimbraException::CreateFmt(FCodes.FieldNotFound, SFieldNoNotFound, fieldNo);
  return FSequenceManager->GetLastVal(session, fields.GetFieldDef(fieldNo)->AutoincSequenceID);
}

void DestroyEveryTable(TNimbraDatabaseData& database) noexcept {
  // Entry 0 is taken each round, so every pass must remove a table or leave the function.
  while (database.TableCount() > 0) {
    TNimbraTableData* table = database.Table(0);
    if (table == nullptr) {
      const ENimbraException error(10379, SNilPointer);
      std::fprintf(stderr, "%s\n", error.what());
      // A null entry cannot be removed here, so going on would loop forever on it.
      return;
    }
    try {
      table->DeleteTable(false);
    } catch (...) {
      // Still open by a cursor: the database goes all the same.
      database.DestroyTableData(table);
    }
  }
}

}  // namespace nimbra
