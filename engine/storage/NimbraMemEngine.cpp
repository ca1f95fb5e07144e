#include "engine/storage/NimbraMemEngine.h"

#include <vector>

#include "engine/core/NimbraFieldManager.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/storage/NimbraTableStream.h"
#include "engine/values/NimbraDataTypes.h"
#include "platform/rtl/Classes.h"

namespace nimbra {

// --- TNimbraMemoryFieldManager ------------------------------------------------------------------

TNimbraMemoryFieldManager::TNimbraMemoryFieldManager(TNimbraTableData* tableData,
                                                     TNimbraBaseSequenceManager* sequenceManager)
    : TNimbraBaseFieldManager(tableData) {
  SetSequenceManager(sequenceManager);
}

// --- TNimbraMemoryTableData ---------------------------------------------------------------------

TNimbraMemoryTableData::TNimbraMemoryTableData(TNimbraDatabaseData* databaseData,
                                               std::string tableName, uint32_t recordGrowStep)
    : TNimbraStorageTableData(databaseData, std::move(tableName),
                              TCodes{.NoFields = 10025, .FieldNotFound = 30335}),
      FRecordGrowStep(recordGrowStep) {}

TNimbraMemoryTableData::~TNimbraMemoryTableData() {
  // The BLOB blocks of the records go first: only the records know them.
  try {
    FreeStoredBLOBs();
  } catch (...) {
    // A destructor cannot report; the memory manager reports blocks left allocated.
  }
  DropAllIndexes();
  FMemoryRecordManager = nullptr;
}

TNimbraMemoryRecordManager& TNimbraMemoryTableData::Records(int32_t code) const {
  if (FMemoryRecordManager == nullptr) throw ENimbraException(code, SNilPointer);
  return *FMemoryRecordManager;
}

void TNimbraMemoryTableData::CreateRecordManager() {
  std::lock_guard lock(TableLock());
  auto records = std::make_unique<TNimbraMemoryRecordManager>(GetRecordSize(), FRecordGrowStep);
  FMemoryRecordManager = records.get();
  FRecordManager = std::move(records);
}

std::unique_ptr<TNimbraBaseFieldManager> TNimbraMemoryTableData::NewFieldManager(
    TNimbraBaseSequenceManager* sequenceManager) {
  return std::make_unique<TNimbraMemoryFieldManager>(this, sequenceManager);
}

std::unique_ptr<TNimbraBaseIndexManager> TNimbraMemoryTableData::NewIndexManager() {
  return std::make_unique<TNimbraMemoryIndexManager>(this);
}

void TNimbraMemoryTableData::SetConstraintDefs(const TNimbraConstraintDefs& constraintDefs) {
  std::lock_guard lock(TableLock());
  CheckConstraintTypes(constraintDefs, 30040);
  TNimbraTableData::SetConstraintDefs(constraintDefs);
}

void TNimbraMemoryTableData::EmptyTable() {
  std::lock_guard lock(TableLock());
  TNimbraTableData::EmptyTable();
  if (FMemoryRecordManager == nullptr) return;
  FreeStoredBLOBs();
  FMemoryRecordManager->EmptyRecords();
}

void TNimbraMemoryTableData::SwapContents(TContents& contents) noexcept {
  std::swap(FFieldManager, contents.FieldManager);
  std::swap(FConstraintDefs, contents.ConstraintDefs);
  std::swap(FIndexManager, contents.IndexManager);
  std::swap(FRecordManager, contents.RecordManager);
  std::swap(FMemoryRecordManager, contents.MemoryRecordManager);
  std::swap(FSequenceManager, contents.SequenceManager);
  const bool hasBLOBFields = HasBLOBFields();
  SetHasBLOBFields(contents.HasBLOBFields);
  contents.HasBLOBFields = hasBLOBFields;
}

void TNimbraMemoryTableData::DiscardContents() noexcept {
  // The table's BLOBs, index pages and records go back to the memory manager; nothing here can
  // be reported to a caller whose load has already succeeded.
  try {
    if (FMemoryRecordManager != nullptr && HasBLOBFields() &&
        FMemoryRecordManager->RecordCount() > 0) {
      std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
      TNimbraRecordRequest request;
      request.GetRecordMode = grmNext;
      request.BeforeFirst = true;
      request.RecordBuffer = record.data();
      for (FMemoryRecordManager->GetRecord(request); request.GetRecordResult == grrRecordRead;
           FMemoryRecordManager->GetRecord(request))
        FreeRecordBLOBs(record.data());
    }
  } catch (...) {
  }
  // The index manager goes whole, with its page store: its trees need no walk that gives their
  // pages back one by one. Only temporary indexes are dropped first, as the manager's destructor
  // would drop them.
  try {
    if (FIndexManager) FIndexManager->DropTemporaryIndexes();
  } catch (...) {
    DropAllIndexes();
  }
  DiscardStoredIndexes(FIndexManager);
}

// The stream is read whole into a loaded table first; only then does the table change. The new
// contents are swapped in and their indexes built from the loaded records; if building fails,
// the old contents are swapped back. The old contents are released last.
void TNimbraMemoryTableData::LoadFromStream(rtl::TStream& stream) {
  std::lock_guard lock(TableLock());
  CheckNoCursor(10072, SCannotDeleteOpenTable);
  TNimbraTableData::LoadFromStream(stream);
  TNimbraLoadedTable loaded;
  ReadTableStream(stream, DatabaseData(), this, FRecordGrowStep, loaded);

  TContents contents;
  contents.SequenceManager = std::move(loaded.SequenceManager);
  contents.FieldManager =
      std::make_unique<TNimbraMemoryFieldManager>(this, contents.SequenceManager.get());
  contents.FieldManager->FieldDefs().Assign(loaded.FieldDefs);
  contents.FieldManager->FieldDefs().CalcOffsets();
  contents.ConstraintDefs = std::make_unique<TNimbraConstraintDefs>();
  contents.ConstraintDefs->Assign(loaded.ConstraintDefs);
  contents.IndexManager = std::move(loaded.IndexManager);
  contents.MemoryRecordManager = loaded.RecordManager.get();
  contents.RecordManager = std::move(loaded.RecordManager);
  contents.HasBLOBFields = loaded.HasBLOBFields;

  // The table keeps its own name, the one its cursors find it by: a stream saved from another
  // table would otherwise give the database two tables of one name, or a cursor no table.
  SwapContents(contents);
  try {
    BuildLoadedIndexes(loaded.IndexDefs, *loaded.IndexCheck);
    DatabaseData()->RaiseObjectIDCounter(loaded.Header.ObjectIDCounter);
  } catch (...) {
    // The loaded records' BLOB blocks are still owned by `loaded`: only the index pages built so
    // far need to go before the old contents return.
    DropAllIndexes();
    SwapContents(contents);
    throw;
  }
  // The records now own their BLOB blocks.
  for (TNimbraBlockPtr<uint8_t>& block : loaded.BLOBBlocks) block.release();
  FLoadRecordCount = static_cast<int32_t>(loaded.Header.RecordCount);
  SwapContents(contents);
  DiscardContents();
  SwapContents(contents);
}

namespace {

// A loaded record as the index manager reads it when it inserts the record's keys.
class TLoadedRecord : public TNimbraIndexCursor {
 public:
  uint8_t* IndexRecordBuffer() override { return Buffer; }
  const uint8_t* IndexOldRecordBuffer() override { return Buffer; }
  TNimbraRecordID IndexRecordID() override { return RecordID; }

  uint8_t* Buffer = nullptr;
  TNimbraRecordID RecordID;
};

}  // namespace

// The stored indexes are kept when they hold exactly the loaded records; checking them costs a
// fraction of building them. Otherwise (a stream saved from a table whose records did not fill its
// slots from the first, or damaged pages) they are rebuilt from the records.
//
// Creating an index over a filled table keeps every page it changes in the page cache until the
// whole index stands, so time and memory grow faster than the table. The indexes are therefore
// created while the table shows no records, and the loaded records' keys are inserted one record
// at a time, which writes pages back and lets the cache evict them as it goes.
void TNimbraMemoryTableData::BuildLoadedIndexes(const TNimbraIndexDefs& indexDefs,
                                                TStoredIndexCheck& check) {
  if (check.Matches(*FIndexManager, *FMemoryRecordManager)) return;
  DiscardStoredIndexes(FIndexManager);
  FIndexManager = NewIndexManager();
  std::unique_ptr<TNimbraBaseRecordManager> records =
      std::make_unique<TNimbraMemoryRecordManager>(GetRecordSize(), 1);
  std::swap(FRecordManager, records);
  try {
    FIndexManager->SetIndexDefs(indexDefs);
    for (int32_t i = 0; i < FIndexManager->IndexDefs().GetCount(); ++i)
      FIndexManager->CreateIndex(*FIndexManager->IndexDefs().GetIndexDef(i));
  } catch (...) {
    std::swap(FRecordManager, records);
    throw;
  }
  std::swap(FRecordManager, records);
  if (FIndexManager->IndexDefs().GetCount() == 0) return;
  // Loaded records fill the slots from 0 without a hole.
  TLoadedRecord record;
  const auto count = static_cast<uint32_t>(FMemoryRecordManager->RecordCount());
  for (uint32_t slot = 0; slot < count; ++slot) {
    record.Buffer = FMemoryRecordManager->SlotAddress(slot);
    SlotToRecordID(record.RecordID, slot);
    FIndexManager->InsertRecordKeys(record);
  }
}

void TNimbraMemoryTableData::SaveToStream(rtl::TStream& stream, uint8_t compressionAlgorithm,
                                          int32_t blockSize, uint8_t compressionMode) {
  std::lock_guard lock(TableLock());
  TNimbraTableData::SaveToStream(stream, compressionAlgorithm, blockSize, compressionMode);
  TNimbraTableStreamSource source;
  source.TableName = TableName();
  source.ObjectIDCounter = DatabaseData()->ObjectIDCounter();
  source.SequenceManager = FSequenceManager.get();
  source.FieldDefs = &FFieldManager->FieldDefs();
  source.ConstraintDefs = FConstraintDefs.get();
  source.IndexManager = FIndexManager.get();
  source.RecordManager = &Records(10476);
  source.HasBLOBFields = HasBLOBFields();
  WriteTableStream(stream, source, compressionAlgorithm, blockSize, compressionMode);
}

int64_t TNimbraMemoryTableData::RecordIDToSlot(const TNimbraRecordID& recordID) {
  return recordID.RecordNo;
}

void TNimbraMemoryTableData::SlotToRecordID(TNimbraRecordID& recordID, int64_t slot) {
  recordID.RecordNo = static_cast<uint32_t>(slot);
  recordID.HighNo = 0;
}

bool TNimbraMemoryTableData::InsertRecord(TNimbraCursor& cursor) {
  std::lock_guard lock(TableLock());
  Records(10010);
  if (cursor.RecordBuffer == nullptr) throw ENimbraException(10018, SNilPointer);
  return InsertRecordData(cursor);
}

bool TNimbraMemoryTableData::DeleteRecord(TNimbraCursor& cursor) {
  std::lock_guard lock(TableLock());
  Records(10013);
  if (cursor.RecordBuffer == nullptr) throw ENimbraException(10013, SNilPointer);
  return DeleteRecordData(cursor);
}

bool TNimbraMemoryTableData::UpdateRecord(TNimbraCursor& cursor) {
  std::lock_guard lock(TableLock());
  Records(10014);
  if (cursor.RecordBuffer == nullptr || cursor.OldRecordBuffer == nullptr)
    throw ENimbraException(10017, SNilPointer);
  return HasBLOBFields() ? UpdateRecordWithBLOBs(cursor) : UpdateRecordData(cursor);
}

void TNimbraMemoryTableData::SetPhysicalRecNo(TNimbraCursor& cursor, int64_t recNo) {
  std::lock_guard lock(TableLock());
  const int64_t slot = Records(10074).GetRecordIDByRecNo(recNo - 1);
  if (slot < 0) return;
  SlotToRecordID(cursor.RecordID, slot);
}

int64_t TNimbraMemoryTableData::GetPhysicalRecNo(TNimbraCursor& cursor) {
  std::lock_guard lock(TableLock());
  const int64_t position = Records(10033).GetRecNoByRecordID(cursor.RecordID.RecordNo);
  return position < 0 ? 0 : position + 1;
}

int64_t TNimbraMemoryTableData::GetRecordCount() {
  std::lock_guard lock(TableLock());
  return Records(10009).RecordCount();
}

// --- TNimbraMemoryDatabaseData ------------------------------------------------------------------

TNimbraMemoryDatabaseData::TNimbraMemoryDatabaseData() : TNimbraDatabaseData("MEMORY") {}

TNimbraMemoryDatabaseData::~TNimbraMemoryDatabaseData() {
  std::lock_guard lock(DatabaseLock());
  DestroyEveryTable(*this);
}

TNimbraTableData* TNimbraMemoryDatabaseData::CreateTableData(TNimbraCursor& cursor) {
  std::lock_guard lock(DatabaseLock());
  return AddTableData(
      std::make_unique<TNimbraMemoryTableData>(this, cursor.TableName, RecordGrowStep));
}

}  // namespace nimbra
