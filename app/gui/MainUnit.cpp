/*
 * Implements the record count field and a fixed-size form that runs the benchmarks and shows them
 * in a table. A button's handler passes the chosen engines to the driver, which calls back into
 * the form to write cells, move the gauges and ask whether to stop. All of this happens inside the
 * handler, so the screen and further clicks are served only when the driver calls
 * `ProcessMessages`. `FRunning` keeps such a nested click from starting a second run.
 */
#include "app/gui/MainUnit.h"

#include <algorithm>
#include <cassert>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>

#include "app/gui/FormProgress.h"

namespace korrilat {

// ---- TSpinEdit ----

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

// Reads the typed text, not the spin box's value, which can lag behind while the user types. Empty
// text or text such as "12abc" gives the minimum, and twenty nines give the maximum.
int TSpinEdit::ClampedValue() const {
  QString text = cleanText().trimmed();
  bool ok = false;
  qlonglong value = text.toLongLong(&ok);
  if (!ok) {
    // A run of digits too long for any integer is still a number, far out of range.
    static const QRegularExpression digits("^[+-]?[0-9]+$");
    if (!digits.match(text).hasMatch()) return minimum();
    return text.startsWith('-') ? minimum() : maximum();
  }
  // The clamp works on 64 bits and comes before the cast: 3000000000 does not fit an `int` and
  // would otherwise be changed by the narrowing.
  return static_cast<int>(std::clamp<qlonglong>(value, minimum(), maximum()));
}

// Makes the value and the visible text agree and returns the number to use. Code that starts a run
// calls this, because the field may still hold unsettled text.
int TSpinEdit::Clamp() {
  int value = ClampedValue();
  setValue(value);
  // setValue leaves the text alone when the value did not change.
  lineEdit()->setText(textFromValue(value));
  return value;
}

void TSpinEdit::SetText(const QString& text) {
  lineEdit()->setText(text);
}

QValidator::State TSpinEdit::validate(QString& input, int& pos) const {
  QValidator::State state = QSpinBox::validate(input, pos);
  // Anything may be typed; the text is settled when the edit loses focus.
  return state == QValidator::Invalid ? QValidator::Intermediate : state;
}

// Qt calls this to turn unfinished text into something acceptable. A number is moved to the
// nearest bound, and text that does not convert becomes the minimum.
void TSpinEdit::fixup(QString& input) const {
  QString text = input;
  bool ok = false;
  qlonglong value = text.trimmed().toLongLong(&ok);
  int clamped =
      ok ? static_cast<int>(std::clamp<qlonglong>(value, minimum(), maximum())) : minimum();
  input = textFromValue(clamped);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  // This comes first because the base handler emits `editingFinished`, and its receivers should
  // find the settled value.
  Clamp();
  QSpinBox::focusOutEvent(event);
}

// ---- TForm1 ----

TForm1::TForm1(TBenchmarkEngines engines, QWidget* parent)
    : QWidget(parent), FEngines(std::move(engines)) {
  // The buttons below use the indexes 0 to 3 directly. The check is gone in builds that define
  // NDEBUG, so the caller must keep to it.
  assert(FEngines.size() == 4);
  setObjectName("Form1");
  setWindowTitle("Korrilat. In-memory dataset engines compared, by the Nimbra developers");
  setFixedSize(765, 400);
  QFont font("MS Sans Serif");
  font.setPixelSize(13);
  setFont(font);

  // Uses the member, since the parameter has been moved from. The driver gets the form as its
  // front end before the grid exists, so it may not write cells until `FormCreate`.
  FDriver = std::make_unique<TBenchmarkDriver>(*this, EngineViews(FEngines));

  GroupBox1 = new QGroupBox(" Benchmarks ", this);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(8, 8, 745, 301);
  // One header row and twelve rows below it; one label column and one column for each of the four
  // engines.
  sgResults = new QTableWidget(13, 5, GroupBox1);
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
  // A `QTableWidget` returns null for a cell without an item. `SetCell` and `Cell` use the item
  // unchecked, so each cell gets one here.
  for (int row = 0; row < 13; ++row) {
    for (int column = 0; column < 5; ++column) {
      auto* item = new QTableWidgetItem();
      if (row == 0 || column == 0) {
        // Enabled alone leaves out the selectable and editable flags, so header and label cells
        // can be neither selected nor edited.
        item->setFlags(Qt::ItemIsEnabled);
        item->setBackground(fixedBrush);
      }
      sgResults->setItem(row, column, item);
    }
  }

  bnTestNimbraTable = EngineButton(*FEngines[0], 8);
  bnTestNimbraTable->setObjectName("bnTestNimbraTable");
  bnTestSQLite = EngineButton(*FEngines[1], 197);
  bnTestSQLite->setObjectName("bnTestSQLite");
  bnTestBerkeleyDB = EngineButton(*FEngines[2], 387);
  bnTestBerkeleyDB->setObjectName("bnTestBerkeleyDB");
  bnTestMultiIndex = EngineButton(*FEngines[3], 579);
  bnTestMultiIndex->setObjectName("bnTestMultiIndex");
  connect(bnTestNimbraTable, &QPushButton::clicked, this, &TForm1::bnTestNimbraTableClick);
  connect(bnTestSQLite, &QPushButton::clicked, this, &TForm1::bnTestSQLiteClick);
  connect(bnTestBerkeleyDB, &QPushButton::clicked, this, &TForm1::bnTestBerkeleyDBClick);
  connect(bnTestMultiIndex, &QPushButton::clicked, this, &TForm1::bnTestMultiIndexClick);

  Label4 = new QLabel("Record Count", this);
  Label4->setObjectName("Label4");
  Label4->move(8, 375);
  Label4->adjustSize();
  seRecordCount = new TSpinEdit(this);
  seRecordCount->setObjectName("seRecordCount");
  seRecordCount->setGeometry(102, 370, 85, 26);
  seRecordCount->setRange(TBenchmarkDriver::KMinRecords, TBenchmarkDriver::KMaxRecords);
  seRecordCount->setSingleStep(10000);
  seRecordCount->setValue(TBenchmarkDriver::KDefaultRecords);

  bnTestAll = new QPushButton("Test All", this);
  bnTestAll->setObjectName("bnTestAll");
  bnTestAll->setGeometry(387, 371, 180, 25);
  connect(bnTestAll, &QPushButton::clicked, this, &TForm1::bnTestAllClick);
  Button5 = new QPushButton("Exit", this);
  Button5->setObjectName("Button5");
  Button5->setGeometry(579, 371, 180, 25);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);

  // A group box takes no focus by default, and Tab would pass it by despite its place in the order
  // below.
  GroupBox1->setFocusPolicy(Qt::TabFocus);
  QWidget* tabOrder[] = {bnTestNimbraTable, bnTestSQLite, bnTestBerkeleyDB, seRecordCount,
                         bnTestAll,         Button5,      GroupBox1,        bnTestMultiIndex};
  // Each call links one neighbouring pair, so eight controls need seven calls.
  for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
    QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);

  OnShowException = [this](const std::string& message) {
    QMessageBox::critical(this, "Korrilat", QString::fromStdString(message));
  };

  // Writes the headers through `SetCell`, so the grid and its items must exist by now. `FProgress`
  // is still null at this point, and nothing called from here may touch the gauges.
  FormCreate();
  FProgress = std::make_unique<TfmProgress>(this);
}

TForm1::~TForm1() = default;

// An engine that cannot run still gets its button, disabled and with the reason as tooltip, so the
// row keeps its four places.
QPushButton* TForm1::EngineButton(TBenchmarkEngine& engine, int left) {
  auto* button = new QPushButton(QString::fromStdString("Test " + engine.Name()), this);
  button->setGeometry(left, 337, 180, 25);
  if (!engine.Available()) {
    button->setEnabled(false);
    button->setToolTip(QString::fromStdString(engine.UnavailableReason()));
  }
  return button;
}

void TForm1::FormCreate() {
  // With four columns of 120 this makes 725 pixels, which fits the grid's width of 741.
  sgResults->setColumnWidth(0, 245);
  FDriver->WriteHeaders();
}

// ---- Front end ----

void TForm1::StartTest(const std::string& label, const std::string& engineName, int overall) {
  FProgress->StartTest(label, engineName, overall);
}

void TForm1::SetCurrentGauge(int percent) {
  FProgress->gCurrent->setValue(percent);
}

void TForm1::SetOverallGauge(int percent) {
  FProgress->gOverall->setValue(percent);
}

void TForm1::HideProgress() {
  FProgress->hide();
}

// The driver names the column first and Qt the row first, so the arguments change places here and
// in `Cell`.
void TForm1::SetCell(int column, int row, const std::string& text) {
  sgResults->item(row, column)->setText(QString::fromStdString(text));
}

std::string TForm1::Cell(int column, int row) const {
  return sgResults->item(row, column)->text().toStdString();
}

// Handlers for clicks run inside this call, in the middle of a test. Whatever they do must allow
// for a driver that is still at work further up the stack.
void TForm1::ProcessMessages() {
  QCoreApplication::processEvents();
}

bool TForm1::Cancelled() const {
  return FProgress->Cancelled();
}

// ---- Event handlers ----

void TForm1::RunEngines(const std::vector<TBenchmarkEngine*>& engines) {
  // The window stays responsive during a run; a click that would start a second run inside the
  // first is ignored.
  if (FRunning) return;
  // Settles the field first, as a run can start while it holds unfinished text.
  FDriver->SetRecordCount(seRecordCount->Clamp());
  FRunning = true;
  try {
    FDriver->RunEngines(engines);
  } catch (const std::exception& e) {
    // Cleared before the message is shown, so the handler does not find the form still marked as
    // running.
    FRunning = false;
    if (OnShowException) OnShowException(e.what());
    return;
  }
  FRunning = false;
}

void TForm1::bnTestNimbraTableClick() {
  if (FEngines[0]->Available()) RunEngines({FEngines[0].get()});
}

// There is no availability check here; the slot relies on a disabled button sending no clicks.
void TForm1::bnTestSQLiteClick() {
  RunEngines({FEngines[1].get()});
}

void TForm1::bnTestBerkeleyDBClick() {
  RunEngines({FEngines[2].get()});
}

void TForm1::bnTestMultiIndexClick() {
  RunEngines({FEngines[3].get()});
}

// Keeps the order of `FEngines` and skips engines that cannot run, so the list may be shorter than
// four or empty.
void TForm1::bnTestAllClick() {
  std::vector<TBenchmarkEngine*> engines;
  for (const auto& engine : FEngines)
    if (engine->Available()) engines.push_back(engine.get());
  RunEngines(engines);
}

void TForm1::Button5Click() {
  // A run in progress stops at its next progress point.
  if (FRunning) FProgress->RequestCancel();
  // During a run this handler is itself called from the driver's `ProcessMessages`. The driver can
  // notice the cancel request only after the handler has returned.
  QCoreApplication::quit();
  QCoreApplication::processEvents();
  close();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (FRunning) FProgress->RequestCancel();
  // The progress dialog is a window of its own, so it is hidden explicitly along with the form.
  FProgress->hide();
  QWidget::closeEvent(event);
}

}  // namespace korrilat
