// The progress window: which test runs on which engine, the progress of that test and of the
// whole run, and the Cancel button.
//
// `TProgressWindow` is a modeless dialog without a close box, created hidden and shown by the first
// `StartTest` of a run; the run hides it when it ends. Its caption, "Testing <engine> ...", names
// the engine in full: the window widens (within limits) to give the title bar room for it, and
// only a name too long for the widest window is elided, in the middle. It owns the run's only
// cancellation state, the cancel flag, which the Cancel button and the Escape key raise and
// `StartTest` clears. The driver's front end reads it through `Cancelled`, so the driver sees it at
// its next progress point, right after letting Qt process events.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>
#include <QFont>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace korrilat {

class TProgressWindow : public QDialog {
  Q_OBJECT

 public:
  // The window's width: the design width, and the most it widens to for a long caption.
  static constexpr int KMinWidth = 273;
  static constexpr int KMaxWidth = 520;
  // The room a title bar takes besides its caption (the window's icon and buttons, margins).
  static constexpr int KTitleBarReserve = 120;
  // The font the window's width is measured for: desktops draw captions in a bold font of
  // about the application's size.
  static QFont TitleFont();

  explicit TProgressWindow(QWidget* parent = nullptr);

  // Shows "Testing <engine> ..." as the caption and `label` above the current gauge, resets the
  // current gauge, sets the overall gauge, processes events once, clears the cancel flag and
  // shows the window (a visible window only updates).
  void StartTest(const std::string& label, const std::string& engineName, int overall);

  // Whether the running test must stop: raised by Cancel, Escape or `RequestCancel`, cleared only
  // by `StartTest`.
  bool Cancelled() const { return FCancelled; }
  // Raises the cancel flag without processing events; the run stops at its next progress point.
  void RequestCancel() { FCancelled = true; }

  // The running test's row label and its progress; then the progress of the whole run.
  QLabel* lbCurrentTest;
  QProgressBar* gCurrent;
  QLabel* lbOverallProgress;
  QProgressBar* gOverall;
  // Raises the cancel flag; Escape does the same.
  QPushButton* bnCancel;

 public slots:
  void bnCancelClick();

 protected:
  // Escape cancels the run instead of closing the window.
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Sets the window's width and lays its controls out across it, keeping the window's centre
  // where it was while it is shown.
  void SetWidth(int width);

  bool FCancelled = false;
};

}  // namespace korrilat
