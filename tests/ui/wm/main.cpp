// The window tests that need a real window manager: run by with-openbox.sh on a virtual
// X display managed by openbox.

#include <gtest/gtest.h>

#include "Application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  morvane::TApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
