/*
 * Keeps one index of a table as a B-tree whose leaf entries pair a key with a record ID, and
 * answers reads, key checks, record numbers, scans and count estimates from it. `CreateIndex` or
 * `OpenIndex` has to run first, because they set up the key description and the key buffers the
 * other methods share. Changes turn a record into a key, alter the tree and take over its new
 * root; reads turn a record or condition into a key, find a path from root to leaf and step along
 * it. For text keys, a table of leaf hints lets a delete try the record's leaf before searching
 * from the root. The shared buffers and the temporarily lowered column count mean that calls on
 * one index must not overlap.
 */
#include "engine/core/NimbraBTreeIndex.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/core/NimbraRecordBitmap.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/foundation/NimbraTypes.h"

namespace nimbra {

namespace {

// The leaf payload that stands for `recordID`, in the record ID's stored form.
struct TRecordIDPayload {
  explicit TRecordIDPayload(const TNimbraRecordID& recordID) { EncodeRecordID(Bytes, recordID); }
  uint8_t Bytes[NimbraRecordIDSize];
};

// Whether a key that compares `c` (negative, 0, positive) with a bound's key lies on the side the
// bound's mode keeps; a bound without a mode keeps every key.
bool OnBoundSide(TNimbraSearchMode mode, int c) {
  // `c` is the entry's key compared with the bound's key, in that order. With a bound of 20 and
  // `ssmBelowOrEqual`, key 15 gives a negative `c` and is kept, while key 21 gives a positive one
  // and is refused.
  switch (mode) {
    case ssmEqual:
      return c == 0;
    case ssmBelow:
      return c < 0;
    case ssmBelowOrEqual:
      return c <= 0;
    case ssmAbove:
      return c > 0;
    case ssmAboveOrEqual:
      return c >= 0;
    case ssmNone:
      break;
  }
  return true;
}

// Lowers the key description's column count for one search and restores it on every exit.
class TColumnCountScope {
 public:
  // A `fieldCount` outside 1 to the number of key columns selects the whole key. For a key of
  // three columns, 2 compares the first two, while 0 and 5 both compare three. Build the keys
  // before opening the scope, so that the lowered count affects comparisons and not the key's
  // contents.
  TColumnCountScope(TNimbraBTreeKeyRef& keyRef, int32_t fieldCount)
      : FKeyRef(keyRef), FSaved(keyRef.ColumnCount()) {
    int32_t all = static_cast<int32_t>(keyRef.Columns().size());
    keyRef.SetColumnCount(fieldCount >= 1 && fieldCount <= all ? fieldCount : all);
  }
  ~TColumnCountScope() { FKeyRef.SetColumnCount(FSaved); }
  TColumnCountScope(const TColumnCountScope&) = delete;
  TColumnCountScope& operator=(const TColumnCountScope&) = delete;

 private:
  TNimbraBTreeKeyRef& FKeyRef;
  int32_t FSaved;
};

// A zero-filled key buffer of the key description, owned by the caller.
TNimbraBlockPtr<uint8_t> NewKeyBuffer(const TNimbraBTreeKeyRef& keyRef) {
  return TNimbraBlockPtr<uint8_t>(keyRef.AllocKeyBuffer());
}

// A null bitmap means no filter, so the record counts as included.
bool InBitmap(TNimbraRecordBitmap* bitmap, const TNimbraRecordID& id) {
  return bitmap == nullptr || bitmap->Contains(id);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNimbraLeafHints

int32_t TNimbraLeafHints::Get(const TNimbraRecordID& recordID) const {
  // Record IDs with a nonzero `HighNo` have no slot, because slots are indexed by `RecordNo` alone
  // and two such records would otherwise share one.
  if (recordID.HighNo != 0) return NimbraNoPage;
  const size_t slot = recordID.RecordNo;
  uint32_t value = 0;
  if (FIsWide) {
    if (slot < FWide.size()) value = FWide[slot];
  } else if (slot < FNarrow.size()) {
    value = FNarrow[slot];
  }
  // Slots hold the page number plus one, which leaves 0 free to mean "no hint". A stored 8 gives
  // page 7; an empty or absent slot gives -1.
  return static_cast<int32_t>(value) - 1;
}

// Stores a hint if it can and otherwise does nothing, since a missing hint costs a search but no
// correctness. It does not throw, so it can run in the middle of a tree change.
void TNimbraLeafHints::Set(const TNimbraRecordID& recordID, int32_t pageNo) noexcept {
  if (recordID.HighNo != 0 || recordID.RecordNo >= MaxRecordNo || pageNo < 0) return;
  const size_t slot = recordID.RecordNo;
  const uint32_t value = static_cast<uint32_t>(pageNo) + 1;
  // The limit stops the array from growing for a record number at or beyond it. A slot that
  // already exists is still overwritten, because keeping its old value would leave an outdated
  // hint.
  if (slot >= (FIsWide ? FWide.size() : FNarrow.size()) && slot >= FRecordNoLimit) return;
  try {
    // Hints start as 16-bit values and move to 32 bits once a value no longer fits. Page 65534 is
    // stored as 65535 and stays narrow; page 65535 needs 65536 and converts the whole array first.
    if (!FIsWide && value > UINT16_MAX) {
      FWide.assign(FNarrow.begin(), FNarrow.end());
      FNarrow = std::vector<uint16_t>();
      FIsWide = true;
    }
    if (FIsWide) {
      // Growing fills the slots in between with 0, which reads as "no hint".
      if (slot >= FWide.size()) FWide.resize(slot + 1);
      FWide[slot] = value;
    } else {
      if (slot >= FNarrow.size()) FNarrow.resize(slot + 1);
      FNarrow[slot] = static_cast<uint16_t>(value);
    }
  } catch (...) {
    // A record whose hint could not be stored would keep the one of the record its slot held
    // before.
    Clear();
  }
}

// Assigning new vectors, rather than calling `clear()`, gives the memory back as well, and the
// next hints start in the narrow form again.
void TNimbraLeafHints::Clear() noexcept {
  FNarrow = std::vector<uint16_t>();
  FWide = std::vector<uint32_t>();
  FIsWide = false;
}

// Counts capacity rather than size, so memory reserved by vector growth is included.
int64_t TNimbraLeafHints::MemoryBytes() const {
  return static_cast<int64_t>(FNarrow.capacity() * sizeof(uint16_t) +
                              FWide.capacity() * sizeof(uint32_t));
}

// Points the hints of entries `first` to `first + count - 1` at this page. It has to cover entries
// that moved as well as new ones, or their hints would go on naming the page they left.
void TNimbraLeafHints::LeafEntriesPlaced(const TNimbraBTreePage& page, int32_t first,
                                         int32_t count) {
  for (int32_t i = first; i < first + count; ++i)
    Set(DecodeRecordID(page.GetPayload(i)), page.PageNo());
}

// ---------------------------------------------------------------------------------------------
// TNimbraBTreeIndex

TNimbraBTreeIndex::TNimbraBTreeIndex(TNimbraBaseIndexManager* indexManager)
    : TNimbraIndex(indexManager) {}

TNimbraBTreeIndex::~TNimbraBTreeIndex() {
  // Cached pages must not keep this key description: a later index may take its address, and its
  // fetches would then skip the check of the pages' keys.
  try {
    if (FIndexManager != nullptr) Pages().ForgetKeyRef(&FKeyRef);
  } catch (...) {
    // A destructor cannot report; at worst a later fetch checks only a page's header.
  }
}

TNimbraPageManager& TNimbraBTreeIndex::Pages() const {
  return FIndexManager->PageManager();
}

// Builds a short-lived tree object on the root page recorded now. A change can give the tree
// another root, so code that inserts must copy `RootPageNo()` back before the next call of this
// method.
TNimbraBTree TNimbraBTreeIndex::Tree() {
  return TNimbraBTree(&Pages(), &FKeyRef, FIndexDef->RootPageNo);
}

// Needs `FIndexDef`, so the base class's create or open comes first. The buffers are sized by the
// key description and therefore follow its `Init`. Changes build their keys in `FKey` and
// `FOtherKey`, searches in `FSearchKey`, so `WithinNearBound` can compare two keys without
// disturbing a search key.
void TNimbraBTreeIndex::InitKeyRef() {
  FKeyRef.Init(*FIndexDef, FIndexManager->Table().IndexFieldDefs());
  FKeyRef.SetPayloadSize(NimbraRecordIDSize);
  FKey = NewKeyBuffer(FKeyRef);
  FOtherKey = NewKeyBuffer(FKeyRef);
  FSearchKey = NewKeyBuffer(FKeyRef);
}

// --- building, dropping, opening ----------------------------------------------------------------

void TNimbraBTreeIndex::CreateIndex(TNimbraIndexDef& definition) {
  TNimbraIndex::CreateIndex(definition);
  InitKeyRef();
  TNimbraBTree tree(&Pages(), &FKeyRef, NimbraNoPage);
  FIndexDef->RootPageNo = tree.CreateRoot();
  definition.RootPageNo = FIndexDef->RootPageNo;
  // Every stored record in physical order.
  TNimbraIndexedTable& table = FIndexManager->Table();
  TNimbraBlockPtr<uint8_t> record = NewZeroedBlock(table.IndexRecordSize());
  TNimbraRecordRequest request;
  // The same request object is passed to each read: `BeforeFirst` starts ahead of the first
  // record, and the position left by one read is where the next continues. Index ID -1 asks for
  // physical order, since this index is still being filled.
  request.GetRecordMode = grmNext;
  request.IndexID = -1;
  request.RecordBuffer = record.get();
  request.BeforeFirst = true;
  for (;;) {
    table.ReadPhysicalRecord(request);
    if (request.GetRecordResult != grrRecordRead) break;
    InsertRecordKey(record.get(), request.RecordID);
  }
}

// The hints go first, even when there is no tree to drop, because they name pages that are about
// to be given up. Resetting the root makes a second call return early.
void TNimbraBTreeIndex::DropStorage() {
  FLeafHints.Clear();
  if (FIndexDef == nullptr || FIndexDef->RootPageNo == NimbraNoPage) return;
  TNimbraBTree tree = Tree();
  tree.Drop();
  FIndexDef->RootPageNo = NimbraNoPage;
}

void TNimbraBTreeIndex::OpenIndex(const TNimbraIndexDef& definition) {
  TNimbraIndex::OpenIndex(definition);
  InitKeyRef();
  FLeafHints.Clear();
  // Spent where a search from the root costs most: on text keys, whose every comparison goes
  // through the collation. Numbers and bytes compare cheaply, and their pages hold many entries.
  FKeepsLeafHints = FIndexManager->KeepsLeafHints() && FKeyRef.HasTextColumns();
}

// --- key maintenance -------------------------------------------------------------------------

TNimbraLeafHints* TNimbraBTreeIndex::HintsForChange() {
  // A null result tells the tree to report no moved entries. The limit is refreshed before each
  // change because the table's record numbers can grow; without table data it is 0, which keeps
  // the hint arrays from growing.
  if (!FKeepsLeafHints) return nullptr;
  TNimbraIndexedTable* table = FIndexManager->TableData();
  FLeafHints.SetRecordNoLimit(table != nullptr ? table->IndexRecordNoLimit() : 0);
  return &FLeafHints;
}

void TNimbraBTreeIndex::InsertRecordKey(const uint8_t* recordBuffer,
                                        const TNimbraRecordID& recordID) {
  // The key lives in the shared `FKey`, so a key a caller left there is lost.
  FKeyRef.BuildKey(recordBuffer, FKey.get());
  TNimbraBTree tree = Tree();
  try {
    tree.Insert(FKey.get(), TRecordIDPayload(recordID).Bytes, HintsForChange());
  } catch (...) {
    // The insert may have moved entries before it failed.
    FLeafHints.Clear();
    throw;
  }
  // The insert may have put a new root above the old one. Without this line the next `Tree()`
  // would start below it and miss part of the entries.
  FIndexDef->RootPageNo = tree.RootPageNo();
}

// Returns false when the tree has no such entry; the callers turn that into error 20027. Key and
// record ID are matched together, so among records with equal keys the right one goes.
bool TNimbraBTreeIndex::DeleteEntry(const uint8_t* key, const TNimbraRecordID& recordID) {
  const TRecordIDPayload payload(recordID);
  TNimbraBTree tree = Tree();
  try {
    // First tries the leaf the hint names. If the entry is not removed there, the delete below
    // searches from the root, so a missing or outdated hint costs time and not the result.
    if (FKeepsLeafHints && tree.DeleteFromLeaf(FLeafHints.Get(recordID), key, payload.Bytes))
      return true;
    return tree.Delete(key, payload.Bytes, HintsForChange());
  } catch (...) {
    // A merge may have moved entries before the delete failed.
    FLeafHints.Clear();
    throw;
  }
}

// `recordBuffer` must hold the record as it was when its key was inserted. A buffer with changed
// key fields builds another key, and the entry is not found.
void TNimbraBTreeIndex::DeleteRecordKey(const uint8_t* recordBuffer,
                                        const TNimbraRecordID& recordID) {
  FKeyRef.BuildKey(recordBuffer, FKey.get());
  if (!DeleteEntry(FKey.get(), recordID)) throw ENimbraException(20027, SIndexEntryNotFound);
}

void TNimbraBTreeIndex::InsertKey(TNimbraIndexCursor& cursor) {
  InsertRecordKey(cursor.IndexRecordBuffer(), cursor.IndexRecordID());
}

void TNimbraBTreeIndex::DeleteKey(TNimbraIndexCursor& cursor) {
  DeleteRecordKey(cursor.IndexRecordBuffer(), cursor.IndexRecordID());
}

// Asks for the hinted leaf ahead of the delete that will need it. Nothing is changed, and without
// a hint nothing is fetched.
void TNimbraBTreeIndex::PrepareDeleteKey(TNimbraIndexCursor& cursor) {
  if (!FKeepsLeafHints) return;
  const int32_t leaf = FLeafHints.Get(cursor.IndexRecordID());
  if (leaf != NimbraNoPage) Pages().PrefetchPage(leaf);
}

void TNimbraBTreeIndex::UpdateKey(TNimbraIndexCursor& cursor) {
  const uint8_t* oldRecord = cursor.IndexOldRecordBuffer();
  const uint8_t* newRecord = cursor.IndexRecordBuffer();
  TNimbraRecordID id = cursor.IndexRecordID();
  // The old key goes into `FOtherKey` because `InsertRecordKey` writes `FKey`.
  FKeyRef.BuildKey(oldRecord, FOtherKey.get());
  FKeyRef.BuildKey(newRecord, FKey.get());
  // If the keys compare equal, the entry stays as it is and the tree is not touched, which is the
  // case for updates that change no indexed field.
  if (FKeyRef.CompareKeys(FOtherKey.get(), FKey.get()) == 0) return;
  if (!DeleteEntry(FOtherKey.get(), id)) throw ENimbraException(20027, SIndexEntryNotFound);
  InsertRecordKey(newRecord, id);
}

// Answers true at once for an index that is neither unique nor primary, since duplicates are
// allowed there. The key is built in a buffer of its own, so the check leaves the shared key
// buffers alone.
bool TNimbraBTreeIndex::KeyIsFree(const uint8_t* recordBuffer) {
  if ((!FIndexDef->Unique && !FIndexDef->Primary) || FIndexDef->RootPageNo == NimbraNoPage)
    return true;
  TNimbraBlockPtr<uint8_t> key = NewKeyBuffer(FKeyRef);
  FKeyRef.BuildKey(recordBuffer, key.get());
  TNimbraKeyPath path;
  return !Tree().Search(true, key.get(), path, ssmEqual);
}

bool TNimbraBTreeIndex::KeyIsFreeForUpdate(const uint8_t* oldRecordBuffer,
                                           const uint8_t* newRecordBuffer) {
  // The record's own entry is still in the tree, so an unchanged key would be reported as taken.
  // Changing key 5 to 5 is therefore free without a search, while 5 to 7 is free only if no entry
  // has 7.
  if (CompareKeys(oldRecordBuffer, newRecordBuffer, 0) == 0) return true;
  return KeyIsFree(newRecordBuffer);
}

// Compares two records by their first `fieldCount` key columns; 0 takes the whole key. The result
// is negative, 0 or positive in index order.
int TNimbraBTreeIndex::CompareKeys(const uint8_t* recordA, const uint8_t* recordB,
                                   int32_t fieldCount) {
  TNimbraBlockPtr<uint8_t> a = NewKeyBuffer(FKeyRef);
  TNimbraBlockPtr<uint8_t> b = NewKeyBuffer(FKeyRef);
  FKeyRef.BuildKey(recordA, a.get());
  FKeyRef.BuildKey(recordB, b.get());
  TColumnCountScope columns(FKeyRef, fieldCount);
  return FKeyRef.CompareKeys(a.get(), b.get());
}

// --- paths ---------------------------------------------------------------------------------

std::unique_ptr<TNimbraKeyPath> TNimbraBTreeIndex::NewKeyPath() {
  return std::make_unique<TNimbraKeyPath>();
}

void TNimbraBTreeIndex::FreeKeyPath(std::unique_ptr<TNimbraKeyPath>& path) {
  path.reset();
}

// Finds the entry of exactly this record by key and record ID together, so duplicates of the key
// are told apart. The buffer must hold the record's stored contents. On false the path is not a
// usable position.
bool TNimbraBTreeIndex::FindRecordPath(const TNimbraRecordID& recordID, const uint8_t* recordBuffer,
                                       TNimbraKeyPath* path) {
  if (path == nullptr) throw ENimbraException(20091, SPointerIsNil);
  path->Clear();
  if (FIndexDef->RootPageNo == NimbraNoPage) return false;
  FKeyRef.BuildKey(recordBuffer, FSearchKey.get());
  return Tree().FindEntry(FSearchKey.get(), TRecordIDPayload(recordID).Bytes, *path);
}

int TNimbraBTreeIndex::CompareKeyPaths(const TNimbraKeyPath* a, const TNimbraKeyPath* b) {
  if (a == nullptr) throw ENimbraException(10384, SNilPointer);
  if (b == nullptr) throw ENimbraException(10385, SNilPointer);
  return TNimbraKeyPath::ComparePaths(*a, *b);
}

bool TNimbraBTreeIndex::First(TNimbraKeyPath& path) {
  return Tree().First(path);
}

bool TNimbraBTreeIndex::Last(TNimbraKeyPath& path) {
  return Tree().Last(path);
}

bool TNimbraBTreeIndex::Next(TNimbraKeyPath& path) {
  return StepPath(path, true);
}

bool TNimbraBTreeIndex::Prior(TNimbraKeyPath& path) {
  return StepPath(path, false);
}

// Moves the path one entry forward or back. From entry 9 of a 10-entry leaf under root item 0 of
// 3, a forward step moves to root item 1 and then to entry 0 of its leaf. False means the end of
// the index and leaves the path's position as it was.
bool TNimbraBTreeIndex::StepPath(TNimbraKeyPath& path, bool forward) {
  if (path.Count() == 0) throw ENimbraException(forward ? 20068 : 20069, SIndexInvalidPosition);
  const int32_t deepest = path.Count() - 1;
  int32_t sibling;
  {
    TNimbraPageHolder leaf(Pages().GetPage(path.Level(deepest).PageNo, &FKeyRef));
    TNimbraKeyPathLevel& level = path.Level(deepest);
    const int32_t n = leaf->EntryCount();
    if (forward && level.EntryNo + 1 < n) {
      ++level.EntryNo;
      level.EntryCount = n;
      return true;
    }
    if (!forward && level.EntryNo > 0 && n > 0) {
      // The leaf may hold fewer entries now than when the path was made. With `EntryNo` 7 and 5
      // entries left, the step lands on entry 4, the last one.
      level.EntryNo = std::min(level.EntryNo, n) - 1;
      level.EntryCount = n;
      return true;
    }
    // Read while the leaf is still held; it later checks the leaf found through the upper levels
    // against the leaf chain.
    sibling = forward ? leaf->NextPageNo() : leaf->PrevPageNo();
  }
  // Climb to the nearest level that still has an item in the step's direction.
  TNimbraKeyPath stepped = path;
  // The work is done on the copy `stepped`, so a failure or the end of the tree does not leave
  // `path` half moved.
  int32_t climb = deepest - 1;
  for (; climb >= 0; --climb) {
    TNimbraPageHolder node(Pages().GetPage(stepped.Level(climb).PageNo, &FKeyRef));
    TNimbraKeyPathLevel& level = stepped.Level(climb);
    const int32_t n = node->EntryCount();
    level.EntryCount = n;
    if (forward && level.EntryNo + 1 < n) {
      ++level.EntryNo;
      break;
    }
    if (!forward && level.EntryNo > 0 && n > 0) {
      level.EntryNo = std::min(level.EntryNo, n) - 1;
      break;
    }
  }
  if (climb < 0) {
    // The tree has no further entry; the leaf chain must agree.
    if (sibling != NimbraNoPage)
      throw ENimbraException(forward ? 20070 : 20071, SIndexInvalidPageNumber);
    // The climb passed the root without finding another item, so the entry was the first or last
    // of the whole index.
    return false;
  }
  // Descend to the first (forward) or last (backward) entry of each lower level.
  for (int32_t k = climb; k < deepest; ++k) {
    int32_t child;
    {
      TNimbraPageHolder node(Pages().GetPage(stepped.Level(k).PageNo, &FKeyRef));
      child = node->ChildPageNo(stepped.Level(k).EntryNo);
    }
    TNimbraPageHolder page(Pages().GetPage(child, &FKeyRef));
    const int32_t n = page->EntryCount();
    TNimbraKeyPathLevel& level = stepped.Level(k + 1);
    level.PageNo = child;
    level.EntryNo = forward ? 0 : n - 1;
    level.EntryCount = n;
    // An empty page on the way down has no entry to stand on and is treated as a damaged index.
    if (n == 0) throw ENimbraException(forward ? 20070 : 20071, SIndexInvalidPageNumber);
  }
  // The tree and the leaf chain must name the same neighbour; if they differ, the step is refused
  // rather than skipping or repeating records.
  if (stepped.Level(deepest).PageNo != sibling)
    throw ENimbraException(forward ? 20070 : 20071, SIndexInvalidPageNumber);
  path = stepped;
  return true;
}

TNimbraRecordID TNimbraBTreeIndex::RecordIDAt(const TNimbraKeyPath& path) {
  TNimbraRecordID recordID;
  // Without a scan there is no bound to fail, so this either fills in the ID or throws.
  RecordIDWithinBound(path, nullptr, recordID);
  return recordID;
}

// Reads the record ID at the path's entry and checks the scan's bound key in the same page access.
// False means the entry lies outside the bound, and `recordID` is left unchanged.
bool TNimbraBTreeIndex::RecordIDWithinBound(const TNimbraKeyPath& path,
                                            const TNimbraIndexScan* scan,
                                            TNimbraRecordID& recordID) {
  if (path.Count() == 0) throw ENimbraException(20069, SIndexInvalidPosition);
  const TNimbraKeyPathLevel& level = path.Deepest();
  TNimbraPageHolder leaf(Pages().GetPage(level.PageNo, &FKeyRef));
  if (level.EntryNo < 0 || level.EntryNo >= leaf->EntryCount())
    throw ENimbraException(20069, SIndexInvalidPosition);
  if (scan != nullptr && scan->BoundKey != nullptr &&
      !WithinBoundKey(leaf->GetEntry(level.EntryNo), *scan))
    return false;
  recordID = DecodeRecordID(leaf->GetPayload(level.EntryNo));
  return true;
}

bool TNimbraBTreeIndex::WithinNearBound(const uint8_t* recordBuffer,
                                        const TNimbraScanSearchCondition& condition, bool forward) {
  const TNimbraSearchMode mode = condition.SearchMode;
  // The near bound is the one the scan starts from: a lower bound going forward, an upper bound
  // going backward. For a forward scan of keys from 10 up with the cursor on 25, the answer is
  // true and the scan can go on from 25. An equality is not a near bound, so it answers false.
  const bool near = forward ? mode == ssmAbove || mode == ssmAboveOrEqual
                            : mode == ssmBelow || mode == ssmBelowOrEqual;
  if (!near || condition.KeyBuffer == nullptr || recordBuffer == nullptr) return false;
  FKeyRef.BuildKey(recordBuffer, FKey.get());
  // The condition's `KeyBuffer` is laid out like a record, and the key is built from it in the
  // same way.
  FKeyRef.BuildKey(static_cast<const uint8_t*>(condition.KeyBuffer), FOtherKey.get());
  TColumnCountScope columns(FKeyRef, condition.KeyFieldCount);
  return OnBoundSide(mode, FKeyRef.CompareKeys(FKey.get(), FOtherKey.get()));
}

bool TNimbraBTreeIndex::WithinBoundKey(const uint8_t* entry, const TNimbraIndexScan& state) {
  TColumnCountScope columns(FKeyRef, state.BoundKeyFieldCount);
  return OnBoundSide(state.BoundMode, FKeyRef.CompareKeys(entry, state.BoundKey.get()));
}

TNimbraGetRecordResult TNimbraBTreeIndex::ReadPhysical(const TNimbraRecordID& recordID,
                                                       uint8_t* recordBuffer) {
  TNimbraRecordRequest request;
  request.GetRecordMode = grmCurrent;
  request.IndexID = -1;
  request.RecordID = recordID;
  request.RecordBuffer = recordBuffer;
  FIndexManager->Table().ReadPhysicalRecord(request);
  return request.GetRecordResult;
}

// --- reads in index order -----------------------------------------------------------------------

void TNimbraBTreeIndex::GetRecord(TNimbraRecordRequest& request) {
  if (request.GetRecordMode == grmCurrent)
    throw ENimbraException(20053, SInvalidGetRecordModeCurrent);
  if (FIndexDef->RootPageNo == NimbraNoPage) {
    request.GetRecordResult = grrAfterLast;
    return;
  }
  // A mode other than `grmNext` reads backward from here on.
  const bool forward = request.GetRecordMode == grmNext;
  TNimbraKeyPath path;
  bool onEntry;
  if (request.BeforeFirst) {
    onEntry = First(path);
  } else if (request.AfterLast) {
    onEntry = Last(path);
  } else {
    // The current position is found again from the request itself, so on entry `RecordBuffer` must
    // still hold the record named by `RecordID`. It is overwritten with the neighbouring record at
    // the end.
    if (!FindRecordPath(request.RecordID, request.RecordBuffer, &path)) {
      request.GetRecordResult = grrNotFound;
      return;
    }
    onEntry = forward ? Next(path) : Prior(path);
  }
  if (!onEntry) {
    // An index without entries reads like one whose end was passed in the read's direction.
    request.BeforeFirst = !forward;
    request.AfterLast = forward;
    request.GetRecordResult = forward ? grrAfterLast : grrBeforeFirst;
    return;
  }
  request.BeforeFirst = false;
  request.AfterLast = false;
  request.RecordID = RecordIDAt(path);
  request.GetRecordResult = ReadPhysical(request.RecordID, request.RecordBuffer);
}

// --- record numbers in index order ---------------------------------------------------------------

int64_t TNimbraBTreeIndex::GetRecNo(const TNimbraRecordID& recordID, const uint8_t* recordBuffer,
                                    TNimbraRecordBitmap* bitmap) {
  TNimbraKeyPath path;
  if (!FindRecordPath(recordID, recordBuffer, &path)) return -1;
  // An inactive bitmap filters nothing and is treated as none, which allows whole leaves to be
  // counted without reading their record IDs.
  if (bitmap != nullptr && !bitmap->Active()) bitmap = nullptr;
  const TNimbraKeyPathLevel& level = path.Deepest();
  int64_t count = 0;
  int32_t pageNo;
  {
    TNimbraPageHolder leaf(Pages().GetPage(level.PageNo, &FKeyRef));
    if (bitmap == nullptr) {
      count = level.EntryNo + 1;
    } else {
      for (int32_t i = 0; i <= level.EntryNo; ++i)
        if (InBitmap(bitmap, DecodeRecordID(leaf->GetPayload(i)))) ++count;
    }
    pageNo = leaf->PrevPageNo();
  }
  while (pageNo != NimbraNoPage) {
    TNimbraPageHolder leaf(Pages().GetPage(pageNo, &FKeyRef));
    const int32_t n = leaf->EntryCount();
    if (bitmap == nullptr) {
      count += n;
    } else {
      for (int32_t i = 0; i < n; ++i)
        if (InBitmap(bitmap, DecodeRecordID(leaf->GetPayload(i)))) ++count;
    }
    pageNo = leaf->PrevPageNo();
  }
  return count;
}

void TNimbraBTreeIndex::SetRecNo(TNimbraRecordBitmap* bitmap, TNimbraRecordID& recordID,
                                 int64_t recNo) {
  // The reverse of `GetRecNo`, walking forward from the first leaf. For record number 35 and
  // leaves of 20, 10 and 8 entries, 35 becomes 15, then 5, which is entry 4 of the third leaf.
  TNimbraKeyPath path;
  if (!First(path)) throw ENimbraException(20074, SCannotRetreiveFromEmptyIndex);
  if (bitmap != nullptr && !bitmap->Active()) bitmap = nullptr;
  // Positions start at 1; anything lower means the first entry.
  int64_t remaining = recNo < 1 ? 1 : recNo;
  int32_t pageNo = path.Deepest().PageNo;
  while (pageNo != NimbraNoPage) {
    TNimbraPageHolder leaf(Pages().GetPage(pageNo, &FKeyRef));
    const int32_t n = leaf->EntryCount();
    if (bitmap == nullptr) {
      if (remaining <= n) {
        recordID = DecodeRecordID(leaf->GetPayload(static_cast<int32_t>(remaining - 1)));
        return;
      }
      remaining -= n;
    } else {
      for (int32_t i = 0; i < n; ++i) {
        TNimbraRecordID id = DecodeRecordID(leaf->GetPayload(i));
        // `remaining` goes down only for records in the bitmap, because the second test is not
        // evaluated for the others.
        if (bitmap->Contains(id) && --remaining == 0) {
          recordID = id;
          return;
        }
      }
    }
    pageNo = leaf->NextPageNo();
  }
  throw ENimbraException(20075, SRecNoGreaterThanRecordCount);
}

// Leaves in the bitmap the first record of each run of keys equal over the leading `fieldCount`
// columns. With keys (A,1), (A,2), (B,1) and one column, (A,2) is excluded. One remembered key is
// enough because index order puts equal keys next to each other.
void TNimbraBTreeIndex::KeepDistinctKeys(TNimbraRecordBitmap* bitmap, int32_t fieldCount) {
  if (bitmap == nullptr) throw ENimbraException(20076, SPointerIsNil);
  TNimbraKeyPath path;
  if (!First(path)) return;
  TNimbraBlockPtr<uint8_t> lastKept = NewKeyBuffer(FKeyRef);
  TColumnCountScope columns(FKeyRef, fieldCount);
  const int32_t keyLength = FKeyRef.KeyLength();
  bool haveKept = false;
  int32_t pageNo = path.Deepest().PageNo;
  while (pageNo != NimbraNoPage) {
    TNimbraPageHolder leaf(Pages().GetPage(pageNo, &FKeyRef));
    const int32_t n = leaf->EntryCount();
    for (int32_t i = 0; i < n; ++i) {
      TNimbraRecordID id = DecodeRecordID(leaf->GetPayload(i));
      // A record outside the bitmap is passed over before the comparison, so it cannot become the
      // kept one and push out a record that is in it.
      if (!bitmap->Contains(id)) continue;
      const uint8_t* key = leaf->GetEntry(i);
      if (haveKept && FKeyRef.CompareKeys(key, lastKept.get()) == 0) {
        bitmap->Exclude(id);
      } else {
        // The key is copied because `key` points into the leaf, which is released before the next
        // leaf is read.
        std::memcpy(lastKept.get(), key, static_cast<size_t>(keyLength));
        haveKept = true;
      }
    }
    pageNo = leaf->NextPageNo();
  }
}

// --- searches, scans and estimates ---------------------------------------------------------------

bool TNimbraBTreeIndex::SearchCondition(const TNimbraScanSearchCondition& condition, bool forward,
                                        TNimbraKeyPath& path) {
  // Forward finds the first entry that meets the condition, backward the last. The path is cleared
  // first, so a search without a tree leaves no old position behind.
  path.Clear();
  if (FIndexDef->RootPageNo == NimbraNoPage) return false;
  uint8_t* key = FSearchKey.get();
  if (condition.KeyBuffer != nullptr)
    FKeyRef.BuildKey(static_cast<const uint8_t*>(condition.KeyBuffer), key);
  // A condition without a key cannot restrict anything; it becomes `ssmNone`, and the search is
  // given no key.
  const TNimbraSearchMode mode = condition.KeyBuffer == nullptr ? ssmNone : condition.SearchMode;
  TColumnCountScope columns(FKeyRef, condition.KeyFieldCount);
  return Tree().Search(forward, mode == ssmNone ? nullptr : key, path, mode);
}

// Appends the record IDs of the entries equal to the condition's key. True means the run was read
// to its end; false means it has more entries than `limit` allows. The limit applies to the size
// of the vector, including IDs the caller already had in it.
bool TNimbraBTreeIndex::CollectEqualRun(const TNimbraScanSearchCondition& condition,
                                        std::vector<TNimbraRecordID>& recordIDs, int64_t limit) {
  assert(condition.SearchMode == ssmEqual && condition.KeyBuffer != nullptr);
  TNimbraKeyPath& path = FRunPath;
  path.Clear();
  if (FIndexDef->RootPageNo == NimbraNoPage) return true;
  uint8_t* key = FSearchKey.get();
  FKeyRef.BuildKey(static_cast<const uint8_t*>(condition.KeyBuffer), key);
  // The search and the run compare over the same leading columns.
  TColumnCountScope columns(FKeyRef, condition.KeyFieldCount);
  // The first entry not below the key starts the run when it equals the key; its leaf stays held
  // from the search to the reading of the run.
  TNimbraPageHolder leaf = Tree().SearchNotBelow(key, path);
  if (leaf.Get() == nullptr) return true;
  for (bool firstLeaf = true;; firstLeaf = false) {
    TNimbraKeyPathLevel& level = path.Level(path.Count() - 1);
    const int32_t n = leaf->EntryCount();
    if (firstLeaf && (level.EntryNo < 0 || level.EntryNo >= n))
      throw ENimbraException(20069, SIndexInvalidPosition);
    // Equal bytes of the whole key are equal keys over any leading columns; only differing
    // bytes need the columns' order.
    const auto keyLength = static_cast<size_t>(leaf->KeyLength());
    for (int32_t i = level.EntryNo; i < n; ++i) {
      const uint8_t* entry = leaf->GetEntry(i);
      if (std::memcmp(key, entry, keyLength) != 0 && FKeyRef.CompareKeys(key, entry) != 0)
        return true;
      // Checked after the comparison, so a run that fits exactly is complete: with a limit of 100,
      // a run of 100 returns true, and a run of 101 returns false with 100 IDs collected.
      if (static_cast<int64_t>(recordIDs.size()) >= limit) return false;
      recordIDs.push_back(DecodeRecordID(leaf->GetPayload(i)));
    }
    // The run may go on past this leaf: step on from its last entry, through the tree.
    level.EntryNo = n - 1;
    level.EntryCount = n;
    leaf.Reset();
    if (!Next(path)) return true;
    leaf.Reset(Pages().GetPage(path.Level(path.Count() - 1).PageNo, &FKeyRef));
  }
}

std::unique_ptr<TNimbraIndexScan> TNimbraBTreeIndex::BeginScan() {
  auto state = std::make_unique<TNimbraIndexScan>();
  state->CurrentPath = NewKeyPath();
  return state;
}

void TNimbraBTreeIndex::EndScan(std::unique_ptr<TNimbraIndexScan>& state) {
  if (state == nullptr) return;
  FreeKeyPath(state->StopPath);
  FreeKeyPath(state->CurrentPath);
  state.reset();
}

// Yields the next record of a scan. The first successful call sets the position and the far end in
// `state`; later calls step from there and no longer use the cursor's record or the conditions.
// With `first` false, an unpositioned scan continues from the record in `recordID` and
// `recordBuffer`, which must then belong together.
bool TNimbraBTreeIndex::ScanStep(bool first, bool forward, TNimbraIndexScan* state,
                                 TNimbraRecordID& recordID, const uint8_t* recordBuffer,
                                 const TNimbraScanSearchCondition* stopCondition,
                                 const TNimbraScanSearchCondition* startCondition) {
  if (state == nullptr) throw ENimbraException(20077, SPointerIsNil);
  if (first && state->Positioned) throw ENimbraException(20078, SIndexInvalidParams);
  if (state->CurrentPath == nullptr) state->CurrentPath = NewKeyPath();
  TNimbraKeyPath& current = *state->CurrentPath;

  if (!state->Positioned) {
    // `HoldPosition` says that the path already stands on the next entry to yield, so the coming
    // step must not move. Without it the first record of a range would be skipped.
    state->HoldPosition = false;
    if (startCondition != nullptr) {
      if (!first && WithinNearBound(recordBuffer, *startCondition, forward)) {
        // The cursor's record is within the bound the scan starts from, so the scan goes on after
        // it, wherever the bound's first entry lies: no search for that entry.
        if (!FindRecordPath(recordID, recordBuffer, &current)) return false;
      } else if (!SearchCondition(*startCondition, forward, current)) {
        return false;
      } else if (first) {
        state->HoldPosition = true;
      } else {
        // Continue from the cursor's record unless it lies before the condition's position.
        TNimbraKeyPath cursorPath;
        if (!FindRecordPath(recordID, recordBuffer, &cursorPath)) return false;
        int order = TNimbraKeyPath::ComparePaths(cursorPath, current);
        bool cursorBefore = forward ? order < 0 : order > 0;
        if (cursorBefore)
          state->HoldPosition = true;
        else
          current = cursorPath;
      }
      // Without a stop condition the start condition also bounds the far end, as for an equality,
      // where both ends come from the same key.
      const TNimbraScanSearchCondition& stop =
          stopCondition != nullptr ? *stopCondition : *startCondition;
      const TNimbraSearchMode mode = stop.SearchMode;
      // An equality can be checked by key when the start search used the same condition, because
      // the scan then begins inside the run and the first differing key ends it. With a separate
      // stop condition the scan may begin before the run, where a differing key would end it too
      // early.
      const bool equality = &stop == startCondition && mode == ssmEqual;
      // For a forward scan of 10 to 20, the stop bound is `ssmBelowOrEqual` 20: key 20 is yielded,
      // and key 21 ends the scan.
      const bool farBound = forward ? mode == ssmBelow || mode == ssmBelowOrEqual
                                    : mode == ssmAbove || mode == ssmAboveOrEqual;
      if (stop.KeyBuffer != nullptr && (equality || farBound)) {
        // Entries come in key order, so the ones the stop bound allows are those before the
        // first whose key it refuses (for an equality, a run the search found one end of): each
        // step tells that from the entry it reads anyway, instead of a second search for the
        // last entry allowed.
        state->BoundKey = NewKeyBuffer(FKeyRef);
        FKeyRef.BuildKey(static_cast<const uint8_t*>(stop.KeyBuffer), state->BoundKey.get());
        state->BoundKeyFieldCount = stop.KeyFieldCount;
        state->BoundMode = mode;
      } else {
        // The last entry the scan may yield. Nothing qualifying for the stop bound means the
        // range is empty.
        state->StopPath = NewKeyPath();
        // Searches from the opposite side, which gives the last entry the bound admits in the
        // scan's direction.
        if (!SearchCondition(stop, !forward, *state->StopPath)) return false;
      }
    } else if (first) {
      if (!(forward ? First(current) : Last(current))) return false;
      state->HoldPosition = true;
    } else {
      if (!FindRecordPath(recordID, recordBuffer, &current)) return false;
    }
    // Set after the position and the far end are both known. If positioning returned false above,
    // the scan still counts as unpositioned, and the next call starts over.
    state->Positioned = true;
    state->Forward = forward;
  }

  const bool hold = state->HoldPosition;
  state->HoldPosition = false;
  // Tries the step within the current leaf first. An empty answer means the leaf could not decide;
  // the path is then unchanged, so the general step below starts from the same entry.
  if (std::optional<bool> answer = ScanStepOnLeaf(current, forward, hold, *state, recordID)) {
    if (*answer) state->Forward = forward;
    return *answer;
  }
  if (!hold && !(forward ? Next(current) : Prior(current))) return false;
  if (state->StopPath != nullptr) {
    int order = TNimbraKeyPath::ComparePaths(current, *state->StopPath);
    if (forward ? order > 0 : order < 0) return false;
  }
  if (!RecordIDWithinBound(current, state, recordID)) return false;
  state->Forward = forward;
  return true;
}

// Steps, checks the far end and reads the record ID with one page access. True yields a record,
// false ends the scan, and no value hands the step back to the caller, for example when the next
// entry is on another leaf.
std::optional<bool> TNimbraBTreeIndex::ScanStepOnLeaf(TNimbraKeyPath& path, bool forward, bool hold,
                                                      const TNimbraIndexScan& state,
                                                      TNimbraRecordID& recordID) {
  if (path.Count() == 0) return std::nullopt;
  TNimbraKeyPathLevel& level = path.Level(path.Count() - 1);
  TNimbraPageHolder leaf(Pages().GetPage(level.PageNo, &FKeyRef));
  const int32_t n = leaf->EntryCount();
  // The entry the step reaches, as `StepPath` would step within the leaf.
  int32_t entryNo;
  if (hold) {
    // A held entry the leaf does not have is left to the caller, whose `RecordIDWithinBound`
    // reports it as an invalid position.
    if (level.EntryNo < 0 || level.EntryNo >= n) return std::nullopt;
    entryNo = level.EntryNo;
  } else if (forward && level.EntryNo + 1 < n) {
    entryNo = level.EntryNo + 1;
  } else if (!forward && level.EntryNo > 0 && n > 0) {
    entryNo = std::min(level.EntryNo, n) - 1;
  } else {
    return std::nullopt;
  }
  if (!hold) {
    // The path has to move before the comparison with the stop path, which looks at the path
    // itself. When the answer is false, it therefore stands on the refused entry.
    level.EntryNo = entryNo;
    level.EntryCount = n;
  }
  if (state.StopPath != nullptr) {
    const int order = TNimbraKeyPath::ComparePaths(path, *state.StopPath);
    if (forward ? order > 0 : order < 0) return false;
  }
  if (state.BoundKey != nullptr && !WithinBoundKey(leaf->GetEntry(entryNo), state)) return false;
  recordID = DecodeRecordID(leaf->GetPayload(entryNo));
  return true;
}

// Orders two conditions for `EstimateCount`: -1 for a lower bound, 1 for an upper bound, 0 for an
// equality or no bound.
int TNimbraBTreeIndex::ConditionDirection(const TNimbraScanSearchCondition& condition) {
  switch (condition.SearchMode) {
    case ssmAbove:
    case ssmAboveOrEqual:
      return -1;
    case ssmBelow:
    case ssmBelowOrEqual:
      return 1;
    case ssmNone:
    case ssmEqual:
      return 0;
  }
  return 0;
}

// Estimates how many of `total` records lie between two conditions from the positions of two
// paths, without reading the entries between them. Positions 0.2 and 0.5 with a total of 1000 give
// 300. A single condition serves as both ends; with none, the answer is `total`.
int64_t TNimbraBTreeIndex::EstimateCount(const TNimbraScanSearchCondition* a,
                                         const TNimbraScanSearchCondition* b, int64_t total) {
  if (FIndexDef->RootPageNo == NimbraNoPage) return 0;
  if (a == nullptr) a = b;
  if (a == nullptr) return total;
  if (b == nullptr) b = a;
  const TNimbraScanSearchCondition* lower = a;
  const TNimbraScanSearchCondition* upper = b;
  // The conditions may come in either order. With `a` as "at most 20" and `b` as "at least 10",
  // the directions are 1 and -1, so they are exchanged and `b` becomes the lower end.
  if (ConditionDirection(*b) < ConditionDirection(*a)) std::swap(lower, upper);
  TNimbraKeyPath path;
  if (!SearchCondition(*lower, true, path)) return 0;
  const double p1 = path.GetPosition();
  if (!SearchCondition(*upper, false, path)) return 0;
  const double p2 = path.GetPosition();
  double estimate = std::nearbyint((p2 - p1) * static_cast<double>(total));
  // Contradictory bounds, such as at least 20 and at most 10, put the second position before the
  // first; the negative result counts as no records.
  if (estimate < 0) return 0;
  if (estimate > static_cast<double>(total)) return total;
  return static_cast<int64_t>(estimate);
}

void TNimbraBTreeIndex::CheckIntegrity() {
  // An index that has no definition yet has no tree to check.
  if (FIndexDef == nullptr) return;
  Tree().CheckIntegrity();
}

}  // namespace nimbra
