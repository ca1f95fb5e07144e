/*
 * Shows two percentage gauges while tests run and turns the user's wish to stop into a cancel
 * request. `StartTest` prepares the window for each test and shows it if it is hidden. Cancel, a
 * rejected dialog and a close request all end in `BitBtn1Click`, which records the request but
 * leaves the window open. The run has to ask for the cancel state itself and hide the window when
 * it stops.
 */
#include "app/gui/FormProgress.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

namespace korrilat {

namespace {

QProgressBar* MakeGauge(QWidget* parent, int top) {
  auto* gauge = new QProgressBar(parent);
  gauge->setGeometry(8, top, 250, 20);
  gauge->setRange(0, 100);
  gauge->setValue(0);
  gauge->setAlignment(Qt::AlignCenter);
  gauge->setStyleSheet(
      "QProgressBar { border: 1px solid gray; background: white; }"
      "QProgressBar::chunk { background-color: blue; }");
  return gauge;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int top, int height) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(8, top, 250, height);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

TfmProgress::TfmProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("fmProgress");
  // A modal window would block the main form, whose Exit button has to work during a run.
  setModal(false);
  setFixedSize(273, 169);
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  setFont(font);

  Label1 = MakeLabel(this, "Current test pogress", 17, 14);
  Label1->setObjectName("Label1");
  gCurrent = MakeGauge(this, 40);
  gCurrent->setObjectName("gCurrent");
  Label2 = MakeLabel(this, "Overall progress", 79, 18);
  Label2->setObjectName("Label2");
  gOverall = MakeGauge(this, 104);
  gOverall->setObjectName("gOverall");

  BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setGeometry(92, 135, 75, 25);
  // Buttons in a `QDialog` are auto-default, so without this Enter could press Cancel.
  BitBtn1->setAutoDefault(false);
  connect(BitBtn1, &QPushButton::clicked, this, &TfmProgress::BitBtn1Click);
}

void TfmProgress::StartTest(const std::string& label, const std::string& engineName, int overall) {
  setWindowTitle(QString::fromStdString("Testing " + engineName + " ..."));
  Label1->setText(QString::fromStdString(label));
  gCurrent->setValue(0);
  gOverall->setValue(overall);
  QCoreApplication::processEvents();
  FCancelled = false;
  if (!isVisible()) show();
}

void TfmProgress::BitBtn1Click() {
  RequestCancel();
  QCoreApplication::processEvents();
}

// Escape arrives here. The base method is not called, because it would hide the window while the
// run is still going on.
void TfmProgress::reject() {
  BitBtn1Click();
}

void TfmProgress::closeEvent(QCloseEvent* event) {
  // The window has no close box; a close request from the desktop counts as Cancel, and the
  // run hides the window when it stops.
  event->ignore();
  BitBtn1Click();
}

}  // namespace korrilat
