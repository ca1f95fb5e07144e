/*
 * Keeps temporary tables, with records in a record manager and BLOB values in a spill file that
 * only grows at its end, the record holding just the offset of its value. Creating a table with
 * BLOB fields opens the spill file; writing a BLOB appends it and puts the offset into the
 * cursor's record buffer, and opening one follows that offset back and returns a stream with its
 * own copy. Records can be inserted and the table emptied as a whole, while deleting or updating a
 * single record is refused, as is loading from or saving to a stream. The database class creates
 * the tables and destroys them under its lock.
 */
#include "engine/storage/NimbraTempEngine.h"

#include <cstring>

#include "engine/core/NimbraFieldManager.h"
#include "engine/foundation/NimbraCoding.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraStreamIO.h"
#include "engine/storage/NimbraMemEngine.h"
#include "engine/storage/NimbraTempEnginePageManager.h"
#include "engine/values/NimbraDataTypes.h"
#include "platform/rtl/Classes.h"

namespace nimbra {

// --- TNimbraTemporaryTableData ------------------------------------------------------------------

TNimbraTemporaryTableData::TNimbraTemporaryTableData(TNimbraDatabaseData* databaseData,
                                                     std::string tableName)
    : TNimbraStorageTableData(databaseData, std::move(tableName),
                              TCodes{.NoFields = 10132, .FieldNotFound = 10487}) {}

TNimbraTemporaryTableData::~TNimbraTemporaryTableData() {
  // The indexes go while the record manager still exists. The manager is owned through
  // FRecordManager, so the typed pointer is only cleared here, not deleted.
  DropAllIndexes();
  FTemporaryRecordManager = nullptr;
}

// `code` is the exception code to raise when no record manager exists, so each caller reports its
// own.
TNimbraTemporaryRecordManager& TNimbraTemporaryTableData::Records(int32_t code) const {
  if (FTemporaryRecordManager == nullptr) throw ENimbraException(code, SNilPointer);
  return *FTemporaryRecordManager;
}

std::unique_ptr<TNimbraTemporaryRecordManager> TNimbraTemporaryTableData::NewRecordManager(
    int32_t recordSize) {
  return std::make_unique<TNimbraTemporaryRecordManager>(recordSize, RecordGrowStep, CacheRecords);
}

void TNimbraTemporaryTableData::CreateRecordManager() {
  std::unique_ptr<TNimbraTemporaryRecordManager> records = NewRecordManager(GetRecordSize());
  // The typed pointer is taken before the move, which leaves `records` null. Both members must
  // name the same object, so replace them together.
  FTemporaryRecordManager = records.get();
  FRecordManager = std::move(records);
}

std::unique_ptr<TNimbraBaseIndexManager> TNimbraTemporaryTableData::NewIndexManager() {
  return std::make_unique<TNimbraTemporaryIndexManager>(this);
}

void TNimbraTemporaryTableData::CreateTable(TNimbraCursor& cursor,
                                            const TNimbraFieldDefs& fieldDefs,
                                            const TNimbraConstraintDefs& constraintDefs,
                                            const TNimbraIndexDefs& indexDefs) {
  TNimbraStorageTableData::CreateTable(cursor, fieldDefs, constraintDefs, indexDefs);
  // Dropping any earlier file first means a table without BLOB fields ends up with none, and
  // WriteBLOB and OpenBLOB then throw.
  FBLOBFile.reset();
  if (HasBLOBFields()) FBLOBFile = CreateSpillFile(10488);
}

// Once the file is gone WriteBLOB throws 10144; only CreateTable opens a new one.
void TNimbraTemporaryTableData::EmptyTable() {
  TNimbraTableData::EmptyTable();
  // The BLOB values go with the records, and no new ones are taken.
  FBLOBFile.reset();
  if (FTemporaryRecordManager != nullptr) FTemporaryRecordManager->EmptyRecords();
}

void TNimbraTemporaryTableData::LoadFromStream(rtl::TStream& stream) {
  // An exception from the base method comes out first; if it returns, the call still ends in
  // 10469.
  TNimbraTableData::LoadFromStream(stream);
  throw ENimbraException::CreateFmt(10469, STemporaryTableNoStream, TableName());
}

void TNimbraTemporaryTableData::SaveToStream(rtl::TStream& stream, uint8_t compressionAlgorithm,
                                             int32_t blockSize, uint8_t compressionMode) {
  TNimbraTableData::SaveToStream(stream, compressionAlgorithm, blockSize, compressionMode);
  throw ENimbraException::CreateFmt(10468, STemporaryTableNoStream, TableName());
}

// Slot and record ID are the same 48-bit number, so converting either way needs no lookup.
int64_t TNimbraTemporaryTableData::RecordIDToSlot(const TNimbraRecordID& recordID) {
  return static_cast<int64_t>(recordID.ToUInt48());
}

void TNimbraTemporaryTableData::SlotToRecordID(TNimbraRecordID& recordID, int64_t slot) {
  recordID = TNimbraRecordID::FromUInt48(static_cast<uint64_t>(slot));
}

namespace {

// The descriptor in front of each value of the BLOB file: a BLOB block's header (block count 4,
// uncompressed size 8), then the compressed size (8).
constexpr int64_t DescriptorCompressedOffset = TNimbraMemoryBLOBHeader::EncodedLength;
// With the sizes above, the compressed size sits at offset 12 and the descriptor takes 20 bytes.
constexpr int64_t DescriptorLength = DescriptorCompressedOffset + 8;

}  // namespace

void TNimbraTemporaryTableData::WriteBLOB(TNimbraCursor& cursor, int32_t fieldNo,
                                          rtl::TStream& blobStream) {
  if (!FBLOBFile || cursor.RecordBuffer == nullptr) throw ENimbraException(10144, SNilPointer);
  const TNimbraFieldDef& field = BLOBField(fieldNo, 10489);
  uint8_t* record = cursor.RecordBuffer;
  // An empty value is stored as null and leaves the file untouched; OpenBLOB gives an empty stream
  // for it.
  if (blobStream.Size() == 0) {
    SetNull(true, fieldNo, record);
    return;
  }
  // The value as a BLOB block: its header, then the stored form.
  std::unique_ptr<TNimbraMemoryBLOBStream> recoded;
  TNimbraMemoryBLOBStream& source = InStoredForm(blobStream, field, recoded);
  TNimbraBlockPtr<uint8_t> block = source.NewStoredBlock();
  const int64_t compressed = source.StoredLength();
  uint8_t descriptor[DescriptorLength];
  std::memcpy(descriptor, block.get(), TNimbraMemoryBLOBHeader::EncodedLength);
  EncodeFixed(descriptor + DescriptorCompressedOffset, compressed);
  // Appended after everything written before; a write that fails part way leaves bytes at the
  // end that no field refers to.
  const int64_t offset = FBLOBFile->Seek(0, rtl::TSeekOrigin::soEnd);
  if (offset < 0)
    throw ENimbraException::CreateFmt(10422, SCannotSetStreamPosition, offset,
                                      FBLOBFile->Position(), FBLOBFile->Size());
  // For 100 stored bytes and a file of 500, the descriptor fills 500 to 519, the value 520 to 619,
  // and the field receives 500. The block's header is already in the descriptor, so the second
  // write skips it.
  WriteStreamBuffer(descriptor, DescriptorLength, *FBLOBFile, 10145);
  WriteStreamBuffer(block.get() + TNimbraMemoryBLOBHeader::EncodedLength, compressed, *FBLOBFile,
                    10145);
  // The field changes only after both writes, so a failed write leaves it as it was. Writing a
  // field again appends a new value and leaves the old bytes in place.
  EncodeFixed64(record + field.MemoryOffset, static_cast<uint64_t>(offset));
  SetNull(false, fieldNo, record);
}

std::unique_ptr<rtl::TStream> TNimbraTemporaryTableData::OpenBLOB(TNimbraCursor& cursor,
                                                                  bool startEmpty,
                                                                  TNimbraBLOBOpenMode mode,
                                                                  int32_t fieldNo) {
  if (!FBLOBFile) throw ENimbraException(10140, SNilPointer);
  const TNimbraFieldDef& field = BLOBField(fieldNo, 10490);
  if (field.BLOBBlockSize == 0) throw ENimbraException(10420, SStreamBlockSizeZero);
  const uint8_t* record = cursor.RecordBuffer;
  // In these cases the file is not read: bomWrite starts empty even when the field holds a value.
  if (startEmpty || mode == bomWrite || record == nullptr || IsNull(fieldNo, record))
    return std::make_unique<TNimbraMemoryBLOBStream>(BLOBStreamParams(field));
  const auto offset = static_cast<int64_t>(DecodeFixed64(record + field.MemoryOffset));
  SetStreamPosition(*FBLOBFile, 10141, offset);
  uint8_t descriptor[DescriptorLength];
  ReadStreamBuffer(descriptor, DescriptorLength, *FBLOBFile, 10142);
  const int64_t compressed = DecodeFixed<int64_t>(descriptor + DescriptorCompressedOffset);
  // Measured after the descriptor was read: with a value at 500 in a file of 620, 100 bytes
  // remain, so a size of 100 passes and 101 throws. The check comes before NewBlock so that a
  // damaged size never decides an allocation.
  const int64_t remaining = FBLOBFile->Size() - FBLOBFile->Position();
  if (compressed < 0 || compressed > remaining)
    throw ENimbraException::CreateFmt(10142, SCannotReadFromStream, FBLOBFile->Position(),
                                      FBLOBFile->Size(), compressed, remaining);
  // The value as a BLOB block, which the stream copies.
  TNimbraBlockPtr<uint8_t> block = NewBlock(TNimbraMemoryBLOBHeader::EncodedLength + compressed);
  // The compressed size is left out, since in a block the stored bytes follow the header directly.
  std::memcpy(block.get(), descriptor, TNimbraMemoryBLOBHeader::EncodedLength);
  ReadStreamBuffer(block.get() + TNimbraMemoryBLOBHeader::EncodedLength, compressed, *FBLOBFile,
                   10142);
  return std::make_unique<TNimbraMemoryBLOBStream>(block.get(), BLOBStreamParams(field));
}

bool TNimbraTemporaryTableData::InsertRecord(TNimbraCursor& cursor) {
  TNimbraTemporaryRecordManager& records = Records(10134);
  if (cursor.RecordBuffer == nullptr) throw ENimbraException(10135, SNilPointer);
  if (InsertRecordData(cursor)) return true;
  // An exception the record manager kept while adding is raised again here, so the caller sees the
  // cause; without one the failure is just false.
  if (records.LastAddError()) std::rethrow_exception(records.LastAddError());
  return false;
}

// The record stays as it is and the cursor is ignored; UpdateRecord does the same.
bool TNimbraTemporaryTableData::DeleteRecord(TNimbraCursor&) {
  return false;
}

bool TNimbraTemporaryTableData::UpdateRecord(TNimbraCursor&) {
  return false;
}

void TNimbraTemporaryTableData::SetPhysicalRecNo(TNimbraCursor& cursor, int64_t recNo) {
  // Called only for its check, which throws when there is no record manager.
  Records(10136);
  // Physical numbers start at 1 and slots at 0: 7 becomes slot 6, while 1, 0 and negative numbers
  // all become slot 0.
  SlotToRecordID(cursor.RecordID, recNo < 2 ? 0 : recNo - 1);
}

int64_t TNimbraTemporaryTableData::GetPhysicalRecNo(TNimbraCursor& cursor) {
  Records(10137);
  return RecordIDToSlot(cursor.RecordID) + 1;
}

int64_t TNimbraTemporaryTableData::GetRecordCount() {
  return Records(10133).RecordCount();
}

// --- TNimbraTemporaryDatabaseData ---------------------------------------------------------------

TNimbraTemporaryDatabaseData::TNimbraTemporaryDatabaseData() : TNimbraDatabaseData("TEMP") {}

TNimbraTemporaryDatabaseData::~TNimbraTemporaryDatabaseData() {
  std::lock_guard lock(DatabaseLock());
  // The tables hold a pointer to this database, so they are destroyed while it is still whole.
  DestroyEveryTable(*this);
}

TNimbraTableData* TNimbraTemporaryDatabaseData::CreateTableData(TNimbraCursor& cursor) {
  std::lock_guard lock(DatabaseLock());
  // The list takes ownership and the caller gets a plain pointer. The new table has no record
  // manager or BLOB file yet.
  return AddTableData(std::make_unique<TNimbraTemporaryTableData>(this, cursor.TableName));
}

}  // namespace nimbra
