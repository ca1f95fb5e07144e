// The temporary back-end: the database data "TEMP" and its table data.
//
// Tables of the temporary database may grow beyond what should stay in memory. Records are
// appended only: the first ones stay in a memory array, the rest go to a spill file
// (`TNimbraTemporaryRecordManager`, NimbraTempEngineRecordManager.h); index pages likewise stay in
// memory up to a limit and go to a page file beyond it (`TNimbraTemporaryPageManager`,
// NimbraTempEnginePageManager.h). Each limit is a tenth of the memory the memory manager reports
// available when the table's store is created. Records can be added and read in physical and index
// order; updates and deletes return false, and tables cannot be saved to or loaded from a table
// stream (10468 / 10469). Auto-increment fields number their records as in the in-memory database.
//
// BLOB values. A table with BLOB fields appends every BLOB value written to a BLOB file, a spill
// file of its own created with the table (10488 when the temporary directory refuses it). The
// file is a sequence of values, each a 20-byte descriptor (block count 4, uncompressed size 8,
// compressed size 8, little-endian) followed by the stored form of the value's compressed stream
// with the field's algorithm, mode and block size. A non-null BLOB field holds in its 8 bytes the
// file offset of its descriptor. Values are never released: a BLOB written again is appended
// anew. Emptying the table closes the file for good (10144 / 10140 afterwards).
//
// Thread-safety: unlike the in-memory back-end, the record slots take no lock of their own; they
// run under whatever lock their caller holds. The database-level operations run under the database
// lock, taken by the local engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/NimbraDatabaseData.h"
#include "engine/core/NimbraSequenceManager.h"
#include "engine/core/NimbraTableData.h"
#include "engine/storage/NimbraStorageTableData.h"
#include "engine/storage/NimbraTempEngineRecordManager.h"

namespace nimbra {

class TNimbraTemporaryTableData : public TNimbraStorageTableData {
 public:
  static constexpr uint32_t RecordGrowStep = 1000;
  static constexpr int32_t CacheRecords = 10;

  TNimbraTemporaryTableData(TNimbraDatabaseData* databaseData, std::string tableName);
  // Drops every index and frees the records and files.
  ~TNimbraTemporaryTableData() override;

  void CreateRecordManager() override;
  // The table as the shared steps build it (an empty field list raises 10132), then a new BLOB
  // file when the table has BLOB fields.
  void CreateTable(TNimbraCursor& cursor, const TNimbraFieldDefs& fieldDefs,
                   const TNimbraConstraintDefs& constraintDefs,
                   const TNimbraIndexDefs& indexDefs) override;
  void EmptyTable() override;
  // Guarded as every table (10152 / 10153 while open), then refused: 10469 / 10468.
  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream, uint8_t compressionAlgorithm, int32_t blockSize,
                    uint8_t compressionMode) override;
  int64_t RecordIDToSlot(const TNimbraRecordID& recordID) override;
  void SlotToRecordID(TNimbraRecordID& recordID, int64_t slot) override;
  // Appends `blobStream` (a stream `OpenBLOB` returned, or any other stream, whose contents are
  // then compressed with the field's settings) to the BLOB file and points the field of the
  // cursor's record buffer at it; an empty stream makes the field null. 10144 without BLOB file
  // or record buffer, 10489 for a field that is not a BLOB field, 10422 / 10145 when the file
  // refuses the seek / the write.
  void WriteBLOB(TNimbraCursor& cursor, int32_t fieldNo, rtl::TStream& blobStream) override;
  // A stream over a copy of the value the field points at, or over an empty BLOB when asked, for
  // the write mode or for a null field. 10140 without BLOB file, 10490 for a field that is not a
  // BLOB field, 10420 for block size 0, 10141 / 10142 when the value cannot be reached or read.
  std::unique_ptr<rtl::TStream> OpenBLOB(TNimbraCursor& cursor, bool startEmpty,
                                         TNimbraBLOBOpenMode mode, int32_t fieldNo) override;
  // Appends the record with its keys. When the store cannot take it (no temporary file, a full
  // disk), the store's error is raised; every record added before stays.
  bool InsertRecord(TNimbraCursor& cursor) override;
  // Records of a temporary table are never deleted or changed: false.
  bool DeleteRecord(TNimbraCursor& cursor) override;
  bool UpdateRecord(TNimbraCursor& cursor) override;
  // The record at the 1-based position n (numbers below 2 give the first).
  void SetPhysicalRecNo(TNimbraCursor& cursor, int64_t recNo) override;
  int64_t GetPhysicalRecNo(TNimbraCursor& cursor) override;
  int64_t GetRecordCount() override;
  bool IsTemporaryStorage() const override { return true; }

  TNimbraTemporaryRecordManager* TemporaryRecordManager() const { return FTemporaryRecordManager; }
  // The BLOB file; null when the table has no BLOB field or was emptied.
  rtl::TStream* BLOBFile() const { return FBLOBFile.get(); }

 protected:
  std::unique_ptr<TNimbraBaseIndexManager> NewIndexManager() override;
  // A new record store for records of `recordSize` bytes; tests replace it.
  virtual std::unique_ptr<TNimbraTemporaryRecordManager> NewRecordManager(int32_t recordSize);

 private:
  TNimbraTemporaryRecordManager& Records(int32_t code) const;

  TNimbraTemporaryRecordManager* FTemporaryRecordManager = nullptr;
  std::unique_ptr<rtl::TStream> FBLOBFile;
};

class TNimbraTemporaryDatabaseData : public TNimbraDatabaseData {
 public:
  TNimbraTemporaryDatabaseData();
  // Deletes every table (with force for a table a cursor still holds open, since a destructor
  // cannot refuse).
  ~TNimbraTemporaryDatabaseData() override;

  TNimbraTableData* CreateTableData(TNimbraCursor& cursor) override;
};

}  // namespace nimbra
