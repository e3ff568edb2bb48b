// The window's choice of icon layout: each layout writes the icons the command line writes
// for the same choice, byte for byte; the choice is kept between runs; the classic layout
// keeps its size dialog.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QProcess>
#include <QTest>
#include <filesystem>

#include "Exceptions.h"
#include "MorvaneForm.h"
#include "UiStrings.h"
#include "FormTest.h"
#include "UiTestSupport.h"

namespace morvane {
namespace {

using test::Exists;

// Adds the steps the batch tests share: copy fixtures into the test's folder, open the copies
// through a fake chooser, and run the batch to its end.
class IconLayoutTest : public test::TFormTest {
protected:
  // Copies of fixtures into a folder of the test's own.
  std::vector<std::string> Copies(const std::string& folder, const std::vector<std::string>& fixtures) {
    // Only the file name of a fixture is kept, so two fixtures of one call must not share a name:
    // copy_file throws when the target exists. Working on copies keeps icons written beside the
    // pictures out of the fixture folder.
    std::filesystem::create_directories(Dir.File(folder));
    std::vector<std::string> copies;
    for (const std::string& fixture : fixtures) {
      copies.push_back(Dir.File(folder + "/" + std::filesystem::path(fixture).filename().string()));
      std::filesystem::copy_file(test::FixtureDir() / fixture, copies.back());
    }
    return copies;
  }
  void Open(const std::vector<std::string>& files) {
    Form.OpenDialog.SetChooser(std::make_unique<test::TFakeChooser>(files));
    Form.tbOpenFile.Click();
    ASSERT_TRUE(Form.FilesChosen());
  }
  // Clicks "Create Icon" and waits for the batch to end.
  void Convert() {
    Form.tbConvert.Click();
    // qWaitFor runs the event loop while it waits, which lets the window go on handling events
    // until the batch ends. A failed ASSERT here leaves this helper only; the calling test goes
    // on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form.BatchRunning(); }, 30000));
  }
};

// Runs the command line's convert; answers its exit status.
int RunCli(const QStringList& arguments) {
  // Answers -1 when the program does not start, does not end within 60 seconds or crashes, so a
  // comparison with 0 fails in those cases too.
  QProcess cli;
  cli.start(QStringLiteral(MORVANE_CLI), QStringList{QStringLiteral("convert")} + arguments);
  if (!cli.waitForFinished(60000)) return -1;
  return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
}

QStringList Names(const std::vector<std::string>& files) {
  QStringList names;
  for (const std::string& f : files) names << QString::fromStdString(f);
  return names;
}

TEST_F(IconLayoutTest, EachLayoutWritesTheCommandLinesIcons) {
  // A picture with its own transparency, a photograph (decoded reduced for icons), a
  // palette picture, an indexed picture with a transparent colour, and an icon file.
  const std::vector<std::string> fixtures = {"png/pngsuite/basn6a08.png", "jpeg/libjpeg-turbo/testorig.jpg",
                                             "gif/pillow/hopper.gif", "png/pngsuite/tbrn2c08.png"};
  // One choice in its two forms: Choice is set in the window, and Cli holds the options that ask
  // the command line for the same icon.
  struct Case {
    const char* Name;
    TIconChoice Choice;
    QStringList Cli;
  };
  TIconChoice windows, favicon, custom, opaque;
  windows.Layout = ilWindows;
  favicon.Layout = ilFavicon;
  favicon.Transparency = tmKey;
  favicon.Fit = fmPad;
  custom.Layout = ilCustom;
  // The blank and the second 16 have no counterpart in the command line's "16,48x24,32", so the
  // icons can be equal only if neither makes a difference.
  custom.CustomSizes = "16, 48x24,32,16";
  custom.Transparency = tmAlpha;
  opaque.Layout = ilWindows;
  opaque.Transparency = tmNone;
  opaque.Fit = fmPad;
  const Case cases[] = {
      {"windows", windows, {"--sizes", "windows"}},
      {"favicon, key, keep proportions", favicon, {"--sizes", "favicon", "--transparency", "key", "--fit", "pad"}},
      {"custom, alpha", custom, {"--sizes", "16,48x24,32", "--transparency", "alpha"}},
      {"windows, none, keep proportions", opaque, {"--sizes", "windows", "--transparency", "none", "--fit", "pad"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The number gives each case two folders of its own, such as window0 and cli0, so an icon left
    // by an earlier case cannot pass for one written by this case.
    const std::string tag = std::to_string(n++);
    const std::vector<std::string> mine = Copies("window" + tag, fixtures);
    const std::vector<std::string> theirs = Copies("cli" + tag, fixtures);
    Form.SetIconChoice(c.Choice);
    Open(mine);
    Convert();
    // The text after the ASSERT is evaluated only when it fails, so front() is not called on an
    // empty list.
    ASSERT_TRUE(Script.ErrorTexts.empty()) << c.Name << ": " << Script.ErrorTexts.front();
    EXPECT_EQ(Script.SettingsShown, 0) << c.Name;  // the multi-size layouts ask nothing
    ASSERT_EQ(RunCli(c.Cli + Names(theirs)), 0) << c.Name;
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
      const std::string icon = TPic2Icon::IconFileNameFor(mine[i]);
      ASSERT_TRUE(Exists(icon)) << c.Name << " " << icon;
      EXPECT_EQ(test::ReadFile(icon), test::ReadFile(TPic2Icon::IconFileNameFor(theirs[i]))) << c.Name << " " << icon;
    }
  }
}

TEST_F(IconLayoutTest, IconsInOneFolderAreTheCommandLinesToo) {
  const std::vector<std::string> mine = Copies("pictures", {"png/pngsuite/basn6a08.png", "gif/pillow/hopper.gif"});
  const std::vector<std::string> theirs = Copies("cli", {"png/pngsuite/basn6a08.png", "gif/pillow/hopper.gif"});
  const std::string out = Dir.File("icons");
  std::filesystem::create_directory(out);
  std::vector<std::string> asked;
  // The chooser notes each request before it answers: the first one finds a count of 1 and is
  // cancelled, and later ones get the icons folder.
  Form.FolderChooser = [&](const std::string& start) -> std::optional<std::string> {
    asked.push_back(start);
    return asked.size() == 1 ? std::nullopt : std::optional<std::string>(out);
  };
  // Setting the index on the Qt widgets emits their change signals, as a pick by the user does.
  // The layout and place constants serve directly as list positions.
  auto* layout = static_cast<QComboBox*>(Form.cbLayout.Handle());
  auto* place = static_cast<QComboBox*>(Form.cbPlace.Handle());
  layout->setCurrentIndex(ilFavicon);
  EXPECT_TRUE(Form.cbPlace.Enabled());
  EXPECT_FALSE(Form.btnChooseFolder.Enabled());
  // Picking one folder asks for it; cancelled, the icons stay beside the pictures.
  place->setCurrentIndex(ipFolder);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(Form.IconChoice().Place, ipBesidePicture);
  EXPECT_EQ(place->currentIndex(), ipBesidePicture);
  // This is a change again only because the cancelled pick was put back to ipBesidePicture;
  // setting an index that is already current emits no signal, and the folder would not be asked
  // for.
  place->setCurrentIndex(ipFolder);
  EXPECT_EQ(Form.IconChoice().Place, ipFolder);
  EXPECT_EQ(Form.IconChoice().Folder, out);
  EXPECT_TRUE(Form.btnChooseFolder.Enabled());

  Open(mine);
  Convert();
  ASSERT_TRUE(Script.ErrorTexts.empty());
  // The command line writes beside its own copies while the window writes to the icons folder, so
  // the loop below compares files of the same name from two places.
  ASSERT_EQ(RunCli(QStringList{"--sizes", "favicon"} + Names(theirs)), 0);
  for (const char* name : {"basn6a08", "hopper"}) {
    const std::string icon = out + "/" + name + ".ico";
    ASSERT_TRUE(Exists(icon)) << icon;
    EXPECT_FALSE(Exists(Dir.File(std::string("pictures/") + name + ".ico"))) << name;
    EXPECT_EQ(test::ReadFile(icon), test::ReadFile(Dir.File(std::string("cli/") + name + ".ico"))) << name;
  }
  EXPECT_EQ(Form.StatusLabel.Caption(), "2 icons written in " + out);
  EXPECT_EQ(Form.IconFolder(), out);
}

// The first batch leaves multi-size icons in the same folder, so the comparison at the end also
// shows that the classic batch replaced them.
TEST_F(IconLayoutTest, TheClassicLayoutAsksForTheSizeAndWritesTheCommandLinesClassicIcon) {
  const std::vector<std::string> mine = Copies("window", {"gif/pillow/hopper.gif", "png/pngsuite/basn2c08.png"});
  const std::vector<std::string> theirs = Copies("cli", {"gif/pillow/hopper.gif", "png/pngsuite/basn2c08.png"});
  // After a multi-size batch, the classic layout is today's road again.
  TIconChoice windows;
  windows.Layout = ilWindows;
  Form.SetIconChoice(windows);
  Open(mine);
  Convert();
  static_cast<QComboBox*>(Form.cbLayout.Handle())->setCurrentIndex(ilClassic);
  for (TControl* c : std::initializer_list<TControl*>{&Form.editSizes, &Form.cbFit, &Form.cbTransparency,
                                                      &Form.cbPlace, &Form.btnChooseFolder})
    EXPECT_FALSE(c->Enabled()) << c->AccessibleName();
  // The pictures are opened again so that both are in the batch; MorvaneFormTest shows that a
  // second classic run on one opening converts just the last one.
  Open(mine);
  // Only the width is changed, from 32 to 48. The height keeps its 32, which is why the command
  // line is asked for 48x32.
  Script.OnSettings = [](TfrmSettings& d) {
    EXPECT_EQ(d.spWidth.Value(), 32);
    d.spWidth.SetValue(48);
    test::PressOK(d);
  };
  Convert();
  EXPECT_EQ(Script.SettingsShown, 1);
  ASSERT_TRUE(Script.ErrorTexts.empty());
  ASSERT_EQ(RunCli(QStringList{"--size", "48x32"} + Names(theirs)), 0);
  for (std::size_t i = 0; i < mine.size(); ++i)
    EXPECT_EQ(test::ReadFile(TPic2Icon::IconFileNameFor(mine[i])), test::ReadFile(TPic2Icon::IconFileNameFor(theirs[i])))
        << mine[i];
  EXPECT_EQ(Form.StatusLabel.Caption(), "2 icons written in " + Dir.File("window"));
}

TEST_F(IconLayoutTest, CustomSizesThatDoNotReadWriteNothing) {
  const std::vector<std::string> mine = Copies("window", {"gif/pillow/hopper.gif"});
  // No text, a zero, an empty item, a number too large, a wrong separator and a word.
  const char* bad[] = {"", "0", "16,,32", "300", "16;32", "big"};
  for (const char* sizes : bad) {
    TIconChoice custom;
    custom.Layout = ilCustom;
    custom.CustomSizes = sizes;
    Form.SetIconChoice(custom);
    Open(mine);
    Convert();
    // All rounds share one picture, so an icon written in one round would still be found in the
    // next. The refusal is told in the status line alone, without a size dialog or an error box.
    EXPECT_FALSE(Exists(TPic2Icon::IconFileNameFor(mine[0]))) << sizes;
    EXPECT_EQ(Script.SettingsShown, 0) << sizes;
    EXPECT_TRUE(Script.ErrorTexts.empty()) << sizes;
    EXPECT_EQ(Form.StatusLabel.Caption(), FormatMessage(UiStrings::SBadCustomSizes, {sizes})) << sizes;
  }
}

TEST_F(IconLayoutTest, TheChoiceIsKeptBetweenRuns) {
  auto* layout = static_cast<QComboBox*>(Form.cbLayout.Handle());
  layout->setCurrentIndex(ilCustom);
  EXPECT_TRUE(Form.editSizes.Enabled());
  Form.editSizes.Handle()->setFocus();
  // Ctrl+A selects the text already in the field, so the keys typed next replace it instead of
  // adding to it.
  QTest::keyClick(Form.editSizes.Handle(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(Form.editSizes.Handle(), "24,64");
  static_cast<QComboBox*>(Form.cbTransparency.Handle())->setCurrentIndex(2);  // bottom-left colour
  static_cast<QComboBox*>(Form.cbFit.Handle())->setCurrentIndex(1);           // keep proportions
  // The chooser has to be in place before ipFolder is picked, because that pick asks for the
  // folder at once.
  Form.FolderChooser = [&](const std::string&) { return std::optional<std::string>(Dir.Path().string()); };
  static_cast<QComboBox*>(Form.cbPlace.Handle())->setCurrentIndex(ipFolder);

  TIconChoice expected;
  expected.Layout = ilCustom;
  expected.CustomSizes = "24,64";
  expected.Transparency = tmKey;
  expected.Fit = fmPad;
  expected.Place = ipFolder;
  expected.Folder = Dir.Path().string();
  EXPECT_EQ(Form.IconChoice(), expected);
  // The stored choice is read while the first window is still open, so it must have been saved as
  // the controls changed and not on closing.
  EXPECT_EQ(LoadIconChoice(), expected);
  TMorvaneForm next;  // the next run
  EXPECT_EQ(next.IconChoice(), expected);
  EXPECT_EQ(next.cbLayout.ItemIndex(), ilCustom);
  EXPECT_EQ(next.editSizes.Text(), "24,64");
  EXPECT_EQ(next.cbTransparency.ItemIndex(), 2);
  EXPECT_EQ(next.cbFit.ItemIndex(), 1);
  EXPECT_EQ(next.cbPlace.ItemIndex(), ipFolder);
}

}  // namespace
}  // namespace morvane
