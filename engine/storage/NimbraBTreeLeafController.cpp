// The leaf controller: insert and delete of entries, drop, integrity check, and the read operations
// (first, last, exact entry, search by mode and direction) that end at a leaf entry.
#include <cstring>

#include "engine/foundation/NimbraExcept.h"
#include "engine/storage/NimbraBTreeControllers.h"
#include "engine/storage/NimbraBTreePage.h"

namespace nimbra {

void TNimbraBTreeLeafController::Insert(const uint8_t* key, const uint8_t* payload,
                                        TNimbraKeyPath& path) {
  TNimbraFindPositionStatus status;
  // Equal keys go before whichever equal entry the search meets; their record IDs stay unordered.
  const int32_t i = FindPosition(key, 0, fpmAny, status);
  InsertEntryAndSplit(key, payload, i, path);
}

bool TNimbraBTreeLeafController::Delete(const uint8_t* key, const uint8_t* payload,
                                        TNimbraKeyPath& path) {
  const int32_t i = FindEntryPosition(key, payload);
  if (i < 0) return false;
  DeleteEntryAndMerge(i, path);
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
  PrefetchEntries();
  TNimbraFindPositionStatus status;
  const int32_t i = FindPosition(key, 0, fpmLeftmost, status);
  if (status != fpsFound) return -1;
  for (int32_t j = i; j < n && KeyEqualsEntry(key, j); ++j) {
    if (TNimbraBTreeKeyRef::PayloadEquals(FPage->GetPayload(j), payload, payloadSize)) return j;
  }
  return -1;
}

int32_t TNimbraBTreeLeafController::FindEntryByPayload(const uint8_t* key,
                                                       const uint8_t* payload) const {
  const int32_t n = FPage->EntryCount();
  const int32_t payloadSize = FPage->KeyRef()->PayloadSize();
  const int64_t entrySize = FPage->EntrySize();
  const uint8_t* entry = FPage->GetPayload(0);
  if (payloadSize == NimbraBTreeLeafPayloadSize) {
    // A record ID: its four and two bytes compared as numbers, not through a call per entry.
    uint32_t low;
    uint16_t high;
    std::memcpy(&low, payload, 4);
    std::memcpy(&high, payload + 4, 2);
    for (int32_t j = 0; j < n; ++j, entry += entrySize) {
      uint32_t entryLow;
      uint16_t entryHigh;
      std::memcpy(&entryLow, entry, 4);
      std::memcpy(&entryHigh, entry + 4, 2);
      if (entryLow == low && entryHigh == high && KeyEqualsEntry(key, j)) return j;
    }
    return -1;
  }
  for (int32_t j = 0; j < n; ++j, entry += entrySize) {
    if (TNimbraBTreeKeyRef::PayloadEquals(entry, payload, payloadSize) && KeyEqualsEntry(key, j))
      return j;
  }
  return -1;
}

bool TNimbraBTreeLeafController::DeleteUnlessMerging(const uint8_t* key, const uint8_t* payload) {
  // Text keys are compared through the collation, which costs more than a walk over the few
  // entries their size leaves in a page; other keys are compared as numbers or bytes, and their
  // pages hold many entries.
  const int32_t i = FPage->KeyRef()->HasTextColumns() ? FindEntryByPayload(key, payload)
                                                      : FindEntryPosition(key, payload);
  if (i < 0) return false;
  // What `DeleteEntryAndMerge` would find one entry later: an underfilled page below the root tries
  // its left, then its right neighbour, and merges into the first whose entries it joins within
  // one page.
  const int32_t rest = FPage->EntryCount() - 1;
  if (IsUnderfilled(rest)) {
    for (const int32_t siblingNo : {FPage->PrevPageNo(), FPage->NextPageNo()}) {
      if (siblingNo == NimbraNoPage) continue;
      TNimbraPageHolder sibling(FetchPage(siblingNo));
      if (CanMergeWith(*sibling.Get(), rest)) return false;
    }
  }
  DeleteEntryAt(i);
  FPage->SetModified(true);
  return true;
}

bool TNimbraBTreeLeafController::FindEntry(const uint8_t* key, const uint8_t* payload,
                                           TNimbraKeyPath& path) {
  return PushEntry(FindEntryPosition(key, payload), path);
}

bool TNimbraBTreeLeafController::First(TNimbraKeyPath& path) {
  CheckEmptyPageAlone();
  return PushEntry(EndEntryNo(false), path);
}

bool TNimbraBTreeLeafController::Last(TNimbraKeyPath& path) {
  CheckEmptyPageAlone();
  return PushEntry(EndEntryNo(true), path);
}

bool TNimbraBTreeLeafController::Search(bool forward, const uint8_t* key, TNimbraKeyPath& path,
                                        TNimbraSearchMode mode) {
  const int32_t n = FPage->EntryCount();
  if (n == 0) return false;
  if (key == nullptr) mode = ssmNone;
  if (mode != ssmNone) PrefetchEntries();

  // The qualifying entries form one run [begin, end) in key order, bounded by lower (the first
  // entry not below the key) and upper (the first entry above it).
  auto lower = [&] {
    TNimbraFindPositionStatus status;
    return FindPosition(key, 0, fpmLeftmost, status);
  };
  auto upper = [&] {
    TNimbraFindPositionStatus status;
    const int32_t i = FindPosition(key, 0, fpmRightmost, status);
    return status == fpsFound ? i + 1 : i;
  };
  int32_t begin = 0;
  int32_t end = n;
  CheckSearchMode(mode);
  switch (mode) {
    case ssmNone:
      break;
    case ssmEqual:
      begin = lower();
      end = upper();
      break;
    case ssmBelow:
      end = lower();
      break;
    case ssmAbove:
      begin = upper();
      break;
    case ssmBelowOrEqual:
      end = upper();
      break;
    case ssmAboveOrEqual:
      begin = lower();
      break;
  }
  if (begin >= end) return false;
  return PushEntry(forward ? begin : end - 1, path);
}

bool TNimbraBTreeLeafController::GetFirstKey(uint8_t* buffer) {
  return CopyKey(EndEntryNo(false), buffer);
}

bool TNimbraBTreeLeafController::GetLastKey(uint8_t* buffer) {
  return CopyKey(EndEntryNo(true), buffer);
}

bool TNimbraBTreeLeafController::CopyKey(int32_t entryNo, uint8_t* buffer) const {
  if (entryNo < 0) return false;
  std::memcpy(buffer, FPage->GetEntry(entryNo), static_cast<size_t>(FPage->KeyLength()));
  return true;
}

}  // namespace nimbra
