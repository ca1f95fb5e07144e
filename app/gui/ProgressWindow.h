// The progress window: which test runs on which engine, the progress of that test and of the
// whole run, and the Cancel button.
//
// `TProgressWindow` is a modeless dialog without a close box, created hidden and shown by the first
// `StartTest` of a run; the run hides it when it ends. It owns the run's only cancellation state,
// the cancel flag, which the Cancel button and the Escape key raise and `StartTest` clears. The
// driver's front end reads it through `Cancelled`, so the driver sees it at its next progress
// point, right after letting Qt process events.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace korrilat {

class TProgressWindow : public QDialog {
  Q_OBJECT

 public:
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
  bool FCancelled = false;
};

}  // namespace korrilat
