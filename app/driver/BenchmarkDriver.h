// The benchmark driver: the fixed workload, its timing, the gauges and the results grid.
//
// `TBenchmarkDriver` runs the test series on the engines it is given and reports every step to a
// `TBenchmarkFrontEnd` (the window or the headless runner). One run of an engine prepares the
// table "test" without indexes, runs the six tests (insert, edit, three locates, delete), then
// prepares it with one index per field and runs them again. Every test writes its row label
// with a " ..." marker when it starts and the elapsed whole milliseconds into the engine's
// column when it ends. Time comes from the monotonic clock. A test's figure counts the engine's
// work only: the generation of random values (insert and edit) and every progress point are
// excluded from it, so that a slow screen or terminal does not show up as a slow engine.
//
// Progress points: every hundredth of the records in insert, edit and delete, every tenth
// lookup in the locate tests. At each point the driver sets the current gauge, lets the front
// end process events once and stops the test, without a result, when the cancel flag is up;
// a cancelled test also ends its series and its run.
//
// Failures: an exception raised by an engine or by a failed locate check ends the run. It leaves
// the driver as `ETestFailed`, which names the engine and the test and keeps the original
// message; the failed test keeps its " ..." marker and the progress display stays as it was.
//
// Thread-safety: none; the driver runs on the thread of its front end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/driver/BenchmarkEngine.h"
#include "app/driver/BenchmarkFrontEnd.h"
#include "platform/rtl/SysUtils.h"

namespace korrilat {

// A test that failed inside an engine: the message reads "<engine>, <test>: <message>".
class ETestFailed : public rtl::Exception {
 public:
  ETestFailed(std::string engine, std::string test, std::string reason);
  const std::string& Engine() const { return FEngine; }
  const std::string& Test() const { return FTest; }
  const std::string& Reason() const { return FReason; }

 private:
  std::string FEngine;
  std::string FTest;
  std::string FReason;
};

// One test of one engine, started and perhaps finished.
struct TTestRecord {
  int TestNumber = 0;  // 1 to 6
  bool WithIndexes = false;
  int Column = 0;
  std::string Engine;
  // The record count of the run the test belongs to.
  int32_t Records = 0;
  bool Finished = false;
  int64_t Microseconds = 0;
  int64_t Milliseconds() const { return Microseconds / 1000; }
};

class TBenchmarkDriver {
 public:
  static constexpr int32_t KMinRecords = 1000;
  static constexpr int32_t KMaxRecords = 100000000;
  static constexpr int32_t KDefaultRecords = 100000;
  static constexpr int KTestCount = 6;
  static constexpr int KLocateCount = 1000;

  // `engines` are the four columns, in grid order; the driver does not own them.
  TBenchmarkDriver(TBenchmarkFrontEnd& frontEnd, std::vector<TBenchmarkEngine*> engines);

  int32_t RecordCount() const { return FRecordCount; }
  // Takes `count` clamped into KMinRecords..KMaxRecords.
  void SetRecordCount(int64_t count);
  // Seeds the random generator (the driver seeds it from the clock when created).
  void Seed(uint64_t seed) { FRandom.seed(static_cast<std::mt19937::result_type>(seed)); }

  // A clock in microseconds; the driver times the tests with the monotonic clock.
  using TClock = std::function<int64_t()>;
  // Replaces the clock the tests are timed with, so that the timing can be checked exactly.
  // Requires: `clock` is set and never runs backwards.
  void SetClock(TClock clock) { FClock = std::move(clock); }

  const std::vector<TBenchmarkEngine*>& Engines() const { return FEngines; }
  TBenchmarkEngine* EngineByKey(const std::string& key) const;
  // Every test started since the driver was created, in order.
  const std::vector<TTestRecord>& Results() const { return FResults; }

  static const char* TestLabel(int testNumber);
  // The row label: the test label followed by " with indexes" or " without indexes".
  static std::string RowLabel(const std::string& testLabel, bool withIndexes);
  // The grid row of a test: 1 to 6 without indexes, 7 to 12 with.
  static int TestRow(int testNumber, bool withIndexes) {
    return testNumber + (withIndexes ? KTestCount : 0);
  }
  // numerator / denominator taken to the nearest integer, halves to even.
  static int RoundHalfEven(int64_t numerator, int64_t denominator);

  // Writes row 0: "Test operation" and each engine's name.
  void WriteHeaders();
  // One engine's run: both series, then the overall gauge at 100 and the progress display
  // hidden. Returns false when it was cancelled.
  bool RunEngine(TBenchmarkEngine& engine);
  // Runs `engines` in turn; stops before the next engine once a run was cancelled.
  bool RunEngines(const std::vector<TBenchmarkEngine*>& engines);

  // The steps of a run.
  void PrepareTables(bool withIndexes);
  // Returns false when a test was cancelled.
  bool RunTestSeries(TBenchmarkEngine& engine, bool withIndexes);
  void TestInsert(TBenchmarkEngine& engine, bool withIndexes);
  void TestEdit(TBenchmarkEngine& engine, bool withIndexes);
  void TestLocateByID(TBenchmarkEngine& engine, bool withIndexes);
  void TestLocateByFInteger(TBenchmarkEngine& engine, bool withIndexes);
  void TestLocateByFString(TBenchmarkEngine& engine, bool withIndexes);
  void TestDelete(TBenchmarkEngine& engine, bool withIndexes);
  void ShowTestProgress(TBenchmarkEngine& engine, const std::string& testLabel, bool withIndexes,
                        int testNumber);
  // Writes the row label and the engine's cell; milliseconds = -1 marks the test as running.
  void ShowTestResult(TBenchmarkEngine& engine, const std::string& testLabel, bool withIndexes,
                      int64_t milliseconds, int testNumber);
  std::string RandomString(int length);
  // An integer in 0..n-1.
  int32_t Random(int32_t n);

 private:
  static int64_t SteadyClockMicroseconds();
  int64_t ClockMicroseconds() const { return FClock(); }

  void BeginTest(TBenchmarkEngine& engine, int testNumber, bool withIndexes);
  void EndTest(TBenchmarkEngine& engine, int testNumber, bool withIndexes);
  // A progress point of a timed loop: sets the current gauge to what `percent` computes,
  // processes events once and reads the cancel flag, all outside the test's elapsed time.
  // True when the test must stop.
  template <typename TPercent>
  bool ProgressPoint(TPercent percent);
  void TestInsertOrEdit(TBenchmarkEngine& engine, bool withIndexes, bool edit);
  enum class TLocateField { lfID, lfFInteger, lfFString };
  void TestLocate(TBenchmarkEngine& engine, bool withIndexes, TLocateField field);
  std::string CurrentTestName() const;

  TBenchmarkFrontEnd& FFrontEnd;
  std::vector<TBenchmarkEngine*> FEngines;
  int32_t FRecordCount = KDefaultRecords;
  std::mt19937 FRandom;
  TClock FClock = SteadyClockMicroseconds;
  // Microseconds of the driver's clock: the start of the running test, moved forward by every
  // stretch of excluded time (value generation, progress points), and the start of one
  // record's value generation.
  int64_t FStartTime = 0;
  int64_t FGenStartTime = 0;
  std::vector<TTestRecord> FResults;
  // The engine and test in progress, for failure messages.
  TBenchmarkEngine* FCurrentEngine = nullptr;
  std::string FCurrentStep;
};

}  // namespace korrilat
