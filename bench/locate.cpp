// The cost of one Locate on the table component, as the benchmark program's locate rows spend
// it: a table of the benchmark's shape ("ID" auto-increment, "FString" of 100 random letters and
// digits, "FInteger" from a tenth of the record count, so values repeat), with or without an
// index on each field. One iteration moves to record 1 and locates the value of the next record
// of a cycle over the first 1,000, then checks that the located record holds it.
//
// `BM_LocateLoopStep` times a whole step of the program's loop instead (moves, record number and
// field reads included).
//
// Arguments: the located field (0 ID, 1 FInteger, 2 FString) and whether the table has indexes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/NimbraMain.h"

namespace nimbra {

namespace {

constexpr int32_t kRecordCount = 30000;
constexpr int32_t kLocateCycle = 1000;

const char* const kFieldNames[] = {"ID", "FInteger", "FString"};

void PrepareTable(TNimbraTable& table, bool withIndexes) {
  table.SetTableName("bench_locate");
  table.SetReadOnly(false);
  if (table.Exists()) table.DeleteTable();
  table.FieldDefs().Clear();
  table.FieldDefs().Add("ID", data::ftAutoInc, 0, false);
  table.FieldDefs().Add("FString", data::ftString, 100, false);
  table.FieldDefs().Add("FInteger", data::ftInteger, 0, false);
  table.IndexDefs().Clear();
  if (withIndexes) {
    table.IndexDefs().Add("index1", "ID", {});
    table.IndexDefs().Add("index2", "FString", {});
    table.IndexDefs().Add("index3", "FInteger", {});
  }
  table.CreateTable();
  table.Open();
  std::mt19937 random(7);
  for (int32_t i = 0; i < kRecordCount; ++i) {
    std::string text;
    for (int k = 0; k < 100; ++k)
      text += random() % 2 != 0 ? static_cast<char>('0' + random() % 10)
                                : static_cast<char>('A' + random() % 26);
    table.Insert();
    table.FieldByName("FInteger")
        ->SetAsInteger(static_cast<int32_t>(random() % (kRecordCount / 10)));
    table.FieldByName("FString")->SetAsString(text);
    table.Post();
  }
}

void BM_Locate(benchmark::State& state) {
  const char* field = kFieldNames[state.range(0)];
  const bool withIndexes = state.range(1) != 0;
  TNimbraTable table;
  PrepareTable(table, withIndexes);
  std::vector<data::Variant> values;
  for (int32_t i = 1; i <= kLocateCycle; ++i) {
    table.SetRecNo(i);
    values.push_back(table.FieldByName(field)->AsVariant());
  }
  size_t next = 0;
  for (auto _ : state) {
    table.SetRecNo(1);
    const data::Variant& value = values[next];
    if (!table.Locate(field, value, {}) || table.FieldByName(field)->AsString() != value.AsString())
      throw std::runtime_error("locate found no or the wrong record");
    next = (next + 1) % values.size();
  }
  table.Close();
  table.DeleteTable();
}
BENCHMARK(BM_Locate)
    ->ArgNames({"field", "indexes"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// One step of the benchmark program's locate loop, all of which its figure times: move to record
// i of a cycle over the first 1,000, read its record number and the field's value, move to record
// 1, locate the value and read the field of the record found.
void BM_LocateLoopStep(benchmark::State& state) {
  const char* field = kFieldNames[state.range(0)];
  const bool withIndexes = state.range(1) != 0;
  TNimbraTable table;
  PrepareTable(table, withIndexes);
  int32_t recNo = 1;
  for (auto _ : state) {
    table.SetRecNo(recNo);
    benchmark::DoNotOptimize(table.RecNo());
    const data::Variant value = table.FieldByName(field)->AsVariant();
    table.SetRecNo(1);
    if (!table.Locate(field, value, {}) || table.FieldByName(field)->AsString() != value.AsString())
      throw std::runtime_error("locate found no or the wrong record");
    recNo = recNo % kLocateCycle + 1;
  }
  table.Close();
  table.DeleteTable();
}
BENCHMARK(BM_LocateLoopStep)
    ->ArgNames({"field", "indexes"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace nimbra
