// Appending 10,000,000 records of 110 bytes to the in-memory record manager, against
// std::vector push-backs of the same records, in one run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/storage/NimbraMemRecordManager.h"

namespace nimbra {

namespace {

// Times two containers under one loop shape: both benchmarks start from the same patterned record,
// restamp its head with the loop counter before each append, and build a fresh container per
// iteration.
constexpr int64_t RecordCount = 10'000'000;
constexpr int32_t RecordSize = 110;
using TRecord = std::array<uint8_t, RecordSize>;

TRecord MakeRecord() {
  TRecord r;
  // The cast keeps the low eight bits, so byte 9 holds 279 - 256 = 23.
  for (int32_t i = 0; i < RecordSize; ++i) r[i] = static_cast<uint8_t>(i * 31);
  return r;
}

void BM_RecordManagerAppend(benchmark::State& state) {
  TRecord record = MakeRecord();
  for (auto _ : state) {
    TNimbraMemoryRecordManager manager(RecordSize, 1000);
    TNimbraRecordID id;
    for (int64_t i = 0; i < RecordCount; ++i) {
      // Overwrites the first 8 of the 110 bytes, so every record differs; the other 102 keep the
      // pattern.
      std::memcpy(record.data(), &i, sizeof i);
      if (!manager.AddRecord(record.data(), id)) state.SkipWithError("AddRecord failed");
    }
    benchmark::DoNotOptimize(id);
    state.PauseTiming();
    // Emptied while the clock is stopped, so this call stays out of the append figure.
    manager.EmptyRecords();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RecordCount);
}

void BM_VectorPushBack(benchmark::State& state) {
  TRecord record = MakeRecord();
  for (auto _ : state) {
    std::vector<TRecord> records;
    for (int64_t i = 0; i < RecordCount; ++i) {
      std::memcpy(record.data(), &i, sizeof i);
      // Nothing is reserved beforehand, so the time includes regrowing the vector and moving its
      // records.
      records.push_back(record);
    }
    benchmark::DoNotOptimize(records.data());
    state.PauseTiming();
    records = {};
    state.ResumeTiming();
  }
  // Three iterations count as 30,000,000 items, giving a rate per record.
  state.SetItemsProcessed(state.iterations() * RecordCount);
}

BENCHMARK(BM_RecordManagerAppend)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VectorPushBack)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

}  // namespace nimbra
