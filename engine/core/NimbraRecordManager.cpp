#include "engine/core/NimbraRecordManager.h"

#include <cassert>

namespace nimbra {

TNimbraBaseRecordManager::~TNimbraBaseRecordManager() = default;

bool TNimbraBaseRecordManager::UpdateRecord(const uint8_t*, const TNimbraRecordID&) {
  return false;
}

const uint8_t* TNimbraBaseRecordManager::ReadRecordInPlace(TNimbraRecordRequest& request) {
  GetRecord(request);
  return request.GetRecordResult == grrRecordRead ? request.RecordBuffer : nullptr;
}

int32_t TNimbraBaseRecordManager::ReadRecordsInPlace(TNimbraRecordRequest& request,
                                                     const uint8_t** records,
                                                     TNimbraRecordID* recordIDs,
                                                     [[maybe_unused]] int32_t capacity) {
  assert(request.GetRecordMode == grmNext && capacity > 0);
  const uint8_t* record = ReadRecordInPlace(request);
  if (record == nullptr) return 0;
  records[0] = record;
  recordIDs[0] = request.RecordID;
  return 1;
}

bool TNimbraBaseRecordManager::DeleteRecord(const TNimbraRecordID&) {
  return false;
}

}  // namespace nimbra
