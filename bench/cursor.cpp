// The benchmark table's record work through the local cursor, against Boost.MultiIndex doing the
// same in one run: insert N records, edit each one by its record number, delete them all from the
// front; without indexes and with the benchmark's three (ID, FString, FInteger). The reference
// keeps record order with a ranked index (record numbers in logarithmic time) and, with indexes,
// three ordered indexes. Reported per operation: insert_ns, edit_ns, delete_ns, measured in the
// running thread's CPU time so that other processes on a shared machine do not inflate them.
#include <benchmark/benchmark.h>

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/ranked_index.hpp>
#include <boost/multi_index_container.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/local/NimbraLocalCursor.h"
#include "engine/local/NimbraLocalSession.h"

namespace nimbra {

namespace {

namespace bmi = boost::multi_index;
// The calling thread's CPU time.
struct TClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<TClock, duration>;
  static time_point now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(duration(int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec));
  }
};

constexpr int32_t StringSize = 100;

// The benchmark's field values for record i (and for its edit).
void MakeValues(int32_t i, int32_t n, bool edit, char (&text)[StringSize + 1], int32_t& number) {
  const int32_t valueRange = std::max(n / 10, 1);
  const int32_t value = static_cast<int32_t>((int64_t{i} * 7919 + (edit ? 13 : 0)) % valueRange);
  std::memset(text, 0, sizeof text);
  std::snprintf(text, sizeof text, "String %d", value);
  number = value;
}

double NanosecondsPer(TClock::duration elapsed, int32_t count) {
  return std::chrono::duration<double, std::nano>(elapsed).count() / count;
}

void Report(benchmark::State& state, double insert, double edit, double erase) {
  state.counters["insert_ns"] = benchmark::Counter(insert, benchmark::Counter::kAvgIterations);
  state.counters["edit_ns"] = benchmark::Counter(edit, benchmark::Counter::kAvgIterations);
  state.counters["delete_ns"] = benchmark::Counter(erase, benchmark::Counter::kAvgIterations);
}

void BM_NimbraLocalCursor(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  const bool withIndexes = state.range(1) != 0;
  TNimbraLocalSession session("MEMORY");
  session.SetConnected(true);
  TNimbraLocalCursor cursor(&session);
  cursor.TableName = "BenchCursor";
  TNimbraFieldDefs fields;
  const struct {
    const char* Name;
    TNimbraFieldType Type;
    int32_t Size;
  } fieldShapes[] = {
      {"ID", aftAutoInc, 0}, {"FString", aftString, StringSize}, {"FInteger", aftInteger, 0}};
  for (const auto& shape : fieldShapes) fields.AddFieldDef(shape.Name, shape.Type, shape.Size);
  TNimbraIndexDefs indexes;
  if (withIndexes) {
    for (const auto& shape : fieldShapes) {
      TNimbraIndexDef* index = indexes.AddIndexDef();
      index->Name = std::string("by") + shape.Name;
      index->Columns.push_back(TNimbraIndexColumn{shape.Name, false, false});
    }
  }
  for (auto _ : state) {
    cursor.CreateTable(fields, indexes, TNimbraConstraintDefs());
    cursor.Open(fields, indexes, TNimbraConstraintDefs());
    cursor.InitFieldDefs();
    std::vector<uint8_t> buffer(static_cast<size_t>(cursor.RecordBufferSize));
    std::vector<uint8_t> old(buffer.size());
    cursor.RecordBuffer = buffer.data();
    cursor.OldRecordBuffer = old.data();
    char text[StringSize + 1];
    int32_t number = 0;

    const TClock::time_point insertStart = TClock::now();
    for (int32_t i = 0; i < n; ++i) {
      cursor.InitRecord(buffer.data(), true);
      MakeValues(i, n, false, text, number);
      cursor.SetFieldData(1, text, buffer.data());
      cursor.SetFieldData(2, &number, buffer.data());
      cursor.PostRecord(true);
      if (cursor.LastResult != 0) state.SkipWithError("insert refused");
    }
    const TClock::time_point editStart = TClock::now();
    for (int32_t i = 0; i < n; ++i) {
      cursor.SetRecNo(i + 1);
      cursor.GetRecord(grmCurrent);
      EncodeRecordID(buffer.data() + cursor.BookmarkOffset, cursor.RecordID);
      std::memcpy(old.data(), buffer.data(), buffer.size());
      MakeValues(i, n, true, text, number);
      cursor.SetFieldData(1, text, buffer.data());
      cursor.SetFieldData(2, &number, buffer.data());
      cursor.PostRecord(false);
      if (cursor.LastResult != 0) state.SkipWithError("edit refused");
    }
    const TClock::time_point deleteStart = TClock::now();
    for (int32_t i = 0; i < n; ++i) {
      cursor.SetRecNo(1);
      cursor.GetRecord(grmCurrent);
      EncodeRecordID(buffer.data() + cursor.BookmarkOffset, cursor.RecordID);
      cursor.DeleteRecord();
      if (cursor.LastResult != 0) state.SkipWithError("delete refused");
    }
    const TClock::time_point end = TClock::now();
    Report(state, NanosecondsPer(editStart - insertStart, n),
           NanosecondsPer(deleteStart - editStart, n), NanosecondsPer(end - deleteStart, n));
    cursor.Close();
    cursor.DeleteTable();
  }
}

struct TRow {
  uint64_t Seq;
  int32_t ID;
  std::string FString;
  int32_t FInteger;
};

using TBySeq = bmi::ranked_unique<bmi::member<TRow, uint64_t, &TRow::Seq>>;
using TPlain = bmi::multi_index_container<TRow, bmi::indexed_by<TBySeq>>;
using TIndexed = bmi::multi_index_container<
    TRow, bmi::indexed_by<TBySeq, bmi::ordered_non_unique<bmi::member<TRow, int32_t, &TRow::ID>>,
                          bmi::ordered_non_unique<bmi::member<TRow, std::string, &TRow::FString>>,
                          bmi::ordered_non_unique<bmi::member<TRow, int32_t, &TRow::FInteger>>>>;

template <typename TContainer>
void RunMultiIndex(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    TContainer rows;
    auto& bySeq = rows.template get<0>();
    char text[StringSize + 1];
    int32_t number = 0;
    const TClock::time_point insertStart = TClock::now();
    for (int32_t i = 0; i < n; ++i) {
      MakeValues(i, n, false, text, number);
      rows.insert(TRow{static_cast<uint64_t>(i), i + 1, text, number});
    }
    const TClock::time_point editStart = TClock::now();
    for (int32_t i = 0; i < n; ++i) {
      MakeValues(i, n, true, text, number);
      bySeq.modify(bySeq.nth(static_cast<size_t>(i)), [&](TRow& row) {
        row.FString = text;
        row.FInteger = number;
      });
    }
    const TClock::time_point deleteStart = TClock::now();
    for (int32_t i = 0; i < n; ++i) bySeq.erase(bySeq.nth(0));
    const TClock::time_point end = TClock::now();
    Report(state, NanosecondsPer(editStart - insertStart, n),
           NanosecondsPer(deleteStart - editStart, n), NanosecondsPer(end - deleteStart, n));
  }
}

void BM_MultiIndex(benchmark::State& state) {
  if (state.range(1) != 0)
    RunMultiIndex<TIndexed>(state);
  else
    RunMultiIndex<TPlain>(state);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t indexes : {0, 1})
    for (int64_t n : {100'000, 1'000'000}) b->Args({n, indexes});
  b->ArgNames({"records", "indexes"})->Unit(benchmark::kMillisecond)->Iterations(1);
}

}  // namespace

BENCHMARK(BM_NimbraLocalCursor)->Apply(Sizes);
BENCHMARK(BM_MultiIndex)->Apply(Sizes);

}  // namespace nimbra
