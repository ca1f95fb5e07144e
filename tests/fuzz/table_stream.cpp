// Fuzz target: the table stream reader (`LoadTableFromStream` of a local cursor, which reaches
// `TNimbraMemoryTableData::LoadFromStream`).
//
// Input: bytes read as a table stream into an existing in-memory table of the benchmark shape
// with records and three indexes. Checks: a load either succeeds, and then every index of the
// loaded table passes its integrity check and holds exactly the table's records, each under its
// own key, or it raises, and then the target table is unchanged (its saved form is the same bytes
// as before the load).
// Every engine block a run takes is given back once the table is deleted.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/NimbraBTreeIndex.h"
#include "engine/core/NimbraTableData.h"
#include "engine/local/NimbraLocalCursor.h"
#include "engine/local/NimbraLocalSession.h"
#include "platform/rtl/Locale.h"
#include "tests/fuzz/EngineFuzzSupport.h"
#include "tests/fuzz/TableStreamFuzz.h"

namespace nimbra {
namespace {

TNimbraLocalSession& Session() {
  // The registry first, so that it outlives the session at exit.
  DatabaseRegistry();
  static TNimbraLocalSession session("MEMORY");
  return session;
}

std::vector<uint8_t> SavedTable(TNimbraLocalCursor& cursor) {
  std::vector<uint8_t> bytes;
  fuzz::Check(fuzz::Accepted([&] {
                bytes = fuzz::Saved(
                    [&](rtl::TStream& s) { cursor.SaveTableToStream(s, CodeValue(caNone), 0, 1); });
              }),
              "a table can be saved");
  return bytes;
}

// Every index holds the table's records: its tree is sound, a walk in its order meets as many
// records as the table has, and each record is found in it under its own key and record ID.
void CheckIndexes(TNimbraLocalCursor& cursor) {
  std::vector<uint8_t> buffer;
  fuzz::Check(fuzz::Accepted([&] { OpenStreamTable(cursor, buffer); }), "a loaded table opens");
  TNimbraBaseIndexManager& indexes = *cursor.TableData()->IndexManager();
  const int64_t count = cursor.GetRecordCount();
  fuzz::Check(fuzz::Accepted([&] {
                cursor.SetIndexName("");
                cursor.First();
                while (cursor.GetRecord(grmNext) == grrRecordRead) {
                  for (int32_t i = 0; i < indexes.IndexDefs().GetCount(); ++i) {
                    auto* index = static_cast<TNimbraBTreeIndex*>(
                        indexes.GetIndex(indexes.IndexDefs().GetIndexDef(i)->ObjectID));
                    std::unique_ptr<TNimbraKeyPath> path = index->NewKeyPath();
                    const bool found =
                        index->FindRecordPath(cursor.RecordID, buffer.data(), path.get());
                    index->FreeKeyPath(path);
                    fuzz::Check(found, "every index holds each record under its own key");
                  }
                }
              }),
              "a loaded table can be walked in physical order");
  for (int32_t i = 0; i < indexes.IndexDefs().GetCount(); ++i) {
    const TNimbraIndexDef& def = *indexes.IndexDefs().GetIndexDef(i);
    auto* index = static_cast<TNimbraBTreeIndex*>(indexes.GetIndex(def.ObjectID));
    fuzz::Check(fuzz::Accepted([&] { index->CheckIntegrity(); }),
                "every index of a loaded table passes its integrity check");
    int64_t seen = 0;
    fuzz::Check(fuzz::Accepted([&] {
                  cursor.SetIndexName(def.Name);
                  cursor.First();
                  while (cursor.GetRecord(grmNext) == grrRecordRead) ++seen;
                }),
                "a loaded index can be walked");
    fuzz::Check(seen == count, "every index of a loaded table holds exactly its records");
  }
  cursor.Close();
}

void FuzzTableStream(const uint8_t* data, size_t size) {
  TNimbraLocalCursor cursor(&Session());
  cursor.TableName = "FUZZ_TARGET";
  CreateStreamTable(cursor, TStreamTableShape::Benchmark, 12, true);
  const std::vector<uint8_t> before = SavedTable(cursor);
  fuzz::TBytesStream input(data, size);
  if (fuzz::Accepted([&] { cursor.LoadTableFromStream(input); })) {
    CheckIndexes(cursor);
  } else {
    fuzz::Check(SavedTable(cursor) == before, "a refused load leaves the table unchanged");
  }
  cursor.DeleteTable();
}

}  // namespace
}  // namespace nimbra

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtl::SetUserLocale("en_US");
  // The database registry and the session live for the whole process.
  nimbra::Session().SetConnected(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunBalanced([&] { nimbra::FuzzTableStream(data, size); });
  return 0;
}
