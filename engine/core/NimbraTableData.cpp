// The table data's definitions, indexes, cursor registry and table-level guards. Navigation,
// record numbers and record changes are in NimbraTableDataRecords.cpp.
#include "engine/core/NimbraTableData.h"

#include <algorithm>
#include <vector>

#include "engine/core/NimbraDatabaseData.h"
#include "engine/core/NimbraSequenceManager.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/values/NimbraDataTypes.h"
#include "engine/values/NimbraVariant.h"

namespace nimbra {

// Only the constraint list and its manager are created here. The field, index and record managers
// start null and are for the back-end to set, which is why several methods below test them first.
TNimbraTableData::TNimbraTableData(TNimbraDatabaseData* databaseData, std::string tableName)
    : FConstraintDefs(std::make_unique<TNimbraConstraintDefs>()),
      FConstraintManager(std::make_unique<TNimbraBaseConstraintManager>(*this)),
      FDatabaseData(databaseData),
      FTableName(std::move(tableName)) {}

// The explicit resets fix the order. Left to the language, members would go in reverse order of
// declaration, with the record manager before the index manager.
TNimbraTableData::~TNimbraTableData() {
  // The index manager first: dropping its temporary indexes still reads the field layout.
  FIndexManager.reset();
  FFieldManager.reset();
  FConstraintDefs.reset();
  FRecordManager.reset();
}

void TNimbraTableData::SetFieldDefs(const TNimbraFieldDefs& fieldDefs) {
  // The whole list is prepared aside, so that a refused list leaves the table's own as it was.
  TNimbraFieldDefs prepared;
  prepared.Assign(fieldDefs);
  bool hasBLOBFields = false;
  for (int32_t i = 0; i < prepared.GetCount(); ++i) {
    const TNimbraFieldDef& field = *prepared.GetFieldDef(i);
    if (!IsBLOBDataType(field.DataType)) continue;
    hasBLOBFields = true;
    // A negative block size is refused like 0. The check comes before any object ID is drawn or
    // the table's own list is touched.
    if (field.BLOBBlockSize <= 0)
      throw ENimbraException::CreateFmt(10421, SBlobBlockSizeZero, field.Name);
  }
  AssignObjectIDs(prepared);
  prepared.CalcOffsets();
  if (!FFieldManager) throw ENimbraException(10015, SNilPointer);
  FFieldManager->FieldDefs().Assign(prepared);
  FFieldManager->FieldDefs().CalcOffsets();
  // Set last, so the flag changes only together with the list it describes; `FreeRecordBLOBs`
  // relies on it to skip tables without BLOBs.
  FHasBLOBFields = hasBLOBFields;
}

void TNimbraTableData::SetIndexDefs(const TNimbraIndexDefs& indexDefs) {
  TNimbraIndexDefs prepared;
  prepared.Assign(indexDefs);
  AssignObjectIDs(prepared);
  if (!FIndexManager) throw ENimbraException(10016, SNilPointer);
  FIndexManager->SetIndexDefs(prepared);
}

void TNimbraTableData::SetConstraintDefs(const TNimbraConstraintDefs& constraintDefs) {
  // Refuses an unsupported constraint type before a copy is made or object IDs are used up.
  CheckConstraintTypes(constraintDefs, 30058);
  auto prepared = std::make_unique<TNimbraConstraintDefs>();
  prepared->Assign(constraintDefs);
  AssignObjectIDs(*prepared);
  for (int32_t i = 0; i < prepared->GetCount(); ++i)
    prepared->GetConstraint(i)->TableName = FTableName;
  // The new list is linked and named in place; a refusal puts the old one back.
  std::swap(FConstraintDefs, prepared);
  try {
    // The constraint manager works on whatever list `FConstraintDefs` holds, so the swap has to
    // come before linking and naming.
    FConstraintManager->LinkAllConstraints();
    FConstraintManager->NameConstraints();
  } catch (...) {
    // After this swap `prepared` holds the refused list and frees it on the way out; on success it
    // frees the old list instead.
    std::swap(FConstraintDefs, prepared);
    throw;
  }
}

void TNimbraTableData::GetRecordBufferSizes(TNimbraCursor& cursor) {
  // Comes first because it raises 10131 for a missing field manager or an empty field list, which
  // the lines below take for granted.
  const int32_t recordSize = GetRecordSize();
  const TNimbraFieldDefs& fields = FFieldManager->FieldDefs();
  // The null flags fill the record up to the first field, so that field's offset is their size.
  cursor.NullFlagsSize = fields.GetFieldDef(0)->MemoryOffset;
  cursor.RecordDataSize = recordSize;
  cursor.BookmarkOffset = recordSize;
  cursor.ScratchBufferSize = recordSize + NimbraRecordIDSize;
  // With a record size of 40, the bookmark starts at 40, the scratch buffer is 40 plus the record
  // ID size, and the record buffer is one byte longer than that.
  cursor.RecordBufferSize = recordSize + NimbraRecordIDSize + 1;
}

// The lock taken here ends on return. A caller that goes on to change the table holds the
// recursive lock around both steps, so no cursor can register in between.
void TNimbraTableData::CheckNoCursor(int32_t code, const char* message) {
  std::lock_guard lock(FTableLock);
  if (!FCursors.empty()) throw ENimbraException::CreateFmt(code, message, FTableName);
}

void TNimbraTableData::DeleteTable(bool force) {
  if (!force) CheckNoCursor(20017, SCannotDeleteOpenTable);
}

void TNimbraTableData::EmptyTable() {
  std::lock_guard lock(FTableLock);
  CheckNoCursor(10072, SCannotDeleteOpenTable);
  FreeIndexStorage();
}

void TNimbraTableData::RenameTable(const std::string& newName) {
  std::lock_guard lock(FTableLock);
  CheckNoCursor(10150, SCannotRenameOpenTable);
  FTableName = newName;
}

// The base only guards and reads nothing from the stream. Its lock ends on return, so an override
// must hold the table lock itself for the check to stay true while it loads.
void TNimbraTableData::LoadFromStream(rtl::TStream&) {
  std::lock_guard lock(FTableLock);
  CheckNoCursor(10152, SCannotLoadOpenTable);
}

void TNimbraTableData::SaveToStream(rtl::TStream&, uint8_t, int32_t, uint8_t) {
  std::lock_guard lock(FTableLock);
  CheckNoCursor(10153, SCannotSaveOpenTable);
}

void TNimbraTableData::AddCursor(TNimbraCursor* cursor) {
  std::lock_guard lock(FTableLock);
  FCursors.push_back(cursor);
}

void TNimbraTableData::RemoveCursor(TNimbraCursor* cursor) {
  std::lock_guard lock(FTableLock);
  // Removes one entry at most; a cursor that is not registered is ignored.
  auto it = std::find(FCursors.begin(), FCursors.end(), cursor);
  if (it != FCursors.end()) FCursors.erase(it);
}

int32_t TNimbraTableData::CursorCount() {
  std::lock_guard lock(FTableLock);
  return static_cast<int32_t>(FCursors.size());
}

namespace {

// Adds the columns of `index` that name the field at `fieldNo` of `fields`, found the way a key
// finds its fields.
void CollectColumnsOfField(TNimbraIndexDef& index, const TNimbraFieldDefs& fields, int32_t fieldNo,
                           std::vector<TNimbraIndexColumn*>& columns) {
  for (TNimbraIndexColumn& column : index.Columns)
    if (fields.IndexOfName(column.FieldName) == fieldNo) columns.push_back(&column);
}

}  // namespace

void TNimbraTableData::RenameField(const std::string& oldName, const std::string& newName) {
  std::lock_guard lock(FTableLock);
  TNimbraFieldDefs& fields = FFieldManager->FieldDefs();
  const int32_t fieldNo = fields.IndexOfName(oldName);
  if (fieldNo < 0) throw ENimbraException::CreateFmt(30343, SFieldNotFound, oldName);
  // Renaming a field to its present name is refused as well, since the lookup finds the field
  // itself.
  if (fields.FindFieldDef(newName) != nullptr)
    throw ENimbraException::CreateFmt(30344, SCannotRenameFieldExists, oldName, newName);
  // The index columns on the field take the new name with it, in the definitions and in the open
  // index objects' copies of them: keys, the choice of an index for a search and a saved table
  // all find an index's fields by these names. Opening an index may raise, so every index is
  // opened before anything changes.
  std::vector<TNimbraIndexColumn*> columns;
  if (FIndexManager) {
    TNimbraIndexDefs& indexDefs = FIndexManager->IndexDefs();
    for (int32_t i = 0; i < indexDefs.GetCount(); ++i) {
      TNimbraIndexDef& indexDef = *indexDefs.GetIndexDef(i);
      CollectColumnsOfField(indexDef, fields, fieldNo, columns);
      CollectColumnsOfField(*FIndexManager->GetIndex(indexDef.ObjectID)->IndexDef(), fields,
                            fieldNo, columns);
    }
  }
  // The columns had to be collected before this line, since they are matched to the field through
  // its old name. The saved pointers lead into the indexes' column lists, which must not change
  // until the loop below is done.
  fields.GetFieldDef(fieldNo)->Name = newName;
  for (TNimbraIndexColumn* column : columns) column->FieldName = newName;
}

std::string TNimbraTableData::GetIndexNameForFields(const std::vector<std::string>& fieldNames,
                                                    const std::vector<std::string>& directions,
                                                    const std::vector<std::string>& caseFlags) {
  std::lock_guard lock(FTableLock);
  // May build a temporary index, so the call can change the index list; the name is then looked up
  // by the returned ID.
  const int32_t indexID = FIndexManager->FindOrCreateIndex(fieldNames, directions, caseFlags);
  const TNimbraMetaObjectDef* def = FIndexManager->IndexDefs().FindByID(indexID);
  if (def == nullptr) throw ENimbraException::CreateFmt(10324, SCannotFindIndexByID, indexID);
  return def->Name;
}

void TNimbraTableData::FreeBLOB(uint8_t*, int32_t) {}

void TNimbraTableData::FreeRecordBLOBs(uint8_t* recordBuffer) {
  if (!FHasBLOBFields) return;
  const TNimbraFieldDefs& fields = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i)
    if (IsBLOBDataType(fields.GetFieldDef(i)->DataType)) FreeBLOB(recordBuffer, i);
}

int64_t TNimbraTableData::GetLastAutoincValue(int32_t, TNimbraBaseSession*) {
  return 0;
}

void TNimbraTableData::AssignObjectIDs(TNimbraMetaObjectDefs& definitions) {
  for (int32_t i = 0; i < definitions.GetCount(); ++i)
    definitions.GetItem(i)->ObjectID = FDatabaseData->GetNextObjectID();
}

int32_t TNimbraTableData::GetRecordSize() {
  if (!FFieldManager || FFieldManager->FieldDefs().GetCount() == 0)
    throw ENimbraException(10131, SNoFieldsSpecified);
  const TNimbraFieldDefs& fields = FFieldManager->FieldDefs();
  const TNimbraFieldDef& last = *fields.GetFieldDef(fields.GetCount() - 1);
  // The record ends where its last field ends: offset 12 and size 8 give 20. This relies on the
  // offsets having been calculated and on the last field in the list lying last in the record.
  return last.MemoryOffset + last.MemoryDataSize;
}

int32_t TNimbraTableData::AddIndex(TNimbraIndexDef& indexDef, TNimbraCursor* cursor) {
  std::lock_guard lock(FTableLock);
  const int32_t indexID = FIndexManager->AddIndex(indexDef);
  const auto* added =
      static_cast<const TNimbraIndexDef*>(FIndexManager->IndexDefs().FindByID(indexID));
  // A null cursor counts as one that does not skip constraints.
  if (added == nullptr || added->Temporary || (cursor != nullptr && cursor->SkipConstraints))
    return indexID;
  try {
    FConstraintManager->AddIndexConstraint(*added);
  } catch (...) {
    // Takes the new index back when its constraint is refused, so that an index does not stay
    // without the constraint it should bring.
    FIndexManager->DropIndex(indexID);
    throw;
  }
  return indexID;
}

void TNimbraTableData::DeleteIndex(int32_t indexID, TNimbraCursor* cursor) {
  std::lock_guard lock(FTableLock);
  const auto* def =
      static_cast<const TNimbraIndexDef*>(FIndexManager->IndexDefs().FindByID(indexID));
  // The constraint goes first: if its removal raises, the index is still in place. An unknown ID
  // skips this step and goes straight to the index manager.
  if (def != nullptr && !def->Temporary && (cursor == nullptr || !cursor->SkipConstraints))
    FConstraintManager->RemoveIndexConstraint(indexID);
  FIndexManager->DropIndex(indexID);
}

void TNimbraTableData::DeleteAllIndexes(TNimbraCursor* cursor) {
  std::lock_guard lock(FTableLock);
  // Takes the first definition until none is left, because each drop shortens the list.
  // `DeleteIndex` locks again, which the recursive lock allows.
  while (FIndexManager->IndexDefs().GetCount() > 0)
    DeleteIndex(FIndexManager->IndexDefs().GetIndexDef(0)->ObjectID, cursor);
}

void TNimbraTableData::FreeIndexStorage() {
  std::lock_guard lock(FTableLock);
  if (FIndexManager) FIndexManager->DropAllIndexStorage();
}

void TNimbraTableData::CheckConstraints(TNimbraCursor& cursor, bool inserting) {
  std::lock_guard lock(FTableLock);
  // An insert has no stored predecessor, so the old record is passed as null.
  FConstraintManager->CheckConstraints(cursor.RecordBuffer,
                                       inserting ? nullptr : cursor.OldRecordBuffer,
                                       cursor.RecordID, inserting);
}

const TNimbraFieldDefs* TNimbraTableData::IndexFieldDefs() {
  return &FFieldManager->FieldDefs();
}

int32_t TNimbraTableData::IndexRecordSize() {
  return GetRecordSize();
}

void TNimbraTableData::ReadPhysicalRecord(TNimbraRecordRequest& request) {
  if (!FRecordManager) throw ENimbraException(10015, SNilPointer);
  FRecordManager->GetRecord(request);
}

int32_t TNimbraTableData::NewIndexObjectID() {
  // Indexes draw their IDs from the same database counter that `AssignObjectIDs` uses for fields
  // and constraints.
  return FDatabaseData->GetNextObjectID();
}

}  // namespace nimbra
