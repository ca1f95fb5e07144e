#include "app/gui/MainWindow.h"

#include <cassert>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include "app/gui/ProgressWindow.h"

namespace korrilat {

// ---- TMainWindow ----

TMainWindow::TMainWindow(TBenchmarkEngines engines, QWidget* parent)
    : QWidget(parent), FEngines(std::move(engines)) {
  assert(FEngines.size() == 4);
  for (size_t i = 0; i < FEngines.size(); ++i)
    assert(FEngines[i]->Column() == static_cast<int>(i) + 1);
  setObjectName("MainWindow");
  setWindowTitle("Korrilat. In-memory dataset engines compared, by the Nimbra developers");
  setFixedSize(765, 400);
  QFont font("MS Sans Serif");
  font.setPixelSize(13);
  setFont(font);

  FDriver = std::make_unique<TBenchmarkDriver>(*this, EngineViews(FEngines));

  gbBenchmarks = new QGroupBox(" Benchmarks ", this);
  gbBenchmarks->setObjectName("gbBenchmarks");
  gbBenchmarks->setGeometry(8, 8, 745, 301);
  sgResults = new QTableWidget(13, 5, gbBenchmarks);
  sgResults->setObjectName("sgResults");
  sgResults->setGeometry(2, 18, 741, 281);
  // Row 0 and column 0 are the grid's fixed cells; Qt's own headers are not used.
  sgResults->horizontalHeader()->hide();
  sgResults->verticalHeader()->hide();
  sgResults->horizontalHeader()->setDefaultSectionSize(120);
  sgResults->verticalHeader()->setDefaultSectionSize(20);
  sgResults->verticalHeader()->setMinimumSectionSize(20);
  sgResults->setShowGrid(true);
  sgResults->setSelectionMode(QAbstractItemView::ContiguousSelection);
  sgResults->setSelectionBehavior(QAbstractItemView::SelectItems);
  sgResults->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
  QBrush fixedBrush = palette().button();
  for (int row = 0; row < 13; ++row) {
    for (int column = 0; column < 5; ++column) {
      auto* item = new QTableWidgetItem();
      if (row == 0 || column == 0) {
        item->setFlags(Qt::ItemIsEnabled);
        item->setBackground(fixedBrush);
      }
      sgResults->setItem(row, column, item);
    }
  }

  // The engine buttons stand below the grid, each under its engine's column.
  static constexpr int KEngineButtonLeft[] = {8, 197, 387, 579};
  for (int column = 1; column <= 4; ++column) {
    QPushButton* button = MakeEngineButton(*FEngines[column - 1], KEngineButtonLeft[column - 1]);
    button->setObjectName(QString("bnTestEngine%1").arg(column));
    connect(button, &QPushButton::clicked, this, [this, column] { bnTestEngineClick(column); });
    FEngineButtons[column - 1] = button;
  }

  lbRecordCount = new QLabel("Record Count", this);
  lbRecordCount->setObjectName("lbRecordCount");
  lbRecordCount->move(8, 375);
  lbRecordCount->adjustSize();
  seRecordCount = new TSpinEdit(this);
  seRecordCount->setObjectName("seRecordCount");
  seRecordCount->setRange(TBenchmarkDriver::KMinRecords, TBenchmarkDriver::KMaxRecords);
  seRecordCount->setSingleStep(10000);
  seRecordCount->setValue(TBenchmarkDriver::KDefaultRecords);
  // Wide enough for the maximum with its group separators.
  seRecordCount->setGeometry(102, 370, seRecordCount->sizeHint().width(), 26);

  bnTestAll = new QPushButton("Test All", this);
  bnTestAll->setObjectName("bnTestAll");
  bnTestAll->setGeometry(387, 371, 180, 25);
  connect(bnTestAll, &QPushButton::clicked, this, &TMainWindow::bnTestAllClick);
  bnExit = new QPushButton("Exit", this);
  bnExit->setObjectName("bnExit");
  bnExit->setGeometry(579, 371, 180, 25);
  connect(bnExit, &QPushButton::clicked, this, &TMainWindow::bnExitClick);

  gbBenchmarks->setFocusPolicy(Qt::TabFocus);
  QWidget* tabOrder[] = {EngineButton(1), EngineButton(2), EngineButton(3), seRecordCount,
                         bnTestAll,       bnExit,          gbBenchmarks,    EngineButton(4)};
  for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
    QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);

  OnShowException = [this](const std::string& message) {
    QMessageBox::critical(this, "Korrilat", QString::fromStdString(message));
  };

  // The row labels need a wider column than the results; row 0 gets the engines' names.
  sgResults->setColumnWidth(0, 245);
  FDriver->WriteHeaders();
  FProgress = std::make_unique<TProgressWindow>(this);
}

TMainWindow::~TMainWindow() = default;

QPushButton* TMainWindow::MakeEngineButton(TBenchmarkEngine& engine, int left) {
  auto* button = new QPushButton(QString::fromStdString("Test " + engine.Name()), this);
  button->setGeometry(left, 337, 180, 25);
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
  sgResults->item(row, column)->setText(QString::fromStdString(text));
}

std::string TMainWindow::Cell(int column, int row) const {
  return sgResults->item(row, column)->text().toStdString();
}

void TMainWindow::ProcessMessages() {
  QCoreApplication::processEvents();
}

bool TMainWindow::Cancelled() const {
  return FProgress->Cancelled();
}

// ---- Event handlers ----

void TMainWindow::RunEngines(const std::vector<TBenchmarkEngine*>& engines) {
  // The window stays responsive during a run; a click that would start a second run inside the
  // first is ignored.
  if (FRunning) return;
  FDriver->SetRecordCount(seRecordCount->Clamp());
  FRunning = true;
  try {
    FDriver->RunEngines(engines);
  } catch (const std::exception& e) {
    FRunning = false;
    if (OnShowException) OnShowException(e.what());
    return;
  }
  FRunning = false;
}

void TMainWindow::bnTestEngineClick(int column) {
  TBenchmarkEngine& engine = *FEngines.at(column - 1);
  if (engine.Available()) RunEngines({&engine});
}

void TMainWindow::bnTestAllClick() {
  std::vector<TBenchmarkEngine*> engines;
  for (const auto& engine : FEngines)
    if (engine->Available()) engines.push_back(engine.get());
  RunEngines(engines);
}

void TMainWindow::bnExitClick() {
  // A run in progress stops at its next progress point.
  if (FRunning) FProgress->RequestCancel();
  QCoreApplication::quit();
  QCoreApplication::processEvents();
  close();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  if (FRunning) FProgress->RequestCancel();
  FProgress->hide();
  QWidget::closeEvent(event);
}

}  // namespace korrilat
