// The window tests run on Qt's offscreen platform unless told otherwise.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QtGlobal>
#include <unistd.h>

#include "Application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A folder that does not exist yet: Qt makes it quietly instead of warning.
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
    qputenv("XDG_RUNTIME_DIR",
            QDir::tempPath().toLocal8Bit() + "/morvane-ui-tests-" + QByteArray::number(getpid()));
  ::testing::InitGoogleTest(&argc, argv);
  morvane::TApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
