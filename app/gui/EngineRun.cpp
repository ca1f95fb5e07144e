/*
 * Turns the stored state of one engine's run into its total time and the one-line text shown for
 * it.
 */
#include "app/gui/EngineRun.h"

#include "app/gui/NumberText.h"

namespace korrilat {

int64_t TEngineRun::TotalMicroseconds() const {
  int64_t total = 0;
  for (const TTestRecord& record : Results) total += record.Microseconds;
  return total;
}

QString TEngineRun::RunLine() const {
  QString records = GroupedNumber(Records) + " records";
  // The "not run" and "running" branches leave this out, since a run has an end time only once it
  // has stopped.
  QString ended = Ended.time().toString("HH:mm:ss");
  switch (State) {
    case TRunState::rsNotRun:
      return "not run yet";
    case TRunState::rsRunning:
      return records + ", running";
    case TRunState::rsFinished:
      // The microseconds are added up before the division, so fractions are cut once: two tests of
      // 600 give 1 ms, not 0.
      return records + ", finished " + ended + ", total " +
             GroupedNumber(TotalMicroseconds() / 1000) + " ms";
    case TRunState::rsCancelled:
      return records + ", cancelled " + ended;
    case TRunState::rsFailed:
      return records + (FailedAt.isEmpty() ? ", failed" : ", failed at " + FailedAt) + " (" +
             ended + ")";
  }
  return {};
}

}  // namespace korrilat
