#include "engine/core/NimbraConstraintDefs.h"

#include "engine/core/NimbraDefStreamIO.h"
#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/values/NimbraVariant.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

namespace {

// Codes of one stored name: its count element and its bytes element.
struct TNameCodes {
  int32_t Count;
  int32_t Bytes;
};

// A counted name: a count m = length + 1 at the width w of `CountT` (1 byte for not-null and
// check, 4 bytes for unique and primary key), little-endian, then m bytes: the length byte and the
// characters. A stored count of 0 reads as an empty name.
//
//   offset  size   content          codes
//   0       w      m = length + 1   TNameCodes::Count
//   w       1      length           TNameCodes::Bytes (one transfer with the characters)
//   w + 1   m - 1  characters
template <typename CountT>
void WriteCountedName(rtl::TStream& stream, const std::string& name, TNameCodes codes) {
  // The count must hold length + 1, so a one-byte count limits the name to 254 bytes; a longer
  // name would be stored with a wrapped count and read back as a different name.
  const uint8_t length = rtl::CheckedCast<uint8_t>(name.size());
  const CountT count = rtl::CheckedCast<CountT>(name.size() + 1);
  WriteStreamFixed(count, stream, codes.Count);
  std::string bytes(1, static_cast<char>(length));
  bytes += name;
  WriteStreamBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), stream, codes.Bytes);
}

template <typename CountT>
std::string ReadCountedName(rtl::TStream& stream, TNameCodes codes) {
  const int64_t count = ReadStreamFixed<CountT>(stream, codes.Count);
  if (count == 0) return std::string();
  // A name holds at most 255 characters after its length byte; anything else is a corrupt
  // stream, refused before any memory is taken for it.
  if (count < 0 || count > 256) rtl::RaiseRangeError("Invalid constraint name length in stream");
  std::string bytes(static_cast<size_t>(count), '\0');
  ReadStreamBuffer(bytes.data(), count, stream, codes.Bytes);
  const auto length = static_cast<uint8_t>(bytes[0]);
  if (length != count - 1) rtl::RaiseRangeError("Invalid constraint name length in stream");
  return bytes.substr(1);
}

// The part every constraint stores after the definition header (see NimbraMetaObjectDefs.cpp),
// offsets counted from the header's end, little-endian; each kind has its own codes (the tables
// below, in element order):
//
//   offset  size  content
//   0       4     ReservedID
//   4       4     TableID
//   8       4     ObjectID2
//   12      ...   ReservedName, TableName, ObjectName, each a counted name
struct TSharedCodes {
  int32_t ReservedID, TableID, ObjectID2;
  TNameCodes ReservedName, TableName, ObjectName;
};

template <typename CountT>
void WriteShared(rtl::TStream& stream, const TNimbraConstraintDef& c, const TSharedCodes& codes) {
  // Refuse unstorable names before the first byte is written.
  for (const std::string* name : {&c.ReservedName, &c.TableName, &c.ObjectName}) {
    rtl::CheckedCast<uint8_t>(name->size());
    rtl::CheckedCast<CountT>(name->size() + 1);
  }
  c.TNimbraMetaObjectDef::SaveToStream(stream);
  WriteStreamFixed(c.ReservedID, stream, codes.ReservedID);
  WriteStreamFixed(c.TableID, stream, codes.TableID);
  WriteStreamFixed(c.ObjectID2, stream, codes.ObjectID2);
  WriteCountedName<CountT>(stream, c.ReservedName, codes.ReservedName);
  WriteCountedName<CountT>(stream, c.TableName, codes.TableName);
  WriteCountedName<CountT>(stream, c.ObjectName, codes.ObjectName);
}

template <typename CountT>
void ReadShared(rtl::TStream& stream, TNimbraConstraintDef& c, const TSharedCodes& codes) {
  c.TNimbraMetaObjectDef::LoadFromStream(stream);
  c.ReservedID = ReadStreamFixed<int32_t>(stream, codes.ReservedID);
  c.TableID = ReadStreamFixed<int32_t>(stream, codes.TableID);
  c.ObjectID2 = ReadStreamFixed<int32_t>(stream, codes.ObjectID2);
  c.ReservedName = ReadCountedName<CountT>(stream, codes.ReservedName);
  c.TableName = ReadCountedName<CountT>(stream, codes.TableName);
  c.ObjectName = ReadCountedName<CountT>(stream, codes.ObjectName);
}

constexpr TSharedCodes NotNullReadCodes{10249,          10250,          10251,
                                        {10252, 10253}, {10254, 10255}, {10256, 10257}};
constexpr TSharedCodes NotNullWriteCodes{10240,          10241,          10242,
                                         {10243, 10244}, {10245, 10246}, {10247, 10248}};
constexpr TSharedCodes CheckReadCodes{10230,          10231,          10232,
                                      {10233, 10234}, {10235, 10236}, {10237, 10238}};
constexpr TSharedCodes CheckWriteCodes{10227,          10228,          10229,
                                       {10221, 10222}, {10223, 10224}, {10225, 10226}};
constexpr TSharedCodes UniqueReadCodes{30303,          30304,          30317,
                                       {30305, 30306}, {30307, 30308}, {30321, 30322}};
constexpr TSharedCodes UniqueWriteCodes{30313,          30314,          30318,
                                        {30315, 30316}, {30317, 30318}, {30323, 30324}};

}  // namespace

// ---- TNimbraConstraintDef -----------------------------------------------------------------------

void TNimbraConstraintDef::Assign(const TNimbraMetaObjectDef& source) {
  TNimbraMetaObjectDef::Assign(source);
  const auto& c = dynamic_cast<const TNimbraConstraintDef&>(source);
  ReservedName = c.ReservedName;
  ReservedID = c.ReservedID;
  TableName = c.TableName;
  TableID = c.TableID;
  ObjectName = c.ObjectName;
  ObjectID2 = c.ObjectID2;
}

// ---- Not null -----------------------------------------------------------------------------------

// Stored form of a not-null constraint: the shared part with one-byte name counts
// (`NotNullReadCodes` / `NotNullWriteCodes`); nothing follows.
void TNimbraConstraintDefNotNull::LoadFromStream(rtl::TStream& stream) {
  TNimbraConstraintDefNotNull loaded;
  ReadShared<uint8_t>(stream, loaded, NotNullReadCodes);
  Assign(loaded);
}

void TNimbraConstraintDefNotNull::SaveToStream(rtl::TStream& stream) const {
  WriteShared<uint8_t>(stream, *this, NotNullWriteCodes);
}

// ---- Check --------------------------------------------------------------------------------------

TNimbraConstraintDefCheck::TNimbraConstraintDefCheck()
    : TNimbraConstraintDef(ctCheck),
      MinValue(std::make_unique<TNimbraVariant>()),
      MaxValue(std::make_unique<TNimbraVariant>()) {}

TNimbraConstraintDefCheck::~TNimbraConstraintDefCheck() = default;

void TNimbraConstraintDefCheck::Assign(const TNimbraMetaObjectDef& source) {
  TNimbraConstraintDef::Assign(source);
  if (const auto* check = dynamic_cast<const TNimbraConstraintDefCheck*>(&source);
      check && check != this) {
    MinValue->Assign(*check->MinValue, true);
    MaxValue->Assign(*check->MaxValue, true);
  }
}

// Stored form of a check constraint: the shared part with one-byte name counts (`CheckReadCodes` /
// `CheckWriteCodes`), then MinValue and MaxValue, each in the variant's stored form.
void TNimbraConstraintDefCheck::LoadFromStream(rtl::TStream& stream) {
  TNimbraConstraintDefCheck loaded;
  ReadShared<uint8_t>(stream, loaded, CheckReadCodes);
  loaded.MinValue->LoadFromStream(stream);
  loaded.MaxValue->LoadFromStream(stream);
  Assign(loaded);
}

void TNimbraConstraintDefCheck::SaveToStream(rtl::TStream& stream) const {
  WriteShared<uint8_t>(stream, *this, CheckWriteCodes);
  MinValue->SaveToStream(stream);
  MaxValue->SaveToStream(stream);
}

// ---- Unique and primary key ---------------------------------------------------------------------

void TNimbraConstraintDefUnique::Assign(const TNimbraMetaObjectDef& source) {
  TNimbraConstraintDef::Assign(source);
  if (const auto* unique = dynamic_cast<const TNimbraConstraintDefUnique*>(&source);
      unique && unique != this)
    Columns = unique->Columns;
}

// Stored form of a unique or primary-key constraint: the shared part with four-byte name counts
// (`UniqueReadCodes` / `UniqueWriteCodes`), then, from the end r of the shared part:
//
//   offset  size  content                                      codes
//   r       4     column count c                               30309 / 30319
//   r + 4   ...   c columns, each from its own start q:
//   q       4     the field's ObjectID                         30310 / 30320
//   q + 4   ...   the field's name, a counted name (w = 4)     30311, 30312 / 30321, 30322
void TNimbraConstraintDefUnique::LoadFromStream(rtl::TStream& stream) {
  TNimbraConstraintDefUnique loaded;
  ReadShared<int32_t>(stream, loaded, UniqueReadCodes);
  const int32_t columnCount = ReadStreamFixed<int32_t>(stream, 30309);
  if (columnCount < 0) rtl::RaiseRangeError("Invalid constraint column count in stream");
  for (int32_t i = 0; i < columnCount; ++i) {
    TNimbraConstraintColumn column;
    column.FieldID = ReadStreamFixed<int32_t>(stream, 30310);
    column.FieldName = ReadCountedName<int32_t>(stream, {30311, 30312});
    loaded.Columns.push_back(std::move(column));
  }
  Assign(loaded);
}

void TNimbraConstraintDefUnique::SaveToStream(rtl::TStream& stream) const {
  for (const auto& column : Columns) rtl::CheckedCast<uint8_t>(column.FieldName.size());
  WriteShared<int32_t>(stream, *this, UniqueWriteCodes);
  WriteStreamFixed(rtl::CheckedCast<int32_t>(Columns.size()), stream, 30319);
  for (const auto& column : Columns) {
    WriteStreamFixed(column.FieldID, stream, 30320);
    WriteCountedName<int32_t>(stream, column.FieldName, {30321, 30322});
  }
}

// ---- TNimbraConstraintDefs ----------------------------------------------------------------------

std::unique_ptr<TNimbraConstraintDef> TNimbraConstraintDefs::CreateConstraint(
    TNimbraConstraintType constraintType) {
  switch (constraintType) {
    case ctPrimaryKey:
      return std::make_unique<TNimbraConstraintDefPrimary>();
    case ctUnique:
      return std::make_unique<TNimbraConstraintDefUnique>();
    case ctNotNull:
      return std::make_unique<TNimbraConstraintDefNotNull>();
    case ctCheck:
      return std::make_unique<TNimbraConstraintDefCheck>();
  }
  return nullptr;
}

bool TNimbraConstraintDefs::Accepts(const TNimbraMetaObjectDef& definition) const {
  return IsKind<TNimbraConstraintDef>(definition);
}

// Stored form of a constraint list (codes read / write):
//
//   offset  size  content                               codes
//   0       4     item count                            10159 / 10158
//   4       ...   every item in list order, each from its own start q:
//   q       1     ConstraintType                        10220 / 10219
//   q + 1   ...   the constraint's stored form
void TNimbraConstraintDefs::LoadFromStream(rtl::TStream& stream) {
  LoadItems(stream, [](rtl::TStream& s) {
    const uint8_t storedType = ReadStreamFixed<uint8_t>(s, 10220);
    std::unique_ptr<TNimbraConstraintDef> constraint =
        CreateConstraint(static_cast<TNimbraConstraintType>(storedType));
    if (!constraint)
      throw ENimbraException::CreateFmt(30316, SUnknownConstraintType,
                                        static_cast<int32_t>(storedType));
    return std::unique_ptr<TNimbraMetaObjectDef>(std::move(constraint));
  });
}

void TNimbraConstraintDefs::SaveToStream(rtl::TStream& stream) const {
  SaveItems(stream, [](rtl::TStream& s, const TNimbraMetaObjectDef& item) {
    const auto& constraint = static_cast<const TNimbraConstraintDef&>(item);
    WriteStreamFixed(CodeValue(constraint.ConstraintType), s, 10219);
  });
}

void TNimbraConstraintDefs::Assign(const TNimbraMetaObjectDefs& source) {
  if (&source == this) return;
  Clear();
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    const auto* item = dynamic_cast<const TNimbraConstraintDef*>(source.GetItem(i));
    std::unique_ptr<TNimbraConstraintDef> copy =
        item ? CreateConstraint(item->ConstraintType) : nullptr;
    if (!copy) throw ENimbraException(30035, SNotImplemented);
    copy->Assign(*item);
    Add(std::move(copy));
  }
}

void CheckConstraintTypes(const TNimbraConstraintDefs& constraintDefs, int32_t code) {
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    switch (constraintDefs.GetConstraint(i)->ConstraintType) {
      case ctPrimaryKey:
      case ctUnique:
      case ctNotNull:
      case ctCheck:
        break;
      default:
        throw ENimbraException(code, SNotImplemented);
    }
  }
}

}  // namespace nimbra
