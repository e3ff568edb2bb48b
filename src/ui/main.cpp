// Morvane's window: start-up and the message loop.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Application.h"
#include "MorvaneForm.h"

int main(int argc, char** argv) {
  using namespace morvane;
  // A file beyond the size limit (ulimit -f) fails its write, which is reported with the
  // old file kept, instead of ending the program without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  // The only argument the window knows; it needs no display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("morvane " MORVANE_VERSION);
    return 0;
  }
  if (!DisplayAvailable(argc, argv)) {
    std::fputs("morvane: no display found. Start it inside a desktop session, or under a virtual "
               "display: xvfb-run -a morvane\n",
               stderr);
    return 2;
  }
  TApplication application(argc, argv);
  application.SetMainFormOnTaskBar(true);
  TMorvaneForm MorvaneForm;
  application.SetMainForm(&MorvaneForm);
  // The files named on the command line (a desktop's "Open With"), left after Qt took
  // its own options, open as if picked in the open dialog.
  std::vector<std::string> names(argv + 1, argv + argc);
  if (!names.empty()) application.Post([&] { MorvaneForm.OpenNames(names); });
  return application.Run();
}
