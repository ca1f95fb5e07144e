#include "engine/core/NimbraRecordManager.h"

#include "platform/rtl/SysUtils.h"

namespace nimbra {

TNimbraBaseRecordManager::~TNimbraBaseRecordManager() = default;

void TNimbraBaseRecordManager::EmptyRecords() {
  throw rtl::EAbstractError("Abstract error: EmptyRecords");
}

bool TNimbraBaseRecordManager::AddRecord(const uint8_t*, TNimbraRecordID&) {
  throw rtl::EAbstractError("Abstract error: AddRecord");
}

bool TNimbraBaseRecordManager::UpdateRecord(const uint8_t*, const TNimbraRecordID&) {
  return false;
}

bool TNimbraBaseRecordManager::DeleteRecord(const TNimbraRecordID&) {
  return false;
}

void TNimbraBaseRecordManager::GetRecord(TNimbraRecordRequest&) {
  throw rtl::EAbstractError("Abstract error: GetRecord");
}

int32_t TNimbraBaseRecordManager::CompareRecordIDs(const TNimbraRecordID&, const TNimbraRecordID&) {
  throw rtl::EAbstractError("Abstract error: CompareRecordIDs");
}

int64_t TNimbraBaseRecordManager::EstimateRecNo(const TNimbraRecordID&) {
  throw rtl::EAbstractError("Abstract error: EstimateRecNo");
}

}  // namespace nimbra
