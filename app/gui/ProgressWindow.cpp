/*
 * Places the dialog's controls at fixed pixel positions without a layout, so they have to be moved
 * by hand whenever a caption needs another width. `StartTest` measures the caption, shortens it if
 * necessary, resizes through `SetWidth`, then updates the label and gauges. The button, `reject`
 * and `closeEvent` all end in `bnCancelClick`, which raises the cancel flag and leaves the window
 * open.
 */
#include "app/gui/ProgressWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

namespace korrilat {

namespace {

// The controls keep the design's margins, 8 pixels on the left and 15 on the right, and the
// Cancel button sits where the design puts it in the narrowest window, 7 pixels left of centre.
constexpr int KLeft = 8;
constexpr int KRightMargin = 15;
constexpr int KCancelWidth = 75;

int ControlWidth(int windowWidth) {
  return windowWidth - KLeft - KRightMargin;
}

// At the minimum width of 273 this gives (273 - 75) / 2 - 7 = 92, at 520 it gives 215.
int CancelLeft(int windowWidth) {
  return (windowWidth - KCancelWidth) / 2 - 7;
}

QProgressBar* MakeGauge(QWidget* parent, int top) {
  auto* gauge = new QProgressBar(parent);
  gauge->setGeometry(KLeft, top, ControlWidth(TProgressWindow::KMinWidth), 20);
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
  label->setGeometry(KLeft, top, ControlWidth(TProgressWindow::KMinWidth), height);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

QFont TProgressWindow::TitleFont() {
  QFont font = QApplication::font();
  font.setBold(true);
  return font;
}

TProgressWindow::TProgressWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("ProgressWindow");
  setModal(false);
  setFixedSize(KMinWidth, 169);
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
  bnCancel->setGeometry(CancelLeft(KMinWidth), 135, KCancelWidth, 25);
  // Keeps Enter from pressing Cancel as the dialog's default button.
  bnCancel->setAutoDefault(false);
  connect(bnCancel, &QPushButton::clicked, this, &TProgressWindow::bnCancelClick);
}

void TProgressWindow::StartTest(const std::string& label, const std::string& engineName,
                                int overall) {
  QString name = QString::fromStdString(engineName);
  // Measures with the bold application font, not the 11-pixel font the constructor gives the
  // controls.
  QFontMetrics metrics(TitleFont());
  QString caption = "Testing " + name + " ...";
  int wanted = metrics.horizontalAdvance(caption) + KTitleBarReserve;
  if (wanted > KMaxWidth) {
    // The name gets what the 520 pixels leave after the 120 reserved and the fixed words, whose
    // two spaces are those around the name.
    int room = KMaxWidth - KTitleBarReserve - metrics.horizontalAdvance("Testing  ...");
    caption = "Testing " + metrics.elidedText(name, Qt::ElideMiddle, room) + " ...";
  }
  SetWidth(std::clamp(wanted, KMinWidth, KMaxWidth));
  setWindowTitle(caption);
  lbCurrentTest->setText(QString::fromStdString(label));
  gCurrent->setValue(0);
  // QProgressBar ignores a value outside 0 to 100, so the gauge would then keep its previous one.
  gOverall->setValue(overall);
  QCoreApplication::processEvents();
  // Cleared after the events are processed, so a Cancel click still queued from before does not
  // stop the new test.
  FCancelled = false;
  if (!isVisible()) show();
}

void TProgressWindow::SetWidth(int width) {
  if (width == this->width()) return;
  // Read before the resize, which keeps the left edge and so shifts the centre.
  int centre = geometry().center().x();
  setFixedSize(width, height());
  for (QWidget* control :
       std::initializer_list<QWidget*>{lbCurrentTest, gCurrent, lbOverallProgress, gOverall})
    control->resize(ControlWidth(width), control->height());
  bnCancel->move(CancelLeft(width), bnCancel->y());
  // A hidden window is not moved, since an explicit position would stop QDialog from placing it
  // when first shown.
  if (isVisible()) move(centre - width / 2, y());
}

void TProgressWindow::bnCancelClick() {
  RequestCancel();
  QCoreApplication::processEvents();
}

// The base method is not called, because it would hide the dialog while the run goes on.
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
