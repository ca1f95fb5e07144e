/*
 * Presents a TPeerStore as a dataset. Field and index definitions become the store's schema in
 * CreateTable, and opening lays out a flat record buffer from that schema. Rows then pass between
 * store and buffers through RowToBuffer and BufferToRow, with FRow as the scratch row. The cursor
 * is FPlace, FKey and FRecNo: FKey counts only while FPlace is cpOnRecord, and an FRecNo of -1
 * means that the number is unknown and is worked out when GetRecNo asks. A buffer carries its own
 * key and record number behind the columns, so navigation, bookmarks and posting can return to its
 * record.
 */
#include "app/peers/PeerDataSet.h"

#include <cstring>

#include "platform/data/DBConsts.h"
#include "platform/rtl/Checked.h"

namespace korrilat {

namespace {

// Reduces a field type to an integer, float or string column; dates, times and booleans travel as
// integers. When `supported` comes back false the returned kind means nothing.
TPeerColumnKind KindOf(data::TFieldType type, bool& supported) {
  supported = true;
  switch (type) {
    case data::ftAutoInc:
    case data::ftSmallint:
    case data::ftInteger:
    case data::ftWord:
    case data::ftLargeint:
    case data::ftBoolean:
    case data::ftDate:
    case data::ftTime:
      return TPeerColumnKind::pckInteger;
    case data::ftFloat:
    case data::ftCurrency:
    case data::ftDateTime:
      return TPeerColumnKind::pckFloat;
    case data::ftString:
    case data::ftFixedChar:
      return TPeerColumnKind::pckString;
    default:
      supported = false;
      return TPeerColumnKind::pckInteger;
  }
}

// Bytes a value takes in the record buffer, without its null flag. `size` matters for strings
// alone, which gain a byte for the terminator: a size of 20 takes 21. The default covers the
// 8-byte integer and the doubles.
int32_t NativeSizeOf(data::TFieldType type, int32_t size) {
  switch (type) {
    case data::ftSmallint:
    case data::ftWord:
    case data::ftBoolean:
      return 2;
    case data::ftAutoInc:
    case data::ftInteger:
    case data::ftDate:
    case data::ftTime:
      return 4;
    case data::ftString:
    case data::ftFixedChar:
      return rtl::CheckedAdd(size, 1);
    default:
      return 8;
  }
}

// Load and Put copy bytes because a one-byte flag before each column leaves values at unaligned
// offsets, where reading through a cast pointer would be undefined behaviour.
template <typename T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
void Put(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

}  // namespace

TPeerDataSet::TPeerDataSet(std::unique_ptr<TPeerStore> store)
    : FStore(std::move(store)), FIndexDefs(this) {}

// Closing has to happen here: once the base destructor runs, virtual calls no longer reach this
// class's InternalClose and its store is gone.
TPeerDataSet::~TPeerDataSet() {
  Close();
}

void TPeerDataSet::SetTableName(std::string name) {
  CheckInactive();
  FTableName = std::move(name);
}

// ---- The table ----

TPeerSchema TPeerDataSet::SchemaFromDefs() {
  // Raises on the first definition the engine cannot hold, before the store is touched. One column
  // is made per field definition in the same order, so a position in `defs` is also a position in
  // schema.Columns and in FLayout.
  TPeerSchema schema;
  schema.TableName = FTableName;
  data::TFieldDefs& defs = FieldDefs();
  if (defs.Count() == 0) data::DatabaseError("Cannot create a table without fields", this);
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const data::TFieldDef* def = defs[i];
    bool supported;
    TPeerColumn column;
    column.Name = def->Name();
    column.Kind = KindOf(def->DataType(), supported);
    if (!supported)
      data::DatabaseErrorFmt("Field '%s': type %s is not supported by this engine", this,
                             def->Name(), data::FieldTypeName(def->DataType()));
    column.Size = column.Kind == TPeerColumnKind::pckString ? def->Size() : 0;
    if (column.Kind == TPeerColumnKind::pckString && column.Size <= 0)
      data::DatabaseErrorFmt(data::SInvalidFieldSize, this, def->Size(), def->Name());
    column.AutoIncrement = def->DataType() == data::ftAutoInc;
    if (column.AutoIncrement && schema.AutoIncColumn() >= 0)
      data::DatabaseErrorFmt("Field '%s': a table can have only one auto-increment field", this,
                             def->Name());
    column.Required = def->Required();
    schema.Columns.push_back(std::move(column));
  }
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    const data::TIndexDef* def = FIndexDefs[i];
    std::vector<std::string> fields = data::SplitFieldNames(def->Fields());
    if (def->Options().Contains(data::ixExpression) || fields.size() != 1)
      data::DatabaseErrorFmt("Index '%s': only indexes on one field are supported by this engine",
                             this, def->Name());
    int32_t column = defs.IndexOf(fields[0]);
    if (column < 0) data::DatabaseErrorFmt(data::SFieldNotFound, this, fields[0]);
    TPeerIndex index;
    index.Name = def->Name();
    index.Column = column;
    // A primary index is kept as a plain unique one, so UpdateIndexDefs later reports it as
    // ixUnique.
    index.Unique =
        def->Options().Contains(data::ixUnique) || def->Options().Contains(data::ixPrimary);
    index.Descending = def->Options().Contains(data::ixDescending) ||
                       data::FieldNamesContain(def->DescFields(), fields[0]);
    index.CaseInsensitive = def->Options().Contains(data::ixCaseInsensitive) ||
                            data::FieldNamesContain(def->CaseInsFields(), fields[0]);
    schema.Indexes.push_back(std::move(index));
  }
  return schema;
}

void TPeerDataSet::CreateTable() {
  CheckInactive();
  TPeerSchema schema = SchemaFromDefs();
  std::vector<data::TFieldType> types;
  // The schema keeps the kind alone, which merges types such as ftSmallint and ftDate, so the
  // exact types are remembered beside it.
  for (int32_t i = 0; i < FieldDefs().Count(); ++i) types.push_back(FieldDefs()[i]->DataType());
  // Cleared before Create and set after it: if Create raises, no types of the former table remain.
  FTableTypes.clear();
  FStore->Create(schema);
  FTableTypes = std::move(types);
}

void TPeerDataSet::DeleteTable() {
  CheckInactive();
  FStore->Drop();
  FTableTypes.clear();
}

void TPeerDataSet::InternalInitFieldDefs() {
  if (!FStore->Exists()) data::DatabaseErrorFmt("Table '%s' does not exist", this, FTableName);
  const TPeerSchema& schema = FStore->Schema();
  data::TFieldDefs& defs = FieldDefs();
  defs.Clear();
  for (size_t i = 0; i < schema.Columns.size(); ++i) {
    const TPeerColumn& column = schema.Columns[i];
    defs.Add(column.Name, FTableTypes.at(i), column.Size, column.Required);
  }
  defs.SetUpdated(true);
}

// Without a table the definitions stay as they are, which keeps those meant for a coming
// CreateTable.
void TPeerDataSet::UpdateIndexDefs() {
  if (!FStore->Exists()) return;
  const TPeerSchema& schema = FStore->Schema();
  FIndexDefs.Clear();
  for (const TPeerIndex& index : schema.Indexes) {
    data::TIndexOptions options;
    if (index.Unique) options.Include(data::ixUnique);
    if (index.Descending) options.Include(data::ixDescending);
    if (index.CaseInsensitive) options.Include(data::ixCaseInsensitive);
    FIndexDefs.Add(index.Name, schema.Columns[index.Column].Name, options);
  }
  FIndexDefs.SetUpdated(true);
}

// ---- Opening ----

void TPeerDataSet::BuildLayout() {
  // Lays the columns end to end, each a flag byte and its value, then the key, record number,
  // bookmark flag and calculated fields. For an integer and a string of size 10: offsets 0 and 5,
  // record size 5 + 12 = 17, key at 17, number at 25, flag at 33, calculated fields at 34.
  const TPeerSchema& schema = FStore->Schema();
  FLayout.assign(schema.Columns.size(), {});
  int32_t offset = 0;
  for (size_t i = 0; i < FLayout.size(); ++i) {
    FLayout[i].Type = FTableTypes.at(i);
    FLayout[i].Offset = offset;
    FLayout[i].NativeSize = NativeSizeOf(FLayout[i].Type, schema.Columns[i].Size);
    offset = rtl::CheckedAdd(offset, rtl::CheckedAdd(FLayout[i].NativeSize, 1));
  }
  FRecordSize = offset;
  FKeyOffset = offset;
  FRecNoOffset = rtl::CheckedAdd(FKeyOffset, 8);
  FFlagOffset = rtl::CheckedAdd(FRecNoOffset, 8);
  FCalcOffset = rtl::CheckedAdd(FFlagOffset, 1);
  FBufferSize = rtl::CheckedAdd(FCalcOffset, CalcFieldsSize());
}

// The order matters: the layout needs the schema of an existing table, which InternalInitFieldDefs
// checks, and CalcFieldsSize is read after the fields are bound. The cursor starts before the
// first record.
void TPeerDataSet::InternalOpen() {
  InternalInitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  BuildLayout();
  SetBookmarkSize(8);
  FPlace = TCursorPlace::cpBOF;
  FRecNo = -1;
  FCursorOpen = true;
}

void TPeerDataSet::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FCursorOpen = false;
  FPlace = TCursorPlace::cpBOF;
  FRecNo = -1;
}

// ---- Buffers ----

data::TRecordBuffer TPeerDataSet::AllocRecordBuffer() {
  // The dataset frees every buffer it allocates through FreeRecordBuffer.
  return std::make_unique<uint8_t[]>(static_cast<size_t>(FBufferSize)).release();
}

void TPeerDataSet::FreeRecordBuffer(data::TRecordBuffer& buffer) {
  std::unique_ptr<uint8_t[]> owned(buffer);
  buffer = nullptr;
}

uint16_t TPeerDataSet::GetRecordSize() {
  return rtl::CheckedCast<uint16_t>(FRecordSize);
}

// Zeroing the columns also clears their flag bytes, so the new record is all null. The number -1
// marks it as unknown; calculated fields and bookmark flag are not touched.
void TPeerDataSet::InternalInitRecord(data::TRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<size_t>(FRecordSize));
  Put<TPeerKey>(buffer + FKeyOffset, 0);
  SetBufferRecNo(buffer, -1);
}

void TPeerDataSet::ClearCalcFields(data::TRecordBuffer buffer) {
  std::memset(buffer + FCalcOffset, 0, static_cast<size_t>(CalcFieldsSize()));
}

TPeerKey TPeerDataSet::BufferKey(data::TRecordBuffer buffer) const {
  return Load<TPeerKey>(buffer + FKeyOffset);
}

int64_t TPeerDataSet::BufferRecNo(data::TRecordBuffer buffer) const {
  return Load<int64_t>(buffer + FRecNoOffset);
}

void TPeerDataSet::SetBufferRecNo(data::TRecordBuffer buffer, int64_t recNo) const {
  Put<int64_t>(buffer + FRecNoOffset, recNo);
}

void TPeerDataSet::GetBookmarkData(data::TRecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + FKeyOffset, 8);
}

void TPeerDataSet::SetBookmarkData(data::TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + FKeyOffset, data, 8);
  SetBufferRecNo(buffer, -1);
}

data::TBookmarkFlag TPeerDataSet::GetBookmarkFlag(data::TRecordBuffer buffer) {
  return static_cast<data::TBookmarkFlag>(buffer[FFlagOffset]);
}

void TPeerDataSet::SetBookmarkFlag(data::TRecordBuffer buffer, data::TBookmarkFlag value) {
  buffer[FFlagOffset] = static_cast<uint8_t>(value);
}

// Expects one value per layout column, of the alternative its type calls for, or std::get throws.
// For null only the flag is written, so the bytes behind it may be stale and must not be read.
void TPeerDataSet::RowToBuffer(const TPeerRow& row, data::TRecordBuffer buffer) const {
  for (size_t i = 0; i < FLayout.size(); ++i) {
    const TColumnLayout& layout = FLayout[i];
    uint8_t* p = buffer + layout.Offset;
    const TPeerValue& value = row[i];
    if (std::holds_alternative<std::monostate>(value)) {
      p[0] = 0;
      continue;
    }
    p[0] = 1;
    uint8_t* data = p + 1;
    switch (layout.Type) {
      case data::ftSmallint:
        Put<int16_t>(data, static_cast<int16_t>(std::get<int64_t>(value)));
        break;
      case data::ftWord:
      case data::ftBoolean:
        Put<uint16_t>(data, static_cast<uint16_t>(std::get<int64_t>(value)));
        break;
      case data::ftAutoInc:
      case data::ftInteger:
      case data::ftDate:
      case data::ftTime:
        Put<int32_t>(data, static_cast<int32_t>(std::get<int64_t>(value)));
        break;
      case data::ftLargeint:
        Put<int64_t>(data, std::get<int64_t>(value));
        break;
      case data::ftFloat:
      case data::ftCurrency:
      case data::ftDateTime:
        Put<double>(data, std::get<double>(value));
        break;
      default: {
        const std::string& text = std::get<std::string>(value);
        // Longer text is cut to fit before the terminator: with NativeSize 11 at most 10 bytes are
        // copied and the zero goes at index 10 or earlier.
        size_t length = std::min(text.size(), static_cast<size_t>(layout.NativeSize - 1));
        std::memcpy(data, text.data(), length);
        data[length] = 0;
        break;
      }
    }
  }
}

void TPeerDataSet::BufferToRow(data::TRecordBuffer buffer, TPeerRow& row) const {
  row.resize(FLayout.size());
  for (size_t i = 0; i < FLayout.size(); ++i) {
    const TColumnLayout& layout = FLayout[i];
    const uint8_t* p = buffer + layout.Offset;
    if (p[0] == 0) {
      row[i] = std::monostate();
      continue;
    }
    const uint8_t* data = p + 1;
    switch (layout.Type) {
      case data::ftSmallint:
        row[i] = int64_t{Load<int16_t>(data)};
        break;
      case data::ftWord:
        row[i] = int64_t{Load<uint16_t>(data)};
        break;
      case data::ftBoolean:
        // Whatever nonzero pattern stands for true becomes 1, the value ValueForColumn searches
        // for.
        row[i] = int64_t{Load<uint16_t>(data) != 0 ? 1 : 0};
        break;
      case data::ftAutoInc:
      case data::ftInteger:
      case data::ftDate:
      case data::ftTime:
        row[i] = int64_t{Load<int32_t>(data)};
        break;
      case data::ftLargeint:
        row[i] = Load<int64_t>(data);
        break;
      case data::ftFloat:
      case data::ftCurrency:
      case data::ftDateTime:
        row[i] = Load<double>(data);
        break;
      default: {
        const char* text = reinterpret_cast<const char*>(data);
        // Text ends at the first zero byte; the bound stops the read within the column when there
        // is none.
        row[i] = std::string(text, strnlen(text, static_cast<size_t>(layout.NativeSize - 1)));
        break;
      }
    }
  }
}

// ---- Cursor ----

data::TGetResult TPeerDataSet::FillBuffer(data::TRecordBuffer buffer) {
  // A key whose row is gone gives grError. Calculated fields come last, because they can depend on
  // the columns just written.
  if (!FStore->Fetch(FKey, FRow)) return data::grError;
  RowToBuffer(FRow, buffer);
  Put<TPeerKey>(buffer + FKeyOffset, FKey);
  SetBufferRecNo(buffer, FRecNo);
  SetBookmarkFlag(buffer, data::bfCurrent);
  GetCalcFields(buffer);
  return data::grOK;
}

// Moves the cursor one step by `mode`, fills the buffer and, when the filter refuses the record,
// goes round again. The cursor stays on the last record tried, so the next turn or call continues
// from there.
data::TGetResult TPeerDataSet::GetRecord(data::TRecordBuffer buffer, data::TGetMode mode,
                                         bool doCheck) {
  for (;;) {
    data::TGetResult result = data::grOK;
    switch (mode) {
      case data::gmCurrent:
        if (FPlace != TCursorPlace::cpOnRecord)
          result = FPlace == TCursorPlace::cpBOF ? data::grBOF : data::grEOF;
        break;
      case data::gmNext: {
        if (FPlace == TCursorPlace::cpEOF) return data::grEOF;
        std::optional<TPeerKey> key;
        int64_t recNo = -1;
        // From before the first record the number is known to be 1; from a record it grows by one
        // if known and stays -1 otherwise.
        if (FPlace == TCursorPlace::cpBOF) {
          key = FStore->First();
          recNo = 1;
        } else {
          key = FStore->Next(FKey);
          if (FRecNo > 0) recNo = FRecNo + 1;
        }
        if (!key) {
          // Running off the end is remembered, so a further gmNext returns at once and a gmPrior
          // starts from the last record.
          FPlace = TCursorPlace::cpEOF;
          FRecNo = -1;
          return data::grEOF;
        }
        FKey = *key;
        FRecNo = recNo;
        FPlace = TCursorPlace::cpOnRecord;
        break;
      }
      case data::gmPrior: {
        if (FPlace == TCursorPlace::cpBOF) return data::grBOF;
        std::optional<TPeerKey> key;
        int64_t recNo = -1;
        if (FPlace == TCursorPlace::cpEOF) {
          key = FStore->Last();
          // The last record's number is the row count, which makes numbers known again after
          // InternalLast.
          recNo = FStore->Count();
        } else {
          key = FStore->Prior(FKey);
          if (FRecNo > 1) recNo = FRecNo - 1;
        }
        if (!key) {
          FPlace = TCursorPlace::cpBOF;
          FRecNo = -1;
          return data::grBOF;
        }
        FKey = *key;
        FRecNo = recNo;
        FPlace = TCursorPlace::cpOnRecord;
        break;
      }
    }
    if (result == data::grOK) result = FillBuffer(buffer);
    if (result == data::grError && doCheck) data::DatabaseError(data::SRecordNotFound, this);
    if (result != data::grOK) return result;
    // A filtered dataset skips the records its filter refuses.
    if (!Filtered() || !OnFilterRecord() || FilterRecord(buffer)) return data::grOK;
    // gmCurrent does not move, so another turn would test the same refused record without end.
    if (mode == data::gmCurrent) return data::grError;
  }
}

// Parks the cursor before the first record, which the next gmNext fetches. FKey keeps an old value
// that is ignored until then.
void TPeerDataSet::InternalFirst() {
  FPlace = TCursorPlace::cpBOF;
  FRecNo = -1;
}

void TPeerDataSet::InternalLast() {
  FPlace = TCursorPlace::cpEOF;
  FRecNo = -1;
}

// Existence is not checked here; GetRecord finds out through Fetch. The number is unknown, because
// a bookmark holds just a key.
void TPeerDataSet::InternalGotoBookmark(const void* bookmark) {
  FKey = Load<TPeerKey>(static_cast<const uint8_t*>(bookmark));
  FRecNo = -1;
  FPlace = TCursorPlace::cpOnRecord;
}

void TPeerDataSet::InternalSetToRecord(data::TRecordBuffer buffer) {
  FKey = BufferKey(buffer);
  FRecNo = BufferRecNo(buffer);
  FPlace = TCursorPlace::cpOnRecord;
}

bool TPeerDataSet::GetCurrentRecord(data::TRecordBuffer buffer) {
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != data::bfCurrent) return false;
  std::memcpy(buffer, ActiveBuffer(), static_cast<size_t>(FBufferSize));
  return true;
}

// ---- Record numbers ----

int32_t TPeerDataSet::GetRecordCount() {
  // Counts the rows of the table; a filter does not lower the number.
  CheckActive();
  return rtl::CheckedCast<int32_t>(FStore->Count());
}

int32_t TPeerDataSet::GetRecNo() {
  data::TRecordBuffer buffer = GetActiveRecordBuffer();
  if (!buffer || GetBookmarkFlag(buffer) != data::bfCurrent) return -1;
  int64_t recNo = BufferRecNo(buffer);
  if (recNo < 1) {
    recNo = FStore->RecNoOf(BufferKey(buffer));
    SetBufferRecNo(buffer, recNo);
    // The cursor may stand on another record than the active buffer, so it takes the number only
    // when the keys agree.
    if (FPlace == TCursorPlace::cpOnRecord && FKey == BufferKey(buffer)) FRecNo = recNo;
  }
  return rtl::CheckedCast<int32_t>(recNo);
}

void TPeerDataSet::SetRecNo(int32_t value) {
  CheckBrowseMode();
  int64_t count = FStore->Count();
  if (value < 1 || value > count)
    data::DatabaseErrorFmt(data::SRecNoOutOfRange, this, value, count);
  data::TRecordBuffer active = GetActiveRecordBuffer();
  int64_t current = -1;
  TPeerKey key = 0;
  if (active && GetBookmarkFlag(active) == data::bfCurrent) {
    key = BufferKey(active);
    current = BufferRecNo(active);
  }
  if (current == value) return;
  if (BeforeScroll) BeforeScroll(*this);
  std::optional<TPeerKey> target;
  // A neighbour is reached by a single step from the buffer's key: from record 5, 6 uses Next and
  // 4 uses Prior. Other targets, or a step that finds nothing, go through KeyAt.
  if (current > 0 && value == current + 1)
    target = FStore->Next(key);
  else if (current > 0 && value == current - 1)
    target = FStore->Prior(key);
  if (!target) target = FStore->KeyAt(value);
  FKey = *target;
  FRecNo = value;
  FPlace = TCursorPlace::cpOnRecord;
  Resync({data::rmCenter});
  if (AfterScroll) AfterScroll(*this);
}

// ---- Editing ----

void TPeerDataSet::PostBuffer(data::TRecordBuffer buffer, bool inserting) {
  // Required fields are checked before the store is called, so a refused record changes nothing.
  // Auto-increment fields are exempt, as their value comes from the store. FieldNo counts from 1,
  // columns from 0.
  for (int32_t i = 0; i < FieldCount(); ++i) {
    data::TField* field = Fields()[i];
    int32_t column = field->FieldNo() - 1;
    if (field->FieldKind() != data::fkData || column < 0 || !field->Required() ||
        FLayout[column].Type == data::ftAutoInc)
      continue;
    if (buffer[FLayout[column].Offset] == 0)
      data::DatabaseErrorFmt(data::SFieldRequired, this, field->DisplayName());
  }
  BufferToRow(buffer, FRow);
  if (inserting) {
    FKey = FStore->Insert(FRow);
    // Posted records join the end of the record order.
    FRecNo = FStore->Count();
  } else {
    FKey = BufferKey(buffer);
    FStore->Update(FKey, FRow);
    FRecNo = BufferRecNo(buffer);
  }
  FPlace = TCursorPlace::cpOnRecord;
}

void TPeerDataSet::InternalPost() {
  PostBuffer(ActiveBuffer(), State() == data::dsInsert);
}

// The unnamed flag has no effect: keys grow, so a new row joins the end either way.
void TPeerDataSet::InternalAddRecord(data::TRecordBuffer buffer, bool) {
  PostBuffer(buffer, true);
}

// The neighbours are looked up before Delete, while `key` still names a row to step from.
void TPeerDataSet::InternalDelete() {
  TPeerKey key = FKey;
  int64_t recNo = FRecNo;
  // The record after the deleted one becomes current, or the one before it at the end.
  std::optional<TPeerKey> next = FStore->Next(key);
  std::optional<TPeerKey> prior;
  if (!next) prior = FStore->Prior(key);
  FStore->Delete(key);
  if (next) {
    FKey = *next;
    // The next record moves up into the freed number: deleting 3 of 5 makes the old 4 the new 3.
    FRecNo = recNo;
  } else if (prior) {
    FKey = *prior;
    // Deleting 5 of 5 leaves the cursor on 4; an unknown number stays -1.
    FRecNo = recNo > 1 ? recNo - 1 : -1;
  } else {
    FPlace = TCursorPlace::cpBOF;
    FRecNo = -1;
  }
}

// ---- Field data ----

bool TPeerDataSet::GetFieldData(data::TField* field, void* buffer) {
  // False means null, or no record or column to read. With a null `buffer` the call is just a null
  // test; otherwise `buffer` needs room for the field's native size.
  data::TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) return false;
  const uint8_t* p;
  int32_t size;
  if (field->FieldKind() == data::fkCalculated || field->FieldKind() == data::fkLookup) {
    p = record + FCalcOffset + field->Offset();
    size = field->DataSize();
  } else {
    int32_t column = field->FieldNo() - 1;
    if (column < 0 || column >= static_cast<int32_t>(FLayout.size())) return false;
    p = record + FLayout[column].Offset;
    size = FLayout[column].NativeSize;
  }
  if (p[0] == 0) return false;
  if (buffer) std::memcpy(buffer, p + 1, static_cast<size_t>(size));
  return true;
}

void TPeerDataSet::SetFieldData(data::TField* field, const void* buffer) {
  CheckFieldWritable(field);
  data::TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) data::DatabaseError(data::SNotEditing, this);
  bool calculated =
      field->FieldKind() == data::fkCalculated || field->FieldKind() == data::fkLookup;
  // Validation precedes the write, so a value it raises on leaves the record as it was.
  if (!calculated && State() != data::dsFilter) field->Validate(buffer);
  uint8_t* p;
  int32_t size;
  if (calculated) {
    p = record + FCalcOffset + field->Offset();
    size = field->DataSize();
  } else {
    int32_t column = field->FieldNo() - 1;
    if (column < 0 || column >= static_cast<int32_t>(FLayout.size()))
      data::DatabaseErrorFmt(data::SFieldNotFound, this, field->DisplayName());
    p = record + FLayout[column].Offset;
    size = FLayout[column].NativeSize;
  }
  if (buffer) {
    p[0] = 1;
    std::memcpy(p + 1, buffer, static_cast<size_t>(size));
  } else {
    p[0] = 0;
    std::memset(p + 1, 0, static_cast<size_t>(size));
  }
  // No change event is sent while calculated fields or a filter are being evaluated, where the
  // writes are not edits of the record.
  if (State() != data::dsCalcFields && State() != data::dsFilter)
    DataEvent(data::deFieldChange, reinterpret_cast<intptr_t>(field));
}

// ---- Searching ----

TPeerValue TPeerDataSet::ValueForColumn(int column, const data::Variant& value) const {
  // The result must have the form BufferToRow gives the column, or it will not match what is
  // stored. An empty variant searches for null.
  if (value.IsClear()) return std::monostate();
  switch (FLayout[column].Type) {
    case data::ftBoolean:
      return int64_t{value.AsBoolean() ? 1 : 0};
    case data::ftDate:
    case data::ftTime: {
      // DataConvert turns the date into the field's native number, the form kept in the record
      // buffer; it is not const, hence the cast.
      data::TField* field = FieldByNumber(column + 1);
      rtl::TDateTime dateTime = value.AsDateTime();
      int32_t native = 0;
      const_cast<TPeerDataSet*>(this)->DataConvert(field, &dateTime, &native, true);
      return int64_t{native};
    }
    case data::ftDateTime: {
      data::TField* field = FieldByNumber(column + 1);
      rtl::TDateTime dateTime = value.AsDateTime();
      double native = 0;
      const_cast<TPeerDataSet*>(this)->DataConvert(field, &dateTime, &native, true);
      return native;
    }
    case data::ftFloat:
    case data::ftCurrency:
      return value.AsDouble();
    case data::ftString:
    case data::ftFixedChar:
      return value.AsString();
    default:
      return value.AsInt64();
  }
}

bool TPeerDataSet::Locate(std::string_view keyFields, const data::Variant& keyValues,
                          data::TLocateOptions options) {
  CheckBrowseMode();
  std::vector<std::string> names = data::SplitFieldNames(keyFields);
  const data::Variant* single = nullptr;
  if (names.size() == 1) {
    if (!keyValues.IsArray())
      single = &keyValues;
    else if (keyValues.ArrayCount() == 1)
      single = &keyValues[0];
  }
  data::TField* field = single ? FieldByName(names[0]) : nullptr;
  // Searches on several fields or on calculated ones go to the base class. So do filtered ones:
  // the store knows nothing of the filter, and its first hit could be a record the filter refuses.
  if (!field || field->FieldKind() != data::fkData || field->FieldNo() < 1 ||
      (Filtered() && OnFilterRecord()))
    return data::TDataSet::Locate(keyFields, keyValues, options);
  int column = field->FieldNo() - 1;
  TPeerLocateOptions peerOptions;
  peerOptions.CaseInsensitive = options.Contains(data::loCaseInsensitive);
  peerOptions.PartialKey = options.Contains(data::loPartialKey);
  TPeerValue value = ValueForColumn(column, *single);
  if (BeforeScroll) BeforeScroll(*this);
  std::optional<TPeerKey> found = FStore->Locate(column, value, peerOptions);
  // The cursor has not moved yet, so a failed search keeps the current record.
  if (!found) return false;
  FKey = *found;
  FRecNo = -1;
  FPlace = TCursorPlace::cpOnRecord;
  Resync({data::rmExact, data::rmCenter});
  if (AfterScroll) AfterScroll(*this);
  return true;
}

// ---- Bookmarks ----

bool TPeerDataSet::BookmarkValid(const data::TBookmark& bookmark) {
  // A bookmark stays valid as long as the store still has its key. Fetching into a local row
  // leaves FRow undisturbed.
  if (!FCursorOpen || bookmark.size() != 8) return false;
  TPeerRow row;
  return FStore->Fetch(Load<TPeerKey>(bookmark.data()), row);
}

int32_t TPeerDataSet::CompareBookmarks(const data::TBookmark& bookmark1,
                                       const data::TBookmark& bookmark2) {
  if (bookmark1.size() != 8 || bookmark2.size() != 8)
    return data::TDataSet::CompareBookmarks(bookmark1, bookmark2);
  // Keys grow with the record order in every store.
  TPeerKey a = Load<TPeerKey>(bookmark1.data());
  TPeerKey b = Load<TPeerKey>(bookmark2.data());
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace korrilat
