#include "engine/core/NimbraIndexDefs.h"

#include "engine/core/NimbraDefStreamIO.h"
#include "engine/foundation/NimbraExcept.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/StrUtils.h"

namespace nimbra {

// ---- TNimbraIndexDef ----------------------------------------------------------------------------

void TNimbraIndexDef::Assign(const TNimbraMetaObjectDef& source) {
  TNimbraMetaObjectDef::Assign(source);
  const auto& index = dynamic_cast<const TNimbraIndexDef&>(source);
  if (&index == this) return;
  Kind = index.Kind;
  Columns = index.Columns;
  Unique = index.Unique;
  Primary = index.Primary;
  RootPageNo = index.RootPageNo;
  Temporary = index.Temporary;
}

TNimbraIndexColumn& TNimbraIndexDef::GetColumn(int32_t index) {
  rtl::CheckIndex(index, Columns.size());
  return Columns[index];
}

const TNimbraIndexColumn& TNimbraIndexDef::GetColumn(int32_t index) const {
  rtl::CheckIndex(index, Columns.size());
  return Columns[index];
}

void TNimbraIndexDef::SetColumnCount(int32_t count) {
  if (count < 0) rtl::RaiseRangeError("Column count must not be negative");
  Columns.resize(count);
}

void TNimbraIndexDef::SetColumns(const std::vector<std::string>& fieldNames,
                                 const std::vector<std::string>& directions,
                                 const std::vector<std::string>& caseFlags) {
  const auto names = static_cast<int64_t>(fieldNames.size());
  if (directions.size() != fieldNames.size())
    throw ENimbraException::CreateFmt(10278, SDifferentListsLength, names,
                                      static_cast<int64_t>(directions.size()));
  if (caseFlags.size() != fieldNames.size())
    throw ENimbraException::CreateFmt(10279, SDifferentListsLength, names,
                                      static_cast<int64_t>(caseFlags.size()));
  std::vector<TNimbraIndexColumn> columns(fieldNames.size());
  for (size_t i = 0; i < fieldNames.size(); ++i) {
    columns[i].FieldName = fieldNames[i];
    columns[i].Descending = directions[i] == "DESC";
    columns[i].CaseInsensitive = caseFlags[i] == "NO_CASE";
  }
  Columns = std::move(columns);
}

// Stored form of an index definition, little-endian. After the definition header (see
// NimbraMetaObjectDefs.cpp), offsets counted from the header's end (codes read / write):
//
//   offset  size  content                          codes
//   0       1     kind byte, always 0              10349 / 10344
//   1       1     Unique (0 or 1)                  10350 / 10345
//   2       1     Primary (0 or 1)                 10351 / 10346
//   3       4     column count c                   10352 / 10347
//   7       4     RootPageNo                       10353 / 10348
//   11      ...   c columns, each from its own start q:
//   q       1     name length m                    10358 / 10354
//   q + 1   m     name bytes                       10359 / 10355
//   q + 1 + m  1  Descending (0 or 1)              10360 / 10356
//   q + 2 + m  1  CaseInsensitive (0 or 1)         10361 / 10357
// `Temporary` is never stored; reading sets it false.
void TNimbraIndexDef::LoadFromStream(rtl::TStream& stream) {
  // Read into a fresh definition first, so a short or corrupt stream changes nothing here.
  TNimbraIndexDef loaded;
  loaded.TNimbraMetaObjectDef::LoadFromStream(stream);
  loaded.Kind = ReadStreamFixed<uint8_t>(stream, 10349);
  loaded.Unique = ReadDefBool(stream, 10350);
  loaded.Primary = ReadDefBool(stream, 10351);
  const int32_t columnCount = ReadStreamFixed<int32_t>(stream, 10352);
  if (columnCount < 0) rtl::RaiseRangeError("Invalid index column count in stream");
  loaded.RootPageNo = ReadStreamFixed<int32_t>(stream, 10353);
  for (int32_t i = 0; i < columnCount; ++i) {
    TNimbraIndexColumn column;
    column.FieldName = ReadShortName(stream, 10358, 10359);
    column.Descending = ReadDefBool(stream, 10360);
    column.CaseInsensitive = ReadDefBool(stream, 10361);
    loaded.Columns.push_back(std::move(column));
  }
  loaded.Temporary = false;
  Assign(loaded);
}

void TNimbraIndexDef::SaveToStream(rtl::TStream& stream) const {
  // Column names are checked before anything is written, so an unstorable definition leaves no
  // partial entry behind.
  for (const auto& column : Columns) rtl::CheckedCast<uint8_t>(column.FieldName.size());
  TNimbraMetaObjectDef::SaveToStream(stream);
  WriteStreamFixed(Kind, stream, 10344);
  WriteDefBool(stream, Unique, 10345);
  WriteDefBool(stream, Primary, 10346);
  WriteStreamFixed(GetColumnCount(), stream, 10347);
  WriteStreamFixed(RootPageNo, stream, 10348);
  for (const auto& column : Columns) {
    WriteShortName(stream, column.FieldName, 10354, 10355);
    WriteDefBool(stream, column.Descending, 10356);
    WriteDefBool(stream, column.CaseInsensitive, 10357);
  }
}

// ---- TNimbraIndexDefs ---------------------------------------------------------------------------

bool TNimbraIndexDefs::Accepts(const TNimbraMetaObjectDef& definition) const {
  return IsKind<TNimbraIndexDef>(definition);
}

TNimbraMetaObjectDef* TNimbraIndexDefs::InternalAddCreated() {
  return AddIndexDef();
}

void TNimbraIndexDefs::SetIndexDef(int32_t index, std::unique_ptr<TNimbraIndexDef> definition) {
  SetItem(index, std::move(definition));
}

// Stored form of an index list: the count of the definitions that are not `Temporary` (4 bytes;
// read 10159, write 10343), then those definitions in list order; temporary ones are skipped.
void TNimbraIndexDefs::LoadFromStream(rtl::TStream& stream) {
  LoadItemsOf<TNimbraIndexDef>(stream);
}

void TNimbraIndexDefs::SaveToStream(rtl::TStream& stream) const {
  int32_t stored = 0;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i)->Temporary) ++stored;
  WriteStreamFixed(stored, stream, 10343);
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i)->Temporary) GetIndexDef(i)->SaveToStream(stream);
}

int32_t TNimbraIndexDefs::FindIndexByColumns(const std::vector<std::string>* fieldNames,
                                             const std::vector<std::string>* directions,
                                             const std::vector<std::string>* caseFlags) const {
  if (!fieldNames) throw ENimbraException(10389, SNilPointer);
  if (!directions) throw ENimbraException(10390, SNilPointer);
  if (!caseFlags) throw ENimbraException(10391, SNilPointer);
  const auto names = static_cast<int64_t>(fieldNames->size());
  if (directions->size() != fieldNames->size())
    throw ENimbraException::CreateFmt(10276, SDifferentListsLength, names,
                                      static_cast<int64_t>(directions->size()));
  if (caseFlags->size() != fieldNames->size())
    throw ENimbraException::CreateFmt(10277, SDifferentListsLength, names,
                                      static_cast<int64_t>(caseFlags->size()));

  std::vector<std::string> upperNames;
  upperNames.reserve(fieldNames->size());
  for (const auto& name : *fieldNames) upperNames.push_back(rtl::UpperCase(name));

  for (int32_t i = 0; i < GetCount(); ++i) {
    const TNimbraIndexDef* index = GetIndexDef(i);
    if (index->Columns.size() < fieldNames->size()) continue;
    bool matches = true;
    for (size_t k = 0; k < fieldNames->size() && matches; ++k) {
      const TNimbraIndexColumn& column = index->Columns[k];
      const std::string& direction = (*directions)[k];
      const std::string& caseFlag = (*caseFlags)[k];
      matches = rtl::UpperCase(column.FieldName) == upperNames[k] &&
                !(direction == "ASC" && column.Descending) &&
                !(direction == "DESC" && !column.Descending) &&
                !(caseFlag == "CASE" && column.CaseInsensitive) &&
                !(caseFlag == "NO_CASE" && !column.CaseInsensitive);
    }
    if (matches) return index->ObjectID;
  }
  return -1;
}

}  // namespace nimbra
