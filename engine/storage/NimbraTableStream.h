// The table stream "NMBR" 1.01: one self-contained stream holding a table of the in-memory
// back-end (its definitions, sequences, index pages, records and BLOB values), written by
// `TNimbraMemoryTableData::SaveToStream` and read by its `LoadFromStream`.
//
// The stream is a fixed header (`TNimbraTableStreamHeader`) followed by a body written through a
// compressed BLOB stream, so the body is compressed with the algorithm, mode and block size the
// saver chooses. The layout byte by byte is above `ReadTableStream` in NimbraTableStream.cpp.
//
// `WriteTableStream` writes what a `TNimbraTableStreamSource` shows of a table; when its records do
// not fill the slots from the first on (records were deleted), the stored leaf entries name the
// slots the records get on loading (consecutive, in physical order). `ReadTableStream`
// reads a whole stream into a `TNimbraLoadedTable` without touching any table: the caller installs
// the result only once everything was read, so a corrupt or truncated stream leaves the target
// table as it was. Every count and size read from the stream is checked against what remains of
// the body before anything is allocated from it, and the body's block size is bounded
// (`MaxTableStreamBlockSize`). The stored index pages are read into an index manager of their
// own; the table keeps them only when `TStoredIndexCheck` finds that every index holds
// exactly the loaded records under their keys, and otherwise rebuilds its indexes from the
// records, so a loaded table's indexes always point at the right records.
//
// Both leave the stream positioned at the end of the table stream, so that several tables (or
// other data) can follow one another in one stream.
//
// Thread-safety: none of their own; the table data calls them under its table lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/NimbraConstraintDefs.h"
#include "engine/core/NimbraFieldDefs.h"
#include "engine/core/NimbraIndexDefs.h"
#include "engine/core/NimbraSequenceManager.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/storage/NimbraMemRecordManager.h"

namespace rtl {
class TStream;
}  // namespace rtl

namespace nimbra {

class TNimbraBaseIndexManager;
class TNimbraDatabaseData;
class TNimbraIndexedTable;
class TStoredIndexCheck;

// The largest body block size (uncompressed bytes per compressed block) a table stream may use,
// also for the BLOB fields it defines: a reader allocates a block of that size to decode one, so
// a forged size must not make it allocate more.
inline constexpr int32_t MaxTableStreamBlockSize = 16 * 1024 * 1024;

// The fixed part of the header and the two fields that follow it (layout in the .cpp).
struct TNimbraTableStreamHeader {
  static constexpr char Signature[] = "NMBR";
  static constexpr double Version = 1.01;
  // Versions a reader accepts: the stored double must lie between these two.
  static constexpr double MinVersion = 1.0001;
  static constexpr double MaxVersion = 1.0101;
  // Where the fields of the fixed part lie.
  static constexpr int64_t SignatureOffset = 0;
  static constexpr int64_t VersionOffset = 4;
  static constexpr int64_t RecordCountOffset = 12;
  static constexpr int64_t BodySizeOffset = 20;
  static constexpr int64_t BodyBlockCountOffset = 28;
  static constexpr int64_t BodyBlockSizeOffset = 36;
  static constexpr int64_t BodyAlgorithmOffset = 40;
  static constexpr int64_t BodyModeOffset = 41;
  static constexpr int64_t NameLengthOffset = 42;
  static constexpr int64_t FixedLength = 43;

  double StoredVersion = Version;
  uint64_t RecordCount = 0;
  int64_t BodySize = 0;
  int64_t BodyBlockCount = 0;
  int32_t BodyBlockSize = 0;
  uint8_t BodyAlgorithm = 0;
  uint8_t BodyMode = 0;
  std::string TableName;
  int64_t ObjectIDCounter = 0;

  // Bytes of the whole header, name and counter included.
  int64_t EncodedLength() const { return FixedLength + static_cast<int64_t>(TableName.size()) + 8; }
};

// What the writer needs of a table. Requires: the table has fields, and a record manager.
struct TNimbraTableStreamSource {
  std::string TableName;
  int64_t ObjectIDCounter = 0;
  TNimbraBaseSequenceManager* SequenceManager = nullptr;
  const TNimbraFieldDefs* FieldDefs = nullptr;
  const TNimbraConstraintDefs* ConstraintDefs = nullptr;
  TNimbraBaseIndexManager* IndexManager = nullptr;
  TNimbraBaseRecordManager* RecordManager = nullptr;
  bool HasBLOBFields = false;
};

// Everything a table stream holds, read and checked, owned until a table takes it over.
struct TNimbraLoadedTable {
  TNimbraLoadedTable();
  // Stored pages not taken over go with their store, without a walk through trees that may be
  // damaged.
  ~TNimbraLoadedTable();
  TNimbraLoadedTable(const TNimbraLoadedTable&) = delete;
  TNimbraLoadedTable& operator=(const TNimbraLoadedTable&) = delete;

  TNimbraTableStreamHeader Header;
  std::unique_ptr<TNimbraBaseSequenceManager> SequenceManager;
  TNimbraFieldDefs FieldDefs;
  TNimbraConstraintDefs ConstraintDefs;
  // The stored index definitions and pages, for the table that reads them.
  std::unique_ptr<TNimbraBaseIndexManager> IndexManager;
  // The same definitions, every `RootPageNo` -1: to build the indexes from the records instead.
  TNimbraIndexDefs IndexDefs;
  // Whether the stored indexes hold the records, fed with the records as they were read.
  std::unique_ptr<TStoredIndexCheck> IndexCheck;
  std::unique_ptr<TNimbraMemoryRecordManager> RecordManager;
  // The BLOB blocks the loaded records point at; whoever takes the records over releases these
  // owners (`release`), otherwise the blocks go with this object.
  std::vector<TNimbraBlockPtr<uint8_t>> BLOBBlocks;
  bool HasBLOBFields = false;
};

// Writes a table stream at the stream's position. A compression mode of 0 is written as 1; a
// block size of 0 takes the compressed stream's default for the mode; a block size above
// `MaxTableStreamBlockSize` raises 10461 and a table name of 0 or more than 255 bytes the run
// time's range error, before anything is written. When writing the body fails, the header is
// still rewritten with the sizes of what was written, then the error passes on.
void WriteTableStream(rtl::TStream& stream, const TNimbraTableStreamSource& source,
                      uint8_t compressionAlgorithm, int32_t blockSize, uint8_t compressionMode);

// Reads a table stream at the stream's position into `loaded`, creating its sequence manager for
// `databaseData`, its index manager for `indexedTable` and its record manager with
// `recordGrowStep`. Raises on anything it cannot read or accept (the codes are listed with the
// layout); `loaded` is then to be discarded.
void ReadTableStream(rtl::TStream& stream, TNimbraDatabaseData* databaseData,
                     TNimbraIndexedTable* indexedTable, uint32_t recordGrowStep,
                     TNimbraLoadedTable& loaded);

// Frees `indexManager` with its page store, without walking its trees: for stored pages that were
// not found sound, and for a table's whole contents going at once. Requires: `indexManager` has
// no temporary index (its destructor would walk that tree).
void DiscardStoredIndexes(std::unique_ptr<TNimbraBaseIndexManager>& indexManager) noexcept;

// Whether the stored indexes of a loaded table are sound for its records. The records are shown
// to the check one by one while they are read (`AddRecord`), so that they are hashed while they
// are in the processor's cache; `Matches` then walks the stored trees. The indexes are sound when
// every tree passes its integrity check, its pages are reached once, from one tree only, at one
// depth for every leaf and in the order of their neighbour links, every allocated page belongs to
// a tree, and the leaf entries of each index name every record exactly once under the key its
// record gives (compared through a hash keyed anew for each check; what that leaves to chance is
// described in NimbraTableStreamCheck.cpp). Never raises; a damaged store answers false.
class TStoredIndexCheck {
 public:
  // For the index definitions `indexDefs` over records laid out by `fieldDefs`.
  TStoredIndexCheck(const TNimbraIndexDefs& indexDefs, const TNimbraFieldDefs& fieldDefs) noexcept;
  ~TStoredIndexCheck();
  TStoredIndexCheck(const TStoredIndexCheck&) = delete;
  TStoredIndexCheck& operator=(const TStoredIndexCheck&) = delete;

  // Adds the keys `record` gives to the record side. Requires: called once for every record, with
  // the slot it has in the loaded record manager.
  void AddRecord(uint32_t slot, const uint8_t* record) noexcept;
  // Whether the indexes of `indexManager` (an in-memory index manager just loaded, with the
  // definitions given at construction, installed in the table whose fields they index) are sound
  // for `records` (the records shown to `AddRecord`, in slots 0 .. count - 1).
  bool Matches(TNimbraBaseIndexManager& indexManager,
               const TNimbraMemoryRecordManager& records) noexcept;

 private:
  struct TState;
  // Nil when the check could not be set up; it then answers false.
  std::unique_ptr<TState> FState;
};

}  // namespace nimbra
