// Counting the records of a filtered cursor against SQLite's `SELECT count(*) ... WHERE` on the
// same data in one run: N records (ID, FString, FInteger; one text in 50 null), the three-term
// filter "integer range AND (string LIKE prefix OR null test)", with and without an index on
// the integer field. Each iteration sets the filter anew, so the count builds the cursor's
// record bitmap from scratch. Reported: count_ms per count (the thread's CPU time) and the number
// of matching records, which must agree between the two. Also the walk of a narrow range of the
// FInteger index from its first record.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/NimbraLocalCursor.h"
#include "engine/local/NimbraLocalSession.h"
#include "engine/values/NimbraVariant.h"

namespace nimbra {

namespace {

constexpr int32_t StringSize = 100;
constexpr int32_t ValueRange = 100000;
const char* const NimbraFilter =
    "FInteger >= 20000 AND FInteger < 25000 AND (FString LIKE 'String 1%' OR FString IS NULL)";
const char* const SqlFilter =
    "FInteger >= 20000 AND FInteger < 25000 AND (FString LIKE 'String 1%' OR FString IS NULL)";

double CpuMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The values of record i: a null text for one record in 50.
void MakeValues(int32_t i, char (&text)[StringSize + 1], int32_t& number, bool& nullText) {
  number = static_cast<int32_t>((int64_t{i} * 7919) % ValueRange);
  nullText = i % 50 == 0;
  std::memset(text, 0, sizeof text);
  std::snprintf(text, sizeof text, "String %d", (i * 31) % ValueRange);
}

// The benchmark's table in a "MEMORY" database, with an index on FInteger when asked.
class TBenchTable {
 public:
  TBenchTable(int32_t n, bool withIndex) : Session("MEMORY"), Cursor(&Session) {
    Session.SetConnected(true);
    Cursor.TableName = "BenchFilter";
    TNimbraFieldDefs fields;
    fields.AddFieldDef("ID", aftAutoInc, 0);
    fields.AddFieldDef("FString", aftString, StringSize);
    fields.AddFieldDef("FInteger", aftInteger, 0);
    TNimbraIndexDefs indexes;
    if (withIndex) {
      TNimbraIndexDef* index = indexes.AddIndexDef();
      index->Name = "byFInteger";
      index->Columns.push_back(TNimbraIndexColumn{"FInteger", false, false});
    }
    Cursor.CreateTable(fields, indexes, TNimbraConstraintDefs());
    Cursor.Open(fields, indexes, TNimbraConstraintDefs());
    Cursor.InitFieldDefs();
    Buffer.resize(static_cast<size_t>(Cursor.RecordBufferSize));
    Cursor.RecordBuffer = Buffer.data();
    char text[StringSize + 1];
    int32_t number = 0;
    bool nullText = false;
    for (int32_t i = 0; i < n; ++i) {
      Cursor.InitRecord(Buffer.data(), true);
      MakeValues(i, text, number, nullText);
      Cursor.SetFieldData(1, nullText ? nullptr : text, Buffer.data());
      Cursor.SetFieldData(2, &number, Buffer.data());
      Cursor.PostRecord(true);
    }
  }
  ~TBenchTable() {
    Cursor.Close();
    Cursor.DeleteTable();
  }

  TNimbraLocalSession Session;
  TNimbraLocalCursor Cursor;
  std::vector<uint8_t> Buffer;
};

void BM_NimbraFilteredCount(benchmark::State& state) {
  TBenchTable table(static_cast<int32_t>(state.range(0)), state.range(1) != 0);
  int64_t count = 0;
  double total = 0;
  for (auto _ : state) {
    const double start = CpuMilliseconds();
    table.Cursor.SetFilter(NimbraFilter, false, false);
    count = table.Cursor.GetRecordCount();
    total += CpuMilliseconds() - start;
  }
  state.counters["count_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
  state.counters["matching"] = static_cast<double>(count);
}

// A range of one value in a hundred near the end of the FInteger index, set anew and walked
// from its first record to its last in index order: walk_ms per walk (thread CPU time) and the
// records met.
void BM_NimbraRangeWalk(benchmark::State& state) {
  TBenchTable table(static_cast<int32_t>(state.range(0)), true);
  table.Cursor.SetIndexName("byFInteger");
  int64_t seen = 0;
  double total = 0;
  for (auto _ : state) {
    const double start = CpuMilliseconds();
    TNimbraBlockPtr<uint8_t> low = table.Cursor.AllocRecordBuffer();
    TNimbraBlockPtr<uint8_t> high = table.Cursor.AllocRecordBuffer();
    const int32_t from = ValueRange - ValueRange / 50, to = ValueRange - ValueRange / 100;
    table.Cursor.SetFieldData(2, &from, low.get());
    table.Cursor.SetFieldData(2, &to, high.get());
    table.Cursor.SetRange(std::move(low), std::move(high), false, true, 1, 1);
    seen = 0;
    table.Cursor.First();
    while (table.Cursor.GetRecord(grmNext) == grrRecordRead) ++seen;
    total += CpuMilliseconds() - start;
  }
  state.counters["walk_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
  state.counters["records"] = static_cast<double>(seen);
}

// Locate without an index, as the benchmark program's Locate rows do it: for the first 1,000
// records, the record's own value of a field (0 ID, 1 FString, 2 FInteger) is located from the
// start of the table in physical order. locate_ms per 1,000 locates (thread CPU time).
void BM_NimbraLocate(benchmark::State& state) {
  TBenchTable table(static_cast<int32_t>(state.range(0)), false);
  const auto field = static_cast<int32_t>(state.range(1));
  const std::string name = field == 0 ? "ID" : field == 1 ? "FString" : "FInteger";
  std::vector<TNimbraVariant> keys(1000);
  for (int32_t i = 0; i < 1000; ++i) {
    char text[StringSize + 1];
    int32_t number = 0;
    bool nullText = false;
    MakeValues(i, text, number, nullText);
    // A record without text is not looked for by its text.
    if (field == 0)
      keys[static_cast<size_t>(i)].SetAsInteger(i + 1);
    else if (field == 2)
      keys[static_cast<size_t>(i)].SetAsInteger(number);
    else if (!nullText)
      keys[static_cast<size_t>(i)].SetAsString(text);
  }
  int64_t found = 0;
  double total = 0;
  for (auto _ : state) {
    found = 0;
    const double start = CpuMilliseconds();
    for (const TNimbraVariant& key : keys)
      if (!key.IsNull() && table.Cursor.Locate({name}, {key}, false, false)) ++found;
    total += CpuMilliseconds() - start;
  }
  state.counters["locate_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
  state.counters["found"] = static_cast<double>(found);
}

void BM_SQLiteFilteredCount(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  const bool withIndex = state.range(1) != 0;
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t (ID INTEGER PRIMARY KEY, FString TEXT, FInteger INTEGER)",
               nullptr, nullptr, nullptr);
  if (withIndex)
    sqlite3_exec(db, "CREATE INDEX byFInteger ON t (FInteger)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
  char text[StringSize + 1];
  int32_t number = 0;
  bool nullText = false;
  for (int32_t i = 0; i < n; ++i) {
    MakeValues(i, text, number, nullText);
    sqlite3_bind_int(insert, 1, i + 1);
    if (nullText)
      sqlite3_bind_null(insert, 2);
    else
      sqlite3_bind_text(insert, 2, text, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, number);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const std::string sql = std::string("SELECT count(*) FROM t WHERE ") + SqlFilter;
  int64_t count = 0;
  double total = 0;
  for (auto _ : state) {
    const double start = CpuMilliseconds();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr);
    if (sqlite3_step(select) == SQLITE_ROW) count = sqlite3_column_int64(select, 0);
    sqlite3_finalize(select);
    total += CpuMilliseconds() - start;
  }
  state.counters["count_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
  state.counters["matching"] = static_cast<double>(count);
  sqlite3_close(db);
}

BENCHMARK(BM_NimbraFilteredCount)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_NimbraRangeWalk)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NimbraLocate)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({100000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_SQLiteFilteredCount)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

}  // namespace nimbra
