// Fuzz target: the stream form of a table's index section (`TNimbraBaseIndexManager::
// LoadFromStream`: the index definitions, then the page store) and opening every index it names
// on the table's fields: the integrity check, a walk through each index in both directions and,
// on a tree the check accepts, equality scans on the key of its first entry and the collection of
// its run.
//
// Input: bytes read as the index section (pages of `FuzzPageSize` bytes), for the table of
// FuzzTable.h. Checks: a refused load leaves the index section as it was (definitions and page
// store); an accepted section saves a form that loads and saves again to the same bytes; every
// page an index operation fetches is released, whether the operation finishes or refuses; an
// equality scan yields, both ways, as many entries as a walk finds with its key, and so many are
// collected as its run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/NimbraBTreeIndex.h"
#include "engine/values/NimbraCollation.h"
#include "platform/rtl/Locale.h"
#include "tests/fuzz/EngineFuzzSupport.h"
#include "tests/fuzz/FuzzTable.h"

namespace nimbra {
namespace {

// Steps of one walk; a tree of a fuzz input holds fewer entries.
constexpr int MaxWalkSteps = 20000;

std::unique_ptr<TNimbraMemoryIndexManager> NewManager() {
  auto manager = std::make_unique<TNimbraMemoryIndexManager>(nullptr);
  manager->PageManager().SetPageSize(FuzzPageSize);
  return manager;
}

void Walk(TNimbraBTreeIndex& index, bool forward) {
  TNimbraKeyPath path;
  if (!(forward ? index.First(path) : index.Last(path))) return;
  for (int step = 0; step < MaxWalkSteps; ++step) {
    index.RecordIDAt(path);
    if (!(forward ? index.Next(path) : index.Prior(path))) return;
  }
}

// The record buffer whose key is `key`: each column's null bit, or its bytes at the field's place.
std::vector<uint8_t> RecordOfKey(const TNimbraBTreeKeyRef& keyRef, const uint8_t* key,
                                 int32_t recordSize) {
  std::vector<uint8_t> record(static_cast<size_t>(recordSize), 0);
  for (const TNimbraBTreeKeyColumn& column : keyRef.Columns()) {
    if (key[column.KeyOffset] != 0) {
      record[column.FieldNo >> 3] |= static_cast<uint8_t>(1u << (column.FieldNo & 7));
    } else {
      std::memcpy(record.data() + column.RecordOffset, key + column.KeyOffset + 1,
                  static_cast<size_t>(column.Size - 1));
    }
  }
  return record;
}

// Entries an equality scan on `key` yields in one direction.
int64_t CountEqualityScan(TNimbraBTreeIndex& index, const std::vector<uint8_t>& record,
                          bool forward) {
  TNimbraScanSearchCondition equal;
  equal.SearchMode = ssmEqual;
  equal.KeyBuffer = const_cast<uint8_t*>(record.data());
  std::unique_ptr<TNimbraIndexScan> state = index.BeginScan();
  int64_t count = 0;
  TNimbraRecordID recordID;
  try {
    for (bool first = true;
         count <= MaxWalkSteps &&
         index.ScanStep(first, forward, state.get(), recordID, nullptr, &equal, &equal);
         first = false)
      ++count;
  } catch (...) {
    index.EndScan(state);
    throw;
  }
  index.EndScan(state);
  return count;
}

// On a tree whose order the integrity check accepted, an equality scan on the key of the first
// entry yields, both ways, exactly the entries a walk finds with that key.
void CheckEqualityScans(TNimbraBTreeIndex& index, int32_t recordSize) {
  TNimbraKeyPath path;
  if (!index.First(path)) return;
  TNimbraBTreeKeyRef& keyRef = index.KeyRef();
  std::vector<uint8_t> key(static_cast<size_t>(keyRef.KeyLength()));
  {
    TNimbraPageHolder leaf(
        index.IndexManager()->PageManager().GetPage(path.Deepest().PageNo, &keyRef));
    std::memcpy(key.data(), leaf->GetEntry(path.Deepest().EntryNo), key.size());
  }
  int64_t equal = 0;
  for (int step = 0; step < MaxWalkSteps; ++step) {
    TNimbraPageHolder leaf(
        index.IndexManager()->PageManager().GetPage(path.Deepest().PageNo, &keyRef));
    if (keyRef.CompareKeys(key.data(), leaf->GetEntry(path.Deepest().EntryNo)) == 0) ++equal;
    leaf.Reset();
    if (!index.Next(path)) break;
  }
  const std::vector<uint8_t> record = RecordOfKey(keyRef, key.data(), recordSize);
  fuzz::Check(CountEqualityScan(index, record, true) == equal,
              "a forward equality scan yields every entry of the key");
  fuzz::Check(CountEqualityScan(index, record, false) == equal,
              "a backward equality scan yields every entry of the key");
  TNimbraScanSearchCondition condition;
  condition.SearchMode = ssmEqual;
  condition.KeyBuffer = const_cast<uint8_t*>(record.data());
  std::vector<TNimbraRecordID> run;
  index.CollectEqualRun(condition, run, MaxWalkSteps + 1);
  fuzz::Check(static_cast<int64_t>(run.size()) == equal,
              "collecting the run of a key gives every entry of the key");
}

// Fills the table's index section with one index of a few keys, read from its own saved form,
// since a store that has handed out page objects keeps them cached and refuses loads.
void FillTarget(TFuzzTable& table) {
  static const std::vector<uint8_t> form = [] {
    TFuzzTable built;
    TNimbraIndexDef definition;
    definition.Name = "IDX";
    definition.Columns = FuzzKeyChoices[0].Columns;
    const int32_t id = built.Indexes->AddIndex(definition);
    auto& index = *static_cast<TNimbraBTreeIndex*>(built.Indexes->GetIndex(id));
    for (int32_t i = 0; i < 3; ++i) {
      std::vector<uint8_t> record = built.MakeRecord(&i, "k", &i);
      index.InsertRecordKey(record.data(), TNimbraRecordID::FromUInt48(i));
    }
    std::vector<uint8_t> bytes = fuzz::SavedForm(*built.Indexes);
    built.Indexes->DropIndex(id);
    return bytes;
  }();
  fuzz::TBytesStream stream(form.data(), form.size());
  table.Indexes->LoadFromStream(stream);
}

void FuzzIndexManager(const uint8_t* data, size_t size) {
  TFuzzTable table;
  FillTarget(table);
  TNimbraPageManager& pages = table.Indexes->PageManager();
  const std::vector<uint8_t> before = fuzz::SavedForm(*table.Indexes);
  fuzz::TBytesStream input(data, size);
  if (!fuzz::Accepted([&] { table.Indexes->LoadFromStream(input); })) {
    fuzz::Check(fuzz::SavedForm(*table.Indexes) == before,
                "a refused load leaves the index section unchanged");
    return;
  }
  const std::vector<uint8_t> once = fuzz::SavedForm(*table.Indexes);
  std::unique_ptr<TNimbraMemoryIndexManager> fresh = NewManager();
  fuzz::TBytesStream again(once.data(), once.size());
  fuzz::Check(fuzz::Accepted([&] { fresh->LoadFromStream(again); }),
              "a saved index section loads again");
  fuzz::Check(fuzz::SavedForm(*fresh) == once,
              "saving a loaded index section gives the same bytes");
  // The copy is dropped whole; its pages are not freed one by one.
  fresh->PageManager().SetAllocatedPageCount(0);

  const TNimbraIndexDefs& definitions = table.Indexes->IndexDefs();
  for (int32_t i = 0; i < definitions.GetCount(); ++i) {
    TNimbraBTreeIndex* index = nullptr;
    if (!fuzz::Accepted([&] {
          index = static_cast<TNimbraBTreeIndex*>(
              table.Indexes->GetIndex(definitions.GetIndexDef(i)->ObjectID));
        }))
      continue;
    if (!FitsFuzzPages(index->KeyRef())) continue;
    const bool sound = fuzz::Accepted([&] { index->CheckIntegrity(); });
    fuzz::Check(pages.TotalUseCount() == 0, "the integrity check releases every page");
    if (sound) {
      fuzz::Accepted([&] { CheckEqualityScans(*index, table.Fields.RecordSize()); });
      fuzz::Check(pages.TotalUseCount() == 0, "equality scans release every page");
    }
    fuzz::Accepted([&] { Walk(*index, true); });
    fuzz::Check(pages.TotalUseCount() == 0, "a forward walk releases every page");
    fuzz::Accepted([&] { Walk(*index, false); });
    fuzz::Check(pages.TotalUseCount() == 0, "a backward walk releases every page");
  }
}

}  // namespace
}  // namespace nimbra

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtl::SetUserLocale("en_US");
  nimbra::SetCollationLocale("en_US");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunBalanced([&] { nimbra::FuzzIndexManager(data, size); });
  return 0;
}
