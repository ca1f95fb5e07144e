#include "engine/core/NimbraRecordManager.h"

namespace nimbra {

TNimbraBaseRecordManager::~TNimbraBaseRecordManager() = default;

bool TNimbraBaseRecordManager::UpdateRecord(const uint8_t*, const TNimbraRecordID&) {
  return false;
}

const uint8_t* TNimbraBaseRecordManager::ReadRecordInPlace(TNimbraRecordRequest& request) {
  GetRecord(request);
  return request.GetRecordResult == grrRecordRead ? request.RecordBuffer : nullptr;
}

bool TNimbraBaseRecordManager::DeleteRecord(const TNimbraRecordID&) {
  return false;
}

}  // namespace nimbra
