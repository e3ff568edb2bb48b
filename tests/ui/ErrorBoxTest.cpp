/*
 * Checks how errors reach the user and what the program needs before it can show a window.
 * ErrorBoxText and ApplicationTitleFor are tested as plain text functions with tables of input and
 * expected output. The error box itself is reached by throwing from a handler run by Dispatch,
 * with a modal hook that reads the box and clicks it away. The display check changes environment
 * variables through a guard that puts the old values back.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <cstdlib>
#include <optional>
#include <string>

#include "Application.h"
#include "Exceptions.h"
#include "UiTestSupport.h"

namespace morvane {
namespace {

struct TextCase {
  const char* Message;
  const char* Shown;
};

// The last character decides. In ASCII "-" is 45, "." is 46 and "/" is 47, so "range 1-" stays as
// it is while "path/" gets a full stop. An empty message stays empty.
TEST(ErrorBoxText, AppendsAFullStopUnlessTheLastCharacterIsOneOrSortsBeforeIt) {
  const TextCase cases[] = {
      {"", ""},
      {"Ungültige Bildgröße", "Ungültige Bildgröße."},
      {"Stream-Lesefehler", "Stream-Lesefehler."},
      {"Done.", "Done."},
      {"Really!", "Really!"},        // "!" sorts before "."
      {"range 1-", "range 1-"},      // "-" too
      {"trailing space ", "trailing space "},
      {"a, b,", "a, b,"},
      {"(see log)", "(see log)"},    // ")" sorts before "."
      {"path/", "path/."},           // "/" sorts after "."
      {"JPEG-Fehler #42", "JPEG-Fehler #42."},
      {"Größe", "Größe."},           // a letter beyond ASCII
      {"x\n", "x\n"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(ErrorBoxText(c.Message), c.Shown) << c.Message;
}

struct TitleCase {
  const char* Path;
  const char* Title;
};

// The folder part goes first, so the dot in "/x.y/" cuts nothing. The first letter keeps its case:
// "MORVANE.EXE" gives "Morvane", but "mOrVaNe" gives "morvane". A name that starts with a dot
// leaves an empty title.
TEST(ApplicationTitle, IsTheExecutableNameCutAtItsFirstDotWithLaterLettersLowered) {
  const TitleCase cases[] = {
      {"/usr/bin/morvane", "morvane"},
      {"/opt/MORVANE.EXE", "Morvane"},
      {"/opt/mOrVaNe", "morvane"},
      {"/home/u/build/bin/Morvane.debug.bin", "Morvane"},
      {"morvane", "morvane"},
      {"/x.y/ui_tests", "ui_tests"},
      {"/opt/ÄRGER", "Ärger"},
      {"/opt/.hidden", ""},
  };
  for (const TitleCase& c : cases) EXPECT_EQ(ApplicationTitleFor(c.Path), c.Title) << c.Path;
}

TEST(ErrorBox, ShowsTheMessageUnderTheTitleWithAnErrorIconAndOneOKButton) {
  test::TModalScript script;
  // The icon and, below, the text format start with values other than the expected ones, so a hook
  // that never ran cannot pass.
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  Qt::TextFormat format = Qt::RichText;
  Application().SetModalHook([&](QWidget& window) {
    auto* box = qobject_cast<QMessageBox*>(&window);
    ASSERT_NE(box, nullptr);
    script.ErrorTexts.push_back(box->text().toStdString());
    script.ErrorTitles.push_back(box->windowTitle().toStdString());
    icon = box->icon();
    buttons = box->standardButtons();
    format = box->textFormat();
    // The box is modal, so Dispatch does not return until it is closed.
    box->button(QMessageBox::Ok)->click();
  });
  Application().Dispatch([] { throw EOutOfResources(PlatformStrings::SInvalidImageSize); });
  // The tags must appear literally, which plain text format ensures. The message ends in ">",
  // which sorts after ".", so a full stop is added.
  Application().Dispatch([] { throw EInvalidGraphic("<b>not markup</b>"); });

  ASSERT_EQ(script.ErrorTexts.size(), 2u);
  EXPECT_EQ(script.ErrorTexts[0], "Ungültige Bildgröße.");
  EXPECT_EQ(script.ErrorTexts[1], "<b>not markup</b>.");
  // The program's name, whatever the executable is called.
  EXPECT_EQ(script.ErrorTitles[0], "Morvane");
  EXPECT_EQ(Application().Title(), "Morvane");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(format, Qt::PlainText);
}

TEST(ErrorBox, AHandlerThatRunsThroughShowsNothing) {
  test::TModalScript script;
  bool ran = false;
  Application().Dispatch([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(script.ErrorTexts.empty());
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// Sets an environment variable for the scope, restoring it afterwards.
class TEnvVar {
public:
  TEnvVar(const char* name, const char* value) : FName(name) {
    // The old value is copied before the change, because setenv may overwrite the storage that
    // getenv points to.
    if (const char* old = std::getenv(name)) FOld = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~TEnvVar() {
    // A variable that was unset is removed again, not left behind as an empty one.
    if (FOld) setenv(FName, FOld->c_str(), 1); else unsetenv(FName);
  }

private:
  // Only the pointer is kept, so the name must outlive the guard; the callers pass literals.
  const char* FName;
  std::optional<std::string> FOld;
};

TEST(DisplayAvailable, NeedsADisplayOrAPlatformChosenForQt) {
  // All three are cleared first, so the result does not depend on the session running the tests.
  TEnvVar display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr),
      platform("QT_QPA_PLATFORM", nullptr);
  char program[] = "morvane";
  char option[] = "-platform";
  char value[] = "offscreen";
  char* plain[] = {program, nullptr};
  char* withPlatform[] = {program, option, value, nullptr};
  EXPECT_FALSE(DisplayAvailable(1, plain));
  EXPECT_TRUE(DisplayAvailable(3, withPlatform));
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    // The guard ends with each round, so one variable at a time is set.
    TEnvVar set(name, ":1");
    EXPECT_TRUE(DisplayAvailable(1, plain)) << name;
  }
  // An empty value counts as no display.
  TEnvVar empty("DISPLAY", "");
  EXPECT_FALSE(DisplayAvailable(1, plain));
}

}  // namespace
}  // namespace morvane
