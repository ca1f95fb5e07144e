// The in-memory back-end: the database data "MEMORY" and its table data.
//
// Every table of the in-memory database lives only in process memory. `TNimbraMemoryDatabaseData`
// creates `TNimbraMemoryTableData` objects, which keep their records in a
// `TNimbraMemoryRecordManager` (growing 1000 records at a time), their index pages in a
// `TNimbraMemoryPageManager` (through `TNimbraMemoryIndexManager`), their field definitions in a
// `TNimbraMemoryFieldManager`, and one sequence per auto-increment field in their own sequence
// manager.
//
// Tables are saved to and loaded from table streams (NimbraTableStream.h).
//
// BLOB values. A BLOB field's 8 bytes in a record hold the whole 64-bit address of its BLOB block
// (a block of the engine memory manager), or zero; the field is null exactly when its null bit is
// set. A BLOB block is a `TNimbraMemoryBLOBHeader` followed by the stored form of the BLOB's
// compressed stream (NimbraCompressedBLOBStream.h) with the field's algorithm, mode and block size,
// which the block does not repeat. A stored record owns the blocks its fields refer to: deleting
// the record, replacing a field's block by an update, emptying and destroying the table release
// them. A block written for a record being edited belongs to that edit until it is posted (the
// local cursor keeps count of those and releases them when the edit is cancelled).
//
// Thread-safety: every record operation (insert, update, delete, physical record numbers, record
// count) runs under the table lock, released on every path; the database-level operations run
// under the database lock, taken by the local engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/NimbraDatabaseData.h"
#include "engine/core/NimbraFieldManager.h"
#include "engine/core/NimbraSequenceManager.h"
#include "engine/core/NimbraTableData.h"
#include "engine/storage/NimbraMemPageManager.h"
#include "engine/storage/NimbraMemRecordManager.h"
#include "engine/storage/NimbraStorageTableData.h"
#include "engine/streams/NimbraCompression.h"

namespace nimbra {

class TStoredIndexCheck;

// The header of a BLOB block. Stored form, little-endian, without padding:
//
//   offset  size  field
//   0       4     BlockCount        compressed blocks of the BLOB's compressed stream
//   4       8     UncompressedSize  the BLOB's size in bytes
//   12      n     the compressed stream's stored form; n = the block's size - 12
//
// Any bytes decode; the compressed stream checks the values against the stored form when the
// BLOB is opened.
struct TNimbraMemoryBLOBHeader {
  static constexpr int64_t EncodedLength = 12;

  uint32_t BlockCount = 0;
  int64_t UncompressedSize = 0;

  // Requires: `dst` holds `EncodedLength` bytes.
  void EncodeTo(uint8_t* dst) const;
  // Requires: `src` holds `EncodedLength` bytes.
  static TNimbraMemoryBLOBHeader DecodeFrom(const uint8_t* src);
};

// The BLOB block a BLOB field of `recordBuffer` refers to (null when none), and storing one
// there. They read and write the field's 8 bytes only, never the null bit.
uint8_t* BLOBBlockOf(const uint8_t* recordBuffer, const TNimbraFieldDef& field);
void SetBLOBBlockOf(uint8_t* recordBuffer, const TNimbraFieldDef& field, const uint8_t* block);

namespace memory_blob_detail {
// The temporary stream of a `TNimbraMemoryBLOBStream`, a base so that it exists before the
// compressed stream that reads it and goes after it.
struct TBLOBData {
  TBLOBData() = default;
  // Starts with `count` bytes of `bytes`, positioned at 0.
  TBLOBData(const uint8_t* bytes, int64_t count);
  TNimbraTemporaryStream FData;
};
}  // namespace memory_blob_detail

// One open BLOB of the memory back-end: a compressed BLOB stream over a temporary stream of its
// own, which holds a copy of the stored form. Writing changes only the copy; `WriteBLOB` stores
// the copy as a new block. Owns its temporary stream.
class TNimbraMemoryBLOBStream : private memory_blob_detail::TBLOBData,
                                public TNimbraCompressedBLOBStream {
 public:
  // A new, empty BLOB with the settings of `params`.
  explicit TNimbraMemoryBLOBStream(const TNimbraCompressedStreamParams& params);
  // The BLOB stored in `block` (a block of the engine memory manager, read and not kept), with the
  // field's settings in `params`. Raises 10082 for a block shorter than its header, and the
  // compressed stream's codes when the header does not match the stored form.
  TNimbraMemoryBLOBStream(const uint8_t* block, TNimbraCompressedStreamParams params);

  // The header and the length of the stored form as they now stand.
  TNimbraMemoryBLOBHeader Header() const;
  int64_t StoredLength();
  // A new block holding the header and the stored form: what a field stores. Raises 10117 when
  // the stored form cannot be read back whole, and `ERangeError` for a block count beyond 32 bits.
  TNimbraBlockPtr<uint8_t> NewStoredBlock();
};

// The compressed-stream parameters of a BLOB of `field`: its settings, no sizes.
TNimbraCompressedStreamParams BLOBStreamParams(const TNimbraFieldDef& field);

// `blobStream` in the stored form of `field`'s BLOBs: the stream itself when it is a BLOB stream
// with the field's settings, else a copy compressed with them, held by `recoded`. 10420 for a
// field with block size 0.
TNimbraMemoryBLOBStream& InStoredForm(rtl::TStream& blobStream, const TNimbraFieldDef& field,
                                      std::unique_ptr<TNimbraMemoryBLOBStream>& recoded);

// The base field manager, given its table and the table's sequence manager.
class TNimbraMemoryFieldManager : public TNimbraBaseFieldManager {
 public:
  TNimbraMemoryFieldManager(TNimbraTableData* tableData,
                            TNimbraBaseSequenceManager* sequenceManager);
};

class TNimbraMemoryTableData : public TNimbraStorageTableData {
 public:
  TNimbraMemoryTableData(TNimbraDatabaseData* databaseData, std::string tableName,
                         uint32_t recordGrowStep);
  // Frees the BLOB blocks, drops every index and frees the records.
  ~TNimbraMemoryTableData() override;

  void CreateRecordManager() override;
  // A constraint type without a class raises 30040.
  void SetConstraintDefs(const TNimbraConstraintDefs& constraintDefs) override;
  void EmptyTable() override;
  // Replaces the table's contents by the table in the stream (NimbraTableStream.h); the table
  // keeps its own name, whatever name the stream carries. 10072 / 10152 while a cursor has the
  // table open; any failure leaves the table exactly as it was.
  void LoadFromStream(rtl::TStream& stream) override;
  // Writes the table as a table stream; 10153 while a cursor has the table open.
  void SaveToStream(rtl::TStream& stream, uint8_t compressionAlgorithm, int32_t blockSize,
                    uint8_t compressionMode) override;
  int64_t RecordIDToSlot(const TNimbraRecordID& recordID) override;
  void SlotToRecordID(TNimbraRecordID& recordID, int64_t slot) override;
  // Stores `blobStream` (a stream `OpenBLOB` returned, or any other stream, whose contents are
  // then compressed with the field's settings) as a new block in the field of the cursor's record
  // buffer; an empty stream makes the field null. The block the field held before is released
  // only once the new one stands, so a failure (10117 when the stored form cannot be read back)
  // leaves the field as it was. 10118 for a field that is not a BLOB field, 10120 without record
  // buffer.
  void WriteBLOB(TNimbraCursor& cursor, int32_t fieldNo, rtl::TStream& blobStream) override;
  // Releases the block of a non-null BLOB field (10118 when it holds none) and makes it null; a
  // null field or one of another type is left alone.
  void FreeBLOB(uint8_t* recordBuffer, int32_t fieldNo) override;
  // A `TNimbraMemoryBLOBStream` over a copy of the field's block, or over an empty BLOB when asked,
  // for the write mode or for a null field. 10110 for a field that is not a BLOB field, 10420 for
  // block size 0, 10112 when a non-null field holds no block; a block whose header does not match
  // its contents raises the compressed stream's codes before anything is allocated from it.
  std::unique_ptr<rtl::TStream> OpenBLOB(TNimbraCursor& cursor, bool startEmpty,
                                         TNimbraBLOBOpenMode mode, int32_t fieldNo) override;
  bool InsertRecord(TNimbraCursor& cursor) override;
  bool DeleteRecord(TNimbraCursor& cursor) override;
  // After a successful update, the blocks of the stored record that the new record no longer
  // refers to are released.
  bool UpdateRecord(TNimbraCursor& cursor) override;
  // A number outside 1 .. record count leaves the cursor where it was.
  void SetPhysicalRecNo(TNimbraCursor& cursor, int64_t recNo) override;
  int64_t GetPhysicalRecNo(TNimbraCursor& cursor) override;
  int64_t GetRecordCount() override;
  // The record store's slot count: a record's number is its slot.
  uint32_t IndexRecordNoLimit() override {
    return FMemoryRecordManager != nullptr ? FMemoryRecordManager->Capacity() : 0;
  }

  uint32_t RecordGrowStep() const { return FRecordGrowStep; }
  int32_t LoadRecordCount() const { return FLoadRecordCount; }
  TNimbraMemoryRecordManager* MemoryRecordManager() const { return FMemoryRecordManager; }

 protected:
  std::unique_ptr<TNimbraBaseFieldManager> NewFieldManager(
      TNimbraBaseSequenceManager* sequenceManager) override;
  std::unique_ptr<TNimbraBaseIndexManager> NewIndexManager() override;

 private:
  // Everything a load replaces, held aside while the other set is the table's.
  struct TContents {
    std::unique_ptr<TNimbraBaseFieldManager> FieldManager;
    std::unique_ptr<TNimbraConstraintDefs> ConstraintDefs;
    std::unique_ptr<TNimbraBaseIndexManager> IndexManager;
    std::unique_ptr<TNimbraBaseRecordManager> RecordManager;
    TNimbraMemoryRecordManager* MemoryRecordManager = nullptr;
    std::unique_ptr<TNimbraBaseSequenceManager> SequenceManager;
    bool HasBLOBFields = false;
  };
  // Exchanges the table's contents with `contents`; the managers reach the table through this
  // object, so whichever set is swapped in is the one they work on.
  void SwapContents(TContents& contents) noexcept;
  // Releases the BLOBs of the current contents and frees their index manager with its pages
  // (before the rest of them is destroyed).
  void DiscardContents() noexcept;
  // Keeps the stored indexes when `check` finds them sound; otherwise creates the indexes of
  // `indexDefs` over the records just loaded and inserts their keys.
  void BuildLoadedIndexes(const TNimbraIndexDefs& indexDefs, TStoredIndexCheck& check);

  // The record manager; `code` "Nil pointer occured" when there is none.
  TNimbraMemoryRecordManager& Records(int32_t code) const;
  // Releases the block of every BLOB of every stored record.
  void FreeStoredBLOBs();
  // `UpdateRecordData` for a table with BLOB fields: releases the replaced blocks on success.
  bool UpdateRecordWithBLOBs(TNimbraCursor& cursor);

  int32_t FLoadRecordCount = 0;
  uint32_t FRecordGrowStep;
  // The record manager as its own class, for physical record numbers.
  TNimbraMemoryRecordManager* FMemoryRecordManager = nullptr;
};

class TNimbraMemoryDatabaseData : public TNimbraDatabaseData {
 public:
  static constexpr uint32_t RecordGrowStep = 1000;

  TNimbraMemoryDatabaseData();
  // Deletes every table (with force for a table a cursor still holds open, since a destructor
  // cannot refuse).
  ~TNimbraMemoryDatabaseData() override;

  TNimbraTableData* CreateTableData(TNimbraCursor& cursor) override;
};

}  // namespace nimbra
