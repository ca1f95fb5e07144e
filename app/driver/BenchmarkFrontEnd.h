// What the benchmark driver needs from whoever shows a run: the window or the headless runner.
//
// The driver owns no user interface. It reports every step of a run through this interface:
// which test starts on which engine, the two gauges, the text of each results-grid cell, and
// the points at which the front end may process pending events and raise the cancel flag.
// Cells use the grid's own coordinates: column 0 holds the row labels, columns 1 to 4 the
// engines; row 0 holds the headers, rows 1 to 12 the tests. Two optional hooks tell a front end
// that keeps more than the cell texts when an engine's run begins and each test's exact time.
//
// Thread-safety: the driver calls a front end from the thread that runs the benchmark only.
#pragma once

#include <string>

namespace korrilat {

class TBenchmarkEngine;
struct TTestRecord;

class TBenchmarkFrontEnd {
 public:
  virtual ~TBenchmarkFrontEnd() = default;

  // A test begins: shows `label` (the row label) for the engine `engineName`, sets the current
  // gauge to 0 and the overall gauge to `overall`, processes pending events once, clears the
  // cancel flag and makes the progress display visible.
  virtual void StartTest(const std::string& label, const std::string& engineName, int overall) = 0;
  virtual void SetCurrentGauge(int percent) = 0;
  virtual void SetOverallGauge(int percent) = 0;
  // The progress display goes away: the run ended or was cancelled.
  virtual void HideProgress() = 0;
  virtual void SetCell(int column, int row, const std::string& text) = 0;
  virtual std::string Cell(int column, int row) const = 0;
  // Processes pending events once; this is where a cancel request can arrive.
  virtual void ProcessMessages() = 0;
  virtual bool Cancelled() const = 0;

  // A run of `engine` begins, before any table is prepared: what the front end shows of the
  // engine's earlier run is out of date from here on.
  virtual void RunStarted(const TBenchmarkEngine& /*engine*/) {}
  // A test finished; `record` holds its exact time. A cancelled or failed test never finishes.
  virtual void TestFinished(const TTestRecord& /*record*/) {}
};

}  // namespace korrilat
