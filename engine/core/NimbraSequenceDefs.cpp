#include "engine/core/NimbraSequenceDefs.h"

#include "engine/core/NimbraDefStreamIO.h"
#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraExcept.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

void TNimbraSequenceDef::Assign(const TNimbraMetaObjectDef& source) {
  TNimbraMetaObjectDef::Assign(source);
  const auto& sequence = dynamic_cast<const TNimbraSequenceDef&>(source);
  DataType = sequence.DataType;
  MinValue = sequence.MinValue;
  MaxValue = sequence.MaxValue;
  CurrentValue = sequence.CurrentValue;
  Increment = sequence.Increment;
  Cycled = sequence.Cycled;
}

// Stored form of a sequence definition, little-endian. After the definition header (see
// NimbraMetaObjectDefs.cpp), offsets counted from the header's end (codes read / write):
//
//   offset  size  content               codes
//   0       1     DataType              10212 / 10206
//   1       8     MinValue              10213 / 10207
//   9       8     MaxValue              10214 / 10208
//   17      8     CurrentValue          10215 / 10209
//   25      8     Increment             10216 / 10210
//   33      1     Cycled (0 or 1)       10217 / 10211
// A sequence list stores only its item count; the table stream stores the items.
void TNimbraSequenceDef::LoadFromStream(rtl::TStream& stream) {
  TNimbraSequenceDef loaded;
  loaded.TNimbraMetaObjectDef::LoadFromStream(stream);
  loaded.DataType = static_cast<TNimbraDataType>(ReadStreamFixed<uint8_t>(stream, 10212));
  loaded.MinValue = ReadStreamFixed<int64_t>(stream, 10213);
  loaded.MaxValue = ReadStreamFixed<int64_t>(stream, 10214);
  loaded.CurrentValue = ReadStreamFixed<int64_t>(stream, 10215);
  loaded.Increment = ReadStreamFixed<int64_t>(stream, 10216);
  loaded.Cycled = ReadDefBool(stream, 10217);
  Assign(loaded);
}

void TNimbraSequenceDef::SaveToStream(rtl::TStream& stream) const {
  TNimbraMetaObjectDef::SaveToStream(stream);
  WriteStreamFixed(CodeValue(DataType), stream, 10206);
  WriteStreamFixed(MinValue, stream, 10207);
  WriteStreamFixed(MaxValue, stream, 10208);
  WriteStreamFixed(CurrentValue, stream, 10209);
  WriteStreamFixed(Increment, stream, 10210);
  WriteDefBool(stream, Cycled, 10211);
}

int64_t TNimbraSequenceDef::GetNextVal() {
  CurrentValue = rtl::CheckedAdd(CurrentValue, Increment);
  if (CurrentValue > MaxValue) {
    if (!Cycled) throw ENimbraException::CreateFmt(30009, SSequenceOverflow, Name);
    CurrentValue = MinValue;
  }
  return CurrentValue;
}

bool TNimbraSequenceDefs::Accepts(const TNimbraMetaObjectDef& definition) const {
  return IsKind<TNimbraSequenceDef>(definition);
}

TNimbraMetaObjectDef* TNimbraSequenceDefs::InternalAddCreated() {
  return AddSequenceDef();
}

}  // namespace nimbra
