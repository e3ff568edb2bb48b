// The window tests that need a real window manager: run by with-openbox.sh on a virtual
// X display managed by openbox.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include "Application.h"
#include "TempDir.h"

int main(int argc, char** argv) {
  // The window keeps its choice of icon in the user's settings: the tests' own folder.
  morvane::test::TTempDir config("morvane-ui-config");
  qputenv("XDG_CONFIG_HOME", QByteArray(config.Path().c_str()));
  ::testing::InitGoogleTest(&argc, argv);
  morvane::TApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
