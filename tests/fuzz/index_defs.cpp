// Fuzz target: the stream form of an index definition list (`TNimbraIndexDefs::LoadFromStream`)
// and the lookups the search makes in what it read.
//
// Input: bytes read as an index definition list's stream form. Checks: the stored-form rules of
// EngineFuzzSupport.h.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/NimbraIndexDefs.h"
#include "platform/rtl/Locale.h"
#include "tests/fuzz/EngineFuzzSupport.h"

namespace nimbra {
namespace {

// The list every run loads into: one unique index on two columns.
std::unique_ptr<TNimbraIndexDefs> MakeTarget() {
  auto indexes = std::make_unique<TNimbraIndexDefs>();
  TNimbraIndexDef* index = indexes->AddIndexDef();
  index->Name = "IDX_NAME";
  index->ObjectID = 3;
  index->Unique = true;
  index->RootPageNo = 7;
  index->SetColumns({"FString", "FInteger"}, {"ASC", "DESC"}, {"NO_CASE", "CASE"});
  return indexes;
}

void FuzzIndexDefs(const uint8_t* data, size_t size) {
  std::unique_ptr<TNimbraIndexDefs> indexes = MakeTarget();
  fuzz::TBytesStream input(data, size);
  if (!fuzz::LoadChecked(*indexes, input, [] { return std::make_unique<TNimbraIndexDefs>(); }))
    return;
  TNimbraIndexDefs copy;
  fuzz::Accepted([&] { copy.Assign(*indexes); });
  // The search asks for an index by the columns of each index found, and by a fixed set.
  for (int32_t i = 0; i < indexes->GetCount(); ++i) {
    const TNimbraIndexDef& index = *indexes->GetIndexDef(i);
    std::vector<std::string> names, directions, cases;
    for (const TNimbraIndexColumn& column : index.Columns) {
      names.push_back(column.FieldName);
      directions.push_back(column.Descending ? "DESC" : "ASC");
      cases.push_back(column.CaseInsensitive ? "NO_CASE" : "CASE");
    }
    fuzz::Accepted([&] { indexes->FindIndexByColumns(&names, &directions, &cases); });
    indexes->IndexOfName(index.Name);
  }
  const std::vector<std::string> names = {"FString"}, directions = {""}, cases = {""};
  fuzz::Accepted([&] { indexes->FindIndexByColumns(&names, &directions, &cases); });
}

}  // namespace
}  // namespace nimbra

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtl::SetUserLocale("en_US");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunBalanced([&] { nimbra::FuzzIndexDefs(data, size); });
  return 0;
}
