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
  if (korrilat::IsHeadlessInvocation(args))
    return korrilat::RunHeadless(args, std::cout, std::cerr, isatty(STDERR_FILENO) != 0,
                                 korrilat::CreateBenchmarkEngines);

  QApplication application(argc, argv);
  // Qt has taken its own options out of argv; the rest are ours.
  args.assign(argv + 1, argv + argc);
  std::string screenshot;
  std::string records;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--screenshot" || args[i] == "--records") && i + 1 < args.size()) {
      (args[i] == "--screenshot" ? screenshot : records) = args[i + 1];
      ++i;
    } else {
      std::cerr << "korrilat: unknown option '" << args[i] << "'\n" << korrilat::KorrilatUsage();
      return 2;
    }
  }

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
