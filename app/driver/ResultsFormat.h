// The results of a run written out as text: the aligned grid, CSV and JSON.
//
// The headless front end prints them and the window saves them, so both give the same files. The
// CSV header and the JSON keys are a stable interface: scripts read them, so a column or key is
// only ever added, never renamed, removed or moved.
//   CSV:  test,series,engine,milliseconds,microseconds,records
//         one row per finished test; `records` is the record count of the test's run.
//   JSON: {"status": "finished" | "failed" | "interrupted",
//          "error": {"engine": ..., "test": ..., "message": ...},   (only when it failed)
//          "records": N, "engines": [{"name": ..., "version": ...}],
//          "results": [{"test": ..., "series": ..., "engine": ..., "milliseconds": ...,
//                       "microseconds": ...}]}
//         with one result per finished test.
// The text grid shows "not finished" for a test that started and did not finish.
//
// Thread-safety: stateless.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/driver/BenchmarkEngine.h"

namespace korrilat {

struct TTestRecord;

// How a run ended.
enum class TRunStatus { rsFinished, rsFailed, rsInterrupted };

// How a run ended, and for a failed one where and why.
struct TRunOutcome {
  TRunStatus Status = TRunStatus::rsFinished;
  // For rsFailed: the engine and the test that failed (empty when the failure came from neither)
  // and the failure's own message.
  std::string Engine;
  std::string Test;
  std::string Message;
};

// The grid as aligned columns, preceded by "Records: N".
void WriteResultsText(std::ostream& out, int32_t records,
                      const std::vector<TBenchmarkEngine*>& engines,
                      const std::vector<TTestRecord>& results);
void WriteResultsCsv(std::ostream& out, const std::vector<TTestRecord>& results);
// `outcome` gives "status" and, for a failed run, "error".
void WriteResultsJson(std::ostream& out, int32_t records,
                      const std::vector<TBenchmarkEngine*>& engines,
                      const std::vector<TTestRecord>& results, const TRunOutcome& outcome = {});

}  // namespace korrilat
