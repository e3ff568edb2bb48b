#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QToolButton>

#include "MorvaneForm.h"
#include "PkSettings.h"
#include "UiTestSupport.h"

namespace morvane {
namespace {

// Types into a spin edit as a user would: focus, select everything, type.
void TypeInto(TSpinEdit& edit, const std::string& text) {
  // Backspace clears the selection before any typing, so an empty text really leaves the field
  // empty instead of keeping its old number.
  QWidget* field = edit.Handle();
  field->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, QString::fromStdString(text));
}

void ClickOK(TfrmSettings& dialog) { QTest::mouseClick(dialog.btnSettingsOK.Handle(), Qt::LeftButton); }

class SettingsTest : public ::testing::Test {
protected:
  test::TDefaultIconChoice Defaults;
  TMorvaneForm Owner;
  test::TModalScript Script;
  void SetUp() override { Owner.Show(); }
};

TEST_F(SettingsTest, HasTheLayoutCaptionsAndRanges) {
  TfrmSettings dialog(&Owner);
  EXPECT_EQ(dialog.Name(), "frmSettings");
  EXPECT_EQ(dialog.Caption(), "Settings");
  EXPECT_EQ(dialog.BorderStyle(), bsDialog);
  EXPECT_EQ(dialog.Handle()->size(), QSize(285, 138));
  // Equal minimum and maximum sizes mean the user cannot resize the dialog.
  EXPECT_EQ(dialog.Handle()->minimumSize(), dialog.Handle()->maximumSize());
  EXPECT_EQ(dialog.Handle()->font().pixelSize(), 11);
  EXPECT_EQ(dialog.Label1.Caption(), "Width");
  EXPECT_EQ(dialog.Label2.Caption(), "Height");
  EXPECT_EQ(dialog.btnSettingsOK.Caption(), "OK");
  // Rectangles are x, y, width, height within the parent. The two labels are compared by position
  // only, so their size is not pinned.
  struct Place {
    TControl* Control;
    QRect Rect;
  };
  const Place places[] = {
      {&dialog.spWidth, QRect(80, 21, 121, 22)},
      {&dialog.spHeight, QRect(80, 64, 121, 22)},
      {&dialog.btnSettingsOK, QRect(104, 105, 75, 25)},
  };
  for (const Place& p : places) EXPECT_EQ(p.Control->Handle()->geometry(), p.Rect);
  EXPECT_EQ(dialog.Label1.Handle()->pos(), QPoint(24, 24));
  EXPECT_EQ(dialog.Label2.Handle()->pos(), QPoint(24, 67));
  for (TSpinEdit* edit : {&dialog.spWidth, &dialog.spHeight}) {
    EXPECT_EQ(edit->MinValue(), 1);
    EXPECT_EQ(edit->MaxValue(), 2000000000);
    EXPECT_EQ(edit->Value(), 32);
    EXPECT_EQ(edit->Text(), "32");
  }
  // Zero stands for "nothing chosen": the edits already show 32, but the chosen sizes are filled
  // in only by OK.
  EXPECT_EQ(dialog.ChosenWidth, 0);
  EXPECT_EQ(dialog.ChosenHeight, 0);
}

TEST_F(SettingsTest, TabOrderIsWidthHeightOK) {
  TfrmSettings dialog(&Owner);
  // Focus can be checked only while the dialog is the active window; the hook activates it before
  // calling this.
  Script.OnSettings = [&](TfrmSettings& d) {
    d.spWidth.Handle()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(QApplication::focusWidget(), d.spWidth.Handle());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), d.spHeight.Handle());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), d.btnSettingsOK.Handle());
  };
  dialog.ShowModal();
}

struct SizeCase {
  const char* Name;
  // An absent value and an empty string differ: absent leaves the initial 32 alone, while ""
  // empties the field, which OK then reads as 1.
  std::optional<std::string> Width;   // typed into spWidth, nothing when absent
  std::optional<std::string> Height;  // typed into spHeight
  std::int32_t ChosenWidth;
  std::int32_t ChosenHeight;
};

TEST_F(SettingsTest, OKReadsTheFieldsAfterTheyAreClamped) {
  // A number that parses is clamped to the nearest bound, so 2000000001 becomes 2000000000 and -7
  // becomes 1. Text that does not parse gives the minimum, which is why 99999999999, too big for
  // 32 bits, ends as 1 and not as the maximum.
  const SizeCase cases[] = {
      {"unchanged", std::nullopt, std::nullopt, 32, 32},
      {"width 0", "0", std::nullopt, 1, 32},
      {"height too large for 32 bits", std::nullopt, "99999999999", 32, 1},
      {"above the maximum", "2000000001", std::nullopt, 2000000000, 32},
      {"negative", std::nullopt, "-7", 32, 1},
      {"large but accepted", std::nullopt, "40000", 32, 40000},
      {"with a plus sign", "+12", "48", 12, 48},
      {"emptied", "", std::nullopt, 1, 32},
      {"letters refused while typing", "1x2", "6y", 12, 6},
      {"a lone sign", "-", std::nullopt, 1, 32},
  };
  for (const SizeCase& c : cases) {
    // A fresh dialog for each case, so that both edits start at 32 again.
    TfrmSettings dialog(&Owner);
    Script.OnSettings = [&](TfrmSettings& d) {
      if (c.Width) TypeInto(d.spWidth, *c.Width);
      if (c.Height) TypeInto(d.spHeight, *c.Height);
      ClickOK(d);
    };
    EXPECT_EQ(dialog.ShowModal(), mrOk) << c.Name;
    EXPECT_EQ(dialog.ChosenWidth, c.ChosenWidth) << c.Name;
    EXPECT_EQ(dialog.ChosenHeight, c.ChosenHeight) << c.Name;
  }
}

TEST_F(SettingsTest, TheCloseBoxLeavesBothSizesZero) {
  TfrmSettings dialog(&Owner);
  Script.OnSettings = [](TfrmSettings& d) {
    // A value other than the initial one is typed, so a close that copied the edits would show up
    // as 64.
    TypeInto(d.spWidth, "64");
    d.Close();
  };
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  EXPECT_EQ(dialog.ChosenWidth, 0);
  EXPECT_EQ(dialog.ChosenHeight, 0);
}

TEST_F(SettingsTest, EnterAndEscapeDoNotCloseTheDialog) {
  TfrmSettings dialog(&Owner);
  // The counter belongs to the application, so it is compared with its value at the start. Return
  // and Enter add one beep each; typing "20" must add none for the total to be 2.
  const std::uint64_t beeps = Application().BeepCount();
  Script.OnSettings = [&](TfrmSettings& d) {
    TypeInto(d.spWidth, "20");
    QTest::keyClick(d.spWidth.Handle(), Qt::Key_Return);
    QTest::keyClick(d.spWidth.Handle(), Qt::Key_Enter);
    EXPECT_EQ(Application().BeepCount(), beeps + 2);
    QTest::keyClick(d.spWidth.Handle(), Qt::Key_Escape);
    QTest::keyClick(d.Handle(), Qt::Key_Escape);
    EXPECT_TRUE(d.Handle()->isVisible());
    EXPECT_EQ(d.ModalResult(), mrNone);
    EXPECT_EQ(d.spWidth.Text(), "20");
    // Enter on the focused OK button presses it.
    d.btnSettingsOK.Handle()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(d.btnSettingsOK.Handle(), Qt::Key_Return);
  };
  EXPECT_EQ(dialog.ShowModal(), mrOk);
  EXPECT_EQ(dialog.ChosenWidth, 20);
}

TEST_F(SettingsTest, TheSpaceBarOnTheFocusedButtonPressesIt) {
  TfrmSettings dialog(&Owner);
  Script.OnSettings = [](TfrmSettings& d) {
    TypeInto(d.spHeight, "0");
    d.btnSettingsOK.Handle()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(d.btnSettingsOK.Handle(), Qt::Key_Space);
  };
  EXPECT_EQ(dialog.ShowModal(), mrOk);
  EXPECT_EQ(dialog.ChosenHeight, 1);
  EXPECT_EQ(dialog.ChosenWidth, 32);
}

TEST_F(SettingsTest, TypingAcceptsDigitsSignsTheSeparatorAndControlKeys) {
  TfrmSettings dialog(&Owner);
  Script.OnSettings = [](TfrmSettings& d) {
    const std::uint64_t beeps = Application().BeepCount();
    // The separator comes from the current locale; with a point the text is "+-1.5". Keys are
    // filtered one by one, so text that is no number can still be typed.
    const std::string typed = "+-1" + QLocale().decimalPoint().toStdString() + "5";
    TypeInto(d.spWidth, typed);
    EXPECT_EQ(d.spWidth.Text(), typed);
    EXPECT_EQ(d.spWidth.Value(), 1);  // not a whole number: the minimum
    EXPECT_EQ(Application().BeepCount(), beeps);
    // Four refused characters, the space included, give four beeps and leave the text alone.
    QTest::keyClicks(d.spWidth.Handle(), "a x/");
    EXPECT_EQ(d.spWidth.Text(), typed);
    EXPECT_EQ(Application().BeepCount(), beeps + 4);
    // Removes the 5 and then the separator.
    QTest::keyClick(d.spWidth.Handle(), Qt::Key_Backspace);
    QTest::keyClick(d.spWidth.Handle(), Qt::Key_Backspace);
    EXPECT_EQ(d.spWidth.Text(), "+-1");
    // Leaving the field with a value inside the range keeps its text.
    QTest::keyClick(d.spWidth.Handle(), Qt::Key_Tab);
    EXPECT_EQ(d.spWidth.Text(), "+-1");
    d.Close();
  };
  dialog.ShowModal();
}

TEST_F(SettingsTest, ArrowKeysAndButtonsStepByOneWithinTheRange) {
  TfrmSettings dialog(&Owner);
  Script.OnSettings = [](TfrmSettings& d) {
    QWidget* field = d.spWidth.Handle();
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(d.spWidth.Text(), "33");
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(d.spWidth.Text(), "31");

    // The step buttons are found by object name. A failed ASSERT leaves only this lambda, not the
    // whole test.
    auto* up = field->findChild<QToolButton*>(QStringLiteral("up"));
    auto* down = field->findChild<QToolButton*>(QStringLiteral("down"));
    ASSERT_NE(up, nullptr);
    ASSERT_NE(down, nullptr);
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(d.spWidth.Text(), "32");

    // A step past either bound leaves the number where it is.
    TypeInto(d.spWidth, "1");
    QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_EQ(d.spWidth.Text(), "1");
    TypeInto(d.spWidth, "2000000000");
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(d.spWidth.Text(), "2000000000");
    TypeInto(d.spWidth, "abc");  // refused: the field is empty, reading as the minimum
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(d.spWidth.Text(), "2");
    // The result is 1 and not 2, so the step does not start from the clamped value: -50 + 1 = -49
    // is still below the range and ends at the minimum.
    TypeInto(d.spWidth, "-50");
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(d.spWidth.Text(), "1");
    d.Close();
  };
  dialog.ShowModal();
}

// The parser knows nothing of an edit's own range, so 0 and -7 are accepted here. Leading zeros do
// not count against the 32-bit limit, but a blank or a trailing letter makes it fail.
TEST(SpinEditParse, ReadsWholeNumbersInTheSignedThirtyTwoBitRange) {
  struct Case {
    const char* Text;
    bool Ok;
    std::int32_t Value;
  };
  // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int
  // before the minus is applied.
  const Case cases[] = {
      {"0", true, 0},           {"42", true, 42},
      {"+7", true, 7},          {"-7", true, -7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0}, {"99999999999", false, 0},
      {"", false, 0},           {"-", false, 0},
      {"1.5", false, 0},        {" 5", false, 0},
      {"5a", false, 0},         {"0000000000000000012", true, 12},
  };
  for (const Case& c : cases) {
    std::int32_t value = 0;
    EXPECT_EQ(TSpinEdit::TryParseInteger(c.Text, value), c.Ok) << c.Text;
    // The output is compared only on success; what a failed parse leaves in it is not pinned.
    if (c.Ok) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
}

}  // namespace
}  // namespace morvane
