// Saving a 1,000,000-record benchmark table with its three indexes to a file and loading it back
// (uncompressed and with zlib mode 1), against SQLite doing the same with the same data (a
// `:memory:` database serialized to a file, read back and deserialized), and against writing and
// reading the raw record bytes alone, the floor. Loading the same records without indexes shows
// what the indexes cost on load: reading their pages and checking that they hold the records.
//
// The temporary database: 10,000,000 benchmark records inserted with a memory limit of 256 MB
// (run alone with --benchmark_filter=Temp to read the peak resident memory of that run only).
//
// NIMBRA_BENCH_RECORDS and NIMBRA_BENCH_TEMP_RECORDS set smaller counts for a shorter run.
//
// Counters: bytes of the file (FileBytes) and bytes moved per second of the table's records.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/NimbraTableData.h"
#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/local/NimbraLocalCursor.h"
#include "engine/local/NimbraLocalSession.h"
#include "engine/streams/NimbraCompression.h"
#include "engine/streams/NimbraStreams.h"
#include "platform/rtl/SystemUtils.h"

namespace nimbra {
namespace {

// A count from the environment variable `name` (for a shorter run on a busy machine), else
// `fallback`.
int32_t CountFromEnvironment(const char* name, int32_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// Records of the saved table: NIMBRA_BENCH_RECORDS, else 1,000,000.
const int32_t RecordCount = CountFromEnvironment("NIMBRA_BENCH_RECORDS", 1'000'000);
// Records inserted into the temporary database: NIMBRA_BENCH_TEMP_RECORDS, else 10,000,000.
const int32_t TempRecordCount = CountFromEnvironment("NIMBRA_BENCH_TEMP_RECORDS", 10'000'000);
// Bytes of one benchmark record: null flags 1, ID 4, FString 101, FInteger 4.
constexpr int64_t BenchRecordSize = 110;
const int64_t RecordBytes = RecordCount * BenchRecordSize;

std::string TextOf(int32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "String value %08d",
                static_cast<int32_t>((int64_t{n} * 7919) % RecordCount));
  return text;
}
int32_t NumberOf(int32_t n) {
  return (n * 31) % 100000;
}

std::string FileName(const std::string& what) {
  return rtl::GetTempDirectory() + "/nimbra-bench-" + std::to_string(::getpid()) + "-" + what;
}

int64_t FileSize(const std::string& name) {
  std::ifstream file(name, std::ios::binary | std::ios::ate);
  return static_cast<int64_t>(file.tellg());
}

// A local cursor with a record buffer of its own.
struct TBenchCursor {
  TBenchCursor(TNimbraLocalSession& session, const std::string& name) : Cursor(&session) {
    Cursor.TableName = name;
  }
  void Create(bool withIndexes) {
    TNimbraFieldDefs fields;
    fields.AddFieldDef("ID", aftAutoInc, 0);
    fields.AddFieldDef("FString", aftString, 100);
    fields.AddFieldDef("FInteger", aftInteger, 0);
    TNimbraIndexDefs indexes;
    if (withIndexes) {
      for (const char* column : {"ID", "FString", "FInteger"}) {
        TNimbraIndexDef* index = indexes.AddIndexDef();
        index->Name = std::string("by") + column;
        index->Columns.push_back(TNimbraIndexColumn{column, false, false});
      }
    }
    Cursor.CreateTable(fields, indexes, TNimbraConstraintDefs());
  }
  void Open() {
    Cursor.Open(TNimbraFieldDefs(), TNimbraIndexDefs(), TNimbraConstraintDefs());
    Cursor.InitFieldDefs();
    Buffer.assign(static_cast<size_t>(Cursor.RecordBufferSize), 0);
    Cursor.RecordBuffer = Buffer.data();
  }
  void Insert(int32_t n) {
    Cursor.InitRecord(Buffer.data(), true);
    char text[101] = {};
    const std::string value = TextOf(n);
    std::memcpy(text, value.data(), value.size());
    const int32_t number = NumberOf(n);
    Cursor.SetFieldData(1, text, Buffer.data());
    Cursor.SetFieldData(2, &number, Buffer.data());
    Cursor.PostRecord(true);
    if (Cursor.LastResult != 0) throw std::runtime_error("insert refused");
  }
  void Fill(int32_t count) {
    Open();
    for (int32_t n = 0; n < count; ++n) Insert(n);
    Cursor.Close();
  }

  TNimbraLocalCursor Cursor;
  std::vector<uint8_t> Buffer;
};

TNimbraLocalSession& MemorySession() {
  // The registry first, so that it outlives the session at exit.
  DatabaseRegistry();
  static TNimbraLocalSession session("MEMORY");
  session.SetConnected(true);
  return session;
}

// The benchmark table, built once per process, with or without indexes.
TBenchCursor& BenchTable(bool withIndexes) {
  static std::unique_ptr<TBenchCursor> tables[2];
  std::unique_ptr<TBenchCursor>& table = tables[withIndexes ? 1 : 0];
  if (!table) {
    table = std::make_unique<TBenchCursor>(MemorySession(),
                                           withIndexes ? "BENCH_INDEXED" : "BENCH_PLAIN");
    table->Create(withIndexes);
    table->Fill(RecordCount);
  }
  return *table;
}

void SaveNimbra(TBenchCursor& table, const std::string& name,
                TNimbraCompressionAlgorithm algorithm) {
  TNimbraFileStream file(name, TNimbraFileStream::fmCreate);
  table.Cursor.SaveTableToStream(file, CodeValue(algorithm), 0, 1);
}

void BM_NimbraSave(benchmark::State& state) {
  const auto algorithm = static_cast<TNimbraCompressionAlgorithm>(state.range(0));
  TBenchCursor& table = BenchTable(true);
  const std::string name = FileName("save");
  for (auto _ : state) SaveNimbra(table, name, algorithm);
  state.counters["FileBytes"] = static_cast<double>(FileSize(name));
  state.SetBytesProcessed(state.iterations() * RecordBytes);
  std::remove(name.c_str());
}

void BM_NimbraLoad(benchmark::State& state) {
  const auto algorithm = static_cast<TNimbraCompressionAlgorithm>(state.range(0));
  const bool withIndexes = state.range(1) != 0;
  TBenchCursor& table = BenchTable(withIndexes);
  const std::string name = FileName("load");
  SaveNimbra(table, name, algorithm);
  TBenchCursor target(MemorySession(), "BENCH_TARGET");
  for (auto _ : state) {
    TNimbraFileStream file(name, TNimbraFileStream::fmOpenRead);
    target.Cursor.LoadTableFromStream(file);
  }
  state.counters["FileBytes"] = static_cast<double>(FileSize(name));
  target.Open();
  if (target.Cursor.GetRecordCount() != RecordCount ||
      target.Cursor.RecordDataSize != BenchRecordSize)
    state.SkipWithError("records lost");
  state.SetBytesProcessed(state.iterations() * RecordBytes);
  target.Cursor.Close();
  target.Cursor.DeleteTable();
  std::remove(name.c_str());
}

// SQLite with the same records and indexes, in a `:memory:` database.
sqlite3* SQLiteTable() {
  static sqlite3* db = nullptr;
  if (db != nullptr) return db;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE bench (ID INTEGER PRIMARY KEY, FString VARCHAR(100), FInteger "
               "INTEGER); CREATE INDEX byString ON bench(FString); CREATE INDEX byInteger ON "
               "bench(FInteger); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO bench VALUES (?, ?, ?)", -1, &insert, nullptr);
  for (int32_t n = 0; n < RecordCount; ++n) {
    const std::string text = TextOf(n);
    sqlite3_bind_int(insert, 1, n + 1);
    sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, NumberOf(n));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

void WriteFile(const std::string& name, const void* data, int64_t size) {
  TNimbraFileStream file(name, TNimbraFileStream::fmCreate);
  file.Write(data, size);
}

void BM_SQLiteSave(benchmark::State& state) {
  sqlite3* db = SQLiteTable();
  const std::string name = FileName("sqlite");
  for (auto _ : state) {
    sqlite3_int64 size = 0;
    unsigned char* image = sqlite3_serialize(db, "main", &size, 0);
    WriteFile(name, image, size);
    sqlite3_free(image);
  }
  state.counters["FileBytes"] = static_cast<double>(FileSize(name));
  state.SetBytesProcessed(state.iterations() * RecordBytes);
  std::remove(name.c_str());
}

void BM_SQLiteLoad(benchmark::State& state) {
  const std::string name = FileName("sqlite-load");
  {
    sqlite3_int64 size = 0;
    unsigned char* image = sqlite3_serialize(SQLiteTable(), "main", &size, 0);
    WriteFile(name, image, size);
    sqlite3_free(image);
  }
  for (auto _ : state) {
    TNimbraFileStream file(name, TNimbraFileStream::fmOpenRead);
    const int64_t size = file.Size();
    auto* image = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
    file.Read(image, size);
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_deserialize(db, "main", image, size, size,
                        SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM bench", -1, &count, nullptr);
    sqlite3_step(count);
    if (sqlite3_column_int(count, 0) != RecordCount) state.SkipWithError("records lost");
    sqlite3_finalize(count);
    sqlite3_close(db);
  }
  state.counters["FileBytes"] = static_cast<double>(FileSize(name));
  state.SetBytesProcessed(state.iterations() * RecordBytes);
  std::remove(name.c_str());
}

// The floor: the table's record bytes alone, written and read in one piece.
void BM_RawSave(benchmark::State& state) {
  const int64_t bytes = RecordBytes;
  std::vector<uint8_t> records(static_cast<size_t>(bytes), 0x5A);
  const std::string name = FileName("raw");
  for (auto _ : state) WriteFile(name, records.data(), bytes);
  state.counters["FileBytes"] = static_cast<double>(FileSize(name));
  state.SetBytesProcessed(state.iterations() * bytes);
  std::remove(name.c_str());
}

void BM_RawLoad(benchmark::State& state) {
  const int64_t bytes = RecordBytes;
  std::vector<uint8_t> records(static_cast<size_t>(bytes), 0x5A);
  const std::string name = FileName("raw-load");
  WriteFile(name, records.data(), bytes);
  for (auto _ : state) {
    std::vector<uint8_t> loaded(static_cast<size_t>(bytes));
    TNimbraFileStream file(name, TNimbraFileStream::fmOpenRead);
    if (file.Read(loaded.data(), bytes) != bytes) state.SkipWithError("short read");
    benchmark::DoNotOptimize(loaded.data());
  }
  state.counters["FileBytes"] = static_cast<double>(FileSize(name));
  state.SetBytesProcessed(state.iterations() * bytes);
  std::remove(name.c_str());
}

int64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

void BM_TempInsert(benchmark::State& state) {
  const int32_t count = TempRecordCount;
  DatabaseRegistry();
  static TNimbraLocalSession session("TEMP");
  session.SetConnected(true);
  for (auto _ : state) {
    TBenchCursor table(session, "TEMP_BENCH");
    {
      const int64_t old = MemoryManager().MemoryLimit();
      MemoryManager().SetMemoryLimit(int64_t{256} << 20);
      table.Create(true);
      MemoryManager().SetMemoryLimit(old);
    }
    table.Fill(count);
    state.PauseTiming();
    table.Open();
    if (table.Cursor.GetRecordCount() != count) state.SkipWithError("records lost");
    table.Cursor.Close();
    table.Cursor.DeleteTable();
    state.ResumeTiming();
  }
  state.counters["PeakRSSMB"] = static_cast<double>(PeakResidentBytes()) / (1 << 20);
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_NimbraSave)
    ->Arg(CodeValue(caNone))
    ->Arg(CodeValue(caZlib))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_NimbraLoad)
    ->Args({CodeValue(caNone), 1})
    ->Args({CodeValue(caZlib), 1})
    ->Args({CodeValue(caNone), 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_SQLiteSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLiteLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TempInsert)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace nimbra
