#include "engine/core/NimbraRecordManager.h"

namespace nimbra {

TNimbraBaseRecordManager::~TNimbraBaseRecordManager() = default;

bool TNimbraBaseRecordManager::UpdateRecord(const uint8_t*, const TNimbraRecordID&) {
  return false;
}

bool TNimbraBaseRecordManager::DeleteRecord(const TNimbraRecordID&) {
  return false;
}

}  // namespace nimbra
