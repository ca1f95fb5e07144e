// Fuzz target: the stream form of a constraint definition list
// (`TNimbraConstraintDefs::LoadFromStream`) and what the constraint checks do with a check
// constraint's bounds: compare them and write them into a message.
//
// Input: bytes read as a constraint definition list's stream form. Checks: the stored-form rules
// of EngineFuzzSupport.h.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/core/NimbraConstraintDefs.h"
#include "engine/values/NimbraCollation.h"
#include "engine/values/NimbraVariant.h"
#include "platform/rtl/Locale.h"
#include "tests/fuzz/EngineFuzzSupport.h"

namespace nimbra {
namespace {

// The list every run loads into: one constraint of each type.
std::unique_ptr<TNimbraConstraintDefs> MakeTarget() {
  auto constraints = std::make_unique<TNimbraConstraintDefs>();
  TNimbraConstraintDefPrimary* primary = constraints->AddPrimary();
  primary->Name = "PK";
  primary->TableName = "test";
  primary->Columns.push_back({"ID", 1});
  constraints->AddUnique()->Name = "UQ";
  constraints->AddNotNull()->Name = "NN";
  TNimbraConstraintDefCheck* check = constraints->AddCheck();
  check->Name = "CK";
  check->MinValue->SetAsInteger(1);
  check->MaxValue->SetAsInteger(100);
  return constraints;
}

void UseBounds(const TNimbraConstraintDefCheck& check) {
  fuzz::Accepted([&] { check.MinValue->Compare(*check.MaxValue); });
  fuzz::Accepted([&] { check.MaxValue->Compare(*check.MinValue, true); });
  fuzz::Accepted([&] { check.MinValue->AsString(); });
  fuzz::Accepted([&] { check.MaxValue->AsString(); });
}

void FuzzConstraintDefs(const uint8_t* data, size_t size) {
  std::unique_ptr<TNimbraConstraintDefs> constraints = MakeTarget();
  fuzz::TBytesStream input(data, size);
  if (!fuzz::LoadChecked(*constraints, input,
                         [] { return std::make_unique<TNimbraConstraintDefs>(); }))
    return;
  for (int32_t i = 0; i < constraints->GetCount(); ++i) {
    const TNimbraConstraintDef* constraint = constraints->GetConstraint(i);
    if (constraint->ConstraintType == ctCheck)
      UseBounds(*static_cast<const TNimbraConstraintDefCheck*>(constraint));
  }
  TNimbraConstraintDefs copy;
  fuzz::Accepted([&] { copy.Assign(*constraints); });
}

}  // namespace
}  // namespace nimbra

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtl::SetUserLocale("en_US");
  nimbra::SetCollationLocale("en_US");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunBalanced([&] { nimbra::FuzzConstraintDefs(data, size); });
  return 0;
}
