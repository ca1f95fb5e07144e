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

bool TNimbraBaseRecordManager::ReadRecordRun(TNimbraRecordRequest& request, TNimbraRecordRun& run,
                                             [[maybe_unused]] int32_t maxCount) {
  assert(request.GetRecordMode == grmNext && maxCount > 0);
  const uint8_t* record = ReadRecordInPlace(request);
  if (record == nullptr) return false;
  run.First = record;
  run.Count = 1;
  run.Stride = RecordSize();
  run.FirstID = request.RecordID;
  return true;
}

bool TNimbraBaseRecordManager::DeleteRecord(const TNimbraRecordID&) {
  return false;
}

}  // namespace nimbra
