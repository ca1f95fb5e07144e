// Korrilat: the benchmark window, or the headless runner when asked for one.
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <iostream>
#include <string>
#include <vector>

#include "app/Engines.h"
#include "app/gui/MainWindow.h"
#include "app/headless/Headless.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Decided before QApplication exists, which without a display would abort the program before
  // a bad argument could be named.
  korrilat::TLaunch launch = korrilat::DecideLaunch(args);
  switch (launch.Mode) {
    case korrilat::TLaunch::TMode::lmUsageError:
      std::cerr << "korrilat: " << launch.Error << "\n";
      return 2;
    case korrilat::TLaunch::TMode::lmHeadless:
      return korrilat::RunHeadless(args, std::cout, std::cerr, isatty(STDERR_FILENO) != 0,
                                   korrilat::CreateBenchmarkEngines);
    case korrilat::TLaunch::TMode::lmWindow:
      break;
  }

  QApplication application(argc, argv);
  const std::string screenshot = launch.Screenshot;
  const std::string records = launch.Records;

  korrilat::TMainWindow window(korrilat::CreateBenchmarkEngines());
  if (!records.empty()) {
    window.seRecordCount->SetText(QString::fromStdString(records));
    window.seRecordCount->Clamp();
  }
  window.move(window.screen()->availableGeometry().center() - window.rect().center());
  window.show();

  if (!screenshot.empty()) {
    // Runs every available engine, saves the window as it then looks, and quits.
    QTimer::singleShot(0, &window, [&window, screenshot] {
      window.OnShowException = [](const std::string& message) {
        std::cerr << "korrilat: " << message << "\n";
      };
      window.bnTestAllClick();
      QCoreApplication::processEvents();
      if (!window.grab().save(QString::fromStdString(screenshot), "PNG"))
        std::cerr << "korrilat: cannot write " << screenshot << "\n";
      QCoreApplication::quit();
    });
  }
  return application.exec();
}
