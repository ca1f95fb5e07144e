// Fuzz target: the stream form of a field definition list (`TNimbraFieldDefs::LoadFromStream`)
// and what a table does next with the fields it read: lay out the record buffer, then fill a new
// record with the default values and auto-increment numbers (`ApplyDefaults`) and read every
// field back.
//
// Input: bytes read as a field definition list's stream form. Checks: the stored-form rules of
// EngineFuzzSupport.h; a filled record's fields read back within the record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/NimbraFieldManager.h"
#include "engine/core/NimbraSequenceManager.h"
#include "engine/values/NimbraVariant.h"
#include "platform/rtl/Locale.h"
#include "tests/fuzz/EngineFuzzSupport.h"

namespace nimbra {
namespace {

// The largest record the target lays out. Field sizes are 32-bit, so a valid list may describe
// records of gigabytes; the target does not allocate them.
constexpr int32_t MaxRecordSize = 1 << 20;

// The list every run loads into: an auto-increment ID and a string with a default.
std::unique_ptr<TNimbraFieldDefs> MakeTarget() {
  auto fields = std::make_unique<TNimbraFieldDefs>();
  TNimbraFieldDef* id = fields->AddFieldDef();
  id->Name = "ID";
  id->SetDataType(aftAutoInc, 0);
  TNimbraFieldDef* text = fields->AddFieldDef();
  text->Name = "FString";
  text->SetDataType(aftString, 10);
  text->DefaultValue->SetAsString("dflt");
  return fields;
}

// Lays out the record of the saved list `form` and fills one new record the way a table does.
void FillRecord(const std::vector<uint8_t>& form) {
  TNimbraBaseFieldManager manager;
  fuzz::TBytesStream stream(form.data(), form.size());
  fuzz::Check(fuzz::Accepted([&] { manager.LoadFromStream(stream); }),
              "the field manager reads a saved field list");
  TNimbraFieldDefs& fields = manager.FieldDefs();
  if (!fuzz::Accepted([&] { fields.CalcOffsets(); })) return;
  int32_t recordSize = 0;
  if (!fuzz::Accepted([&] { recordSize = fields.RecordSize(); }) || recordSize > MaxRecordSize)
    return;
  TNimbraBaseSequenceManager sequences;
  int32_t nextID = 1;
  if (!fuzz::Accepted(
          [&] { sequences.CreateAutoincSequences(fields, "fuzz", [&] { return nextID++; }); }))
    return;
  manager.SetSequenceManager(&sequences);

  std::vector<uint8_t> record(static_cast<size_t>(recordSize), 0xCD);
  for (int32_t i = 0; i < fields.GetCount(); ++i) SetNull(true, i, record.data());
  fuzz::Accepted([&] { manager.ApplyDefaults(nullptr, record.data()); });
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TNimbraFieldDef& field = *fields.GetFieldDef(i);
    fuzz::Check(field.MemoryOffset >= 0 && field.MemoryDataSize >= 0 &&
                    int64_t{field.MemoryOffset} + field.MemoryDataSize <= recordSize,
                "every field lies within the record");
    std::vector<uint8_t> value(static_cast<size_t>(field.MemoryDataSize) + 1);
    fuzz::Accepted([&] { GetFieldData(i, fields, value.data(), record.data()); });
  }
}

void FuzzFieldDefs(const uint8_t* data, size_t size) {
  std::unique_ptr<TNimbraFieldDefs> fields = MakeTarget();
  fuzz::TBytesStream input(data, size);
  if (!fuzz::LoadChecked(*fields, input, [] { return std::make_unique<TNimbraFieldDefs>(); }))
    return;
  TNimbraFieldDefs copy;
  fuzz::Accepted([&] { copy.Assign(*fields); });
  FillRecord(fuzz::SavedForm(*fields));
}

}  // namespace
}  // namespace nimbra

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtl::SetUserLocale("en_US");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunBalanced([&] { nimbra::FuzzFieldDefs(data, size); });
  return 0;
}
