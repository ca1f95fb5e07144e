#include "engine/core/NimbraRecordBitmap.h"

#include "engine/foundation/NimbraBitsArray.h"
#include "engine/foundation/NimbraExcept.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

TNimbraRecordBitmap::TNimbraRecordBitmap(TNimbraRecordSlotMap* tableData)
    : FBits(std::make_unique<TNimbraBitsArray>()), FTableData(tableData) {
  if (!tableData) throw ENimbraException(10425, SNilPointer);
}

TNimbraRecordBitmap::~TNimbraRecordBitmap() = default;

uint32_t TNimbraRecordBitmap::SlotOf(const TNimbraRecordID& recordID) const {
  return rtl::CheckedCast<uint32_t>(FTableData->RecordIDToSlot(recordID));
}

void TNimbraRecordBitmap::SetSize(int64_t bitCount) {
  FBits->SetSize(rtl::CheckedCast<uint32_t>(bitCount));
}

int64_t TNimbraRecordBitmap::GetSize() const {
  return FBits->BitCount();
}

int64_t TNimbraRecordBitmap::GetCount() const {
  return FBits->SetCount();
}

void TNimbraRecordBitmap::Include(const TNimbraRecordID& recordID) {
  const uint32_t slot = SlotOf(recordID);
  if (slot >= FBits->BitCount()) SetSize(int64_t{slot} + 1);
  FBits->SetBit(slot, true);
}

void TNimbraRecordBitmap::Exclude(const TNimbraRecordID& recordID) {
  const uint32_t slot = SlotOf(recordID);
  if (slot >= FBits->BitCount()) SetSize(int64_t{slot} + 1);
  FBits->SetBit(slot, false);
}

bool TNimbraRecordBitmap::Contains(const TNimbraRecordID& recordID) const {
  const int64_t slot = FTableData->RecordIDToSlot(recordID);
  return slot >= 0 && slot < FBits->BitCount() && FBits->GetBit(static_cast<uint32_t>(slot));
}

int64_t TNimbraRecordBitmap::GetRecNo(const TNimbraRecordID& recordID) const {
  return FBits->Rank(SlotOf(recordID));
}

void TNimbraRecordBitmap::GetRecordIDByRecNo(TNimbraRecordID& recordID, int64_t recNo) const {
  const uint32_t slot = FBits->Select(rtl::CheckedCast<uint32_t>(recNo));
  FTableData->SlotToRecordID(recordID, slot);
}

void TNimbraRecordBitmap::IncludeAll() {
  FBits->SetAll();
}

}  // namespace nimbra
