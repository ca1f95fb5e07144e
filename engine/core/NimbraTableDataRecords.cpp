// The table data's navigation, record numbers, record counts and record changes; the search is in
// NimbraSearch.cpp.
#include <cstring>
#include <optional>
#include <vector>

#include "engine/core/NimbraTableData.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"

namespace nimbra {

namespace {

// The cursor's bitmap when it holds the records the cursor sees, else null.
TNimbraRecordBitmap* ActiveBitmap(TNimbraCursor& cursor) {
  return cursor.Bitmap && cursor.Bitmap->Active() ? cursor.Bitmap.get() : nullptr;
}

}  // namespace

// --- Navigation ---------------------------------------------------------------------------------

void TNimbraTableData::ReadRecord(TNimbraRecordRequest& request) {
  if (!FRecordManager) throw ENimbraException(10015, SNilPointer);
  if (!FIndexManager) throw ENimbraException(10016, SNilPointer);
  if (request.RecordBuffer == nullptr) throw ENimbraException(10380, SNilPointer);
  if (request.IndexID != -1 && request.GetRecordMode != grmCurrent)
    FIndexManager->ReadByIndex(request);
  else
    FRecordManager->GetRecord(request);
}

TNimbraGetRecordResult TNimbraTableData::GetCursorRecord(TNimbraCursor& cursor,
                                                         TNimbraGetRecordMode mode) {
  if (mode != grmCurrent && cursor.NeedsBitmap()) {
    // Nothing found leaves the cursor where it was.
    if (!Search(cursor, mode)) return mode == grmNext ? grrAfterLast : grrBeforeFirst;
    TNimbraRecordRequest found;
    found.GetRecordMode = grmCurrent;
    found.RecordID = cursor.RecordID;
    found.RecordBuffer = cursor.RecordBuffer;
    ReadRecord(found);
    return found.GetRecordResult;
  }
  TNimbraRecordRequest request;
  request.GetRecordMode = mode;
  request.IndexID = cursor.IndexID;
  request.RecordBuffer = cursor.RecordBuffer;
  request.RecordID = cursor.RecordID;
  request.BeforeFirst = cursor.BeforeFirst;
  request.AfterLast = cursor.AfterLast;
  ReadRecord(request);
  cursor.RecordID = request.RecordID;
  cursor.BeforeFirst = request.BeforeFirst;
  cursor.AfterLast = request.AfterLast;
  return request.GetRecordResult;
}

TNimbraGetRecordResult TNimbraTableData::NavigateCursor(TNimbraCursor& cursor,
                                                        TNimbraGetRecordMode mode) {
  std::lock_guard lock(TableLock());
  if (GetRecordCount() == 0) return grrAfterLast;
  if (cursor.HasDistinct() && mode != grmCurrent && !cursor.BeforeFirst && !cursor.AfterLast) {
    // The search of the next distinct key needs the current record's key.
    cursor.DistinctKeyBuffer = NewZeroedBlock(GetRecordSize());
    TNimbraRecordRequest current;
    current.RecordID = cursor.RecordID;
    current.RecordBuffer = cursor.DistinctKeyBuffer.get();
    ReadRecord(current);
    if (current.GetRecordResult != grrRecordRead) {
      cursor.DistinctKeyBuffer.reset();
      return grrNotFound;
    }
  }
  TNimbraGetRecordResult result;
  try {
    result = GetCursorRecord(cursor, mode);
  } catch (...) {
    cursor.DistinctKeyBuffer.reset();
    throw;
  }
  cursor.DistinctKeyBuffer.reset();
  return result;
}

// --- Record counts and numbers ------------------------------------------------------------------

int64_t TNimbraTableData::GetCursorRecordCount(TNimbraCursor& cursor) {
  std::lock_guard lock(TableLock());
  if (!cursor.NeedsBitmap()) return GetRecordCount();
  if (!cursor.Bitmap->Active()) BuildBitmap(cursor);
  return cursor.Bitmap->GetCount();
}

void TNimbraTableData::SetCursorRecNo(TNimbraCursor& cursor, int64_t recNo) {
  std::lock_guard lock(TableLock());
  const int64_t count = cursor.NeedsBitmap() ? GetCursorRecordCount(cursor) : GetRecordCount();
  // No record to stand on: the position stays as it was.
  if (count == 0 || recNo < 1) return;
  if (recNo > count) recNo = count;
  if (cursor.HasIndex()) {
    TNimbraRecordID found;
    FIndexManager->GetIndex(cursor.IndexID)
        ->SetRecNo(cursor.NeedsBitmap() ? cursor.Bitmap.get() : nullptr, found, recNo);
    cursor.RecordID = found;
  } else if (cursor.NeedsBitmap()) {
    cursor.Bitmap->GetRecordIDByRecNo(cursor.RecordID, recNo);
  } else {
    SetPhysicalRecNo(cursor, recNo);
  }
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
}

int64_t TNimbraTableData::GetCursorRecNo(TNimbraCursor& cursor) {
  std::lock_guard lock(TableLock());
  if (cursor.BeforeFirst || cursor.AfterLast) return -1;
  if ((cursor.NeedsBitmap() ? GetCursorRecordCount(cursor) : GetRecordCount()) == 0) return -1;
  if (cursor.HasIndex()) {
    // The index finds the record by its key, so the stored record is read first.
    TNimbraBlockPtr<uint8_t> scratch = NewZeroedBlock(GetRecordSize());
    TNimbraRecordRequest current;
    current.RecordID = cursor.RecordID;
    current.RecordBuffer = scratch.get();
    ReadRecord(current);
    if (current.GetRecordResult != grrRecordRead) return -1;
    return FIndexManager->GetIndex(cursor.IndexID)
        ->GetRecNo(cursor.RecordID, scratch.get(),
                   cursor.NeedsBitmap() ? cursor.Bitmap.get() : nullptr);
  }
  if (cursor.NeedsBitmap()) return cursor.Bitmap->GetRecNo(cursor.RecordID);
  return GetPhysicalRecNo(cursor);
}

// --- Record changes -----------------------------------------------------------------------------

bool TNimbraTableData::InsertRecordData(TNimbraCursor& cursor) {
  const TNimbraRecordID previous = cursor.RecordID;
  TNimbraRecordID recordID;
  // The record manager's ID is kept whole: the temporary back-end numbers records with all 48
  // bits.
  if (!FRecordManager->AddRecord(cursor.RecordBuffer, recordID)) return false;
  cursor.RecordID = recordID;
  TNimbraRecordBitmap* bitmap = ActiveBitmap(cursor);
  try {
    if (bitmap != nullptr) {
      if (RecordAccepted(cursor))
        bitmap->Include(recordID);
      else
        bitmap->Exclude(recordID);
    }
    // Takes back its own keys when one index fails. A table without indexes has no key to
    // insert, and no index page to write back.
    if (FIndexManager->IndexDefs().GetCount() != 0) FIndexManager->InsertRecordKeys(cursor);
  } catch (...) {
    // The record leaves the store and the bitmap again: the table is as it was.
    if (bitmap != nullptr) bitmap->Exclude(recordID);
    FRecordManager->DeleteRecord(recordID);
    cursor.RecordID = previous;
    throw;
  }
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
  return true;
}

bool TNimbraTableData::UpdateRecordData(TNimbraCursor& cursor) {
  // Takes back its own replacements when one index fails; without indexes there is nothing to
  // replace.
  const bool indexed = FIndexManager->IndexDefs().GetCount() != 0;
  if (indexed) FIndexManager->UpdateRecordKeys(cursor);
  if (!FRecordManager->UpdateRecord(cursor.RecordBuffer, cursor.RecordID)) {
    if (indexed) FIndexManager->RestoreRecordKeys(cursor);
    return false;
  }
  if (TNimbraRecordBitmap* bitmap = ActiveBitmap(cursor)) {
    if (RecordAccepted(cursor))
      bitmap->Include(cursor.RecordID);
    else
      bitmap->Exclude(cursor.RecordID);
  }
  return true;
}

bool TNimbraTableData::DeleteRecordData(TNimbraCursor& cursor) {
  const int32_t recordSize = GetRecordSize();
  // Where the cursor lands: the next record in its order, else the previous one.
  const TNimbraCursorPosition start = cursor.SavePosition();
  const std::vector<uint8_t> savedRecord(cursor.RecordBuffer, cursor.RecordBuffer + recordSize);
  std::optional<TNimbraCursorPosition> landing;
  try {
    if (NavigateCursor(cursor, grmNext) == grrRecordRead) {
      landing = cursor.SavePosition();
    } else {
      cursor.RestorePosition(start);
      if (NavigateCursor(cursor, grmPrior) == grrRecordRead) landing = cursor.SavePosition();
    }
  } catch (...) {
    cursor.RestorePosition(start);
    std::memcpy(cursor.RecordBuffer, savedRecord.data(), savedRecord.size());
    throw;
  }
  cursor.RestorePosition(start);
  std::memcpy(cursor.RecordBuffer, savedRecord.data(), savedRecord.size());

  // The keys to remove are those of the stored record, whatever the cursor's buffer holds.
  TNimbraRecordRequest stored;
  stored.RecordID = cursor.RecordID;
  stored.RecordBuffer = cursor.RecordBuffer;
  FRecordManager->GetRecord(stored);
  const bool isStored = stored.GetRecordResult == grrRecordRead;
  if (isStored) FIndexManager->DeleteStoredRecordKeys(cursor);
  if (!FRecordManager->DeleteRecord(cursor.RecordID)) {
    if (isStored) FIndexManager->InsertRecordKeys(cursor);
    return false;
  }
  // The BLOBs go once no record refers to them any more.
  if (isStored) FreeRecordBLOBs(cursor.RecordBuffer);
  if (TNimbraRecordBitmap* bitmap = ActiveBitmap(cursor)) bitmap->Exclude(cursor.RecordID);
  if (landing && GetCursorRecordCount(cursor) > 0) {
    cursor.RecordID = landing->RecordID;
    cursor.BeforeFirst = false;
    cursor.AfterLast = false;
  } else {
    cursor.BeforeFirst = true;
    cursor.AfterLast = false;
  }
  return true;
}

}  // namespace nimbra
