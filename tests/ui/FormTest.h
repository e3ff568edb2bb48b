#pragma once
// The fixture of the main window's tests: a folder of the test's own, the default icon
// choice, the window shown, and a script for its modal windows.

#include <gtest/gtest.h>

#include <QApplication>

#include "MorvaneForm.h"
#include "UiTestSupport.h"

namespace morvane::test {

class TFormTest : public ::testing::Test {
protected:
  TTempDir Dir;
  TDefaultIconChoice Defaults;
  TMorvaneForm Form;
  TModalScript Script;

  void SetUp() override {
    Form.Show();
    QApplication::processEvents();
  }
};

}  // namespace morvane::test
