// The main window: the results grid with a run line per engine, the chart of the results, one
// button per engine, "Test All", the record count, "Save results" and "Exit".
//
// `TMainWindow` owns the engines it is given, the benchmark driver and the progress window, and is
// the driver's front end: the driver writes the grid cells and the gauges through it and lets it
// process Qt events at every progress point, which is how a click on Cancel reaches a running
// test. A run happens on the GUI thread inside the button's handler. An exception that ends a run
// is shown in a message box (`OnShowException`); the progress window and the failed row's " ..."
// marker stay as they were. While a run is in progress the engine buttons and "Test All" stay
// enabled, but a second run is not started from inside the first; "Exit" and closing the window
// cancel the run first.
//
// What the grid shows of an engine always comes from one run: when an engine's run starts, its
// column, its bars in the chart and its run line are cleared, and each finished test brings its
// exact time to the grid (the fastest engine of a row is marked) and to the chart. The run line
// says how the engine's latest run ended. Ctrl+C copies the grid (or its selection) as
// tab-separated text; "Save results" (not during a run) writes the runs as CSV or JSON in the
// headless runner's formats. The record count of the latest run is kept in the user's settings
// for the next start.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/driver/BenchmarkDriver.h"
#include "app/driver/BenchmarkFrontEnd.h"
#include "app/gui/EngineRun.h"
#include "app/gui/ResultsChart.h"
#include "app/gui/ResultsGrid.h"
#include "app/gui/SpinEdit.h"

class QAction;
class QGroupBox;
class QLabel;
class QPushButton;

namespace korrilat {

class TProgressWindow;

class TMainWindow : public QWidget, public TBenchmarkFrontEnd {
  Q_OBJECT

 public:
  // Where the window keeps the last record count between starts (`QSettings`, user scope).
  static constexpr char KSettingsOrganization[] = "Korrilat";
  static constexpr char KSettingsApplication[] = "Korrilat";
  static constexpr char KRecordCountKey[] = "RecordCount";

  // Requires: `engines` are the four columns of the results grid, in column order.
  explicit TMainWindow(TBenchmarkEngines engines, QWidget* parent = nullptr);
  ~TMainWindow() override;

  TProgressWindow* ProgressWindow() const { return FProgress.get(); }
  TBenchmarkDriver& Driver() { return *FDriver; }
  bool Running() const { return FRunning; }
  // The button of the engine in grid column `column` (1 to 4): "Test <engine name>", disabled,
  // with the engine's reason as its tooltip, when the engine cannot run.
  QPushButton* EngineButton(int column) const { return FEngineButtons.at(column - 1); }
  // The run line of the engine in grid column `column` (1 to 4): "<engine>: <state of its run>".
  QLabel* RunLineLabel(int column) const { return FRunLines.at(column - 1); }
  // What the window remembers of the latest run of the engine in grid column `column`.
  const TEngineRun& EngineRun(int column) const { return FRuns.at(column - 1); }

  // Writes the latest runs to `fileName`: JSON when its name ends in ".json", CSV otherwise, in
  // the headless runner's formats. One file holds one record count, that of the run that started
  // last; engines whose runs used another count are left out and returned by name. Throws
  // `rtl::Exception` when there is nothing to save or the file cannot be written.
  std::vector<std::string> SaveResults(const QString& fileName);

  // Shows the message of an exception that ended a run; a message box unless replaced.
  std::function<void(const std::string& message)> OnShowException;

  QGroupBox* gbBenchmarks;
  TResultsGrid* sgResults;
  QGroupBox* gbChart;
  TResultsChart* chResults;
  QLabel* lbRecordCount;
  TSpinEdit* seRecordCount;
  QPushButton* bnSaveResults;
  QPushButton* bnTestAll;
  QPushButton* bnExit;
  // Ctrl+C anywhere in the window (and the grid's context menu): copies the grid's selection.
  QAction* acCopy;
  // The grid's context menu: the same as the "Save results" button.
  QAction* acSaveResults;

  // The front end of the driver.
  void StartTest(const std::string& label, const std::string& engineName, int overall) override;
  void SetCurrentGauge(int percent) override;
  void SetOverallGauge(int percent) override;
  void HideProgress() override;
  void SetCell(int column, int row, const std::string& text) override;
  std::string Cell(int column, int row) const override;
  void ProcessMessages() override;
  bool Cancelled() const override;
  void RunStarted(const TBenchmarkEngine& engine) override;
  void TestFinished(const TTestRecord& record) override;

 public slots:
  // Runs the engine of grid column `column`, when it is available.
  void bnTestEngineClick(int column);
  void bnTestAllClick();
  void bnExitClick();
  // Asks for a file name and format, then saves the results there.
  void bnSaveResultsClick();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPushButton* MakeEngineButton(TBenchmarkEngine& engine);
  // Runs `engines` one after the other, as "Test All" does; one engine for an engine's button.
  void RunEngines(const std::vector<TBenchmarkEngine*>& engines);
  // The running engine's run stopped in `state` (at `failedAt` when it failed).
  void EndRun(TRunState state, const QString& failedAt = {});
  // Shows the run line of an engine under the grid and in its header's tooltip.
  void ShowRunLine(int column);
  // Keeps the record count in the field for the next start.
  void SaveRecordCount() const;

  TBenchmarkEngines FEngines;
  std::array<QPushButton*, 4> FEngineButtons{};
  std::array<QLabel*, 4> FRunLines{};
  std::array<TEngineRun, 4> FRuns;
  std::unique_ptr<TBenchmarkDriver> FDriver;
  std::unique_ptr<TProgressWindow> FProgress;
  bool FRunning = false;
  // The grid column of the engine whose run is in progress; 0 between runs.
  int FRunningColumn = 0;
  // The grid column of the engine whose run started last; 0 before the first run.
  int FLatestColumn = 0;
};

}  // namespace korrilat
