#include "app/gui/ResultsChart.h"

#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QLegend>
#include <QtCharts/QLogValueAxis>
#include <algorithm>
#include <cmath>

#include "app/driver/BenchmarkDriver.h"

namespace korrilat {

namespace {

// One colour per grid column, told apart also by readers with a colour vision deficiency (from
// Okabe and Ito's palette). None is green, which marks the fastest cells of the grid.
const QColor KEngineColours[TResultsChart::KEngines] = {
    QColor(0, 114, 178), QColor(230, 159, 0), QColor(86, 180, 233), QColor(204, 121, 167)};

// A time in milliseconds as the axis takes it: a logarithmic axis has no room for zero, so a
// test that took less than a microsecond is drawn as one.
double Milliseconds(int64_t microseconds) {
  return static_cast<double>(std::max<int64_t>(microseconds, 1)) / 1000.0;
}

}  // namespace

TResultsChart::TResultsChart(QWidget* parent) : QChartView(parent) {
  setRenderHint(QPainter::Antialiasing);
  setFocusPolicy(Qt::NoFocus);
  // The view made a chart of its own and owns it; replacing it would leave the replaced one to
  // be deleted by hand.
  QChart* chart = this->chart();
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->legend()->setAlignment(Qt::AlignTop);
  chart->setMargins(QMargins(4, 4, 4, 4));
  chart->setBackgroundRoundness(0);

  FBars = new QHorizontalBarSeries();
  FBars->setBarWidth(0.75);
  chart->addSeries(FBars);
  // Bar charts draw their first category and their first set at the bottom; the grid reads
  // downwards, and so do the groups (the grid's first row on top) and the bars in each group (the
  // grid's first engine on top, as first in the legend).
  FTestAxis = new QBarCategoryAxis();
  for (int row = KTests; row >= 1; --row) {
    int test = (row - 1) % TBenchmarkDriver::KTestCount + 1;
    bool withIndexes = row > TBenchmarkDriver::KTestCount;
    FTestAxis->append(QString::fromStdString(
        TBenchmarkDriver::RowLabel(TBenchmarkDriver::TestLabel(test), withIndexes)));
  }
  chart->legend()->setReverseMarkers(true);
  chart->addAxis(FTestAxis, Qt::AlignLeft);
  FBars->attachAxis(FTestAxis);
  FTimeAxis = new QLogValueAxis();
  FTimeAxis->setBase(10);
  FTimeAxis->setLabelFormat("%g");
  FTimeAxis->setTitleText("milliseconds (logarithmic scale)");
  chart->addAxis(FTimeAxis, Qt::AlignBottom);
  FBars->attachAxis(FTimeAxis);
  Update();
}

void TResultsChart::SetEngineName(int column, const QString& name) {
  FNames.at(column - 1) = name;
  Update();
}

void TResultsChart::SetTime(int column, int row, int64_t microseconds) {
  FTimes.at(column - 1).at(row - 1) = microseconds;
  Update();
}

void TResultsChart::ClearColumn(int column) {
  FTimes.at(column - 1).fill(std::nullopt);
  Update();
}

void TResultsChart::Update() {
  double lowest = 0;
  double highest = 0;
  for (const auto& times : FTimes) {
    for (const auto& time : times) {
      if (!time) continue;
      double ms = Milliseconds(*time);
      lowest = lowest == 0 ? ms : std::min(lowest, ms);
      highest = std::max(highest, ms);
    }
  }
  // Whole powers of ten around the times, at least one decade apart. The axis starts below the
  // shortest time, also one that is itself a power of ten, since a bar that ends at the axis'
  // start is not drawn.
  double low = lowest == 0 ? 1 : std::pow(10.0, std::floor(std::log10(lowest)));
  if (lowest != 0 && low >= lowest) low /= 10;
  double high = highest == 0 ? 1000 : std::pow(10.0, std::ceil(std::log10(highest)));
  if (high < highest) high *= 10;
  if (high <= low) high = low * 10;
  FTimeAxis->setRange(low, high);

  FBars->clear();
  for (int column = KEngines; column >= 1; --column) {
    const auto& times = FTimes[column - 1];
    if (std::none_of(times.begin(), times.end(), [](const auto& time) { return time.has_value(); }))
      continue;
    auto* set = new QBarSet(FNames[column - 1]);
    set->setColor(KEngineColours[column - 1]);
    set->setBorderColor(KEngineColours[column - 1]);
    // A bar ends at its time; one that ends at the axis' start is not drawn.
    for (int row = KTests; row >= 1; --row) {
      const auto& time = times[row - 1];
      set->append(time ? Milliseconds(*time) : low);
    }
    FBars->append(set);
  }
}

QBarSet* TResultsChart::EngineBars(int column) const {
  for (QBarSet* set : FBars->barSets())
    if (set->label() == FNames.at(column - 1)) return set;
  return nullptr;
}

}  // namespace korrilat
