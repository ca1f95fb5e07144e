/*
 * Keeps a dataset's records in memory and serves them through the TDataSet interface, with
 * filters, master-detail ranges and BLOB streams. A record travels between FRecords and flat byte
 * buffers: FillBuffer copies it out for navigation, field access edits the buffer, and StoreRecord
 * copies the data part back on post. FRecords stays sorted by ascending id, and bookmarks are
 * those ids, so lookups are binary searches. FCursor and FCursorMissing hold the store's position,
 * which GetRecord moves while Visible skips rejected records. CreateTable fixes the schema, and
 * opening computes the buffer offsets that the other methods depend on.
 */
#include "tests/support/TestDataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/data/DBConsts.h"
#include "platform/rtl/Checked.h"

namespace data {

// A stream over one BLOB field of the record in the active buffer. Writes collect in memory and
// are stored into the record buffer when the stream is destroyed.
class TTestBlobStream : public rtl::TStream {
 public:
  TTestBlobStream(TTestDataSet* dataSet, TField* field, TBlobStreamMode mode)
      : FDataSet(dataSet), FField(field), FMode(mode) {
    // The buffer is captured once, and the destructor writes back into this same one, so the
    // stream must be destroyed while that buffer still holds the record being edited.
    FBuffer = dataSet->GetActiveRecordBuffer();
    if (mode != bmRead) {
      if (dataSet->State() != dsEdit && dataSet->State() != dsInsert)
        DatabaseError(SNotEditing, dataSet);
      if (!FBuffer) DatabaseError(SNotEditing, dataSet);
    }
    if (mode != bmWrite && FBuffer) {
      int32_t offset = dataSet->FOffsets[static_cast<size_t>(field->FieldNo() - 1)];
      // The first byte of a field is its null flag, and for a BLOB the next four bytes are an
      // index into FBlobs. The content is copied, so edits stay private to this stream until it is
      // destroyed.
      if (FBuffer[offset]) {
        int32_t slot;
        std::memcpy(&slot, FBuffer + offset + 1, sizeof slot);
        FContent = dataSet->FBlobs[static_cast<size_t>(slot)];
      }
    }
    // Opening for writing replaces the content.
    if (mode == bmWrite) FModified = true;
  }

  // Content goes into a new FBlobs entry rather than over the old one. The stored record keeps
  // pointing at its previous entry until the edited buffer is posted, so cancelling the edit
  // leaves the old content intact. With three entries present, the new slot is 3.
  ~TTestBlobStream() override {
    if (FMode == bmRead || !FModified) return;
    try {
      int32_t offset = FDataSet->FOffsets[static_cast<size_t>(FField->FieldNo() - 1)];
      int32_t slot = static_cast<int32_t>(FDataSet->FBlobs.size());
      FDataSet->FBlobs.push_back(std::move(FContent));
      // Empty content is stored as null, so a reader cannot tell a cleared BLOB from one that was
      // never set.
      FBuffer[offset] = FDataSet->FBlobs.back().empty() ? 0 : 1;
      std::memcpy(FBuffer + offset + 1, &slot, sizeof slot);
      if (auto* blob = dynamic_cast<TBlobField*>(FField)) blob->SetModified(true);
      FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (...) {
      // Destructors are noexcept by default, so an exception leaving this one would end the
      // program. It is passed to the dataset's handler instead.
      FDataSet->InternalHandleException();
    }
  }

  int64_t Read(void* buffer, int64_t count) override {
    // The count is clamped to what is left, and to zero when the position lies past the end. With
    // 10 bytes of content, position 8 and a count of 5, two bytes are read.
    int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, Size() - FPosition));
    if (n > 0) std::memcpy(buffer, FContent.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
  }

  int64_t Write(const void* buffer, int64_t count) override {
    if (FMode == bmRead) throw rtl::EWriteError("BLOB stream opened for reading");
    if (count <= 0) return 0;
    size_t end = static_cast<size_t>(FPosition + count);
    // A write beyond the end fills the gap with zero bytes: 3 bytes of content, position 5 and a
    // count of 2 give 7 bytes, with bytes 3 and 4 zero.
    if (end > FContent.size()) FContent.resize(end);
    std::memcpy(FContent.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    FModified = true;
    return count;
  }

  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    int64_t base = origin == rtl::TSeekOrigin::soBeginning ? 0
                   : origin == rtl::TSeekOrigin::soCurrent ? FPosition
                                                           : Size();
    // Positions past the end are accepted, as Read and Write both cope with them; only negative
    // ones are refused.
    int64_t position = base + offset;
    if (position < 0) throw rtl::EStreamError("Seek before the start of a BLOB");
    FPosition = position;
    return FPosition;
  }

  void SetSize(int64_t size) override {
    if (FMode == bmRead) throw rtl::EWriteError("BLOB stream opened for reading");
    FContent.resize(static_cast<size_t>(size));
    FModified = true;
  }

  int64_t Size() override { return static_cast<int64_t>(FContent.size()); }

 private:
  TTestDataSet* FDataSet;
  TField* FField;
  TBlobStreamMode FMode;
  TRecordBuffer FBuffer = nullptr;
  std::string FContent;
  int64_t FPosition = 0;
  bool FModified = false;
};

TTestDataSet::TTestDataSet() : FMasterLink(this) {
  // Entry 0 is a permanent empty placeholder, so the slot number 0 in a zeroed buffer is a valid
  // index. EmptyTable keeps it too.
  FBlobs.emplace_back();
  FMasterLink.OnMasterChange = [this](TMasterDataLink&) { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this](TMasterDataLink&) { MasterDisabled(); };
}

TTestDataSet::~TTestDataSet() {
  try {
    // Closing has to happen here, because once this destructor has finished, virtual calls no
    // longer reach this class's overrides. Exceptions are swallowed since none may leave a
    // destructor.
    Close();
  } catch (...) {
  }
  FMasterLink.SetDataSource(nullptr);
}

// Takes a snapshot of the field definitions as the schema and discards existing records, whose
// bytes were laid out for the old one.
void TTestDataSet::CreateTable() {
  CheckInactive();
  FSchema.clear();
  for (int32_t i = 0; i < FieldDefs().Count(); ++i) {
    TFieldDef* def = FieldDefs()[i];
    FSchema.push_back({def->Name(), def->DataType(), def->Size(), def->Required()});
  }
  EmptyTable();
}

// FNextId is deliberately absent from the reset: ids are not reused, so a bookmark taken before
// emptying cannot match a record added later.
void TTestDataSet::EmptyTable() {
  FRecords.clear();
  FBlobs.resize(1);
  FNextAutoInc = 1;
  FCursor = -1;
  FCursorMissing = false;
  if (Active()) Resync({});
}

void TTestDataSet::InternalInitFieldDefs() {
  if (FSchema.empty()) return;  // the definitions the user filled are the structure to come
  // Once a schema exists it wins, and changes made to the definitions since CreateTable are
  // dropped here.
  FieldDefs().Clear();
  for (const TTestColumn& column : FSchema)
    FieldDefs().Add(column.Name, column.DataType, column.Size, column.Required);
}

// Lays out a buffer as stored fields, calculated fields, 8-byte id and flag byte. Each stored
// field takes a null flag plus its value. For a 4-byte integer followed by a BLOB the offsets are
// 0 and 5 and FDataSize is 10; with no calculated fields the id starts at 10 and the buffer is 19
// bytes.
void TTestDataSet::ComputeLayout() {
  FOffsets.clear();
  int32_t offset = 0;
  for (int32_t i = 0; i < FieldDefs().Count(); ++i) {
    TFieldDef* def = FieldDefs()[i];
    FOffsets.push_back(offset);
    // The temporary field exists only to report its data size, and is freed at the end of the
    // iteration.
    std::unique_ptr<TField> probe = CreateFieldOfType(def->DataType(), def->Size());
    if (!probe) DatabaseErrorFmt(SUnknownFieldType, this, def->Name());
    int32_t size = IsBlobFieldType(def->DataType()) ? 4 : probe->DataSize();
    offset = rtl::CheckedAdd(offset, size + 1);
  }
  FDataSize = offset;
  FCalcOffset = FDataSize;
  FBookmarkOffset = rtl::CheckedAdd(FCalcOffset, CalcFieldsSize());
  // The checked cast limits the complete buffer to 65535 bytes, so an oversized schema fails on
  // opening.
  FBufferSize = rtl::CheckedCast<uint16_t>(FBookmarkOffset + 9);
}

void TTestDataSet::InternalOpen() {
  // Only the first open creates the table. Closing leaves FSchema and FRecords alone, so reopening
  // finds the earlier records.
  if (FSchema.empty()) {
    if (FieldDefs().Count() == 0) DatabaseError("No fields defined", this);
    CreateTable();
  }
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // The layout includes CalcFieldsSize(), so it is computed after the fields are created and
  // bound, and before any buffer is allocated from FBufferSize.
  ComputeLayout();
  SetBookmarkSize(8);
  FCursor = -1;
  FCursorMissing = false;
  FOpen = true;
  FRangeActive = false;
  // Picks up the master's current key values, so the range applies from the first record fetched.
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
    FRangeValues.clear();
    for (TField* field : FMasterLink.Fields()) FRangeValues.push_back(field->AsVariant());
    FRangeActive = true;
  }
}

void TTestDataSet::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FOpen = false;
  FRangeActive = false;
}

TRecordBuffer TTestDataSet::AllocRecordBuffer() {
  // The array comes zero-filled, and ownership passes to the caller until FreeRecordBuffer takes
  // it back.
  return std::make_unique<uint8_t[]>(FBufferSize).release();
}

void TTestDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  std::unique_ptr<uint8_t[]> owned(buffer);
  buffer = nullptr;
}

int64_t TTestDataSet::BookmarkOf(TRecordBuffer buffer) const {
  int64_t id;
  std::memcpy(&id, buffer + FBookmarkOffset, sizeof id);
  return id;
}

// Returns the position of the first record whose id is not below the given one, or FRecords.size()
// if there is none. Callers must compare the id themselves to know whether it was found.
size_t TTestDataSet::LowerBound(int64_t id) const {
  auto it = std::lower_bound(FRecords.begin(), FRecords.end(), id,
                             [](const TRecord& r, int64_t value) { return r.Id < value; });
  return static_cast<size_t>(it - FRecords.begin());
}

void TTestDataSet::FillBuffer(TRecordBuffer buffer, size_t index) {
  const TRecord& record = FRecords[index];
  std::memcpy(buffer, record.Data.data(), static_cast<size_t>(FDataSize));
  std::memcpy(buffer + FBookmarkOffset, &record.Id, sizeof record.Id);
  buffer[FBookmarkOffset + 8] = static_cast<uint8_t>(bfCurrent);
  // Calculated fields come last, as they may depend on the stored values just copied in. They are
  // not kept in FRecords, so each fill works them out again.
  GetCalcFields(buffer);
}

std::vector<TField*> TTestDataSet::DetailFieldList() {
  // Detail and master fields are paired by position. Without explicit detail names, the master's
  // field names are looked up in this dataset.
  return GetFieldList(FDetailFields.empty() ? FMasterLink.FieldNames() : FDetailFields);
}

// Tests the record against the master range first and the filter second; it must pass both.
// FFindFiltering brings the filter into play during FindRecord even when Filtered() is off.
bool TTestDataSet::Visible(TRecordBuffer buffer) {
  bool filtering = (Filtered() || FFindFiltering) && OnFilterRecord();
  if (FRangeActive) {
    // Fields read their values through the dataset, so the buffer under test is installed as the
    // filter buffer for the comparison. State and buffer must be put back on the exception path as
    // well, or later field reads would use the wrong record.
    TDataSetState saved = SetTempState(dsFilter);
    TRecordBuffer savedBuffer = FilterBuffer();
    SetFilterBuffer(buffer);
    bool inRange = true;
    try {
      std::vector<TField*> fields = DetailFieldList();
      for (size_t i = 0; i < fields.size() && i < FRangeValues.size(); ++i) {
        if (VarCompare(fields[i]->AsVariant(), FRangeValues[i]) != 0) {
          inRange = false;
          break;
        }
      }
    } catch (...) {
      SetFilterBuffer(savedBuffer);
      RestoreState(saved);
      throw;
    }
    SetFilterBuffer(savedBuffer);
    RestoreState(saved);
    if (!inRange) return false;
  }
  return !filtering || FilterRecord(buffer);
}

// Moves the cursor as the mode asks and loops until a visible record is loaded or an end is
// reached. The cursor rests at -1 before the first record and at FRecords.size() after the last,
// so a step back from either end finds the nearest record.
TGetResult TTestDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  ++FGetRecordCalls;
  int64_t size = static_cast<int64_t>(FRecords.size());
  for (;;) {
    switch (mode) {
      case gmCurrent:
        if (FCursorMissing || FCursor < 0 || FCursor >= size) {
          if (doCheck && FCursorMissing) DatabaseError(SRecordNotFound, this);
          return FCursor < 0 ? grBOF : (FCursor >= size ? grEOF : grError);
        }
        break;
      case gmNext:
        // When the bookmarked record is gone, the cursor already stands on its successor, and
        // advancing would skip that one.
        if (FCursorMissing) {
          FCursorMissing = false;
        } else if (FCursor < size) {
          ++FCursor;
        }
        if (FCursor >= size) {
          FCursor = size;
          return grEOF;
        }
        break;
      case gmPrior:
        FCursorMissing = false;
        if (FCursor >= 0) --FCursor;
        if (FCursor < 0) {
          FCursor = -1;
          return grBOF;
        }
        break;
    }
    FillBuffer(buffer, static_cast<size_t>(FCursor));
    if (Visible(buffer)) return grOK;
    // The current record has no direction in which to search on, so a hidden one is reported as an
    // error instead of looping.
    if (mode == gmCurrent) return grError;
  }
}

void TTestDataSet::InternalInitRecord(TRecordBuffer buffer) {
  // Zero flags make every stored and calculated field null. The id and bookmark flag lie beyond
  // the cleared part and keep their values.
  std::memset(buffer, 0, static_cast<size_t>(FBookmarkOffset));
}

void TTestDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (CalcFieldsSize() > 0)
    std::memset(buffer + FCalcOffset, 0, static_cast<size_t>(CalcFieldsSize()));
}

void TTestDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + FBookmarkOffset, 8);
}

void TTestDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + FBookmarkOffset, data, 8);
}

TBookmarkFlag TTestDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[FBookmarkOffset + 8]);
}

void TTestDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  buffer[FBookmarkOffset + 8] = static_cast<uint8_t>(value);
}

// A vanished id puts the cursor on the next higher one and marks it missing. With ids 1, 2 and 4,
// going to 3 sets FCursor to 2: gmNext then yields id 4, and gmPrior yields id 2.
void TTestDataSet::InternalGotoBookmark(const void* bookmark) {
  int64_t id;
  std::memcpy(&id, bookmark, sizeof id);
  size_t index = LowerBound(id);
  FCursor = static_cast<int64_t>(index);
  FCursorMissing = index >= FRecords.size() || FRecords[index].Id != id;
}

void TTestDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  InternalGotoBookmark(buffer + FBookmarkOffset);
}

void TTestDataSet::InternalFirst() {
  FCursor = -1;
  FCursorMissing = false;
}

void TTestDataSet::InternalLast() {
  FCursor = static_cast<int64_t>(FRecords.size());
  FCursorMissing = false;
}

// Returns false for null. A null buffer pointer asks only whether there is a value, and for a BLOB
// that is all this answers, since its content is read through a stream.
bool TTestDataSet::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) return false;
  if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
    const uint8_t* p = record + FCalcOffset + field->Offset();
    if (p[0] == 0) return false;
    if (buffer) std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }
  int32_t fieldNo = field->FieldNo();
  if (fieldNo < 1 || static_cast<size_t>(fieldNo) > FOffsets.size())
    DatabaseErrorFmt(SFieldNotFound, this, field->DisplayName());
  const uint8_t* p = record + FOffsets[static_cast<size_t>(fieldNo - 1)];
  if (p[0] == 0) return false;
  if (buffer && !field->IsBlob())
    std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

void TTestDataSet::SetFieldData(TField* field, const void* buffer) {
  CheckFieldWritable(field);
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) DatabaseError(SNotEditing, this);
  size_t size = static_cast<size_t>(field->DataSize());
  if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
    uint8_t* p = record + FCalcOffset + field->Offset();
    p[0] = buffer ? 1 : 0;
    if (buffer) {
      std::memcpy(p + 1, buffer, size);
    } else {
      std::memset(p + 1, 0, size);
    }
  } else {
    int32_t fieldNo = field->FieldNo();
    if (fieldNo < 1 || static_cast<size_t>(fieldNo) > FOffsets.size())
      DatabaseErrorFmt(SFieldNotFound, this, field->DisplayName());
    // Validation runs before the record is touched, so a rejected value leaves the old one in
    // place.
    field->Validate(buffer);
    uint8_t* p = record + FOffsets[static_cast<size_t>(fieldNo - 1)];
    if (field->IsBlob()) {
      // A BLOB's content changes through its stream; here only null can be written.
      if (buffer) DatabaseErrorFmt(SFieldAccessError, this, field->DisplayName(), "raw data");
      p[0] = 0;
    } else {
      p[0] = buffer ? 1 : 0;
      if (buffer) {
        std::memcpy(p + 1, buffer, size);
      } else {
        std::memset(p + 1, 0, size);
      }
    }
  }
  TDataSetState state = State();
  // Writes made while calculating or filtering are internal, so they raise no field change event.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

std::unique_ptr<rtl::TStream> TTestDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  if (!field->IsBlob()) DatabaseErrorFmt(SNotBlobField, this, field->DisplayName());
  if (mode != bmRead && FReadOnly) DatabaseError(SDataSetReadOnly, this);
  return std::make_unique<TTestBlobStream>(this, field, mode);
}

// Completes and checks the buffer, then appends it as a new record or overwrites the one with the
// same id. Only the first FDataSize bytes are stored.
void TTestDataSet::StoreRecord(TRecordBuffer buffer, bool inserting) {
  // Required fields and auto-increment numbers are this store's own rules.
  for (size_t i = 0; i < FSchema.size(); ++i) {
    const TTestColumn& column = FSchema[i];
    uint8_t* p = buffer + FOffsets[i];
    // The number is written into the buffer, so if a later required field stops the post, the next
    // attempt finds it set and uses no further number.
    if (column.DataType == ftAutoInc && p[0] == 0 && inserting) {
      int32_t value = FNextAutoInc;
      FNextAutoInc = rtl::CheckedAdd(FNextAutoInc, 1);
      p[0] = 1;
      std::memcpy(p + 1, &value, sizeof value);
    }
    if (column.Required && p[0] == 0) {
      TField* field = FindField(column.Name);
      DatabaseErrorFmt(SFieldRequired, this, field ? field->DisplayName() : column.Name);
    }
  }
  if (inserting) {
    // Appending with an ever larger id is what keeps FRecords sorted for LowerBound. Inserts
    // therefore go to the end, wherever the user was positioned.
    FRecords.push_back({FNextId++, std::vector<uint8_t>(buffer, buffer + FDataSize)});
    FCursor = static_cast<int64_t>(FRecords.size()) - 1;
    FCursorMissing = false;
    // The new id goes back into the caller's buffer, so that the buffer can be used to find the
    // record just stored.
    std::memcpy(buffer + FBookmarkOffset, &FRecords.back().Id, 8);
    return;
  }
  int64_t id = BookmarkOf(buffer);
  size_t index = LowerBound(id);
  if (index >= FRecords.size() || FRecords[index].Id != id) DatabaseError(SRecordNotFound, this);
  std::memcpy(FRecords[index].Data.data(), buffer, static_cast<size_t>(FDataSize));
  FCursor = static_cast<int64_t>(index);
  FCursorMissing = false;
}

void TTestDataSet::InternalPost() {
  if (FReadOnly) DatabaseError(SDataSetReadOnly, this);
  StoreRecord(ActiveBuffer(), State() == dsInsert);
}

void TTestDataSet::InternalAddRecord(TRecordBuffer buffer, bool /*append*/) {
  if (FReadOnly) DatabaseError(SDataSetReadOnly, this);
  StoreRecord(buffer, true);
}

void TTestDataSet::InternalDelete() {
  if (FReadOnly) DatabaseError(SDataSetReadOnly, this);
  int64_t id = BookmarkOf(ActiveBuffer());
  size_t index = LowerBound(id);
  if (index >= FRecords.size() || FRecords[index].Id != id) DatabaseError(SRecordNotFound, this);
  FRecords.erase(FRecords.begin() + static_cast<std::ptrdiff_t>(index));
  // The store stays at the same position, which is now the following record.
  FCursor = static_cast<int64_t>(index);
  FCursorMissing = false;
}

int32_t TTestDataSet::GetRecordCount() {
  CheckActive();
  bool filtering = (Filtered() && OnFilterRecord()) || FRangeActive;
  if (!filtering) return rtl::CheckedCast<int32_t>(FRecords.size());
  // Counting works in a scratch buffer by index, leaving the cursor and the active record
  // undisturbed. Under a filter or range, each call scans the full store.
  std::vector<uint8_t> scratch(FBufferSize);
  int32_t count = 0;
  for (size_t i = 0; i < FRecords.size(); ++i) {
    FillBuffer(scratch.data(), i);
    if (Visible(scratch.data())) ++count;
  }
  return count;
}

// Gives the 1-based position among visible records, or -1 while inserting or without a current
// record. If records 2 and 5 of five are visible, the fifth has number 2.
int32_t TTestDataSet::GetRecNo() {
  if (State() == dsInsert) return -1;
  TRecordBuffer buffer = GetActiveRecordBuffer();
  if (!buffer || GetBookmarkFlag(buffer) != bfCurrent) return -1;
  size_t index = LowerBound(BookmarkOf(buffer));
  bool filtering = (Filtered() && OnFilterRecord()) || FRangeActive;
  if (!filtering) return rtl::CheckedCast<int32_t>(index + 1);
  std::vector<uint8_t> scratch(FBufferSize);
  int32_t number = 0;
  for (size_t i = 0; i <= index && i < FRecords.size(); ++i) {
    FillBuffer(scratch.data(), i);
    if (Visible(scratch.data())) ++number;
  }
  return number;
}

void TTestDataSet::SetRecNo(int32_t value) {
  CheckBrowseMode();
  bool filtering = (Filtered() && OnFilterRecord()) || FRangeActive;
  int32_t count = GetRecordCount();
  if (value < 1 || value > count) DatabaseErrorFmt(SRecNoOutOfRange, this, value, count);
  DoEvent(BeforeScroll);
  if (!filtering) {
    FCursor = value - 1;
  } else {
    std::vector<uint8_t> scratch(FBufferSize);
    int32_t number = 0;
    for (size_t i = 0; i < FRecords.size(); ++i) {
      FillBuffer(scratch.data(), i);
      // The number advances only for visible records. With records 2 and 5 of five visible, a
      // value of 2 stops at index 4.
      if (Visible(scratch.data()) && ++number == value) {
        FCursor = static_cast<int64_t>(i);
        break;
      }
    }
  }
  FCursorMissing = false;
  Resync({rmCenter});
  DoEvent(AfterScroll);
}

bool TTestDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  SetFound(false);
  // The search starts from the active record, because the store's cursor may be elsewhere after
  // buffers were read ahead.
  UpdateCursorPos();
  CursorPosChanged();
  bool found;
  FFindFiltering = true;
  try {
    if (goForward) {
      if (restart) InternalFirst();
      found = GetRecord(TempBuffer(), gmNext, true) == grOK;
    } else {
      if (restart) InternalLast();
      found = GetRecord(TempBuffer(), gmPrior, true) == grOK;
    }
  } catch (...) {
    // The flag must be cleared on failure too, or ordinary navigation would go on applying the
    // filter.
    FFindFiltering = false;
    throw;
  }
  FFindFiltering = false;
  // The buffers are resynchronised only on success; otherwise the active record stays as it was.
  if (found) {
    Resync({rmExact, rmCenter});
    SetFound(true);
    DoEvent(AfterScroll);
  }
  return found;
}

bool TTestDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() != 8) return false;
  int64_t id;
  std::memcpy(&id, bookmark.data(), sizeof id);
  size_t index = LowerBound(id);
  return index < FRecords.size() && FRecords[index].Id == id;
}

int32_t TTestDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  if (bookmark1.empty() || bookmark2.empty())
    return TDataSet::CompareBookmarks(bookmark1, bookmark2);
  int64_t a, b;
  std::memcpy(&a, bookmark1.data(), sizeof a);
  std::memcpy(&b, bookmark2.data(), sizeof b);
  // Ids rise in storage order, so comparing them gives the relative position of two records, even
  // if one has been deleted.
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool TTestDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (!Active() || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  if (FCursorMissing || FCursor < 0 || FCursor >= static_cast<int64_t>(FRecords.size()))
    return false;
  FillBuffer(buffer, static_cast<size_t>(FCursor));
  return true;
}

void TTestDataSet::DoOnNewRecord() {
  // A new detail record takes the master's key values.
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
    // The keys are set before the base method runs, so it already works on a record that belongs
    // to the master.
    std::vector<TField*> fields = DetailFieldList();
    for (size_t i = 0; i < fields.size() && i < FMasterLink.Fields().size(); ++i)
      fields[i]->SetAsVariant(FMasterLink.Fields()[i]->AsVariant());
  }
  TDataSet::DoOnNewRecord();
}

void TTestDataSet::MasterChanged() {
  CheckBrowseMode();
  std::vector<Variant> values;
  for (TField* field : FMasterLink.Fields()) values.push_back(field->AsVariant());
  // Unchanged key values leave the user's position alone, so edits to other master fields do not
  // send the detail back to its first record.
  if (FRangeActive && values == FRangeValues) return;
  FRangeValues = std::move(values);
  FRangeActive = true;
  First();
}

void TTestDataSet::MasterDisabled() {
  if (!FRangeActive) return;
  // The range is lifted before First(), so the reload shows the records of all masters.
  FRangeActive = false;
  FRangeValues.clear();
  if (Active()) First();
}

}  // namespace data
