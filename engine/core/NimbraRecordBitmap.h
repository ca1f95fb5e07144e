// The record bitmap: a cursor's set of records that pass its filter, range or search, one bit
// per record slot, with record numbers counted among the set bits.
//
// Bit s stands for the record whose slot number is s; the table converts record IDs to slots and
// back (`TNimbraRecordSlotMap`). Record numbers are 1-based: the n-th set bit is record number n.
// `Active` says that the bitmap was built for the cursor's current filter, range and search; the
// cursor clears it whenever one of them changes.
//
// Thread-safety: owned by one cursor; the table fills it under the table lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/NimbraRecordManager.h"

namespace nimbra {

class TNimbraBitsArray;

// The conversion between a table's record IDs and the slot numbers of its record bitmaps.
// The table data implements it.
class TNimbraRecordSlotMap {
 public:
  virtual ~TNimbraRecordSlotMap() = default;
  virtual int64_t RecordIDToSlot(const TNimbraRecordID& recordID) = 0;
  virtual void SlotToRecordID(TNimbraRecordID& recordID, int64_t slot) = 0;
};

class TNimbraRecordBitmap {
 public:
  // A missing table raises 10425 "Nil pointer occured". Starts empty and inactive.
  explicit TNimbraRecordBitmap(TNimbraRecordSlotMap* tableData);
  ~TNimbraRecordBitmap();
  TNimbraRecordBitmap(const TNimbraRecordBitmap&) = delete;
  TNimbraRecordBitmap& operator=(const TNimbraRecordBitmap&) = delete;

  // Resizes to `bitCount` bits; bits that come into range are clear. The count must fit in 32
  // bits (else the platform's range error).
  void SetSize(int64_t bitCount);
  int64_t GetSize() const;
  // Number of records in the set.
  int64_t GetCount() const;
  // Grow the bitmap to the record's slot + 1 bits when needed, then set / clear its bit.
  void Include(const TNimbraRecordID& recordID);
  void Exclude(const TNimbraRecordID& recordID);
  // Whether the record is in the set; a slot beyond the bitmap's size is not.
  bool Contains(const TNimbraRecordID& recordID) const;
  // The record's 1-based position among the set bits (the rank of its slot).
  int64_t GetRecNo(const TNimbraRecordID& recordID) const;
  // The record whose slot is the `recNo`-th set bit.
  void GetRecordIDByRecNo(TNimbraRecordID& recordID, int64_t recNo) const;
  // Sets every bit of the current size.
  void IncludeAll();

  bool Active() const { return FActive; }
  void SetActive(bool active) { FActive = active; }
  TNimbraBitsArray& Bits() { return *FBits; }
  TNimbraRecordSlotMap* TableData() const { return FTableData; }

 private:
  uint32_t SlotOf(const TNimbraRecordID& recordID) const;

  std::unique_ptr<TNimbraBitsArray> FBits;
  TNimbraRecordSlotMap* FTableData;
  bool FActive = false;
};

}  // namespace nimbra
