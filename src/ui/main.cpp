// Morvane's window: start-up and the message loop.

#include "Application.h"
#include "Artwork.h"
#include "MorvaneForm.h"

#include <QIcon>

int main(int argc, char** argv) {
  using namespace morvane;
  TApplication application(argc, argv);
  application.SetIcon(ProgramIcon());
  application.SetMainFormOnTaskBar(true);
  TMorvaneForm MorvaneForm;
  application.SetMainForm(&MorvaneForm);
  return application.Run();
}
