// The record store contract of a table: record IDs, the request block of positioned reads, and
// the abstract record manager that the back-ends implement.
//
// A record ID names a stored record within its table until the record is deleted or the table is
// emptied; it is also the dataset's bookmark. The record manager keeps the records in physical
// order: it adds, updates, deletes and reads them by ID, and answers positioned reads
// (`GetRecord`) through one `TNimbraRecordRequest`:
//   - no records: result 2;
//   - `BeforeFirst`: grmNext takes the first live record, grmPrior gives 1, grmCurrent 3;
//     `AfterLast`: grmPrior takes the last live record, grmNext gives 2, grmCurrent 3; the flag is
//     cleared when a record is taken;
//   - neither: grmCurrent checks that `RecordID` is live (else 3); grmNext / grmPrior move to the
//     next / previous live record, 2 / 1 when there is none;
//   - a record reached is copied (`RecordSize` bytes) into `RecordBuffer`, `RecordID` is set and
//     the result is 0; a copy fault raises 10019 "Error retreiving record". Running off an end sets
//     only the result, never a flag.
// Reads in index order go to the index, which reads the record through grmCurrent.
//
// Thread-safety: the record manager carries no lock; its table data calls it under the table
// lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/foundation/NimbraCoding.h"

namespace nimbra {

// The 6-byte ID of a stored record: a 32-bit record number, then a 16-bit number. In the memory
// back-end the record number is the slot and the 16-bit number is 0; the temporary back-end reads
// the six bytes as one 48-bit number.
struct __attribute__((packed)) TNimbraRecordID {
  uint32_t RecordNo = 0;
  uint16_t HighNo = 0;

  uint64_t ToUInt48() const { return static_cast<uint64_t>(HighNo) << 32 | RecordNo; }
  // Keeps the low 48 bits of `value`.
  static TNimbraRecordID FromUInt48(uint64_t value) {
    TNimbraRecordID id;
    id.RecordNo = static_cast<uint32_t>(value);
    id.HighNo = static_cast<uint16_t>(value >> 32);
    return id;
  }
  friend bool operator==(const TNimbraRecordID& a, const TNimbraRecordID& b) {
    return a.RecordNo == b.RecordNo && a.HighNo == b.HighNo;
  }
};
static_assert(sizeof(TNimbraRecordID) == 6, "a record ID is stored in 6 bytes");

// Stored form of a record ID (the payload of every B-tree leaf entry), little-endian, which is
// also the 48-bit number the temporary back-end reads:
//
//   offset  size  content
//   0       4     RecordNo
//   4       2     HighNo
inline constexpr int32_t NimbraRecordIDSize = 6;
inline constexpr int32_t RecordIDRecordNoOffset = 0;
inline constexpr int32_t RecordIDHighNoOffset = 4;

inline void EncodeRecordID(void* dst, const TNimbraRecordID& recordID) {
  auto* bytes = static_cast<uint8_t*>(dst);
  EncodeFixed32(bytes + RecordIDRecordNoOffset, recordID.RecordNo);
  EncodeFixed16(bytes + RecordIDHighNoOffset, recordID.HighNo);
}

inline TNimbraRecordID DecodeRecordID(const void* src) {
  const auto* bytes = static_cast<const uint8_t*>(src);
  TNimbraRecordID recordID;
  recordID.RecordNo = DecodeFixed32(bytes + RecordIDRecordNoOffset);
  recordID.HighNo = DecodeFixed16(bytes + RecordIDHighNoOffset);
  return recordID;
}

// Modes of a positioned read. Switched on by every record store and index; never renumber.
enum class TNimbraGetRecordMode : uint8_t { grmCurrent = 0, grmNext = 1, grmPrior = 2 };
using enum TNimbraGetRecordMode;

// Results of a positioned read, numbered as in the contract above; never renumber.
enum class TNimbraGetRecordResult : uint8_t {
  grrRecordRead = 0,   // the record was read
  grrBeforeFirst = 1,  // ran off the start
  grrAfterLast = 2,    // ran off the end, or there are no records
  grrNotFound = 3,     // the position could not be found
};
using enum TNimbraGetRecordResult;

// The block every positioned read passes down.
struct TNimbraRecordRequest {
  TNimbraGetRecordMode GetRecordMode = grmCurrent;
  // ObjectID of the index whose order applies; -1 = physical order.
  int32_t IndexID = -1;
  // In: the position to move from; out: the record found.
  TNimbraRecordID RecordID;
  // The caller's record buffer that receives the record.
  uint8_t* RecordBuffer = nullptr;
  // In: the position lies before the first / after the last record; out: see the contract above.
  bool BeforeFirst = false;
  bool AfterLast = false;
  TNimbraGetRecordResult GetRecordResult = grrRecordRead;
};

// Records lent in place one after another in storage: `Count` records in physical order, record
// k at `First + k * Stride` with the ID of record number `FirstID.RecordNo + k` (same 16-bit
// number).
struct TNimbraRecordRun {
  const uint8_t* First = nullptr;
  int32_t Count = 0;
  int32_t Stride = 0;
  TNimbraRecordID FirstID;

  const uint8_t* Record(int32_t k) const { return First + static_cast<ptrdiff_t>(k) * Stride; }
  TNimbraRecordID RecordID(int32_t k) const {
    TNimbraRecordID id = FirstID;
    id.RecordNo += static_cast<uint32_t>(k);
    return id;
  }
};

// Abstract record store. The operations that need the storage are pure virtual: only the
// back-ends' record managers are ever created.
class TNimbraBaseRecordManager {
 public:
  TNimbraBaseRecordManager() = default;
  virtual ~TNimbraBaseRecordManager();
  TNimbraBaseRecordManager(const TNimbraBaseRecordManager&) = delete;
  TNimbraBaseRecordManager& operator=(const TNimbraBaseRecordManager&) = delete;

  // Number of live records.
  int64_t RecordCount() const { return FRecordCount; }
  // Bytes of one record buffer (the field layout's record size).
  int32_t RecordSize() const { return FRecordSize; }
  void SetRecordSize(int32_t recordSize) { FRecordSize = recordSize; }

  // Forgets every record and frees the storage; `RecordCount` becomes 0.
  virtual void EmptyRecords() = 0;
  // Stores a copy of `RecordSize` bytes and returns true and the new record's ID;
  // `RecordCount` + 1.
  virtual bool AddRecord(const uint8_t* recordBuffer, TNimbraRecordID& recordID) = 0;
  // Overwrites the stored record; false when the ID is not a live record. The base
  // returns false.
  virtual bool UpdateRecord(const uint8_t* recordBuffer, const TNimbraRecordID& recordID);
  // Removes the record; false when the ID is not a live record; `RecordCount` - 1. The
  // base returns false.
  virtual bool DeleteRecord(const TNimbraRecordID& recordID);
  // A positioned read in physical order (contract above).
  virtual void GetRecord(TNimbraRecordRequest& request) = 0;
  // `GetRecord` for a reader that only looks at the record: the address of the record reached,
  // or null (with the result set) when none is. A store that keeps its records in memory lends
  // the stored bytes, valid until the store next changes, and never writes `RecordBuffer`; the
  // base copies into `RecordBuffer`, which the caller must therefore always give.
  virtual const uint8_t* ReadRecordInPlace(TNimbraRecordRequest& request);
  // Forward reads in place by runs, for a scan that asks the same question of many records: from
  // the request's position (`BeforeFirst` or a record), lends the following records that lie one
  // after another in storage, at most `maxCount` (see `TNimbraRecordRun`), and leaves the request
  // on the last one lent, so that the next call goes on after it. False, with the result set,
  // once no record follows. The records stay valid as those of `ReadRecordInPlace` do. The base
  // lends one record at a time (its copy in `RecordBuffer`).
  // Requires: `request.GetRecordMode` is grmNext and `maxCount` > 0.
  virtual bool ReadRecordRun(TNimbraRecordRequest& request, TNimbraRecordRun& run,
                             int32_t maxCount);
  // Order of two records in physical order: 0 when equal, positive when `a` lies after `b` in
  // physical order, negative before.
  virtual int32_t CompareRecordIDs(const TNimbraRecordID& a, const TNimbraRecordID& b) = 0;
  // Estimated 1-based physical position, -1 when the ID lies outside the stored range;
  // only used to weigh search plans.
  virtual int64_t EstimateRecNo(const TNimbraRecordID& recordID) = 0;

 protected:
  int64_t FRecordCount = 0;
  int32_t FRecordSize = 0;
};

}  // namespace nimbra
