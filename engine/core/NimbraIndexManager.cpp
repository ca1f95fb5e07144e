#include "engine/core/NimbraIndexManager.h"

#include "engine/core/NimbraBTreeIndex.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraTypes.h"
#include "engine/storage/NimbraPage.h"

namespace nimbra {

namespace {

// Writes the page manager's modified pages back once the keys have changed: `Flush` at the end of
// the work, or the destructor when an error leaves the scope first (a failing write then gives way
// to the error already unwinding). Asking how many exceptions are in flight instead would cost a
// thread-local lookup on every key change.
class TPageFlush {
 public:
  explicit TPageFlush(TNimbraPageManager& pages) : FPages(pages) {}
  ~TPageFlush() {
    if (!FPending) return;
    try {
      FPages.FlushPages();
    } catch (...) {
    }
  }
  TPageFlush(const TPageFlush&) = delete;
  TPageFlush& operator=(const TPageFlush&) = delete;

  void Flush() {
    FPending = false;
    FPages.FlushPages();
  }

 private:
  TNimbraPageManager& FPages;
  bool FPending = true;
};

// A cursor's record change seen backwards: the record it will be is the old one, the record it
// was is the new one. Replacing keys through it takes back a replacement made through the cursor.
class TSwappedRecords : public TNimbraIndexCursor {
 public:
  explicit TSwappedRecords(TNimbraIndexCursor& cursor) : FCursor(cursor) {}
  uint8_t* IndexRecordBuffer() override {
    return const_cast<uint8_t*>(FCursor.IndexOldRecordBuffer());
  }
  const uint8_t* IndexOldRecordBuffer() override { return FCursor.IndexRecordBuffer(); }
  TNimbraRecordID IndexRecordID() override { return FCursor.IndexRecordID(); }

 private:
  TNimbraIndexCursor& FCursor;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNimbraIndex

TNimbraIndex::TNimbraIndex(TNimbraBaseIndexManager* indexManager) : FIndexManager(indexManager) {}

TNimbraIndex::~TNimbraIndex() = default;

void TNimbraIndex::CreateIndex(TNimbraIndexDef& definition) {
  FIndexDef = std::make_unique<TNimbraIndexDef>();
  FIndexDef->Assign(definition);
}

void TNimbraIndex::PrepareDeleteKey(TNimbraIndexCursor&) {}

void TNimbraIndex::OpenIndex(const TNimbraIndexDef& definition) {
  FIndexDef = std::make_unique<TNimbraIndexDef>();
  FIndexDef->Assign(definition);
}

// ---------------------------------------------------------------------------------------------
// TNimbraBaseIndexManager

TNimbraBaseIndexManager::TNimbraBaseIndexManager(TNimbraIndexedTable* tableData,
                                                 std::unique_ptr<TNimbraPageManager> pageManager)
    : FTableData(tableData),
      FPageManager(std::move(pageManager)),
      FIndexDefs(std::make_unique<TNimbraIndexDefs>()) {}

TNimbraBaseIndexManager::~TNimbraBaseIndexManager() {
  // Temporary indexes were built for one search and never outlive their manager.
  for (int32_t i = FIndexDefs->GetCount() - 1; i >= 0; --i) {
    TNimbraIndexDef* def = FIndexDefs->GetIndexDef(i);
    if (!def->Temporary) continue;
    try {
      DropIndex(def->ObjectID);
    } catch (...) {
      // A destructor cannot report; the page manager reports pages left allocated.
    }
  }
  FOpenIndexes.clear();
  FIndexDefs.reset();
  FPageManager.reset();
}

void TNimbraBaseIndexManager::SetIndexDefs(const TNimbraIndexDefs& definitions) {
  CloseAllIndexes();
  FIndexDefs->Assign(definitions);
}

void TNimbraBaseIndexManager::CloseAllIndexes() {
  FOpenIndexes.clear();
}

void TNimbraBaseIndexManager::LoadFromStream(rtl::TStream& stream) {
  // The definitions are read aside and the page store replaces its pages only after reading all
  // of them, so a refused section leaves the indexes, their definitions and pages as they were.
  TNimbraIndexDefs definitions;
  definitions.LoadFromStream(stream);
  FPageManager->LoadFromStream(stream);
  CloseAllIndexes();
  FIndexDefs->TakeItems(definitions);
}

void TNimbraBaseIndexManager::DropTemporaryIndexes() {
  for (int32_t i = FIndexDefs->GetCount() - 1; i >= 0; --i) {
    TNimbraIndexDef* def = FIndexDefs->GetIndexDef(i);
    if (def->Temporary) DropIndex(def->ObjectID);
  }
}

void TNimbraBaseIndexManager::SaveToStream(rtl::TStream& stream) {
  // The stream carries no temporary definition, so it must carry none of their pages either:
  // those would stay allocated with no index to free them. Temporary indexes are rebuilt on
  // demand by the next search that needs one.
  DropTemporaryIndexes();
  FPageManager->FlushPages();
  FIndexDefs->SaveToStream(stream);
  FPageManager->SaveToStream(stream);
}

int32_t TNimbraBaseIndexManager::FindIndexByColumns(
    const std::vector<std::string>& fieldNames, const std::vector<std::string>& directions,
    const std::vector<std::string>& caseFlags) const {
  return FIndexDefs->FindIndexByColumns(&fieldNames, &directions, &caseFlags);
}

int32_t TNimbraBaseIndexManager::CreateTemporaryIndex(const std::vector<std::string>& fieldNames,
                                                      const std::vector<std::string>& directions,
                                                      const std::vector<std::string>& caseFlags) {
  TNimbraIndexDef def;
  // The random part of the name may repeat; a name already in the list is drawn again.
  do {
    def.Name = MakeUniqueName("TEMPORARY_INDEX_");
  } while (FIndexDefs->IndexOfName(def.Name) >= 0);
  def.Temporary = true;
  def.Unique = false;
  def.Primary = false;
  def.SetColumns(fieldNames, directions, caseFlags);
  return AddIndex(def);
}

int32_t TNimbraBaseIndexManager::FindOrCreateIndex(const std::vector<std::string>& fieldNames,
                                                   const std::vector<std::string>& directions,
                                                   const std::vector<std::string>& caseFlags) {
  int32_t id = FindIndexByColumns(fieldNames, directions, caseFlags);
  return id >= 0 ? id : CreateTemporaryIndex(fieldNames, directions, caseFlags);
}

int32_t TNimbraBaseIndexManager::AddIndex(TNimbraIndexDef& definition) {
  definition.ObjectID = Table().NewIndexObjectID();
  auto copy = std::make_unique<TNimbraIndexDef>();
  copy->Assign(definition);
  TNimbraIndexDef* listed = copy.get();
  FIndexDefs->Add(std::move(copy));
  CreateIndex(*listed);
  return definition.ObjectID;
}

void TNimbraBaseIndexManager::CreateIndex(TNimbraIndexDef& definition) {
  TPageFlush flush(*FPageManager);
  TNimbraBTreeIndex index(this);
  try {
    index.CreateIndex(definition);
  } catch (...) {
    // Free what was built so that no page stays allocated for a definition that is gone.
    try {
      if (index.IndexDef() != nullptr) index.DropStorage();
    } catch (...) {
    }
    int32_t position = FIndexDefs->IndexOfID(definition.ObjectID);
    if (position >= 0 && FIndexDefs->GetIndexDef(position) == &definition)
      FIndexDefs->Delete(position);
    throw;
  }
  definition.RootPageNo = index.RootPageNo();
  flush.Flush();
}

TNimbraIndexedTable& TNimbraBaseIndexManager::Table() const {
  if (FTableData == nullptr) throw ENimbraException(20090, SPointerIsNil);
  return *FTableData;
}

TNimbraIndexDef* TNimbraBaseIndexManager::FindDef(int32_t indexID) const {
  int32_t position = FIndexDefs->IndexOfID(indexID);
  return position < 0 ? nullptr : FIndexDefs->GetIndexDef(position);
}

TNimbraIndex* TNimbraBaseIndexManager::GetIndex(int32_t indexID) {
  for (const auto& index : FOpenIndexes)
    if (index->IndexDef()->ObjectID == indexID) return index.get();
  TNimbraIndexDef* def = FindDef(indexID);
  if (def == nullptr) throw ENimbraException(20018, SIndexNotFound);
  auto index = std::make_unique<TNimbraBTreeIndex>(this);
  index->OpenIndex(*def);
  FOpenIndexes.push_back(std::move(index));
  return FOpenIndexes.back().get();
}

void TNimbraBaseIndexManager::CloseIndex(int32_t indexID) {
  for (auto it = FOpenIndexes.begin(); it != FOpenIndexes.end(); ++it) {
    if ((*it)->IndexDef()->ObjectID == indexID) {
      FOpenIndexes.erase(it);
      return;
    }
  }
}

void TNimbraBaseIndexManager::DropIndexStorage(int32_t indexID) {
  TNimbraIndex* index = GetIndex(indexID);
  index->DropStorage();
  FindDef(indexID)->RootPageNo = NimbraNoPage;
  CloseIndex(indexID);
}

void TNimbraBaseIndexManager::DropIndex(int32_t indexID) {
  DropIndexStorage(indexID);
  FIndexDefs->Delete(FIndexDefs->IndexOfID(indexID));
}

void TNimbraBaseIndexManager::DropAllIndexStorage() {
  for (int32_t i = 0; i < FIndexDefs->GetCount(); ++i)
    DropIndexStorage(FIndexDefs->GetIndexDef(i)->ObjectID);
}

void TNimbraBaseIndexManager::SyncRootPageNo(const TNimbraIndex& index) {
  TNimbraIndexDef* def = FindDef(index.IndexDef()->ObjectID);
  if (def != nullptr) def->RootPageNo = index.IndexDef()->RootPageNo;
}

void TNimbraBaseIndexManager::ReadByIndex(TNimbraRecordRequest& request) {
  if (!request.BeforeFirst && !request.AfterLast) {
    TNimbraRecordRequest current = request;
    current.GetRecordMode = grmCurrent;
    current.IndexID = -1;
    Table().ReadPhysicalRecord(current);
    if (current.GetRecordResult == grrNotFound) {
      request.GetRecordResult = grrNotFound;
      return;
    }
  }
  GetIndex(request.IndexID)->GetRecord(request);
}

void TNimbraBaseIndexManager::InsertRecordKeys(TNimbraIndexCursor& cursor) {
  TPageFlush flush(*FPageManager);
  int32_t done = 0;
  try {
    for (; done < FIndexDefs->GetCount(); ++done) {
      TNimbraIndex* index = GetIndex(FIndexDefs->GetIndexDef(done)->ObjectID);
      index->InsertKey(cursor);
      SyncRootPageNo(*index);
    }
  } catch (...) {
    // Leave no index with a key of a record that the others do not hold.
    UndoKeyChanges(done, [&](TNimbraIndex& index) { index.DeleteKey(cursor); });
    throw;
  }
  flush.Flush();
}

void TNimbraBaseIndexManager::UpdateRecordKeys(TNimbraIndexCursor& cursor) {
  TPageFlush flush(*FPageManager);
  int32_t done = 0;
  try {
    for (; done < FIndexDefs->GetCount(); ++done) {
      TNimbraIndex* index = GetIndex(FIndexDefs->GetIndexDef(done)->ObjectID);
      index->UpdateKey(cursor);
      SyncRootPageNo(*index);
    }
  } catch (...) {
    // Every index keeps the keys of the record as it is still stored.
    TSwappedRecords restore(cursor);
    UndoKeyChanges(done, [&](TNimbraIndex& index) { index.UpdateKey(restore); });
    if (done < FIndexDefs->GetCount()) RepairFailedKeyUpdate(done, cursor);
    throw;
  }
  flush.Flush();
}

void TNimbraBaseIndexManager::UndoKeyChanges(
    int32_t count, const std::function<void(TNimbraIndex&)>& undo) noexcept {
  for (int32_t i = 0; i < count; ++i) {
    try {
      TNimbraIndex* index = GetIndex(FIndexDefs->GetIndexDef(i)->ObjectID);
      undo(*index);
      SyncRootPageNo(*index);
    } catch (...) {
      // The error already unwinding is the one to report.
    }
  }
}

bool TNimbraBaseIndexManager::HoldsEntry(TNimbraIndex& index, const TNimbraRecordID& recordID,
                                         const uint8_t* recordBuffer) {
  std::unique_ptr<TNimbraKeyPath> path = index.NewKeyPath();
  const bool held = index.FindRecordPath(recordID, recordBuffer, path.get());
  index.FreeKeyPath(path);
  return held;
}

void TNimbraBaseIndexManager::RepairFailedKeyUpdate(int32_t position,
                                                    TNimbraIndexCursor& cursor) noexcept {
  // The index may have failed after removing the old entry, or after adding the new one.
  try {
    TNimbraIndex* index = GetIndex(FIndexDefs->GetIndexDef(position)->ObjectID);
    const uint8_t* oldRecord = cursor.IndexOldRecordBuffer();
    const uint8_t* newRecord = cursor.IndexRecordBuffer();
    if (index->CompareKeys(oldRecord, newRecord, 0) == 0) return;
    const bool hasNew = HoldsEntry(*index, cursor.IndexRecordID(), newRecord);
    const bool hasOld = HoldsEntry(*index, cursor.IndexRecordID(), oldRecord);
    if (hasNew) index->DeleteKey(cursor);
    if (!hasOld) {
      TSwappedRecords restore(cursor);
      index->InsertKey(restore);
    }
    SyncRootPageNo(*index);
  } catch (...) {
    // The error already unwinding is the one to report.
  }
}

void TNimbraBaseIndexManager::RestoreRecordKeys(TNimbraIndexCursor& cursor) {
  TSwappedRecords restore(cursor);
  UpdateRecordKeys(restore);
}

void TNimbraBaseIndexManager::DeleteRecordKeys(TNimbraIndexCursor& cursor) {
  if (FIndexDefs->GetCount() == 0) return;
  TNimbraRecordRequest request;
  request.GetRecordMode = grmCurrent;
  request.IndexID = -1;
  request.RecordID = cursor.IndexRecordID();
  request.RecordBuffer = cursor.IndexRecordBuffer();
  Table().ReadPhysicalRecord(request);
  // No stored record (deleted meanwhile, or no records at all): there are no keys to remove.
  if (request.GetRecordResult != grrRecordRead) return;
  DeleteStoredRecordKeys(cursor);
}

void TNimbraBaseIndexManager::DeleteStoredRecordKeys(TNimbraIndexCursor& cursor) {
  const int32_t count = FIndexDefs->GetCount();
  if (count == 0) return;
  TPageFlush flush(*FPageManager);
  // Each index's delete waits for its own pages; announced together, the waits overlap.
  if (count > 1)
    for (int32_t i = 0; i < count; ++i)
      GetIndex(FIndexDefs->GetIndexDef(i)->ObjectID)->PrepareDeleteKey(cursor);
  int32_t done = 0;
  try {
    for (; done < count; ++done)
      GetIndex(FIndexDefs->GetIndexDef(done)->ObjectID)->DeleteKey(cursor);
  } catch (...) {
    // The record stays stored, so every index keeps its key: the ones already done take it back.
    UndoKeyChanges(done, [&](TNimbraIndex& index) { index.InsertKey(cursor); });
    RepairFailedKeyDelete(done, cursor);
    throw;
  }
  flush.Flush();
}

void TNimbraBaseIndexManager::RepairFailedKeyDelete(int32_t position,
                                                    TNimbraIndexCursor& cursor) noexcept {
  // The index may have failed after removing the entry.
  try {
    TNimbraIndex* index = GetIndex(FIndexDefs->GetIndexDef(position)->ObjectID);
    if (!HoldsEntry(*index, cursor.IndexRecordID(), cursor.IndexRecordBuffer())) {
      index->InsertKey(cursor);
      SyncRootPageNo(*index);
    }
  } catch (...) {
    // The error already unwinding is the one to report.
  }
}

}  // namespace nimbra
