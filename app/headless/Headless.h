// The program's command line, and the headless front end: `korrilat --headless` runs the
// benchmark without a window and prints the results grid as text, CSV or JSON.
//
// `DecideLaunch` reads the arguments before any window exists: it picks the window or the
// headless front end and refuses a bad argument with one line, so that a mistyped option gets
// the same answer (exit status 2) whether or not a display is available.
//
// Headless options: --records N (clamped into 1000..100000000 with a warning), --engine NAME
// (repeatable; the names `--list-engines` prints, in any case; default every available engine
// in grid order), --format text|csv|json, --list-engines, --help. Results go to standard
// output; progress (engine, test label, percentage) goes to standard error when it is a
// terminal. SIGINT cancels the run at its next progress point; what was measured is printed
// before the program ends. The formats are those of ResultsFormat.h; the JSON "status" says how
// the run ended.
//
// Exit status: 0 when every requested run finished, 1 when a test failed (the message goes to
// standard error), 2 for a usage error (one line naming the bad value), 130 after an interrupt.
//
// Thread-safety: runs on the calling thread; the interrupt flag is the only state a signal
// handler touches.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/driver/BenchmarkEngine.h"

namespace korrilat {

// What the program makes of its arguments.
struct TLaunch {
  enum class TMode { lmWindow, lmHeadless, lmUsageError };
  TMode Mode = TMode::lmWindow;
  // lmUsageError: the line to print (without the program's name), naming the bad argument.
  std::string Error;
  // lmWindow: the values given to --records and --screenshot; empty when not given.
  std::string Records;
  std::string Screenshot;
};

// Decides from `args` (without the program name) between the window and the headless front end.
// Any of --headless, --help, -h or --list-engines (with or without a value) asks for the
// headless front end, which checks the rest itself. Otherwise every argument must be a window
// option (--records N, --screenshot FILE) or one of the options Qt takes for itself (-platform
// NAME, -style NAME, -reverse, ...); anything else is a usage error.
TLaunch DecideLaunch(const std::vector<std::string>& args);

// Makes the engines of a run, in grid order; called only when the arguments ask for engines.
using TEngineFactory = std::function<TBenchmarkEngines()>;

// Runs the headless front end on the engines `createEngines` makes (the program passes its
// composition root, `CreateBenchmarkEngines`). `showProgress` sends progress lines to `err`.
// Requires: `createEngines` is set.
int RunHeadless(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool showProgress, const TEngineFactory& createEngines);

// The usage text of the program.
std::string KorrilatUsage();

// Raises the interrupt flag as SIGINT does (for the handler and for tests).
void RequestHeadlessInterrupt();

}  // namespace korrilat
