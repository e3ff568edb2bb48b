// Opens the pictures named on the command line in the window (offscreen), makes their
// icons of the sizes given first, as "Create Icon" does with the custom layout, and ends
// when the batch has: the window's batch timed as a whole process.
// Usage: window_batch SIZES FILE...

#include <QApplication>
#include <QTimer>
#include <QtGlobal>
#include <cstdio>
#include <string>
#include <vector>

#include "Application.h"
#include "MorvaneForm.h"

int main(int argc, char** argv) {
  using namespace morvane;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc < 3) {
    std::fputs("usage: window_batch SIZES FILE...\n", stderr);
    return 2;
  }
  TApplication application(argc, argv);
  TMorvaneForm form;
  TIconChoice choice;
  choice.Layout = ilCustom;
  choice.CustomSizes = argv[1];
  form.SetIconChoice(choice);
  form.Show();
  form.OpenNames(std::vector<std::string>(argv + 2, argv + argc));
  int status = 1;
  QTimer::singleShot(0, [&] {
    form.tbConvert.Click();
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [&] {
      if (form.BatchRunning()) return;
      status = form.StatusLabel.Caption().find("written") != std::string::npos ? 0 : 1;
      if (status) std::fprintf(stderr, "%s\n", form.StatusLabel.Caption().c_str());
      QApplication::quit();
    });
    poll->start(5);
  });
  QApplication::exec();
  return status;
}
