#include "app/gui/ProgressWindow.h"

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

TProgressWindow::TProgressWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("ProgressWindow");
  setModal(false);
  setFixedSize(273, 169);
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  setFont(font);

  lbCurrentTest = MakeLabel(this, "Current test progress", 17, 14);
  lbCurrentTest->setObjectName("lbCurrentTest");
  gCurrent = MakeGauge(this, 40);
  gCurrent->setObjectName("gCurrent");
  lbOverallProgress = MakeLabel(this, "Overall progress", 79, 18);
  lbOverallProgress->setObjectName("lbOverallProgress");
  gOverall = MakeGauge(this, 104);
  gOverall->setObjectName("gOverall");

  bnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", this);
  bnCancel->setObjectName("bnCancel");
  bnCancel->setGeometry(92, 135, 75, 25);
  bnCancel->setAutoDefault(false);
  connect(bnCancel, &QPushButton::clicked, this, &TProgressWindow::bnCancelClick);
}

void TProgressWindow::StartTest(const std::string& label, const std::string& engineName,
                                int overall) {
  setWindowTitle(QString::fromStdString("Testing " + engineName + " ..."));
  lbCurrentTest->setText(QString::fromStdString(label));
  gCurrent->setValue(0);
  gOverall->setValue(overall);
  QCoreApplication::processEvents();
  FCancelled = false;
  if (!isVisible()) show();
}

void TProgressWindow::bnCancelClick() {
  RequestCancel();
  QCoreApplication::processEvents();
}

void TProgressWindow::reject() {
  bnCancelClick();
}

void TProgressWindow::closeEvent(QCloseEvent* event) {
  // The window has no close box; a close request from the desktop counts as Cancel, and the
  // run hides the window when it stops.
  event->ignore();
  bnCancelClick();
}

}  // namespace korrilat
