// The window tests run on Qt's offscreen platform unless told otherwise.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>
#include <optional>

#include "Application.h"
#include "TempDir.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt wants a runtime folder of the user's own (mode 0700), which the temporary folder
  // is; it goes when the tests end, after the application.
  std::optional<morvane::test::TTempDir> runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    runtime.emplace("morvane-ui-runtime");
    qputenv("XDG_RUNTIME_DIR", QByteArray(runtime->Path().c_str()));
  }
  // The window keeps its choice of icon in the user's settings: the tests' own folder.
  morvane::test::TTempDir config("morvane-ui-config");
  qputenv("XDG_CONFIG_HOME", QByteArray(config.Path().c_str()));
  ::testing::InitGoogleTest(&argc, argv);
  morvane::TApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
