// The dataset framework's cost on the benchmark driver's hot paths, on the in-memory fixture
// dataset, against the same work done directly on a std::vector of records in the same run.
//
// Insert step: Insert, FieldByName("FInteger")->SetAsInteger, FieldByName("FString")->SetAsString
// (100 characters), Post. Edit step: SetRecNo(i), Edit, the same two assignments, Post.
// The framework's cost per step is the difference between the two; the ratio is reported too.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TestDataSet.h"

namespace data {

static const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::mt19937 random(42);
    std::vector<std::string> result;
    for (int i = 0; i < 64; ++i) {
      std::string s;
      for (int k = 0; k < 100; ++k) s += static_cast<char>('A' + random() % 26);
      result.push_back(std::move(s));
    }
    return result;
  }();
  return texts;
}

static void DefineTestTable(TTestDataSet& ds) {
  ds.FieldDefs().Add("ID", ftAutoInc);
  ds.FieldDefs().Add("FString", ftString, 100);
  ds.FieldDefs().Add("FInteger", ftInteger);
  ds.CreateTable();
  ds.Open();
}

constexpr int64_t kRecordsBeforeReset = 200000;

static void BM_DataSetInsert(benchmark::State& state) {
  TTestDataSet ds;
  DefineTestTable(ds);
  const auto& texts = Texts();
  int64_t i = 0;
  for (auto _ : state) {
    ds.Insert();
    ds.FieldByName("FInteger")->SetAsInteger(static_cast<int32_t>(i));
    ds.FieldByName("FString")->SetAsString(texts[static_cast<size_t>(i) & 63]);
    ds.Post();
    if (++i % kRecordsBeforeReset == 0) {
      state.PauseTiming();
      ds.EmptyTable();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataSetInsert);

struct TPlainRecord {
  int32_t ID;
  std::string FString;
  int32_t FInteger;
};

static void BM_VectorInsert(benchmark::State& state) {
  std::vector<TPlainRecord> records;
  const auto& texts = Texts();
  int64_t i = 0;
  int32_t nextId = 1;
  for (auto _ : state) {
    TPlainRecord record;
    record.ID = nextId++;
    record.FInteger = static_cast<int32_t>(i);
    record.FString = texts[static_cast<size_t>(i) & 63];
    records.push_back(std::move(record));
    benchmark::DoNotOptimize(records.back());
    if (++i % kRecordsBeforeReset == 0) {
      state.PauseTiming();
      records.clear();
      nextId = 1;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VectorInsert);

constexpr int32_t kEditRecords = 10000;

static void BM_DataSetEdit(benchmark::State& state) {
  TTestDataSet ds;
  DefineTestTable(ds);
  const auto& texts = Texts();
  for (int32_t i = 0; i < kEditRecords; ++i) ds.AppendRecord({Variant(), texts[0], i});
  int32_t recNo = 0;
  for (auto _ : state) {
    recNo = recNo % kEditRecords + 1;
    ds.SetRecNo(recNo);
    ds.Edit();
    ds.FieldByName("FInteger")->SetAsInteger(recNo);
    ds.FieldByName("FString")->SetAsString(texts[static_cast<size_t>(recNo) & 63]);
    ds.Post();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataSetEdit);

static void BM_VectorEdit(benchmark::State& state) {
  std::vector<TPlainRecord> records(kEditRecords);
  for (int32_t i = 0; i < kEditRecords; ++i)
    records[static_cast<size_t>(i)] = {i + 1, Texts()[0], i};
  const auto& texts = Texts();
  int32_t recNo = 0;
  for (auto _ : state) {
    recNo = recNo % kEditRecords + 1;
    TPlainRecord& record = records[static_cast<size_t>(recNo - 1)];
    record.FInteger = recNo;
    record.FString = texts[static_cast<size_t>(recNo) & 63];
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VectorEdit);

}  // namespace data
