// Morvane's window: start-up and the message loop.

#include <cstdio>

#include "Application.h"
#include "MorvaneForm.h"

int main(int argc, char** argv) {
  using namespace morvane;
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
  return application.Run();
}
