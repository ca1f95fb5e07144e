// The leaf controller: insert and delete of entries, drop, integrity check, and the read operations
// (first, last, exact entry, search by mode and direction) that end at a leaf entry.
#include "engine/foundation/NimbraExcept.h"
#include "engine/storage/NimbraBTreeControllers.h"
#include "engine/storage/NimbraBTreePage.h"

namespace nimbra {

void TNimbraBTreeLeafController::Insert(const uint8_t* key, const uint8_t* payload,
                                        TNimbraKeyPath& path) {
  TNimbraFindPositionStatus status;
  // Equal keys go before whichever equal entry the search meets; their record IDs stay unordered.
  const int32_t i = FindPosition(key, 0, fpmAny, status);
  InsertEntryAt(key, payload, i);
  if (IsOverfilled()) {
    Split(path);
  } else {
    FPage->SetModified(true);
  }
}

bool TNimbraBTreeLeafController::Delete(const uint8_t* key, const uint8_t* payload,
                                        TNimbraKeyPath& path) {
  const int32_t i = FindEntryPosition(key, payload);
  if (i < 0) return false;
  DeleteEntryAt(i);
  if (!IsUnderfilled() || !TryMerge(path)) FPage->SetModified(true);
  return true;
}

void TNimbraBTreeLeafController::Drop() {
  FPage->SetDeleted(true);
}

void TNimbraBTreeLeafController::CheckIntegrity(TNimbraKeyPath&) {
  const int32_t n = FPage->EntryCount();
  for (int32_t i = 0; i + 1 < n; ++i) {
    if (CompareWithEntry(FPage->GetEntry(i), i + 1) > 0) RaiseIntegrity(20028, FPage->PageNo(), i);
  }
}

int32_t TNimbraBTreeLeafController::FindEntryPosition(const uint8_t* key,
                                                      const uint8_t* payload) const {
  const int32_t n = FPage->EntryCount();
  const int32_t payloadSize = FPage->KeyRef()->PayloadSize();
  if (key == nullptr) {
    for (int32_t j = 0; j < n; ++j) {
      if (TNimbraBTreeKeyRef::PayloadEquals(FPage->GetPayload(j), payload, payloadSize)) return j;
    }
    return -1;
  }
  TNimbraFindPositionStatus status;
  const int32_t i = FindPosition(key, 0, fpmLeftmost, status);
  if (status != fpsFound) return -1;
  for (int32_t j = i; j < n && CompareWithEntry(key, j) == 0; ++j) {
    if (TNimbraBTreeKeyRef::PayloadEquals(FPage->GetPayload(j), payload, payloadSize)) return j;
  }
  return -1;
}

bool TNimbraBTreeLeafController::FindEntry(const uint8_t* key, const uint8_t* payload,
                                           TNimbraKeyPath& path) {
  const int32_t i = FindEntryPosition(key, payload);
  if (i < 0) return false;
  path.Push(FPage->PageNo(), i, FPage->EntryCount());
  return true;
}

bool TNimbraBTreeLeafController::First(TNimbraKeyPath& path) {
  const int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  path.Push(FPage->PageNo(), 0, n);
  return true;
}

bool TNimbraBTreeLeafController::Last(TNimbraKeyPath& path) {
  const int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  path.Push(FPage->PageNo(), n - 1, n);
  return true;
}

bool TNimbraBTreeLeafController::Search(bool forward, const uint8_t* key, TNimbraKeyPath& path,
                                        TNimbraSearchMode mode) {
  const int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  if (key == nullptr) mode = ssmNone;

  // lower: the first entry not below the key; upper: the first entry above it.
  auto lower = [&] {
    TNimbraFindPositionStatus status;
    return FindPosition(key, 0, fpmLeftmost, status);
  };
  auto upper = [&] {
    TNimbraFindPositionStatus status;
    const int32_t i = FindPosition(key, 0, fpmRightmost, status);
    return status == fpsFound ? i + 1 : i;
  };

  int32_t position = -1;
  CheckSearchMode(mode);
  switch (mode) {
    case ssmNone:
      position = forward ? 0 : n - 1;
      break;
    case ssmEqual: {
      TNimbraFindPositionStatus status;
      const int32_t i = FindPosition(key, 0, forward ? fpmLeftmost : fpmRightmost, status);
      if (status == fpsFound) position = i;
      break;
    }
    case ssmBelow: {
      const int32_t lo = lower();
      if (lo > 0) position = forward ? 0 : lo - 1;
      break;
    }
    case ssmAbove: {
      const int32_t hi = upper();
      if (hi < n) position = forward ? hi : n - 1;
      break;
    }
    case ssmBelowOrEqual: {
      const int32_t hi = upper();
      if (hi > 0) position = forward ? 0 : hi - 1;
      break;
    }
    case ssmAboveOrEqual: {
      const int32_t lo = lower();
      if (lo < n) position = forward ? lo : n - 1;
      break;
    }
  }
  if (position < 0) return false;
  path.Push(FPage->PageNo(), position, n);
  return true;
}

bool TNimbraBTreeLeafController::GetFirstKey(uint8_t* buffer) {
  if (FPage->EntryCount() == 0) return false;
  std::memcpy(buffer, FPage->GetEntry(0), static_cast<size_t>(FPage->KeyLength()));
  return true;
}

bool TNimbraBTreeLeafController::GetLastKey(uint8_t* buffer) {
  const int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  std::memcpy(buffer, FPage->GetEntry(n - 1), static_cast<size_t>(FPage->KeyLength()));
  return true;
}

}  // namespace nimbra
