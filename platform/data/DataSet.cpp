/*
 * Keeps a window of consecutive records, the ring, over a store that descendants reach through the
 * virtual Internal... methods and GetRecord. FBuffers holds FBufferCount buffers plus one spare at
 * index FRecordCount; a record is read into the spare and then rotated into place, so only
 * pointers move. FActiveRecord is the user's row, while FCurrentRecord notes which row the store's
 * cursor stands on, and UpdateCursorPos must bring the two together before the store is asked to
 * change a record. Navigation and editing first pass CheckBrowseMode, which posts or cancels a
 * pending edit, and mostly end in Resync or a refill that notifies the data sources. Filters,
 * calculated fields and searches switch FState for a while so that fields read another buffer.
 */
#include "platform/data/DataSet.h"

#include <cmath>
#include <cstring>
#include <iostream>

#include "platform/data/DBConsts.h"
#include "platform/data/DataSource.h"
#include "platform/data/ScratchBuffer.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/StrUtils.h"

namespace data {

// ---- Exception handler of last resort ----

static std::function<void(const std::exception_ptr&)>& ExceptionHandlerSlot() {
  // A function-local static is built on first use, so a handler can be installed even while other
  // units are still initialising their globals.
  static std::function<void(const std::exception_ptr&)> handler;
  return handler;
}

void SetDataSetExceptionHandler(std::function<void(const std::exception_ptr&)> handler) {
  // Passing an empty function brings back the output to the standard error stream.
  ExceptionHandlerSlot() = std::move(handler);
}

void DataSetExceptionHandler(const std::exception_ptr& error) {
  if (ExceptionHandlerSlot()) {
    ExceptionHandlerSlot()(error);
    return;
  }
  try {
    // Rethrowing is the way to get at the object behind an exception_ptr; the second catch covers
    // exceptions not derived from std::exception.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
  } catch (...) {
    std::cerr << "Unknown exception\n";
  }
}

// ---- Helpers ----

// Runs `fill`, which rebuilds the record ring, then tells the data sources that the whole ring
// changed. The notice goes out also when `fill` raises, so that links drop what they showed of the
// old ring. `endFlag` (BOF or EOF), when given, is set in both cases: a move to one end leaves the
// dataset at that end even when reading the records there failed.
template <typename Fill>
static void RefillRing(TDataSet& dataSet, Fill&& fill, bool* endFlag = nullptr) {
  try {
    fill();
  } catch (...) {
    if (endFlag) *endFlag = true;
    dataSet.DataEvent(deDataSetChange, 0);
    throw;
  }
  if (endFlag) *endFlag = true;
  dataSet.DataEvent(deDataSetChange, 0);
}

namespace {

// Puts a dataset in a temporary state in which fields address `buffer` (through the state's buffer
// slot: the calculation or the filter buffer) and restores the state and the slot when the scope
// ends, also by an exception.
class TTempStateScope {
 public:
  // Both values are saved before either changes, so scopes nest: a filter call inside a search
  // gets its own buffer and then hands the search's buffer back. FState is written directly, so no
  // deUpdateState goes out and FModified keeps its value.
  TTempStateScope(TDataSetState& state, TDataSetState tempState, TRecordBuffer& slot,
                  TRecordBuffer buffer)
      : FState(state), FSavedState(state), FSlot(slot), FSavedBuffer(slot) {
    FState = tempState;
    FSlot = buffer;
  }
  ~TTempStateScope() {
    FSlot = FSavedBuffer;
    FState = FSavedState;
  }
  TTempStateScope(const TTempStateScope&) = delete;
  TTempStateScope& operator=(const TTempStateScope&) = delete;

 private:
  TDataSetState& FState;
  TDataSetState FSavedState;
  TRecordBuffer& FSlot;
  TRecordBuffer FSavedBuffer;
};

}  // namespace

// ---- Construction ----

TDataSet::TDataSet() : FFields(this), FFieldDefs(std::make_unique<TFieldDefs>(this)) {}

TDataSet::~TDataSet() {
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
  FFields.Clear();
}

// ---- Opening and closing ----

void TDataSet::SetActive(bool value) {
  // Setting the present value does nothing, and neither does a call made while the dataset is
  // still opening, for instance from code that InternalOpen runs.
  if (value == Active() || FState == dsOpening) return;
  if (value) {
    DoEvent(BeforeOpen);
    FState = dsOpening;
    try {
      OpenCursor(false);
    } catch (...) {
      FState = dsInactive;
      try {
        // A partly opened cursor is taken down again, so a failed open leaves no ring behind.
        CloseCursor();
      } catch (...) {
        // The open failure is the error to report.
      }
      throw;
    }
    // Going back to dsInactive first makes SetState see a real change to dsBrowse, with the ring
    // already filled when the data sources are told.
    FState = dsInactive;
    SetState(dsBrowse);
    DoEvent(AfterOpen);
    if (!IsEmpty()) DoEvent(AfterScroll);
  } else {
    // Pending edits are cancelled so that the store can release what the edit holds.
    if (FState == dsEdit || FState == dsInsert) Cancel();
    DoEvent(BeforeClose);
    // The sources hear of the closed state before CloseCursor frees the buffers, so that they no
    // longer read records from them.
    SetState(dsInactive);
    CloseCursor();
    DoEvent(AfterClose);
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery) {
    InternalInitFieldDefs();
  } else {
    DoInternalOpen();
  }
}

void TDataSet::DoInternalOpen() {
  // Taken before InternalOpen, so that it tells whether the dataset had fields of its own before
  // the descendant's code ran.
  FDefaultFields = FieldCount() == 0;
  InternalOpen();
  // Must be set before UpdateBufferCount, which does nothing without it; that call allocates the
  // ring and reads the first records.
  FInternalOpenComplete = true;
  UpdateBufferCount();
  // Reading the first record cleared the flag in ActivateBuffers, yet the dataset does stand at
  // its beginning.
  FBOF = true;
}

void TDataSet::CloseCursor() {
  FInternalOpenComplete = false;
  // The counters are reset first, so SetBufferCount(0) has only memory to release; the store
  // itself closes last.
  ClearBuffers();
  SetBufferCount(0);
  InternalClose();
  FDefaultFields = false;
}

void TDataSet::InitFieldDefs() {
  // While opening, the descendant's InternalOpen is the caller: its cursor is being set up.
  if (IsCursorOpen() || FState == dsOpening) {
    InternalInitFieldDefs();
    return;
  }
  try {
    // A closed dataset opens its cursor just for the definitions and closes it again, whether or
    // not they could be read.
    OpenCursor(true);
  } catch (...) {
    try {
      CloseCursor();
    } catch (...) {
    }
    throw;
  }
  CloseCursor();
}

// ---- States ----

void TDataSet::SetState(TDataSetState value) {
  // FModified is cleared only on a real change of state, so repeating the present state does not
  // lose the mark of a pending edit.
  if (FState == value) return;
  FState = value;
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Unlike SetState this sends no notice and leaves FModified alone. The caller must hand the
// returned state to RestoreState on all paths, also after an exception.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState old = FState;
  FState = value;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  FState = value;
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(SDataSetOpen, this);
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // Controls hand over what was typed before FModified is tested; otherwise a last entry would
      // be lost. An insert or edit without changes is cancelled, so an untouched new record
      // disappears.
      UpdateRecord();
      if (FModified) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
    DatabaseError(SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

// ---- The ring ----

void TDataSet::ClearBuffers() {
  // An empty ring is at both ends at once. FCurrentRecord -1 means that the store's cursor matches
  // no row, so the next SetCurrentRecord has to position it.
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::ActivateBuffers() {
  // Expects the record just read in buffer 0, with the store's cursor on it.
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Takes one pointer out and shifts those between: [A,B,C,S] with 3 moved to 0 becomes [S,A,B,C].
// The counters are not touched; callers must adjust FRecordCount, FActiveRecord and FCurrentRecord
// to match.
void TDataSet::MoveBuffer(int32_t curIndex, int32_t newIndex) {
  if (curIndex == newIndex) return;
  TRecordBuffer buffer = FBuffers[static_cast<size_t>(curIndex)];
  if (curIndex < newIndex) {
    for (int32_t i = curIndex; i < newIndex; ++i)
      FBuffers[static_cast<size_t>(i)] = FBuffers[static_cast<size_t>(i + 1)];
  } else {
    for (int32_t i = curIndex; i > newIndex; --i)
      FBuffers[static_cast<size_t>(i)] = FBuffers[static_cast<size_t>(i - 1)];
  }
  FBuffers[static_cast<size_t>(newIndex)] = buffer;
}

void TDataSet::SetCurrentRecord(int32_t index) {
  // The store is not asked again when the note already names this row. Code that moves the store's
  // cursor in another way must therefore call CursorPosChanged, or later reads start from the
  // wrong record.
  if (FCurrentRecord == index) return;
  TRecordBuffer buffer = FBuffers[static_cast<size_t>(index)];
  // A row flagged bfBOF or bfEOF stands for an end of the data rather than a stored record, so the
  // cursor goes to that end.
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    // Reading on must start from the last row of the ring, wherever the cursor was.
    SetCurrentRecord(FRecordCount - 1);
    // A posted insert shown in the ring is the store's current record, not its predecessor.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  // The spare slot receives the record, so a failed read leaves the visible rows intact.
  bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], mode, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
      } else {
        // In a full ring the oldest row becomes the new spare: [A,B,C] with D in the spare turns
        // into [B,C,D] with A in the spare. FActiveRecord keeps its number and so now names the
        // following record.
        MoveBuffer(0, FRecordCount);
      }
      FCurrentRecord = FRecordCount - 1;
    }
  } else {
    // After a failed read the cursor's place is unknown, so the note is given up.
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      // The new record goes to the front. In a full ring of three, [B,C,D] with A in the spare
      // becomes [A,B,C] with D in the spare.
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
        // While the ring still grows, the active record has moved down by one and its index
        // follows. In a full ring the index stays and names the record before.
        ++FActiveRecord;
      }
      FCurrentRecord = 0;
    }
  } else {
    CursorPosChanged();
  }
  return ok;
}

int32_t TDataSet::GetNextRecords() {
  int32_t result = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++result;
  return result;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t result = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++result;
  return result;
}

void TDataSet::SetBufferCount(int32_t value) {
  if (value < 0) value = 0;
  if (value == FBufferCount) return;
  if (value > FBufferCount) {
    size_t oldSize = FBuffers.size();
    // One more than the ring shows, for the spare: a count of 5 needs 6 buffers.
    size_t newSize = static_cast<size_t>(value) + 1;
    FBuffers.reserve(newSize);
    try {
      while (FBuffers.size() < newSize) {
        // The null slot is there before the allocation, so when AllocRecordBuffer raises, the
        // rollback below can tell the slot without a buffer from the finished ones. Space was
        // reserved beforehand, so the push itself does not allocate.
        FBuffers.push_back(nullptr);
        FBuffers.back() = AllocRecordBuffer();
      }
    } catch (...) {
      while (FBuffers.size() > oldSize) {
        if (FBuffers.back()) FreeRecordBuffer(FBuffers.back());
        FBuffers.pop_back();
      }
      throw;
    }
    bool fill = FBufferCount > 0 || FRecordCount == 0;
    FBufferCount = value;
    if (FInternalOpenComplete && fill) {
      // New rows are filled first with records after the ring and then, if the data ends there,
      // with records before it.
      GetNextRecords();
      if (FRecordCount > 0) GetPriorRecords();
    }
    return;
  }
  if (value > 0) {
    // Keep the active record inside the smaller ring: drop records before it, then after it.
    int32_t drop = FActiveRecord - (value - 1);
    if (drop > 0) {
      // Each round takes the first row to the very end of the list. With 10 records, active row 7
      // and a new count of 4, `drop` is 4: rows 0 to 3 go to the tail, which is freed below, and
      // the active row becomes 3.
      for (int32_t i = 0; i < drop; ++i) MoveBuffer(0, static_cast<int32_t>(FBuffers.size()) - 1);
      FRecordCount -= drop;
      FActiveRecord -= drop;
      CursorPosChanged();
    }
    if (FRecordCount > value) {
      // In the same example 6 records are left and the count is cut to 4; the fifth buffer stays
      // as the spare.
      FRecordCount = value;
      if (FCurrentRecord >= value) CursorPosChanged();
    }
  }
  // A count of zero releases the spare as well.
  size_t keep = value > 0 ? static_cast<size_t>(value) + 1 : 0;
  while (FBuffers.size() > keep) {
    if (FBuffers.back()) FreeRecordBuffer(FBuffers.back());
    FBuffers.pop_back();
  }
  FBufferCount = value;
}

void TDataSet::UpdateBufferCount() {
  // CloseCursor clears this flag, so a link that comes or goes on a closed dataset allocates
  // nothing.
  if (!FInternalOpenComplete) return;
  // The ring is as large as the most demanding link, but at least 1, so a dataset without links
  // still has an active record.
  int32_t count = 1;
  for (TDataSource* source : FDataSources)
    for (TDataLink* link : source->FDataLinks) count = std::max(count, link->FBufferCount);
  SetBufferCount(count);
}

void TDataSet::Resync(TResyncMode mode) {
  TRecordBuffer spare = FBuffers[static_cast<size_t>(FRecordCount)];
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    // Exact mode insists on the record the cursor stands on and raises before the ring is
    // rearranged.
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK &&
             GetRecord(spare, gmNext, false) != grOK && GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of rows wanted above the active one. Centring in a ring of 5 gives 2; otherwise the
  // record keeps the row it had, as far as enough records precede it.
  int32_t count = mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  // This must come before ActivateBuffers, which resets FRecordCount, the index of the spare just
  // read.
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  // Each prior record read pushes the active index down by one, so the record found stays active.
  // The last call fills rows left over when the data ends soon after it.
  RefillRing(*this, [&] {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  });
}

// ---- Navigation ----

void TDataSet::First() {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  // With no rows in the ring, GetNextRecord does not reposition the store and reads from where
  // InternalFirst left it.
  ClearBuffers();
  RefillRing(
      *this,
      [this] {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
      },
      &FBOF);
  DoEvent(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  ClearBuffers();
  // Mirror of First: records are read backwards and put in front, so the last record ends up
  // active in the bottom row, index 2 in a ring of 3.
  RefillRing(
      *this,
      [this] {
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
      },
      &FEOF);
  DoEvent(AfterScroll);
}

int32_t TDataSet::MoveBy(int32_t distance) {
  CheckBrowseMode();
  int32_t result = 0;
  // The result is the signed number of records really moved: asking for 5 with 2 left returns 2
  // and sets FEOF. At the end in question nothing happens, and no scroll events fire.
  if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
    DoEvent(BeforeScroll);
    FBOF = false;
    FEOF = false;
    int32_t oldRecordCount = FRecordCount;
    int32_t scrollCount = 0;
    try {
      while (distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          // Taken before the read, which may change FRecordCount. Only a full ring shifts its
          // rows: with 3 rows and row 2 active, one step leaves the index at 2 and makes
          // scrollCount -1.
          int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
          if (!GetNextRecord()) {
            FEOF = true;
            break;
          }
          scrollCount -= shift;
          // Applies when the ring grew; in a full ring the index already names the new record.
          if (FActiveRecord < FRecordCount - 1) ++FActiveRecord;
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
          if (!GetPriorRecord()) {
            FBOF = true;
            break;
          }
          scrollCount += shift;
          if (FActiveRecord > 0) --FActiveRecord;
        }
        ++distance;
        --result;
      }
    } catch (...) {
      // Rows may have shifted before the failure, so links must read the ring anew.
      DataEvent(deDataSetChange, 0);
      throw;
    }
    if (FRecordCount != oldRecordCount) {
      DataEvent(deDataSetChange, 0);
    } else {
      // With the number of rows unchanged, links can scroll what they show; 0 means that only the
      // active row changed.
      DataEvent(deDataSetScroll, scrollCount);
    }
    DoEvent(AfterScroll);
  }
  return result;
}

void TDataSet::SetRecNo(int32_t /*value*/) {}
// -1 stands for a position the base class does not know, as it does for the count below.
int32_t TDataSet::GetRecNo() {
  return -1;
}
int32_t TDataSet::GetRecordCount() {
  return -1;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoEvent(BeforeRefresh);
  // Puts the store on the active record, so that Resync finds it again after the refresh, or a
  // neighbour if it has gone.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  DoEvent(AfterRefresh);
}

// ---- Editing ----

void TDataSet::BeginInsertAppend() {
  // A pending edit is settled before the new record starts. Handlers of the two events can still
  // stop the operation by raising, as the ring has not been changed yet.
  CheckBrowseMode();
  CheckCanModify();
  DoEvent(BeforeInsert);
  DoEvent(BeforeScroll);
}

void TDataSet::EndInsertAppend() {
  // The state comes before OnNewRecord, since CheckFieldWritable refuses field writes in dsBrowse.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    try {
      // A second failure here is swallowed, so the handler's own exception is the one reported.
      InternalCancel();
    } catch (...) {
    }
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Defaults set in OnNewRecord do not count as changes, so leaving the record untouched cancels
  // it instead of posting it.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  DoEvent(AfterInsert);
  DoEvent(AfterScroll);
}

// A bookmark copy on the stack for the usual sizes.
using TBookmarkScratch = TScratchBuffer<64, 8>;

void TDataSet::Insert() {
  BeginInsertAppend();
  bool hadRecord = FRecordCount > 0;
  TBookmarkScratch old(static_cast<size_t>(std::max(FBookmarkSize, 0)));
  // The copy must be made before MoveBuffer, after which ActiveBuffer is the new record's buffer.
  if (hadRecord) GetBookmarkData(ActiveBuffer(), old.Data());
  // The spare becomes the new row and the active record slides down by one. In a full ring the
  // last row drops into the spare slot.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer buffer = ActiveBuffer();
  try {
    InitRecord(buffer);
    // The new record remembers where it was started: before the record that was current.
    if (hadRecord) {
      // InitRecord has flagged the row bfInserted, so SetCurrentRecord passes it to
      // InternalSetToRecord with this bookmark, which leads back to the former record, for example
      // on Cancel.
      SetBookmarkData(buffer, old.Data());
    } else {
      // With no record to refer to, the row stands for the beginning and SetCurrentRecord calls
      // InternalFirst.
      SetBookmarkFlag(buffer, bfBOF);
    }
    if (FRecordCount < FBufferCount) ++FRecordCount;
    InternalInsert();
  } catch (...) {
    Resync({});
    throw;
  }
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  try {
    InitRecord(buffer);
    // This flag makes GetPriorRecords start from InternalLast, so the final records of the data
    // fill the rows above the new one.
    SetBookmarkFlag(buffer, bfEOF);
    FRecordCount = 1;
    // ClearBuffers set both flags; only FEOF still applies to a row after the last record.
    FBOF = false;
    GetPriorRecords();
    InternalInsert();
  } catch (...) {
    Resync({});
    throw;
  }
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  // A closed dataset has no rows either and takes this way; Insert then raises the closed error
  // through CheckBrowseMode.
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoEvent(BeforeEdit);
  UpdateCursorPos();
  // The state changes only after the store accepts the edit, so a refusal leaves the dataset in
  // dsBrowse.
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoEvent(AfterEdit);
}

void TDataSet::Post() {
  // Raises in dsBrowse, so Post without an edit is an error, whereas Cancel ignores it. In
  // dsSetKey the values are collected and the next line returns.
  UpdateRecord();
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoEvent(BeforePost);
  UpdateCursorPos();
  // When this raises, the state is still dsEdit or dsInsert and the entered values can be
  // corrected and posted again.
  CheckOperation(&TDataSet::InternalPost, OnPostError);
  SetState(dsBrowse);
  // The ring is read anew, since the store may have placed the posted record elsewhere in its
  // order.
  Resync({});
  DoEvent(AfterPost);
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoEvent(BeforeCancel);
  // Handlers above may have moved the store's cursor; InternalCancel and the Resync after it need
  // it at the active row.
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync({});
  DoEvent(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // A record still being inserted is not in the store, so deleting it means cancelling it, without
  // the delete events.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  // An edit in progress is dropped before its record goes.
  if (FState == dsEdit) Cancel();
  if (FRecordCount == 0) DatabaseError(SDataSetEmpty, this);
  DataEvent(deCheckBrowseMode, 0);
  DoEvent(BeforeDelete);
  DoEvent(BeforeScroll);
  UpdateCursorPos();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  SetState(dsBrowse);
  // When the cursor no longer has a current record, the next one becomes active, else the one
  // before, and with neither the ring is emptied.
  Resync({});
  DoEvent(AfterDelete);
  DoEvent(AfterScroll);
}

void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent) {
  // daRetry runs the operation again, as often as the handler asks. Exceptions other than
  // EDatabaseError pass straight through without reaching the handler.
  for (;;) {
    try {
      (this->*operation)();
      return;
    } catch (const EDatabaseError& e) {
      if (!errorEvent) throw;
      // A handler that sets no answer lets the original error through.
      TDataAction action = daFail;
      errorEvent(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EDatabaseAbort(e.Message());
    }
  }
}

void TDataSet::SetFields(const std::vector<Variant>& values) {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
    DatabaseError(SNotEditing, this);
  // Too many values are refused before the first field is written.
  if (values.size() > static_cast<size_t>(FieldCount())) DatabaseError(SFieldIndexError, this);
  // An empty value skips its field: of three values with the second empty, only fields 0 and 2 are
  // set.
  for (size_t i = 0; i < values.size(); ++i)
    if (!values[i].IsEmpty()) FFields[static_cast<int32_t>(i)]->SetAsVariant(values[i]);
}

void TDataSet::ClearFields() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
    DatabaseError(SNotEditing, this);
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField* field = FFields[i];
    // Calculated, lookup and read-only fields are left out.
    if (field->FieldKind() == fkData && !field->ReadOnly()) field->Clear();
  }
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
  AddRecordWithValues(values, false);
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  AddRecordWithValues(values, true);
}

void TDataSet::AddRecordWithValues(const std::vector<Variant>& values, bool append) {
  BeginInsertAppend();
  if (!append) UpdateCursorPos();
  // The spare is borrowed as the active row, but FRecordCount does not grow; the last row waits in
  // the spare slot meanwhile.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer buffer = ActiveBuffer();
  try {
    InitRecord(buffer);
    // Set directly instead of through SetState, so data sources see no insert state; they learn of
    // the record from the Resync at the end.
    FState = dsInsert;
    try {
      DoOnNewRecord();
      DoEvent(AfterInsert);
      SetFields(values);
      DoEvent(BeforePost);
      InternalAddRecord(buffer, append);
    } catch (...) {
      FState = dsBrowse;
      FModified = false;
      throw;
    }
    FState = dsBrowse;
    FModified = false;
  } catch (...) {
    // The reverse rotation gives the ring back its former rows, so nothing has to be read again
    // after a failure.
    MoveBuffer(FActiveRecord, FRecordCount);
    CursorPosChanged();
    throw;
  }
  Resync({});
  DoEvent(AfterPost);
  DoEvent(AfterScroll);
}

// ---- Default record-buffer behaviour ----

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // Set last, so the descendant's initialisation cannot overwrite it. Insert keeps this flag when
  // there was a current record; Append replaces it.
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::InternalInitRecord(TRecordBuffer) {}
void TDataSet::GetBookmarkData(TRecordBuffer, void*) {}
void TDataSet::SetBookmarkData(TRecordBuffer, const void*) {}
// With this default SetCurrentRecord treats each row as a stored record and calls
// InternalSetToRecord.
TBookmarkFlag TDataSet::GetBookmarkFlag(TRecordBuffer) {
  return bfCurrent;
}
void TDataSet::SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) {}
void TDataSet::InternalGotoBookmark(const void*) {}
void TDataSet::InternalSetToRecord(TRecordBuffer) {}
void TDataSet::InternalFirst() {}
void TDataSet::InternalLast() {}
// Must be called inside a catch block, as FilterRecord does; elsewhere current_exception is null.
void TDataSet::InternalHandleException() {
  DataSetExceptionHandler(std::current_exception());
}
void TDataSet::InternalInsert() {}
void TDataSet::InternalEdit() {}
void TDataSet::InternalPost() {}
void TDataSet::InternalCancel() {}
void TDataSet::InternalDelete() {}
void TDataSet::InternalRefresh() {}
void TDataSet::InternalAddRecord(TRecordBuffer, bool) {}
void TDataSet::ClearCalcFields(TRecordBuffer) {}
void TDataSet::DoOnNewRecord() {
  DoEvent(OnNewRecord);
}
void TDataSet::DoOnCalcFields() {
  DoEvent(OnCalcFields);
}
bool TDataSet::GetFieldData(TField*, void*) {
  return false;
}
void TDataSet::SetFieldData(TField*, const void*) {}
bool TDataSet::GetIsIndexField(TField*) {
  return false;
}
void TDataSet::CloseBlob(TField*) {}
bool TDataSet::GetCurrentRecord(TRecordBuffer) {
  return false;
}
bool TDataSet::FindRecord(bool, bool) {
  return false;
}
bool TDataSet::BookmarkValid(const TBookmark&) {
  return false;
}

// The base can only order "no bookmark" before a bookmark; two non-empty ones compare as 0,
// whatever their bytes.
int32_t TDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  if (bookmark1.empty() && bookmark2.empty()) return 0;
  if (bookmark1.empty()) return -1;
  if (bookmark2.empty()) return 1;
  return 0;
}

// DatabaseErrorFmt does not return, so no value is needed; a null field is reported with an empty
// name.
std::unique_ptr<rtl::TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode) {
  DatabaseErrorFmt(SBlobNotSupported, this, field ? field->DisplayName() : std::string());
}

// ---- Data conversion ----

static constexpr double kMSecsPerDayF = 86400000.0;

// The time of day of a TDateTime in milliseconds (the fraction's absolute value, rounded).
static int64_t TimeOfDayMSecs(rtl::TDateTime value) {
  // The fraction counts forward in time even for negative values: -1.25 is 06:00 on day -1 and
  // gives 21600000.
  double fraction = std::fabs(value - std::trunc(value));
  int64_t ms = std::llround(fraction * kMSecsPerDayF);
  // A fraction just below 1 can round to 86400000, which would belong to the next day; it is held
  // at 86399999.
  return ms >= rtl::kMSecsPerDay ? rtl::kMSecsPerDay - 1 : ms;
}

// Native values sit unaligned in record buffers: they are copied, never dereferenced in place.
template <typename T>
static T ReadNative(const void* source) {
  T value;
  std::memcpy(&value, source, sizeof value);
  return value;
}

template <typename T>
static void WriteNative(void* dest, T value) {
  std::memcpy(dest, &value, sizeof value);
}

void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
  switch (field->DataType()) {
    case ftDate: {
      if (toNative) {
        double days = std::trunc(*static_cast<const rtl::TDateTime*>(source)) + rtl::kDateDelta;
        // Written as a negated range test so that NaN, which fails both comparisons, is rejected
        // before the cast.
        if (!(days >= INT32_MIN && days <= INT32_MAX)) rtl::RaiseRangeError();
        WriteNative(dest, static_cast<int32_t>(days));
      } else {
        *static_cast<rtl::TDateTime*>(dest) =
            static_cast<double>(ReadNative<int32_t>(source)) - rtl::kDateDelta;
      }
      return;
    }
    case ftTime: {
      if (toNative) {
        WriteNative(dest, static_cast<int32_t>(
                              TimeOfDayMSecs(*static_cast<const rtl::TDateTime*>(source))));
      } else {
        *static_cast<rtl::TDateTime*>(dest) = ReadNative<int32_t>(source) / kMSecsPerDayF;
      }
      return;
    }
    case ftDateTime: {
      if (toNative) {
        rtl::TDateTime value = *static_cast<const rtl::TDateTime*>(source);
        // Day and time are converted apart, because the fraction of a negative value must be added
        // to its day, not subtracted.
        WriteNative(dest, (std::trunc(value) + rtl::kDateDelta) * kMSecsPerDayF +
                              static_cast<double>(TimeOfDayMSecs(value)));
      } else {
        double native = ReadNative<double>(source);
        // Floor keeps the time of day non-negative: a native value of -21600000 gives day -1 and
        // 64800000 ms, that is 18:00.
        double days = std::floor(native / kMSecsPerDayF);
        double ms = native - days * kMSecsPerDayF;
        *static_cast<rtl::TDateTime*>(dest) =
            rtl::ComposeDateTime(days - rtl::kDateDelta, ms / kMSecsPerDayF);
      }
      return;
    }
    case ftWideString: {
      size_t capacity = static_cast<size_t>(field->Size());
      if (toNative) {
        const std::u16string& text = *static_cast<const std::u16string*>(source);
        // Longer text is cut to the field's size, counted in UTF-16 units.
        size_t n = std::min(text.size(), capacity);
        // Do not cut a surrogate pair in two.
        if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
        char16_t* out = static_cast<char16_t*>(dest);
        std::memcpy(out, text.data(), n * sizeof(char16_t));
        // The buffer must hold Size() + 1 units. With a size of 10 and 4 units of text, 7 zeros
        // follow, so no remains of an earlier value stay and a terminator is always present.
        std::memset(out + n, 0, (capacity + 1 - n) * sizeof(char16_t));
      } else {
        const char16_t* in = static_cast<const char16_t*>(source);
        // The text ends at the first zero or at the field's size, whichever comes first.
        size_t n = 0;
        while (n < capacity && in[n] != 0) ++n;
        static_cast<std::u16string*>(dest)->assign(in, n);
      }
      return;
    }
    default:
      // The remaining types have the same form on both sides.
      std::memcpy(dest, source, static_cast<size_t>(field->DataSize()));
  }
}

// ---- Fields ----

TField* TDataSet::FieldByName(std::string_view name) const {
  return FFields.FieldByName(name);
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view fieldNames) const {
  std::vector<TField*> result;
  size_t pos = 0;
  while (pos < fieldNames.size()) {
    std::string name = ExtractFieldName(fieldNames, pos);
    // Order and repetitions are kept: "A;B;A" gives three entries.
    if (!name.empty()) result.push_back(FieldByName(name));
  }
  return result;
}

Variant TDataSet::FieldValues(std::string_view fieldNames) const {
  std::vector<TField*> fields = GetFieldList(fieldNames);
  // One name gives a plain value, several give an array in list order. LocateRecordByScan accepts
  // key values in the same two forms.
  if (fields.size() == 1) return fields[0]->AsVariant();
  std::vector<Variant> values;
  values.reserve(fields.size());
  for (TField* field : fields) values.push_back(field->AsVariant());
  return Variant::Array(std::move(values));
}

TField* TDataSet::AddField(std::unique_ptr<TField> field) {
  if (Active()) DatabaseError(SDataSetOpen, this);
  return FFields.Add(std::move(field));
}

void TDataSet::CreateFields() {
  for (int32_t i = 0; i < FFieldDefs->Count(); ++i) FFieldDefs->Items(i)->CreateField(this);
}

void TDataSet::DestroyFields() {
  FFields.Clear();
}

// Lets a field bind to a definition of a sibling type: ftString to ftFixedChar, ftInteger to
// ftAutoInc. ftSmallint to ftInteger is refused.
static bool CompatibleTypes(TFieldType a, TFieldType b) {
  if (a == b) return true;
  auto isText = [](TFieldType t) { return t == ftString || t == ftFixedChar; };
  auto isInt32 = [](TFieldType t) { return t == ftInteger || t == ftAutoInc; };
  return (isText(a) && isText(b)) || (isInt32(a) && isInt32(b));
}

void TDataSet::BindFields(bool binding) {
  // Both are worked out anew on each binding and stay zero and false after unbinding.
  FCalcFieldsSize = 0;
  FHasLookupFields = false;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField* field = FFields[i];
    if (!binding) {
      field->FFieldNo = 0;
      field->FOffset = 0;
      continue;
    }
    switch (field->FieldKind()) {
      case fkCalculated:
      case fkLookup:
        if (field->FieldKind() == fkLookup) {
          if (!field->LookupDataSet() || field->KeyFields().empty() ||
              field->LookupKeyFields().empty() || field->LookupResultField().empty())
            DatabaseErrorFmt(SLookupInfoError, this, field->DisplayName());
          FHasLookupFields = true;
        }
        // A negative number marks a field with no counterpart in the field definitions.
        field->FFieldNo = -1;
        field->FOffset = FCalcFieldsSize;
        // Each field takes its data size plus one byte: fields of 4 and 8 bytes get offsets 0 and
        // 5, and the total is 14.
        FCalcFieldsSize = rtl::CheckedAdd(FCalcFieldsSize, rtl::CheckedAdd(field->DataSize(), 1));
        break;
      default: {
        TFieldDef* def = FFieldDefs->Lookup(field->FieldName());
        if (!def) DatabaseErrorFmt(SFieldNotFound, this, field->DisplayName());
        if (!CompatibleTypes(field->DataType(), def->DataType()))
          DatabaseErrorFmt(SFieldTypeMismatch, this, field->DisplayName(),
                           FieldTypeName(field->DataType()), FieldTypeName(def->DataType()));
        // Only text and byte fields compare sizes; other types bind on type alone.
        bool sized = field->DataType() == ftString || field->DataType() == ftFixedChar ||
                     field->DataType() == ftWideString || field->DataType() == ftBytes ||
                     field->DataType() == ftVarBytes;
        if (sized && field->Size() != def->Size())
          DatabaseErrorFmt(SFieldSizeMismatch, this, field->DisplayName(), def->Size(),
                           field->Size());
        field->FFieldNo = def->FieldNo();
      }
    }
  }
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  // Without calculated or lookup fields there is nothing to compute, and OnCalcFields does not
  // fire.
  if (FCalcFieldsSize == 0 && !FHasLookupFields) return;
  TTempStateScope calculating(FState, dsCalcFields, FCalcBuffer, buffer);
  CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // Clearing comes first, so values of the record that used this buffer before do not show
  // through; then come lookups, so that OnCalcFields can read their results.
  ClearCalcFields(buffer);
  if (FHasLookupFields) {
    for (int32_t i = 0; i < FieldCount(); ++i)
      if (FFields[i]->FieldKind() == fkLookup) CalcLookupValue(FFields[i]);
  }
  DoOnCalcFields();
}

void TDataSet::CalcLookupValue(TField* field) {
  TDataSet* lookup = field->LookupDataSet();
  if (!lookup || !lookup->Active()) return;
  Variant keys = FieldValues(field->KeyFields());
  // A missing key, whole or in part, ends here and leaves the field as ClearCalcFields left it.
  if (keys.IsClear()) return;
  if (keys.IsArray())
    for (const Variant& key : keys.Items())
      if (key.IsClear()) return;
  // Lookup begins with CheckBrowseMode, so an edit pending in the lookup dataset is posted or
  // cancelled by this call.
  Variant value = lookup->Lookup(field->LookupKeyFields(), keys, field->LookupResultField());
  if (!value.IsClear()) field->SetAsVariant(value);
}

// Chooses the buffer that fields read and write in the present state; null means that there is no
// record to address.
TRecordBuffer TDataSet::GetActiveRecordBuffer() const {
  switch (FState) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc:
      return FCalcBuffer;
    case dsFilter:
      return FFilterBuffer;
    default:
      return nullptr;
  }
}

void TDataSet::CheckFieldWritable(TField* field) const {
  switch (FState) {
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      if (field->ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, this, field->DisplayName());
      return;
    // In these states the read-only mark is not checked, so OnCalcFields can fill fields that
    // users may not change.
    case dsSetKey:
    case dsFilter:
    case dsCalcFields:
    case dsInternalCalc:
      return;
    default:
      DatabaseError(SNotEditing, this);
  }
}

// ---- Filters ----

void TDataSet::SetFilterText(std::string text) {
  // A pending edit is settled under the old filter, before the set of visible records changes.
  if (Active()) CheckBrowseMode();
  if (FFilterText == text) return;
  FFilterText = std::move(text);
  // The ring may hold records the new text excludes, so it is read again from the start.
  if (Active() && FFiltered) First();
}

void TDataSet::SetFiltered(bool value) {
  // A closed dataset just keeps the value. An open one goes to the first record even when the
  // value is unchanged.
  if (!Active()) {
    FFiltered = value;
    return;
  }
  CheckBrowseMode();
  FFiltered = value;
  First();
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  if (Active()) CheckBrowseMode();
  if (FFilterOptions == options) return;
  FFilterOptions = options;
  if (Active() && FFiltered) First();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active()) CheckBrowseMode();
  // Function objects cannot be compared, so there is no test for an unchanged handler as there is
  // for the text.
  FOnFilterRecord = std::move(handler);
  if (Active() && FFiltered) First();
}

bool TDataSet::FilterRecord(TRecordBuffer buffer) {
  if (!FOnFilterRecord) return true;
  bool accept = true;
  // While the handler runs, fields read the candidate record instead of the active row.
  TTempStateScope filtering(FState, dsFilter, FFilterBuffer, buffer);
  try {
    FOnFilterRecord(*this, accept);
  } catch (...) {
    // An error in the handler is reported but does not stop the reading, and the record counts as
    // accepted.
    InternalHandleException();
    accept = true;
  }
  return accept;
}

// ---- Locate and lookup ----

bool TDataSet::RecordMatches(const std::vector<TField*>& fields, const Variant& keyValues,
                             TLocateOptions options) {
  bool caseInsensitive = options.Contains(loCaseInsensitive);
  bool partial = options.Contains(loPartialKey);
  for (size_t i = 0; i < fields.size(); ++i) {
    // A single key may come as a plain value instead of an array of one.
    const Variant& key = keyValues.IsArray() ? keyValues[i] : keyValues;
    Variant value = fields[i]->AsVariant();
    // All fields must match; partial comparison applies to text values only.
    if (VarCompare(value, key, caseInsensitive, partial && value.IsString()) != 0) return false;
  }
  return true;
}

bool TDataSet::LocateRecordByScan(std::string_view keyFields, const Variant& keyValues,
                                  TLocateOptions options) {
  CheckActive();
  std::vector<TField*> fields = GetFieldList(keyFields);
  size_t valueCount = keyValues.IsArray() ? keyValues.ArrayCount() : 1;
  if (fields.empty() || valueCount != fields.size())
    DatabaseErrorFmt(SLocateValueCount, this, fields.size(), valueCount);
  // The scan moves the store's cursor away from the ring, so the noted row is given up before
  // anything can fail.
  CursorPosChanged();
  // Records are read into the temporary buffer, and dsFilter makes the fields read it there; the
  // ring stays as it was.
  TTempStateScope scanning(FState, dsFilter, FFilterBuffer, TempBuffer());
  InternalFirst();
  while (GetRecord(FFilterBuffer, gmNext, true) == grOK)
    if (RecordMatches(fields, keyValues, options)) return true;
  return false;
}

bool TDataSet::Locate(std::string_view keyFields, const Variant& keyValues,
                      TLocateOptions options) {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  // On failure the ring and the active record are unchanged, and AfterScroll does not fire
  // although BeforeScroll did.
  bool found = LocateRecordByScan(keyFields, keyValues, options);
  if (found) {
    // The cursor still stands on the match, and exact mode makes sure that this very record
    // becomes active.
    Resync({rmExact, rmCenter});
    DoEvent(AfterScroll);
  }
  return found;
}

Variant TDataSet::Lookup(std::string_view keyFields, const Variant& keyValues,
                         std::string_view resultFields) {
  CheckBrowseMode();
  Variant result = Variant::Null();
  if (LocateRecordByScan(keyFields, keyValues, {})) {
    // The scan's own scope has ended, but the match is still in the temporary buffer; a second
    // scope lets the fields read it.
    TTempStateScope reading(FState, dsFilter, FFilterBuffer, TempBuffer());
    result = FieldValues(resultFields);
  }
  // The active record does not move, so the next operation has to put the store's cursor back on
  // it.
  CursorPosChanged();
  return result;
}

// ---- Bookmarks ----

TBookmark TDataSet::GetBookmark() {
  // A record still being inserted is not flagged bfCurrent and gives the empty bookmark, as an
  // empty dataset does.
  if ((FState != dsBrowse && FState != dsEdit && FState != dsInsert) || IsEmpty() ||
      GetBookmarkFlag(ActiveBuffer()) != bfCurrent)
    return {};
  TBookmark bookmark(static_cast<size_t>(FBookmarkSize));
  GetBookmarkData(ActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  // The store reads FBookmarkSize bytes from the plain pointer passed below, so the length is
  // checked here.
  if (bookmark.size() != static_cast<size_t>(FBookmarkSize)) DatabaseError(SBookmarkNotFound, this);
  DoEvent(BeforeScroll);
  InternalGotoBookmark(bookmark.data());
  Resync({rmExact, rmCenter});
  DoEvent(AfterScroll);
}

// ---- Notifications ----

bool TDataSet::IsLinkedTo(const TDataSource* dataSource) const {
  // Climbs from source to dataset to that dataset's own source, so indirect links are found too.
  while (dataSource) {
    TDataSet* dataSet = dataSource->DataSet();
    if (!dataSet) break;
    if (dataSet == this) return true;
    dataSource = dataSet->GetDataSource();
  }
  return false;
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deFieldChange) {
    TField* field = reinterpret_cast<TField*>(info);
    TFieldKind kind = field->FieldKind();
    // Only stored and internally calculated values count as a change; writing a calculated field
    // does not make the record worth posting.
    if ((kind == fkData || kind == fkInternalCalc) && (FState == dsEdit || FState == dsInsert))
      FModified = true;
    // Field writes made during a calculation end up here as well; recalculating for them would
    // recurse without end.
    if (FState != dsSetKey && FState != dsCalcFields && FState != dsFilter) {
      if (FCalcFieldsSize > 0 && FAutoCalcFields && kind == fkData && !IsEmpty())
        GetCalcFields(ActiveBuffer());
      field->Change();
    }
  }
  if (FDataSources.empty()) return;
  // State changes go out even while controls are disabled; other events are dropped and only
  // noted. The field handling above has been done by then.
  if (FDisableCount != 0 && event != deUpdateState) {
    FEnableEventPending = true;
    return;
  }
  // The index is checked against the current size each time, so the loop stays in bounds when a
  // handler attaches or detaches a source.
  for (size_t i = 0; i < FDataSources.size(); ++i) FDataSources[i]->DataEvent(event, info);
}

void TDataSet::DisableControls() {
  // Calls nest: notices resume when EnableControls has been called as many times.
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  // A surplus call is ignored, so the count does not become negative.
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0 && FEnableEventPending) {
    FEnableEventPending = false;
    // One general notice stands in for all events dropped meanwhile.
    DataEvent(deDataSetChange, 0);
  }
}

void TDataSet::RemoveDataSource(TDataSource* dataSource) {
  for (auto it = FDataSources.begin(); it != FDataSources.end(); ++it) {
    if (*it == dataSource) {
      FDataSources.erase(it);
      break;
    }
  }
  // The links of this source no longer count, so the ring may shrink.
  UpdateBufferCount();
}

}  // namespace data
