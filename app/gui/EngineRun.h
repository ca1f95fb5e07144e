// What the main window remembers of an engine's latest run: the record count, how and when the
// run ended, and the exact times of the tests that finished.
//
// The window starts a `TEngineRun` when the driver reports that the engine's run begins, adds
// each finished test, and ends it when the run stops; an engine's next run replaces it whole, so
// what the window shows of an engine always comes from one run. `RunLine` is the text the window
// shows for the run.
//
// Thread-safety: none; GUI thread only.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <vector>

#include "app/driver/BenchmarkDriver.h"

namespace korrilat {

// How far an engine's latest run got. Held in memory only.
enum class TRunState : uint8_t {
  rsNotRun = 0,  // no run since the window opened
  rsRunning = 1,
  rsFinished = 2,  // every test finished
  rsCancelled = 3,
  rsFailed = 4,  // `FailedAt` names the step
};

struct TEngineRun {
  TRunState State = TRunState::rsNotRun;
  int32_t Records = 0;
  // When the run stopped; invalid while it runs.
  QDateTime Ended;
  // The step a failed run stopped at: a test's row label, or the preparation of a table.
  QString FailedAt;
  // The finished tests, in the order they ran.
  std::vector<TTestRecord> Results;

  // Whether every test of both series finished.
  bool Complete() const {
    return Results.size() == static_cast<size_t>(2 * TBenchmarkDriver::KTestCount);
  }
  // The sum of the finished tests' times.
  int64_t TotalMicroseconds() const;
  // The state in words: "1,000 records, finished 14:03:12, total 1,234 ms", "1,000 records,
  // cancelled 14:03:12", "1,000 records, failed at Edit with indexes (14:03:12)", "not run yet".
  QString RunLine() const;
};

}  // namespace korrilat
