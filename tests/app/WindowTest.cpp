#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "app/Engines.h"
#include "app/gui/MainWindow.h"
#include "app/gui/NumberText.h"
#include "app/gui/ProgressWindow.h"

namespace korrilat {

namespace {

// One application object for the whole test program, made before the first test and destroyed
// after the last one, while Qt's own globals still exist.
class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    FApplication = std::make_unique<QApplication>(FArgc, FArgv);
  }
  void TearDown() override { FApplication.reset(); }

 private:
  int FArgc = 1;
  char FName[10] = "app_tests";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApplication;
};

[[maybe_unused]] ::testing::Environment* const GQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

// The grid columns of the program's engines.
constexpr int KNimbraColumn = 1;
constexpr int KSQLiteColumn = 2;
constexpr int KBerkeleyDBColumn = 3;
constexpr int KMultiIndexColumn = 4;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FWindow = std::make_unique<TMainWindow>(CreateBenchmarkEngines());
    FWindow->OnShowException = [this](const std::string& message) { FErrors.push_back(message); };
    FWindow->show();
  }

  std::string Cell(int column, int row) const {
    return FWindow->sgResults->item(row, column)->text().toStdString();
  }

  // Runs `action` repeatedly while the run pumps events, until it returns true.
  void WhileRunning(std::function<bool()> action) {
    auto* timer = new QTimer(FWindow.get());
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
      if (action()) timer->stop();
    });
    timer->start(0);
  }

  std::unique_ptr<TMainWindow> FWindow;
  std::vector<std::string> FErrors;
};

TEST_F(WindowTest, LayoutAndHeaders) {
  EXPECT_EQ(FWindow->size(), QSize(765, 400));
  EXPECT_EQ(FWindow->sgResults->rowCount(), 13);
  EXPECT_EQ(FWindow->sgResults->columnCount(), 5);
  EXPECT_EQ(FWindow->sgResults->columnWidth(0), 245);
  EXPECT_EQ(FWindow->sgResults->columnWidth(1), 120);
  EXPECT_EQ(Cell(0, 0), "Test operation");
  EXPECT_EQ(Cell(1, 0), "NimbraTable");
  EXPECT_EQ(Cell(2, 0), "SQLite (memory)");
  EXPECT_EQ(Cell(3, 0), "Berkeley DB (memory)");
  EXPECT_EQ(Cell(4, 0), "Boost.MultiIndex");
  // One button per engine, under its column; the Nimbra engine's says why it cannot run.
  struct {
    int Column;
    const char* Caption;
    int Left;
    bool Enabled;
  } buttons[] = {{KNimbraColumn, "Test NimbraTable", 8, false},
                 {KSQLiteColumn, "Test SQLite (memory)", 197, true},
                 {KBerkeleyDBColumn, "Test Berkeley DB (memory)", 387, true},
                 {KMultiIndexColumn, "Test Boost.MultiIndex", 579, true}};
  for (const auto& b : buttons) {
    QPushButton* button = FWindow->EngineButton(b.Column);
    EXPECT_EQ(button->text().toStdString(), b.Caption);
    EXPECT_EQ(button->geometry(), QRect(b.Left, 337, 180, 25)) << b.Caption;
    EXPECT_EQ(button->isEnabled(), b.Enabled) << b.Caption;
  }
  EXPECT_EQ(FWindow->EngineButton(KNimbraColumn)->toolTip(), "The Nimbra engine is not built yet");
  // Its handler, called directly, runs nothing.
  FWindow->bnTestEngineClick(KNimbraColumn);
  EXPECT_TRUE(FErrors.empty());
  EXPECT_EQ(Cell(0, 1), "");
  EXPECT_EQ(FWindow->seRecordCount->value(), 100000);
  EXPECT_EQ(FWindow->seRecordCount->singleStep(), 10000);
  // Fixed cells are not editable; the others are.
  EXPECT_FALSE(FWindow->sgResults->item(0, 2)->flags() & Qt::ItemIsEditable);
  EXPECT_FALSE(FWindow->sgResults->item(3, 0)->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(FWindow->sgResults->item(3, 2)->flags() & Qt::ItemIsEditable);
  EXPECT_FALSE(FWindow->ProgressWindow()->isVisible());

  QWidget* expected[] = {FWindow->EngineButton(KNimbraColumn),
                         FWindow->EngineButton(KSQLiteColumn),
                         FWindow->EngineButton(KBerkeleyDBColumn),
                         FWindow->seRecordCount,
                         FWindow->bnTestAll,
                         FWindow->bnExit,
                         FWindow->gbBenchmarks,
                         FWindow->EngineButton(KMultiIndexColumn)};
  for (size_t i = 0; i + 1 < std::size(expected); ++i) {
    QWidget* next = expected[i]->nextInFocusChain();
    // A spin box's line edit sits between it and the next control in the chain.
    while (next->parentWidget() == expected[i]) next = next->nextInFocusChain();
    EXPECT_EQ(next, expected[i + 1]) << i;
  }
}

TEST_F(WindowTest, SpinEditReadsNonNumbersAsTheMinimumAndClamps) {
  struct {
    const char* Text;
    int Value;
  } cases[] = {{"abc", 1000},
               {"", 1000},
               {"50", 1000},
               {"-7", 1000},
               {"123456", 123456},
               {"123,456", 123456},
               {"123 456", 123456},
               {"200000000", 100000000},
               {"99999999999999999999", 100000000}};
  for (const auto& c : cases) {
    FWindow->seRecordCount->SetText(c.Text);
    EXPECT_EQ(FWindow->seRecordCount->Clamp(), c.Value) << c.Text;
    EXPECT_EQ(FWindow->seRecordCount->value(), c.Value) << c.Text;
    EXPECT_EQ(FWindow->seRecordCount->text(), GroupedNumber(c.Value)) << c.Text;
  }
}

TEST_F(WindowTest, RecordCountFieldFitsTheMaximumWithGroupSeparators) {
  TSpinEdit* edit = FWindow->seRecordCount;
  edit->setValue(100000000);
  EXPECT_EQ(edit->text(), GroupedNumber(100000000));
  EXPECT_NE(edit->text(), "100000000");  // the C locale groups digits too
  QApplication::processEvents();
  EXPECT_GE(edit->width(), edit->sizeHint().width());
  QLineEdit* line = edit->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  EXPECT_GT(line->width(), line->fontMetrics().horizontalAdvance(edit->text()));
}

TEST_F(WindowTest, ClickingAPeerButtonFillsItsColumn) {
  FWindow->seRecordCount->SetText("50");  // clamped to 1000 when the run starts
  FWindow->EngineButton(KMultiIndexColumn)->click();
  EXPECT_TRUE(FErrors.empty());
  EXPECT_EQ(FWindow->seRecordCount->value(), 1000);
  EXPECT_EQ(FWindow->Driver().RecordCount(), 1000);
  for (int row = 1; row <= 12; ++row) {
    EXPECT_NE(Cell(4, row).find(" ms"), std::string::npos) << row;
    EXPECT_EQ(Cell(2, row), "") << row;
  }
  EXPECT_EQ(Cell(0, 7), "Insert with indexes");
  EXPECT_FALSE(FWindow->ProgressWindow()->isVisible());
  EXPECT_EQ(FWindow->ProgressWindow()->gOverall->value(), 100);
  EXPECT_EQ(FWindow->ProgressWindow()->windowTitle(), "Testing Boost.MultiIndex ...");
}

TEST_F(WindowTest, CancelButtonDuringARunStopsItWithoutAResult) {
  FWindow->seRecordCount->SetText("1000");
  TProgressWindow* progress = FWindow->ProgressWindow();
  WhileRunning([progress] {
    if (progress->lbCurrentTest->text() != "Edit without indexes" ||
        progress->gCurrent->value() < 30)
      return false;
    progress->bnCancel->click();
    return true;
  });
  FWindow->EngineButton(KSQLiteColumn)->click();
  EXPECT_TRUE(progress->Cancelled());
  EXPECT_TRUE(FWindow->Cancelled());
  EXPECT_NE(Cell(2, 1).find(" ms"), std::string::npos);
  EXPECT_EQ(Cell(0, 2), "Edit without indexes ...");
  EXPECT_EQ(Cell(2, 2), "");
  for (int row = 3; row <= 12; ++row) EXPECT_EQ(Cell(2, row), "") << row;
  EXPECT_FALSE(progress->isVisible());

  // A new run after a cancelled one works normally.
  FWindow->EngineButton(KSQLiteColumn)->click();
  EXPECT_FALSE(progress->Cancelled());
  EXPECT_EQ(Cell(0, 2), "Edit without indexes");
  EXPECT_NE(Cell(2, 12).find(" ms"), std::string::npos);
}

TEST_F(WindowTest, EscapeInTheProgressWindowCancelsLikeTheButton) {
  FWindow->seRecordCount->SetText("1000");
  TProgressWindow* progress = FWindow->ProgressWindow();
  WhileRunning([progress] {
    if (progress->lbCurrentTest->text() != "Locate By FInteger with indexes" ||
        progress->gCurrent->value() < 20)
      return false;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(progress, &escape);
    return true;
  });
  FWindow->bnTestAllClick();
  EXPECT_TRUE(progress->Cancelled());
  // SQLite ran first and stopped in its indexed series; the later engines never started.
  EXPECT_NE(Cell(2, 9).find(" ms"), std::string::npos);
  EXPECT_EQ(Cell(0, 10), "Locate By FInteger with indexes ...");
  EXPECT_EQ(Cell(2, 10), "");
  for (int row = 1; row <= 12; ++row) {
    EXPECT_EQ(Cell(3, row), "") << row;
    EXPECT_EQ(Cell(4, row), "") << row;
  }
  EXPECT_FALSE(progress->isVisible());
}

TEST_F(WindowTest, ClosingTheMainWindowDuringARunCancelsIt) {
  FWindow->seRecordCount->SetText("1000");
  TProgressWindow* progress = FWindow->ProgressWindow();
  TMainWindow* window = FWindow.get();
  WhileRunning([progress, window] {
    if (progress->lbCurrentTest->text() != "Insert without indexes" ||
        progress->gCurrent->value() < 30)
      return false;
    window->close();
    return true;
  });
  FWindow->EngineButton(KMultiIndexColumn)->click();
  EXPECT_TRUE(FWindow->Cancelled());
  EXPECT_FALSE(FWindow->Running());
  EXPECT_EQ(Cell(0, 1), "Insert without indexes ...");
  for (int row = 1; row <= 12; ++row) EXPECT_EQ(Cell(4, row), "") << row;
  EXPECT_FALSE(progress->isVisible());
}

TEST_F(WindowTest, ProgressWindowStartTest) {
  TProgressWindow* progress = FWindow->ProgressWindow();
  progress->RequestCancel();
  EXPECT_TRUE(FWindow->Cancelled());  // the driver reads the flag through the main window
  progress->StartTest("Edit with indexes", "SQLite (memory)", 50);
  EXPECT_FALSE(progress->Cancelled());
  EXPECT_FALSE(FWindow->Cancelled());
  EXPECT_TRUE(progress->isVisible());
  EXPECT_FALSE(progress->isModal());
  EXPECT_EQ(progress->windowTitle(), "Testing SQLite (memory) ...");
  EXPECT_EQ(progress->lbCurrentTest->text(), "Edit with indexes");
  EXPECT_EQ(progress->gCurrent->value(), 0);
  EXPECT_EQ(progress->gOverall->value(), 50);
  EXPECT_FALSE(progress->windowFlags() & Qt::WindowCloseButtonHint);
  progress->close();  // no close box: a close request cancels and leaves the window up
  EXPECT_TRUE(progress->Cancelled());
  EXPECT_TRUE(progress->isVisible());
  progress->hide();
}

TEST_F(WindowTest, ProgressCaptionNamesTheWholeEngine) {
  TProgressWindow* progress = FWindow->ProgressWindow();
  QFontMetrics metrics(TProgressWindow::TitleFont());
  // The window is wide enough for the title bar to hold the whole caption.
  progress->StartTest("Insert without indexes", "Berkeley DB (memory)", 0);
  EXPECT_EQ(progress->windowTitle(), "Testing Berkeley DB (memory) ...");
  EXPECT_GE(progress->width(),
            metrics.horizontalAdvance(progress->windowTitle()) + TProgressWindow::KTitleBarReserve);
  EXPECT_LE(progress->gCurrent->geometry().right(), progress->width());
  EXPECT_GE(progress->width(), TProgressWindow::KMinWidth);

  // A name too long for the widest window keeps its start and end, elided in the middle.
  std::string name = "Engine " + std::string(200, 'x') + " (memory)";
  progress->StartTest("Insert without indexes", name, 0);
  QString title = progress->windowTitle();
  EXPECT_EQ(progress->width(), TProgressWindow::KMaxWidth);
  EXPECT_TRUE(title.startsWith("Testing Engine x")) << title.toStdString();
  EXPECT_TRUE(title.endsWith("x (memory) ...")) << title.toStdString();
  EXPECT_TRUE(title.contains(QChar(0x2026))) << title.toStdString();
  EXPECT_LE(metrics.horizontalAdvance(title) + TProgressWindow::KTitleBarReserve,
            TProgressWindow::KMaxWidth);
  EXPECT_EQ(progress->gCurrent->width(), TProgressWindow::KMaxWidth - 23);
  progress->hide();
}

}  // namespace

}  // namespace korrilat
