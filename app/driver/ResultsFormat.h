// The results of a run written out as text: the aligned grid, CSV and JSON.
//
// The headless front end prints them and the window saves them, so both give the same files. The
// CSV header (`test,series,engine,milliseconds,microseconds`) and the JSON keys (`records`,
// `engines` with `name` and `version`, `results` with `test`, `series`, `engine`, `milliseconds`,
// `microseconds`) are a stable interface: scripts read them. Only finished tests are written to
// CSV and JSON; the text grid shows "not finished" for the others.
//
// Thread-safety: stateless.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "app/driver/BenchmarkEngine.h"

namespace korrilat {

struct TTestRecord;

// The grid as aligned columns, preceded by "Records: N".
void WriteResultsText(std::ostream& out, int32_t records,
                      const std::vector<TBenchmarkEngine*>& engines,
                      const std::vector<TTestRecord>& results);
void WriteResultsCsv(std::ostream& out, const std::vector<TTestRecord>& results);
void WriteResultsJson(std::ostream& out, int32_t records,
                      const std::vector<TBenchmarkEngine*>& engines,
                      const std::vector<TTestRecord>& results);

}  // namespace korrilat
