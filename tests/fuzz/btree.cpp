// Fuzz target: B-tree operations on a page store read from a stream: integrity check, walks in
// both directions, searches in every mode, exact finds, key inserts and deletes, as the index
// manager runs them for a table's records.
//
// Input: a header (a key choice byte: which of `FuzzKeyChoices` the index has;
// the root page number, 4 bytes little-endian), the page store in its stream form (pages of
// `FuzzPageSize` bytes), then bytes that choose the operations and their records.
//
// Checks: every page an operation fetches is released, whether it finishes or refuses. When the
// tree read passes the integrity check and both walks agree on its entry count, it is a valid
// tree, and then it must stay one: after the operations it still passes the integrity check,
// and both walks count the entries it had plus those inserted minus those deleted.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/NimbraBTreeIndex.h"
#include "engine/foundation/NimbraCoding.h"
#include "engine/values/NimbraCollation.h"
#include "platform/rtl/Locale.h"
#include "tests/fuzz/EngineFuzzSupport.h"
#include "tests/fuzz/FuzzTable.h"

namespace nimbra {
namespace {

constexpr int MaxOperations = 64;
constexpr int64_t MaxWalkSteps = 20000;
constexpr size_t HeaderSize = 5;

// Entries seen by a walk, or none when the walk refused or did not end.
std::optional<int64_t> CountEntries(TNimbraBTreeIndex& index, bool forward) {
  int64_t count = 0;
  const bool finished = fuzz::Accepted([&] {
    TNimbraKeyPath path;
    if (!(forward ? index.First(path) : index.Last(path))) return;
    for (count = 1; count <= MaxWalkSteps; ++count) {
      index.RecordIDAt(path);
      if (!(forward ? index.Next(path) : index.Prior(path))) return;
    }
  });
  if (!finished || count > MaxWalkSteps) return std::nullopt;
  return count;
}

// The entry count of a valid tree: the integrity check passes and both walks agree.
std::optional<int64_t> ValidCount(TNimbraBTreeIndex& index) {
  if (!fuzz::Accepted([&] { index.CheckIntegrity(); })) return std::nullopt;
  std::optional<int64_t> forward = CountEntries(index, true);
  std::optional<int64_t> backward = CountEntries(index, false);
  if (!forward || forward != backward) return std::nullopt;
  return forward;
}

struct TRecord {
  std::vector<uint8_t> Buffer;
  TNimbraRecordID ID;
};

TRecord MakeRecord(const TFuzzTable& table, FuzzedDataProvider& in) {
  const std::optional<int32_t> id =
      in.ConsumeBool() ? std::optional<int32_t>(in.ConsumeIntegral<int32_t>()) : std::nullopt;
  const std::optional<int32_t> number =
      in.ConsumeBool() ? std::optional<int32_t>(in.ConsumeIntegral<int32_t>()) : std::nullopt;
  const std::string text = in.ConsumeRandomLengthString(TFuzzTable::StringSize);
  TRecord record;
  record.Buffer = table.MakeRecord(id ? &*id : nullptr, text, number ? &*number : nullptr);
  record.ID = TNimbraRecordID::FromUInt48(in.ConsumeIntegral<uint64_t>());
  return record;
}

void FuzzBTree(const uint8_t* data, size_t size) {
  if (size < HeaderSize) return;
  const TFuzzKeyChoice& choice = FuzzKeyChoices[data[0] % FuzzKeyChoices.size()];
  const auto rootPageNo = static_cast<int32_t>(DecodeFixed32(data + 1));

  TFuzzTable table;
  TNimbraMemoryPageManager& pages = table.Pages();
  fuzz::TBytesStream input(data + HeaderSize, size - HeaderSize);
  if (!fuzz::Accepted([&] { pages.LoadFromStream(input); })) return;
  TNimbraIndexDefs definitions;
  TNimbraIndexDef* definition = definitions.AddIndexDef();
  definition->Name = "IDX";
  definition->ObjectID = 1;
  definition->Columns = choice.Columns;
  definition->Unique = choice.Unique;
  definition->RootPageNo = rootPageNo;
  table.Indexes->SetIndexDefs(definitions);
  auto& index = *static_cast<TNimbraBTreeIndex*>(table.Indexes->GetIndex(1));

  const std::vector<uint8_t> rest = input.Rest();
  FuzzedDataProvider in(rest.data(), rest.size());
  std::optional<int64_t> expected = ValidCount(index);
  fuzz::Check(pages.TotalUseCount() == 0, "checking and walking a tree release every page");
  std::vector<TRecord> inserted;
  for (int n = 0; n < MaxOperations && in.remaining_bytes() > 0; ++n) {
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
      case 0: {
        TRecord record = MakeRecord(table, in);
        fuzz::Accepted([&] { index.KeyIsFree(record.Buffer.data()); });
        if (fuzz::Accepted([&] { index.InsertRecordKey(record.Buffer.data(), record.ID); })) {
          if (expected) ++*expected;
          inserted.push_back(std::move(record));
        }
        break;
      }
      case 1: {
        // Deletes an entry inserted before, so that deletes find their entry and merge pages.
        // (Another delete may have taken an equal entry already.)
        if (inserted.empty()) break;
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, inserted.size() - 1);
        const TRecord record = inserted[at];
        inserted.erase(inserted.begin() + static_cast<std::ptrdiff_t>(at));
        const bool deleted =
            fuzz::Accepted([&] { index.DeleteRecordKey(record.Buffer.data(), record.ID); });
        if (deleted && expected) --*expected;
        break;
      }
      case 2: {
        const TRecord record = MakeRecord(table, in);
        const bool deleted =
            fuzz::Accepted([&] { index.DeleteRecordKey(record.Buffer.data(), record.ID); });
        if (deleted && expected) --*expected;
        break;
      }
      case 3: {
        TRecord record = MakeRecord(table, in);
        TNimbraScanSearchCondition condition;
        condition.SearchMode = static_cast<TNimbraSearchMode>(in.ConsumeIntegralInRange(0, 5));
        condition.KeyBuffer = record.Buffer.data();
        condition.KeyFieldCount =
            in.ConsumeIntegralInRange<int32_t>(0, static_cast<int32_t>(choice.Columns.size()));
        condition.IndexID = 1;
        const bool forward = in.ConsumeBool();
        fuzz::Accepted([&] {
          TNimbraKeyPath path;
          if (index.SearchCondition(condition, forward, path)) index.RecordIDAt(path);
        });
        fuzz::Accepted([&] { index.EstimateCount(&condition, &condition, 1000); });
        break;
      }
      case 4: {
        const TRecord record = MakeRecord(table, in);
        fuzz::Accepted([&] {
          TNimbraKeyPath path;
          index.FindRecordPath(record.ID, record.Buffer.data(), &path);
        });
        break;
      }
      case 5:
        fuzz::Accepted([&] { index.CheckIntegrity(); });
        break;
      case 6:
        CountEntries(index, in.ConsumeBool());
        break;
    }
    fuzz::Accepted([&] { pages.FlushPages(); });
    fuzz::Check(pages.TotalUseCount() == 0, "every page an operation fetches is released");
  }
  if (expected) {
    fuzz::Check(fuzz::Accepted([&] { index.CheckIntegrity(); }), "a valid tree stays valid");
    fuzz::Check(CountEntries(index, true) == expected, "a forward walk counts every entry");
    fuzz::Check(CountEntries(index, false) == expected, "a backward walk counts every entry");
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
  fuzz::RunBalanced([&] { nimbra::FuzzBTree(data, size); });
  return 0;
}
