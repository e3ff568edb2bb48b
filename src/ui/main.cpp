// Morvane's window: start-up and the message loop.

#include "Application.h"
#include "MorvaneForm.h"

int main(int argc, char** argv) {
  using namespace morvane;
  TApplication application(argc, argv);
  application.SetMainFormOnTaskBar(true);
  TMorvaneForm MorvaneForm;
  application.SetMainForm(&MorvaneForm);
  return application.Run();
}
