/*
 * Builds the main window, runs the chosen engines through the driver and keeps each engine's
 * latest run for display and saving. `RunEngines` starts the driver, which reports back through
 * `RunStarted` and `TestFinished`; these fill `FRuns`, the grid and the chart. `EndRun` closes a
 * run's record, called by `RunStarted` when the next engine begins and by `RunEngines` for the
 * last one. Grid columns count from 1 and the arrays from 0, hence the many `column - 1`.
 * `FRunningColumn` says whose run is open, and `FLatestColumn` decides which record count is
 * saved.
 */
#include "app/gui/MainWindow.h"

#include <cassert>
#include <sstream>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QVBoxLayout>

#include "app/driver/ResultsFormat.h"
#include "app/gui/ProgressWindow.h"

namespace korrilat {

namespace {

// The chart's share of the window's height when the window opens; it takes what the window
// gains when it is made taller.
constexpr int KChartHeight = 360;
// Serves as the chart's minimum height and again in the opening size, where it is exchanged for
// `KChartHeight`.
constexpr int KChartMinimumHeight = 200;

// `QSettings` can be neither copied nor moved; returning it works because the object is built
// directly in the caller. Each use gets a temporary, whose destructor writes out pending changes.
QSettings UserSettings() {
  return QSettings(TMainWindow::KSettingsOrganization, TMainWindow::KSettingsApplication);
}

}  // namespace

TMainWindow::TMainWindow(TBenchmarkEngines engines, QWidget* parent)
    : QWidget(parent), FEngines(std::move(engines)) {
  assert(FEngines.size() == 4);
  // The engine at index 2 must report column 3, and so on. Results are filed by the engine's own
  // column while buttons and names go by index, so a mismatch would show times under the wrong
  // engine.
  for (size_t i = 0; i < FEngines.size(); ++i)
    assert(FEngines[i]->Column() == static_cast<int>(i) + 1);
  setObjectName("MainWindow");
  setWindowTitle("Korrilat. In-memory dataset engines compared, by the Nimbra developers");
  QFont font("MS Sans Serif");
  font.setPixelSize(13);
  setFont(font);

  // The driver holds this window as its front end from here on, but the grid does not exist yet.
  // Nothing may be written through it until `WriteHeaders` below.
  FDriver = std::make_unique<TBenchmarkDriver>(*this, EngineViews(FEngines));

  gbBenchmarks = new QGroupBox(" Benchmarks ", this);
  gbBenchmarks->setObjectName("gbBenchmarks");
  sgResults = new TResultsGrid(gbBenchmarks);
  sgResults->setObjectName("sgResults");
  auto* benchmarksLayout = new QVBoxLayout(gbBenchmarks);
  benchmarksLayout->setContentsMargins(2, 2, 2, 4);
  benchmarksLayout->setSpacing(1);
  benchmarksLayout->addWidget(sgResults);
  benchmarksLayout->addSpacing(4);
  for (int column = 1; column <= 4; ++column) {
    auto* runLine = new QLabel(gbBenchmarks);
    runLine->setObjectName(QString("lbRunLine%1").arg(column));
    // Engine names and reasons are shown literally; Qt's automatic mode could take a text with
    // tags for rich text.
    runLine->setTextFormat(Qt::PlainText);
    runLine->setContentsMargins(4, 0, 4, 0);
    benchmarksLayout->addWidget(runLine);
    FRunLines[column - 1] = runLine;
  }

  gbChart = new QGroupBox(" Chart ", this);
  gbChart->setObjectName("gbChart");
  chResults = new TResultsChart(gbChart);
  chResults->setObjectName("chResults");
  chResults->setMinimumHeight(KChartMinimumHeight);
  auto* chartLayout = new QVBoxLayout(gbChart);
  chartLayout->setContentsMargins(2, 2, 2, 2);
  chartLayout->addWidget(chResults);

  auto* engineRow = new QHBoxLayout();
  for (int column = 1; column <= 4; ++column) {
    QPushButton* button = MakeEngineButton(*FEngines[column - 1]);
    button->setObjectName(QString("bnTestEngine%1").arg(column));
    // `column` is captured by value, because the loop variable is gone by the time of a click.
    connect(button, &QPushButton::clicked, this, [this, column] { bnTestEngineClick(column); });
    engineRow->addWidget(button);
    FEngineButtons[column - 1] = button;
  }

  lbRecordCount = new QLabel("Record Count", this);
  lbRecordCount->setObjectName("lbRecordCount");
  seRecordCount = new TSpinEdit(this);
  seRecordCount->setObjectName("seRecordCount");
  seRecordCount->setRange(TBenchmarkDriver::KMinRecords, TBenchmarkDriver::KMaxRecords);
  seRecordCount->setSingleStep(10000);
  seRecordCount->setValue(TBenchmarkDriver::KDefaultRecords);
  lbRecordCount->setBuddy(seRecordCount);
  bnSaveResults = new QPushButton("Save results...", this);
  bnSaveResults->setObjectName("bnSaveResults");
  connect(bnSaveResults, &QPushButton::clicked, this, &TMainWindow::bnSaveResultsClick);
  bnTestAll = new QPushButton("Test All", this);
  bnTestAll->setObjectName("bnTestAll");
  connect(bnTestAll, &QPushButton::clicked, this, &TMainWindow::bnTestAllClick);
  bnExit = new QPushButton("Exit", this);
  bnExit->setObjectName("bnExit");
  connect(bnExit, &QPushButton::clicked, this, &TMainWindow::bnExitClick);
  auto* commandRow = new QHBoxLayout();
  commandRow->addWidget(lbRecordCount);
  commandRow->addWidget(seRecordCount);
  commandRow->addStretch(1);
  for (QPushButton* button : {bnSaveResults, bnTestAll, bnExit}) {
    button->setMinimumWidth(140);
    commandRow->addWidget(button);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  // Stretch 0 here and 1 for the chart give the chart the extra height when the window grows.
  layout->addWidget(gbBenchmarks, 0);
  layout->addWidget(gbChart, 1);
  layout->addLayout(engineRow);
  layout->addLayout(commandRow);

  acCopy = new QAction("Copy", this);
  acCopy->setShortcut(QKeySequence::Copy);
  acCopy->setShortcutContext(Qt::WindowShortcut);
  connect(acCopy, &QAction::triggered, sgResults, &TResultsGrid::CopySelection);
  // A shortcut works only for an action that belongs to a widget. Adding it to the window makes
  // Ctrl+C work there; adding it to the grid below puts it in the context menu.
  addAction(acCopy);
  acSaveResults = new QAction("Save results...", this);
  connect(acSaveResults, &QAction::triggered, this, &TMainWindow::bnSaveResultsClick);
  sgResults->addAction(acCopy);
  sgResults->addAction(acSaveResults);
  sgResults->setContextMenuPolicy(Qt::ActionsContextMenu);

  // Tab goes through the controls in this order; the grid is one stop, and focus starts on the
  // first engine button that can run.
  QWidget* tabOrder[] = {EngineButton(1), EngineButton(2), EngineButton(3),
                         seRecordCount,   bnSaveResults,   bnTestAll,
                         bnExit,          sgResults,       EngineButton(4)};
  for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
    QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);
  // Stops at the first enabled control. When the first three engine buttons are disabled, the
  // record count gets the focus, as the fourth button comes last in this order.
  for (QWidget* control : tabOrder) {
    if (control->isEnabled()) {
      control->setFocus();
      break;
    }
  }

  OnShowException = [this](const std::string& message) {
    QMessageBox::critical(this, "Korrilat", QString::fromStdString(message));
  };

  // Row 0 gets the engines' names; the columns, the chart's legend and the run lines follow them.
  FDriver->WriteHeaders();
  sgResults->FitColumns();
  // Both steps read the engine's name from row 0, so they must follow `WriteHeaders`.
  for (int column = 1; column <= 4; ++column) {
    chResults->SetEngineName(column, sgResults->Text(column, 0));
    ShowRunLine(column);
  }

  // With nothing stored the default stays. A stored value goes through the same path as typed
  // text, so one that is damaged or out of range ends up within the limits.
  QVariant remembered = UserSettings().value(KRecordCountKey);
  if (remembered.isValid()) {
    seRecordCount->SetText(remembered.toString());
    seRecordCount->Clamp();
  }

  // Opens the window at its minimum size plus 360 - 200 = 160 pixels for the chart: a minimum
  // height of 620 would give 780.
  resize(minimumSizeHint().width(),
         minimumSizeHint().height() - KChartMinimumHeight + KChartHeight);
  FProgress = std::make_unique<TProgressWindow>(this);
}

// Defined here because the header only declares `TProgressWindow`, and `unique_ptr` needs the full
// type to delete it. Members go in reverse order, so the driver is destroyed before the engines it
// works with.
TMainWindow::~TMainWindow() = default;

QPushButton* TMainWindow::MakeEngineButton(TBenchmarkEngine& engine) {
  auto* button = new QPushButton(QString::fromStdString("Test " + engine.Name()), this);
  if (!engine.Available()) {
    button->setEnabled(false);
    button->setToolTip(QString::fromStdString(engine.UnavailableReason()));
  }
  return button;
}

// ---- Front end ----

void TMainWindow::StartTest(const std::string& label, const std::string& engineName, int overall) {
  FProgress->StartTest(label, engineName, overall);
}

void TMainWindow::SetCurrentGauge(int percent) {
  FProgress->gCurrent->setValue(percent);
}

void TMainWindow::SetOverallGauge(int percent) {
  FProgress->gOverall->setValue(percent);
}

void TMainWindow::HideProgress() {
  FProgress->hide();
}

void TMainWindow::SetCell(int column, int row, const std::string& text) {
  sgResults->SetText(column, row, QString::fromStdString(text));
}

std::string TMainWindow::Cell(int column, int row) const {
  return sgResults->Text(column, row).toStdString();
}

void TMainWindow::ProcessMessages() {
  QCoreApplication::processEvents();
}

bool TMainWindow::Cancelled() const {
  return FProgress->Cancelled();
}

void TMainWindow::RunStarted(const TBenchmarkEngine& engine) {
  // "Test All" moves on to the next engine only after a run that went through to its end.
  if (FRunningColumn != 0) EndRun(TRunState::rsFinished);
  int column = engine.Column();
  TEngineRun& run = FRuns.at(column - 1);
  // Replacing the whole record also drops the old results, end time and failure step.
  run = TEngineRun();
  run.State = TRunState::rsRunning;
  // Taken from the driver and not from the field, which the user can edit during the run.
  run.Records = FDriver->RecordCount();
  FRunningColumn = column;
  // Unlike `FRunningColumn`, this is not reset when the run ends, because `SaveResults` needs it
  // afterwards.
  FLatestColumn = column;
  sgResults->ClearColumn(column);
  chResults->ClearColumn(column);
  ShowRunLine(column);
}

// The record itself says where it belongs. The same row number goes to the grid and the chart,
// which keeps the two in step.
void TMainWindow::TestFinished(const TTestRecord& record) {
  FRuns.at(record.Column - 1).Results.push_back(record);
  int row = TBenchmarkDriver::TestRow(record.TestNumber, record.WithIndexes);
  sgResults->SetTime(record.Column, row, record.Microseconds);
  chResults->SetTime(record.Column, row, record.Microseconds);
}

// ---- Runs and their results ----

void TMainWindow::EndRun(TRunState state, const QString& failedAt) {
  // No engine's run is open when a failure or cancel comes before the first `RunStarted`, or when
  // the run has already been ended.
  if (FRunningColumn == 0) return;
  TEngineRun& run = FRuns.at(FRunningColumn - 1);
  run.State = state;
  run.Ended = QDateTime::currentDateTime();
  run.FailedAt = failedAt;
  // Needs `FRunningColumn`, so it comes before the reset, and needs the finished record, so it
  // comes after the assignments.
  ShowRunLine(FRunningColumn);
  FRunningColumn = 0;
}

// An engine that cannot run shows its reason in place of "not run yet". The grid's header cell is
// used unchecked and must exist.
void TMainWindow::ShowRunLine(int column) {
  const TBenchmarkEngine& engine = *FEngines.at(column - 1);
  const TEngineRun& run = FRuns.at(column - 1);
  QString name = sgResults->Text(column, 0);
  QString line = run.State == TRunState::rsNotRun && !engine.Available()
                     ? QString::fromStdString(engine.UnavailableReason())
                     : run.RunLine();
  FRunLines.at(column - 1)->setText(name + ": " + line);
  sgResults->item(0, column)->setToolTip(name + "\n" + line);
}

// Stores the clamped number without touching the text, so a save does not disturb what is being
// typed.
void TMainWindow::SaveRecordCount() const {
  UserSettings().setValue(KRecordCountKey, seRecordCount->ClampedValue());
}

std::vector<std::string> TMainWindow::SaveResults(const QString& fileName) {
  // If column 1 ran with 1,000 records and column 2 later with 5,000, this is 5,000: column 2 is
  // saved and column 1 is returned as left out.
  int32_t records = FLatestColumn != 0 ? FRuns.at(FLatestColumn - 1).Records : 0;
  std::vector<TTestRecord> results;
  std::vector<TBenchmarkEngine*> engines;
  std::vector<std::string> leftOut;
  for (size_t i = 0; i < FRuns.size(); ++i) {
    const TEngineRun& run = FRuns[i];
    // Tested before the record count, so an engine with no finished test is skipped and not
    // reported as left out.
    if (run.Results.empty()) continue;
    if (run.Records != records) {
      leftOut.push_back(FEngines[i]->Name());
      continue;
    }
    results.insert(results.end(), run.Results.begin(), run.Results.end());
    engines.push_back(FEngines[i].get());
  }
  // Also reached when the latest run finished no test and the other engines used another count.
  // The target file has not been touched yet.
  if (results.empty()) throw rtl::Exception("There are no results to save yet.");

  // The text is complete in memory before the file is opened, so an error while formatting leaves
  // an existing file as it was.
  std::ostringstream text;
  if (fileName.endsWith(".json", Qt::CaseInsensitive))
    WriteResultsJson(text, records, engines, results);
  else
    WriteResultsCsv(text, results);
  // Writes to a temporary file that replaces the target only in `commit`. Leaving on an error
  // without it keeps the old contents.
  QSaveFile file(fileName);
  std::string bytes = text.str();
  // The steps run in this order and stop at the first failure. A write of fewer bytes than asked
  // counts as one.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !file.commit())
    throw rtl::Exception("Cannot write " + fileName.toStdString() + ": " +
                         file.errorString().toStdString());
  return leftOut;
}

// ---- Event handlers ----

void TMainWindow::RunEngines(const std::vector<TBenchmarkEngine*>& engines) {
  // The window stays responsive during a run; a click that would start a second run inside the
  // first is ignored.
  if (FRunning) return;
  FDriver->SetRecordCount(seRecordCount->Clamp());
  SaveRecordCount();
  FRunning = true;
  // The progress points process clicks during the run, and saving then would catch a half-filled
  // record.
  bnSaveResults->setEnabled(false);
  acSaveResults->setEnabled(false);
  bool completed = false;
  std::string error;
  try {
    completed = FDriver->RunEngines(engines);
  } catch (const ETestFailed& e) {
    // If the open run is one engine's and another engine's table failed, the text becomes the
    // test, " of " and that engine's name. `EndRun` resets `FRunningColumn`, so the comparison has
    // to come first.
    QString failedAt = QString::fromStdString(e.Test());
    // Preparing a run recreates every engine's table, so another engine may be the one that
    // failed.
    if (FRunningColumn != 0 && e.Engine() != FEngines.at(FRunningColumn - 1)->Name())
      failedAt += QString::fromStdString(" of " + e.Engine());
    EndRun(TRunState::rsFailed, failedAt);
    error = e.what();
  } catch (const std::exception& e) {
    // Other exceptions name no step, so `FailedAt` stays empty and the run line says just "failed"
    // with the time.
    EndRun(TRunState::rsFailed);
    error = e.what();
  }
  // The window is back in its idle state before the message appears, so the handler may start or
  // save something.
  FRunning = false;
  bnSaveResults->setEnabled(true);
  acSaveResults->setEnabled(true);
  if (!error.empty()) {
    if (OnShowException) OnShowException(error);
    return;
  }
  // The driver stops early only when the run is cancelled; a cancel that came after the last
  // test took nothing away.
  bool finished = completed || (FRunningColumn != 0 && FRuns.at(FRunningColumn - 1).Complete());
  // Ends the last open run; earlier ones were closed by `RunStarted`. If "Test All" is cancelled
  // after one engine's last test and before the next engine starts, that engine still counts as
  // finished.
  EndRun(finished ? TRunState::rsFinished : TRunState::rsCancelled);
}

void TMainWindow::bnTestEngineClick(int column) {
  TBenchmarkEngine& engine = *FEngines.at(column - 1);
  // Checked again although the button is disabled, because the slot is public and can be called
  // directly.
  if (engine.Available()) RunEngines({&engine});
}

void TMainWindow::bnTestAllClick() {
  std::vector<TBenchmarkEngine*> engines;
  for (const auto& engine : FEngines)
    if (engine->Available()) engines.push_back(engine.get());
  RunEngines(engines);
}

void TMainWindow::bnSaveResultsClick() {
  // The slot can also be called directly, so it does not rely on the disabled button and action.
  if (FRunning) return;
  QString filter;
  QString fileName = QFileDialog::getSaveFileName(this, "Save results", "korrilat-results.csv",
                                                  "CSV (*.csv);;JSON (*.json)", &filter);
  if (fileName.isEmpty()) return;
  // "run1" with the JSON filter becomes "run1.json". A name with another suffix, such as
  // "run1.txt", is kept, and `SaveResults` writes it as CSV.
  if (QFileInfo(fileName).suffix().isEmpty())
    fileName += filter.startsWith("JSON") ? ".json" : ".csv";
  try {
    std::vector<std::string> leftOut = SaveResults(fileName);
    // The file has been written by now; this only tells the user which engines are not in it.
    if (!leftOut.empty()) {
      QString names;
      for (const std::string& name : leftOut)
        names += (names.isEmpty() ? "" : ", ") + QString::fromStdString(name);
      QMessageBox::information(
          this, "Korrilat",
          "Left out of the file, measured at another record count than the latest run: " + names +
              ".");
    }
  } catch (const std::exception& e) {
    if (OnShowException) OnShowException(e.what());
  }
}

void TMainWindow::bnExitClick() {
  // A run in progress stops at its next progress point.
  if (FRunning) FProgress->RequestCancel();
  // In a run this executes inside the driver's `ProcessMessages`, so the run sees the cancel
  // request only after the handler returns. `close` then leads to `closeEvent`.
  QCoreApplication::quit();
  QCoreApplication::processEvents();
  close();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  if (FRunning) FProgress->RequestCancel();
  // Keeps a count that was typed but not yet used for a run.
  SaveRecordCount();
  FProgress->hide();
  QWidget::closeEvent(event);
}

}  // namespace korrilat
