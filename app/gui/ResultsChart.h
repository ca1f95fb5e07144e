// The chart of the main window: the results as grouped bars, one group per test, one colour per
// engine, on a logarithmic axis of milliseconds.
//
// The groups are the grid's rows 1 to 12 in the grid's order, top to bottom, each labelled with
// its row label; the bars run from left to right, so the long labels stay readable. An engine's
// colour follows its grid column and stays the same whichever engines ran. An engine has bars
// (and a legend entry) once one of its tests has a time; a test without a time has no visible
// bar. The time axis spans whole powers of ten around the times shown and follows them as tests
// finish.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QtCharts/QChartView>
#include <array>
#include <cstdint>
#include <optional>

class QBarCategoryAxis;
class QBarSet;
class QHorizontalBarSeries;
class QLogValueAxis;

namespace korrilat {

class TResultsChart : public QChartView {
  Q_OBJECT

 public:
  static constexpr int KEngines = 4;
  static constexpr int KTests = 12;

  explicit TResultsChart(QWidget* parent = nullptr);

  // Names the engine of grid column `column` (1 to 4) in the legend.
  void SetEngineName(int column, const QString& name);
  // The time of the test in grid row `row` (1 to 12) on the engine of grid column `column`.
  void SetTime(int column, int row, int64_t microseconds);
  // Takes away an engine's bars.
  void ClearColumn(int column);

  // The bars: one set per engine that has a time, each with one value per test in milliseconds.
  QHorizontalBarSeries* Bars() const { return FBars; }
  // The bars of the engine in grid column `column`; null while it has no time.
  QBarSet* EngineBars(int column) const;
  // Where the bar of the test in grid row `row` is in a bar set.
  static int BarIndex(int row) { return KTests - row; }
  QLogValueAxis* TimeAxis() const { return FTimeAxis; }

 private:
  // Rebuilds the bar sets and the time axis from the times.
  void Update();

  std::array<QString, KEngines> FNames;
  std::array<std::array<std::optional<int64_t>, KTests>, KEngines> FTimes;
  QHorizontalBarSeries* FBars;
  QBarCategoryAxis* FTestAxis;
  QLogValueAxis* FTimeAxis;
};

}  // namespace korrilat
