// The B-tree index against std::multimap, in one run: inserting 1,000,000 random 32-bit keys with
// their record IDs and then deleting them all, and the same for 100,000 random 100-character
// strings of digits and capital letters. Each index operation is followed by the page write-back
// the index manager does after every record change. A third pair of measurements times the key
// comparisons alone, to show the share of the string case spent in the locale comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/NimbraBTreeIndex.h"
#include "engine/core/NimbraFieldDefs.h"
#include "engine/storage/NimbraMemPageManager.h"

namespace nimbra {

namespace {

constexpr int32_t IntegerCount = 1'000'000;
constexpr int32_t StringCount = 100'000;

// A table of one integer and one 100-character string field whose records live in a vector.
class TBenchTable : public TNimbraIndexedTable {
 public:
  TBenchTable() {
    TNimbraFieldDef* number = Fields.AddFieldDef();
    number->Name = "FInteger";
    number->SetDataType(aftInteger, 0);
    TNimbraFieldDef* text = Fields.AddFieldDef();
    text->Name = "FString";
    text->SetDataType(aftString, 100);
    Fields.CalcOffsets();
    Indexes = std::make_unique<TNimbraMemoryIndexManager>(this);
  }
  ~TBenchTable() override {
    while (Indexes->IndexDefs().GetCount() > 0)
      Indexes->DropIndex(Indexes->IndexDefs().GetIndexDef(0)->ObjectID);
  }
  const TNimbraFieldDefs* IndexFieldDefs() override { return &Fields; }
  int32_t IndexRecordSize() override { return Fields.RecordSize(); }
  void ReadPhysicalRecord(TNimbraRecordRequest& request) override {
    request.GetRecordResult = grrAfterLast;  // the index is built on an empty table
  }
  int32_t NewIndexObjectID() override { return ++FLastID; }

  TNimbraBTreeIndex& AddIndex(const char* field) {
    TNimbraIndexDef def;
    def.Name = field;
    def.Columns = {{field}};
    int32_t id = Indexes->AddIndex(def);
    return *static_cast<TNimbraBTreeIndex*>(Indexes->GetIndex(id));
  }
  std::vector<uint8_t> Record(int32_t number, const std::string& text) const {
    std::vector<uint8_t> r(static_cast<size_t>(Fields.RecordSize()), 0);
    std::memcpy(r.data() + Fields.GetFieldDef(0)->MemoryOffset, &number, 4);
    std::memcpy(r.data() + Fields.GetFieldDef(1)->MemoryOffset, text.data(), text.size());
    return r;
  }

  TNimbraFieldDefs Fields;
  std::unique_ptr<TNimbraMemoryIndexManager> Indexes;

 private:
  int32_t FLastID = 0;
};

TNimbraRecordID IdOf(int32_t i) {
  TNimbraRecordID id;
  id.RecordNo = static_cast<uint32_t>(i);
  return id;
}

std::vector<int32_t> RandomIntegers() {
  std::mt19937 rng(42);
  std::vector<int32_t> v(IntegerCount);
  for (int32_t& x : v) x = static_cast<int32_t>(rng());
  return v;
}

std::vector<std::string> RandomStrings() {
  static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::mt19937 rng(43);
  std::vector<std::string> v(StringCount);
  for (std::string& s : v) {
    s.resize(100);
    for (char& c : s) c = alphabet[rng() % 36];
  }
  return v;
}

// Inserts every record's key, then deletes them all in another random order.
void RunIndex(benchmark::State& state, const char* field,
              const std::vector<std::vector<uint8_t>>& records) {
  std::vector<int32_t> order(records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  std::shuffle(order.begin(), order.end(), std::mt19937(44));
  for (auto _ : state) {
    TBenchTable table;
    TNimbraBTreeIndex& index = table.AddIndex(field);
    TNimbraPageManager& pages = table.Indexes->PageManager();
    for (size_t i = 0; i < records.size(); ++i) {
      index.InsertRecordKey(records[i].data(), IdOf(static_cast<int32_t>(i)));
      pages.FlushPages();
    }
    for (int32_t i : order) {
      index.DeleteRecordKey(records[i].data(), IdOf(i));
      pages.FlushPages();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()) * 2);
}

template <typename Key>
void RunMultimap(benchmark::State& state, const std::vector<Key>& keys) {
  std::vector<int32_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  std::shuffle(order.begin(), order.end(), std::mt19937(44));
  for (auto _ : state) {
    std::multimap<Key, TNimbraRecordID> map;
    for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], IdOf(static_cast<int32_t>(i)));
    // Find the exact entry (key and record ID), as the index does.
    for (int32_t i : order) {
      auto [from, to] = map.equal_range(keys[i]);
      while (from != to && from->second.RecordNo != static_cast<uint32_t>(i)) ++from;
      map.erase(from);
    }
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()) * 2);
}

void BM_IndexIntegerInsertDelete(benchmark::State& state) {
  TBenchTable shape;
  std::vector<std::vector<uint8_t>> records;
  for (int32_t x : RandomIntegers()) records.push_back(shape.Record(x, ""));
  RunIndex(state, "FInteger", records);
}

void BM_MultimapIntegerInsertDelete(benchmark::State& state) {
  RunMultimap(state, RandomIntegers());
}

void BM_IndexStringInsertDelete(benchmark::State& state) {
  TBenchTable shape;
  std::vector<std::vector<uint8_t>> records;
  for (const std::string& s : RandomStrings()) records.push_back(shape.Record(0, s));
  RunIndex(state, "FString", records);
}

void BM_MultimapStringInsertDelete(benchmark::State& state) {
  RunMultimap(state, RandomStrings());
}

// The key comparisons alone: one comparison of two random keys per item, through the index's key
// description. Multiplied by the comparisons an insert and a delete make, this gives the share of
// the index benchmarks spent comparing.
void BM_KeyCompare(benchmark::State& state, const char* field) {
  TBenchTable table;
  TNimbraBTreeIndex& index = table.AddIndex(field);
  TNimbraBTreeKeyRef& keyRef = index.KeyRef();
  std::vector<std::string> texts = RandomStrings();
  std::vector<int32_t> numbers = RandomIntegers();
  constexpr size_t Keys = 4096;
  std::vector<std::vector<uint8_t>> keys(Keys, std::vector<uint8_t>(keyRef.KeyLength()));
  for (size_t i = 0; i < Keys; ++i)
    keyRef.BuildKey(table.Record(numbers[i], texts[i]).data(), keys[i].data());
  size_t i = 0;
  int sum = 0;
  for (auto _ : state) {
    sum += keyRef.CompareKeys(keys[i % Keys].data(), keys[(i * 7 + 1) % Keys].data());
    ++i;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_IndexIntegerInsertDelete)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MultimapIntegerInsertDelete)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndexStringInsertDelete)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MultimapStringInsertDelete)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_KeyCompare, Integer, "FInteger");
BENCHMARK_CAPTURE(BM_KeyCompare, String, "FString");

}  // namespace

}  // namespace nimbra
