/*
 * Drives the main window as a user does and checks what follows in the preview, the status line,
 * the message boxes and the icon files on disk. A typical test writes pictures into its own
 * folder, opens them through a fake chooser, a drop or a list of names, then clicks "Create Icon"
 * and lets the event loop run until the batch has ended. The size dialog and error boxes are
 * answered by the fixture's Script, whose handler must be set before the click. Its counts and
 * texts add up over a whole test, so a second failure is found at index 1.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QDropEvent>
#include <QFontInfo>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>

#include "Exceptions.h"
#include "MorvaneForm.h"
#include "UiStrings.h"
#include "FormTest.h"
#include "UiTestSupport.h"

namespace morvane {
namespace {

using test::Exists;

// The choice of icon layout and the status line, below the designed window.
constexpr int kBelowPreview = kOptionsPanelHeight + kStatusLineHeight;

// Pictures made by these helpers lie in the test's own folder, and so do the icons that are
// written beside them.
class MorvaneFormTest : public test::TFormTest {
protected:
  // Clicks "Open File" with the open dialog answering the names (nothing: cancelled).
  void Open(std::optional<std::vector<std::string>> answer) {
    // A new chooser is installed for each opening. Unlike the helper in IconLayoutTest, this one
    // does not assert that files were chosen, since several tests open names that must be refused.
    Form.OpenDialog.SetChooser(std::make_unique<test::TFakeChooser>(std::move(answer)));
    Form.tbOpenFile.Click();
  }
  std::string Bitmap(const std::string& name, int width, int height, TColor color = clBlack) {
    const std::string path = Dir.File(name);
    test::WriteBitmapFile(path, width, height, color);
    return path;
  }
  std::string File(const std::string& name, const std::string& bytes) {
    return Dir.WriteText(name, bytes);
  }
  // Clicks "Create Icon" and waits for the batch; the size dialog is answered by
  // OnSettings (default: OK).
  void Convert(std::function<void(TfrmSettings&)> onSettings = test::PressOK) {
    // Set before the click because the size dialog is shown while the click is handled. The
    // handler stays in place for later dialogs until it is replaced.
    Script.OnSettings = std::move(onSettings);
    Form.tbConvert.Click();
    WaitForBatch();
  }
  // When the click started nothing, BatchRunning is already false and the wait ends at once, so
  // Convert also serves the tests where "Create Icon" is disabled.
  void WaitForBatch() { ASSERT_TRUE(QTest::qWaitFor([&] { return !Form.BatchRunning(); }, 30000)); }
};

TEST_F(MorvaneFormTest, WindowHasTheLayoutCaptionsAndColours) {
  EXPECT_EQ(Form.Name(), "MorvaneForm");
  EXPECT_EQ(Form.Caption(), "Morvane");
  // The designed 554 x 454 and the status line below it.
  EXPECT_EQ(Form.Handle()->size(), QSize(554, 454 + kBelowPreview));
  // The smallest size equals the first size, so the window can grow but not shrink below its
  // design.
  EXPECT_EQ(Form.Handle()->minimumSize(), QSize(554, 454 + kBelowPreview));
  EXPECT_EQ(Form.Handle()->font().pixelSize(), 11);
  EXPECT_EQ(Form.Handle()->font().family(), QStringLiteral("Tahoma"));
  // font() tells the family asked for and QFontInfo the one really used. Where Tahoma is not
  // loaded Qt substitutes another font, so the second check is made only when it is.
  if (Application().TahomaLoaded()) {
    EXPECT_EQ(QFontInfo(Form.Handle()->font()).family(), QStringLiteral("Tahoma"));
  }
  EXPECT_EQ(&Form, Application().MainForm());
  EXPECT_FALSE(Form.Handle()->windowIcon().isNull());
  // Equal cache keys mean that the window uses the application's icon itself and not another one
  // that merely looks alike.
  EXPECT_EQ(Form.Handle()->windowIcon().cacheKey(), Application().Icon().cacheKey());

  // A rectangle is relative to the control's parent, so nested panels start again at 0. The parts
  // meet without gaps: TopPanel ends at 89, ImagePanel adds 365 and ends at 454, where
  // OptionsPanel begins.
  struct Place {
    const char* Name;
    TControl* Control;
    QRect Rect;
  };
  const Place places[] = {
      {"TopPanel", &Form.TopPanel, QRect(0, 0, 554, 89)},
      {"ToolBarPanel", &Form.ToolBarPanel, QRect(0, 0, 554, 89)},
      {"ToolBar", &Form.ToolBar, QRect(0, 0, 554, 38)},
      {"tbOpenFile", &Form.tbOpenFile, QRect(0, 0, 39, 38)},
      {"tbConvert", &Form.tbConvert, QRect(39, 0, 39, 38)},
      {"BildPanel", &Form.BildPanel, QRect(82, 1, 472, 87)},
      {"TopImage", &Form.TopImage, QRect(0, 0, 472, 87)},
      {"editFilePath", &Form.editFilePath, QRect(46, 54, 483, 21)},
      {"ImagePanel", &Form.ImagePanel, QRect(0, 89, 554, 365)},
      {"PreviewPanel", &Form.PreviewPanel, QRect(8, 6, 537, 355)},
      {"ScrollBox", &Form.ScrollBox, QRect(0, 0, 537, 355)},
      {"PreviewImage", &Form.PreviewImage, QRect(0, 0, 537, 355)},
      {"OptionsPanel", &Form.OptionsPanel, QRect(0, 454, 554, kOptionsPanelHeight)},
      {"StatusPanel", &Form.StatusPanel, QRect(0, 454 + kOptionsPanelHeight, 554, kStatusLineHeight)},
  };
  for (const Place& p : places) EXPECT_EQ(p.Control->Handle()->geometry(), p.Rect) << p.Name;
  EXPECT_EQ(Form.Label1.Handle()->pos(), QPoint(8, 56));
  EXPECT_EQ(Form.Label1.Caption(), "Path");

  for (TControl* c : std::initializer_list<TControl*>{&Form.TopPanel, &Form.ToolBarPanel,
                                                      &Form.ToolBar, &Form.BildPanel, &Form.ImagePanel})
    EXPECT_EQ(c->Handle()->palette().color(QPalette::Window), QColor(125, 157, 204));
  EXPECT_EQ(Form.PreviewPanel.Handle()->palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(Form.ToolBar.GradientStart(), clMorvaneBlue);
  EXPECT_EQ(Form.ToolBar.GradientEnd(), clMorvaneBlue);
  EXPECT_EQ(Form.ToolBar.Caption(), "ToolBar");

  EXPECT_EQ(Form.tbOpenFile.Hint(), "Open File");
  EXPECT_EQ(Form.tbConvert.Hint(), "Create Icon");
  // The tool tip shows the hint with the shortcut added, while Hint itself stays without it.
  EXPECT_EQ(Form.tbOpenFile.Handle()->toolTip(), QStringLiteral("Open File (Ctrl+O)"));
  EXPECT_EQ(Form.tbConvert.Handle()->toolTip(), QStringLiteral("Create Icon (Ctrl+I)"));
  EXPECT_EQ(Form.tbOpenFile.ImageIndex(), 0);
  EXPECT_EQ(Form.tbConvert.ImageIndex(), 1);
  EXPECT_EQ(Form.ImageList32x32.Count(), 2);
  EXPECT_EQ(Form.ImageList32x32.Width(), 32);
  EXPECT_EQ(Form.ImageList32x32.Height(), 32);
  EXPECT_EQ(Form.TopImage.Picture().Width(), 472);
  EXPECT_EQ(Form.TopImage.Picture().Height(), 87);
  EXPECT_TRUE(Form.TopImage.Stretch());
  EXPECT_TRUE(Form.PreviewImage.Center());
  EXPECT_FALSE(Form.FilesChosen());
  // There is no converter until a first opening makes one, so code that reads it must expect null
  // before that.
  EXPECT_EQ(Form.Converter(), nullptr);
}

TEST_F(MorvaneFormTest, AnchorsFollowTheWindowWhenItGrows) {
  // The window grows by 200 in width and 100 in height. BildPanel moves right by 200 and keeps its
  // width, the path field widens from 483 to 683, and PreviewPanel grows both ways, from 537 x 355
  // to 737 x 455.
  Form.Handle()->resize(754, 554 + kBelowPreview);
  QApplication::processEvents();
  EXPECT_EQ(Form.BildPanel.Handle()->geometry(), QRect(282, 1, 472, 87));
  EXPECT_EQ(Form.editFilePath.Handle()->geometry(), QRect(46, 54, 683, 21));
  EXPECT_EQ(Form.PreviewPanel.Handle()->geometry(), QRect(8, 6, 737, 455));
  EXPECT_EQ(Form.ImagePanel.Handle()->geometry(), QRect(0, 89, 754, 465));
  EXPECT_EQ(Form.TopPanel.Handle()->geometry(), QRect(0, 0, 754, 89));
  EXPECT_EQ(Form.OptionsPanel.Handle()->geometry(), QRect(0, 554, 754, kOptionsPanelHeight));
  EXPECT_EQ(Form.StatusPanel.Handle()->geometry(), QRect(0, 554 + kOptionsPanelHeight, 754, kStatusLineHeight));
  // Measured from the right edge: the button ends at 661 + 85 = 746, 8 pixels before 754. The icon
  // ends at 655 and the label at 625, each 6 pixels before its neighbour.
  EXPECT_EQ(Form.btnOpenFolder.Handle()->geometry(), QRect(661, 3, 85, 24));
  EXPECT_EQ(Form.StatusIcon.Handle()->geometry(), QRect(631, 3, 24, 24));
  EXPECT_EQ(Form.StatusLabel.Handle()->geometry(), QRect(8, 7, 617, 16));
  Form.Handle()->resize(300, 200);  // not below the smallest size
  QApplication::processEvents();
  EXPECT_EQ(Form.Handle()->size(), QSize(554, 454 + kBelowPreview));
  EXPECT_EQ(Form.BildPanel.Handle()->geometry(), QRect(82, 1, 472, 87));
  EXPECT_EQ(Form.PreviewPanel.Handle()->geometry(), QRect(8, 6, 537, 355));
}

TEST_F(MorvaneFormTest, TheOpenDialogGetsTheFilterAndMultiSelect) {
  auto chooser = std::make_unique<test::TFakeChooser>(std::nullopt);
  // The form owns the chooser after the move. The plain pointer stays good as long as no other
  // chooser is set, and it lets the test read what the dialog was given even though the answer is
  // a cancel.
  test::TFakeChooser* seen = chooser.get();
  Form.OpenDialog.SetChooser(std::move(chooser));
  Form.tbOpenFile.Click();
  EXPECT_EQ(seen->LastFilter, kPictureFilter);
  EXPECT_TRUE(seen->LastOptions & ofAllowMultiSelect);
  EXPECT_TRUE(seen->LastOptions & ofHideReadOnly);
  EXPECT_TRUE(seen->LastOptions & ofEnableSizing);
  // Without this option a typed name that does not exist reaches the form, which then has to
  // report it itself.
  EXPECT_FALSE(seen->LastOptions & ofFileMustExist);
  // The filter index counts from 1, so this is the entry that offers all supported kinds.
  EXPECT_EQ(Form.OpenDialog.FilterIndex(), 1);

  // The first entry keeps its caption and offers every name of every kind read; each
  // kind's entry offers its own names.
  const std::vector<TFilterEntry> entries = ParseFilter(seen->LastFilter);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].Description, "Supported Picture Formats");
  // Entry is the description to look for, and Patterns are the names expected under it, in their
  // order.
  struct Kind {
    const char* Entry;
    std::vector<std::string> Patterns;
  };
  const Kind kinds[] = {
      {"(*.bmp)", {"*.BMP"}},
      {"(*.jpg)", {"*.JPG", "*.JPEG", "*.JPE"}},
      {"(*.png)", {"*.PNG"}},
      {"(*.gif)", {"*.GIF"}},
      {"(*.wmf)", {"*.WMF"}},
      {"(*.svg)", {"*.SVG", "*.SVGZ"}},
      {"(*.webp)", {"*.WEBP"}},
      {"(*.avif)", {"*.AVIF"}},
      {"(*.heic)", {"*.HEIC", "*.HEIF"}},
      {"(*.tif)", {"*.TIF", "*.TIFF"}},
      {"(*.jxl)", {"*.JXL"}},
      {"(*.ico)", {"*.ICO", "*.CUR"}},
  };
  std::vector<std::string> all;
  for (const Kind& k : kinds) {
    // Entries are found by description, so the kinds may stand in another order in the filter. The
    // patterns may not: the first entry is compared with all patterns joined in the order of this
    // table.
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const TFilterEntry& e) { return e.Description == k.Entry; });
    ASSERT_NE(entry, entries.end()) << k.Entry;
    EXPECT_EQ(entry->Patterns, k.Patterns) << k.Entry;
    all.insert(all.end(), k.Patterns.begin(), k.Patterns.end());
  }
  EXPECT_EQ(entries[0].Patterns, all);
  // The one extra entry is the first, combined one. A kind added to the filter but not to the
  // table fails here.
  EXPECT_EQ(entries.size(), std::size(kinds) + 1);
}

TEST_F(MorvaneFormTest, CancellingTheOpenDialogLeavesEverything) {
  const std::string a = Bitmap("a.bmp", 20, 10);
  Open(std::vector<std::string>{a});
  TPic2Icon* converter = Form.Converter();
  // QImage gives a new cache key when an image is replaced or changed, so an equal key later shows
  // that the preview was left alone and not loaded again.
  const qint64 preview = Form.PreviewImage.Picture().Image().cacheKey();
  ASSERT_NE(converter, nullptr);

  Open(std::nullopt);
  EXPECT_EQ(Form.Converter(), converter);
  EXPECT_EQ(Form.editFilePath.Text(), a);
  EXPECT_EQ(Form.PreviewImage.Picture().Image().cacheKey(), preview);
  EXPECT_TRUE(Form.FilesChosen());
  EXPECT_TRUE(Script.ErrorTexts.empty());
}

TEST_F(MorvaneFormTest, ACorruptFirstFileShowsNoMessageAndDisablesCreateIcon) {
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  // A bitmap mark followed by rubbish, a whole PNG signature followed by rubbish, and a PNG
  // signature cut off after two bytes.
  const Case cases[] = {
      {"bitmap.bmp", std::string("BM") + std::string(40, '\x7f')},
      {"picture.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(30, '\x01')},
      {"empty-named.png", std::string("\x89P")},
  };
  const std::string good = Bitmap("good.bmp", 20, 10);
  for (const Case& c : cases) {
    // A good picture is opened first in each round, so there is a preview to keep and "Create
    // Icon" has to go from enabled to disabled.
    Open(std::vector<std::string>{good});
    ASSERT_TRUE(Form.FilesChosen());
    const qint64 preview = Form.PreviewImage.Picture().Image().cacheKey();

    const std::string bad = File(c.Name, c.Bytes);
    // The good picture stands second on purpose: the first file alone decides whether the opening
    // succeeds, and the window does not fall back to the next one.
    Open(std::vector<std::string>{bad, good});
    EXPECT_EQ(Form.editFilePath.Text(), bad) << c.Name;
    EXPECT_FALSE(Form.FilesChosen()) << c.Name;
    EXPECT_EQ(Form.PreviewImage.Picture().Image().cacheKey(), preview) << c.Name;
    EXPECT_TRUE(Script.ErrorTexts.empty()) << c.Name;

    Convert();
    // With nothing chosen the click asks for no size, and the good file from the same opening gets
    // no icon either.
    EXPECT_EQ(Script.SettingsShown, 0) << c.Name;
    EXPECT_FALSE(Exists(Dir.File("good.ico"))) << c.Name;
  }
}

TEST_F(MorvaneFormTest, ATypedNameThatDoesNotExistChangesOnlyThePathField) {
  Open(std::vector<std::string>{Bitmap("a.bmp", 20, 10)});
  const qint64 preview = Form.PreviewImage.Picture().Image().cacheKey();
  const std::string missing = Dir.File("missing.png");
  Open(std::vector<std::string>{missing});
  EXPECT_EQ(Form.editFilePath.Text(), missing);
  EXPECT_EQ(Form.PreviewImage.Picture().Image().cacheKey(), preview);
  EXPECT_FALSE(Form.FilesChosen());
  EXPECT_TRUE(Script.ErrorTexts.empty());
  // The picture of the earlier opening is still in the preview but is no longer chosen, so no icon
  // may be made of it.
  Convert();
  EXPECT_EQ(Script.SettingsShown, 0);
  EXPECT_FALSE(Exists(Dir.File("a.ico")));
}

TEST_F(MorvaneFormTest, ThreeFilesShowTheFirstAndMakeThreeIcons) {
  // Three different sizes and one red picture make it plain which file the preview shows.
  const std::vector<std::string> files = {Bitmap("one.bmp", 20, 10, RGBColor(255, 0, 0)),
                                          Bitmap("two.bmp", 30, 30), Bitmap("three.bmp", 7, 9)};
  Open(files);
  EXPECT_EQ(Form.editFilePath.Text(), files[0]);
  EXPECT_TRUE(Form.FilesChosen());
  EXPECT_EQ(Form.PreviewImage.Picture().Width(), 20);
  EXPECT_EQ(Form.PreviewImage.Picture().Height(), 10);
  EXPECT_EQ(Form.PreviewImage.Picture().Image().pixelColor(5, 5), QColor(255, 0, 0));
  // The scroll ranges are the size of the picture, even when it is smaller than the view and no
  // bar is shown.
  EXPECT_EQ(Form.ScrollBox.HorzScrollBar().Range(), 20);
  EXPECT_EQ(Form.ScrollBox.VertScrollBar().Range(), 10);

  Convert([](TfrmSettings& d) {
    d.spWidth.SetValue(48);
    test::PressOK(d);
  });
  EXPECT_TRUE(Script.ErrorTexts.empty());
  for (const char* icon : {"one.ico", "two.ico", "three.ico"}) EXPECT_TRUE(Exists(Dir.File(icon))) << icon;
  // The dialog changed only the width, so the converter holds 48 from the handler and 32 from the
  // dialog's default.
  EXPECT_EQ(Form.Converter()->IconWidth(), 48);
  EXPECT_EQ(Form.Converter()->IconHeight(), 32);
  // Null means that no override cursor is left, so a wait cursor set for a batch must have been
  // taken back by its end.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // A new dialog opens with 32 x 32 again; the second run makes the last file's icon.
  std::filesystem::remove(Dir.File("one.ico"));
  // Both are removed so that what comes back tells which files the second run converted. two.ico
  // is still there from the first run and says nothing about the second.
  std::filesystem::remove(Dir.File("three.ico"));
  Convert([](TfrmSettings& d) {
    EXPECT_EQ(d.spWidth.Value(), 32);
    EXPECT_EQ(d.spHeight.Value(), 32);
    test::PressOK(d);
  });
  EXPECT_FALSE(Exists(Dir.File("one.ico")));
  EXPECT_TRUE(Exists(Dir.File("three.ico")));
}

TEST_F(MorvaneFormTest, TheCloseBoxStillRunsTheBatchWhichStopsWithInvalidImageSize) {
  Open(std::vector<std::string>{Bitmap("a.bmp", 20, 10), Bitmap("b.bmp", 20, 10)});
  // Closing the dialog without OK does not cancel the batch. It runs with a size of 0 x 0 and
  // fails at the first picture, which gives a single error box for two files.
  Convert([](TfrmSettings& d) { d.Close(); });
  EXPECT_EQ(Script.SettingsShown, 1);
  ASSERT_EQ(Script.ErrorTexts.size(), 1u);
  EXPECT_EQ(Script.ErrorTexts[0], "Ungültige Bildgröße.");
  EXPECT_EQ(Script.ErrorTitles[0], "Morvane");
  EXPECT_EQ(Form.Converter()->IconWidth(), 0);
  EXPECT_EQ(Form.Converter()->IconHeight(), 0);
  EXPECT_FALSE(Exists(Dir.File("a.ico")));
  EXPECT_FALSE(Exists(Dir.File("b.ico")));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(Form.FilesChosen());  // the program goes on; another try can succeed
  // The same opening is used again. The failed batch did not shorten the list, so this run,
  // answered with OK, writes both icons.
  Convert();
  EXPECT_TRUE(Exists(Dir.File("a.ico")));
  EXPECT_TRUE(Exists(Dir.File("b.ico")));
}

TEST_F(MorvaneFormTest, ASizeTheImageListRefusesStopsTheBatch) {
  Open(std::vector<std::string>{Bitmap("a.bmp", 20, 10)});
  Convert([](TfrmSettings& d) {
    // The dialog lets this height through and the converter takes it over; the batch stops only
    // later, so IconHeight still tells 40000 after the error.
    d.spHeight.SetValue(40000);
    test::PressOK(d);
  });
  ASSERT_EQ(Script.ErrorTexts.size(), 1u);
  EXPECT_EQ(Script.ErrorTexts[0], "Ungültige Bildgröße.");
  EXPECT_EQ(Form.Converter()->IconHeight(), 40000);
  EXPECT_FALSE(Exists(Dir.File("a.ico")));
}

TEST_F(MorvaneFormTest, ACorruptFileInTheBatchStopsItWithTheReadersMessage) {
  const std::string first = Bitmap("first.bmp", 20, 10);
  const std::string bad = File("second.bmp", std::string("BM") + std::string(40, '\x7f'));
  // The corrupt file stands second, so the opening succeeds and the error appears only in the
  // batch. Icons written before it stay, and the files after it are not tried.
  Open(std::vector<std::string>{first, bad, Bitmap("third.bmp", 5, 5)});
  Convert();
  ASSERT_EQ(Script.ErrorTexts.size(), 1u);
  EXPECT_EQ(Script.ErrorTexts[0], "Bitmap ist ungültig.");
  EXPECT_TRUE(Exists(Dir.File("first.ico")));
  EXPECT_FALSE(Exists(Dir.File("second.ico")));
  EXPECT_FALSE(Exists(Dir.File("third.ico")));
}

TEST_F(MorvaneFormTest, AFirstFileOfUnknownKindEmptiesThePreviewButKeepsCreateIcon) {
  Open(std::vector<std::string>{Bitmap("a.bmp", 20, 10)});
  // An unknown kind is treated differently from a corrupt picture: the preview is emptied instead
  // of kept, the file stays chosen, and the refusal comes from the batch.
  Open(std::vector<std::string>{File("notes.txt", "just text")});
  EXPECT_TRUE(Form.PreviewImage.Picture().Empty());
  EXPECT_EQ(Form.ScrollBox.HorzScrollBar().Range(), 0);
  EXPECT_EQ(Form.ScrollBox.VertScrollBar().Range(), 0);
  EXPECT_TRUE(Form.FilesChosen());
  EXPECT_TRUE(Script.ErrorTexts.empty());
  Convert();
  EXPECT_EQ(Script.SettingsShown, 1);
  EXPECT_EQ(Script.ErrorTexts.size(), 1u);  // no icon is made of another file's picture
  EXPECT_FALSE(Exists(Dir.File("notes.ico")));
}

TEST_F(MorvaneFormTest, APreviewSmallerThanTheViewIsCentred) {
  Open(std::vector<std::string>{Bitmap("small.bmp", 20, 10, RGBColor(0, 0, 255))});
  QApplication::processEvents();
  const QSize view = Form.ScrollBox.Handle()->size();
  // For a small picture the image control fills the whole view and the picture is centred inside
  // it; the control does not shrink to 20 x 10.
  EXPECT_EQ(Form.PreviewImage.Handle()->geometry(), QRect(QPoint(0, 0), view));
  EXPECT_FALSE(Form.ScrollBox.HorzScrollBar().IsScrollBarVisible());
  EXPECT_FALSE(Form.ScrollBox.VertScrollBar().IsScrollBarVisible());
  const QImage shown = Form.PreviewImage.Handle()->grab().toImage();
  // With the view at its designed 537 x 355 this gives left = 517 / 2 = 258 and top = 345 / 2 =
  // 172. The picture then covers the columns 258 to 277, so the probes at 259 and 276 are blue and
  // those at 257 and 278 are not.
  const int left = (view.width() - 20) / 2, top = (view.height() - 10) / 2;
  EXPECT_EQ(shown.pixelColor(left + 1, top + 1), QColor(0, 0, 255));
  EXPECT_EQ(shown.pixelColor(left + 18, top + 4), QColor(0, 0, 255));
  EXPECT_NE(shown.pixelColor(left - 1, top + 4), QColor(0, 0, 255));
  EXPECT_NE(shown.pixelColor(left + 20, top + 4), QColor(0, 0, 255));
  EXPECT_EQ(shown.pixelColor(2, 2), QColor(Qt::white));
}

TEST_F(MorvaneFormTest, APreviewLargerThanTheViewScrolls) {
  Open(std::vector<std::string>{Bitmap("large.bmp", 1200, 900)});
  QApplication::processEvents();
  EXPECT_EQ(Form.ScrollBox.HorzScrollBar().Range(), 1200);
  EXPECT_EQ(Form.ScrollBox.VertScrollBar().Range(), 900);
  EXPECT_TRUE(Form.ScrollBox.HorzScrollBar().IsScrollBarVisible());
  EXPECT_TRUE(Form.ScrollBox.VertScrollBar().IsScrollBarVisible());
  // A picture larger than the view gives the image control its own size, and the scroll box shows
  // a part of it.
  EXPECT_EQ(Form.PreviewImage.Handle()->geometry(), QRect(0, 0, 1200, 900));
  Form.ScrollBox.HorzScrollBar().SetPosition(100);
  Form.ScrollBox.VertScrollBar().SetPosition(50);
  // Scrolling moves the control the other way: position 100 across and 50 down puts its corner at
  // -100, -50.
  EXPECT_EQ(Form.PreviewImage.Handle()->geometry(), QRect(-100, -50, 1200, 900));

  // A small picture afterwards takes the scroll bars away again.
  Open(std::vector<std::string>{Bitmap("small.bmp", 10, 10)});
  QApplication::processEvents();
  EXPECT_FALSE(Form.ScrollBox.HorzScrollBar().IsScrollBarVisible());
  EXPECT_FALSE(Form.ScrollBox.VertScrollBar().IsScrollBarVisible());
  // The control is back at the origin and fills the view, so the scroll position of the large
  // picture must not be carried over to the small one.
  EXPECT_EQ(Form.PreviewImage.Handle()->geometry(), QRect(QPoint(0, 0), Form.ScrollBox.Handle()->size()));
}

TEST_F(MorvaneFormTest, PicturesOfEveryKindArePreviewedAndBecomeIcons) {
  const std::filesystem::path corpus = test::FixtureDir();
  ASSERT_TRUE(std::filesystem::exists(corpus)) << "test data missing";
  // Source is the path below the fixture folder. The size is compared only where Width is not 0,
  // which leaves the metafile to the check that the preview is not empty.
  struct Case {
    const char* Source;
    const char* Name;  // the copy in the test's folder, where the icon is written
    int Width, Height;  // 0: not checked
  };
  const Case cases[] = {
      {"bmp/bmpsuite/g/pal8.bmp", "pal8.bmp", 127, 64},
      {"jpeg/libjpeg-turbo/testorig.jpg", "testorig.jpg", 227, 149},
      {"png/pngsuite/basn2c08.png", "basn2c08.png", 32, 32},
      {"gif/pillow/hopper.gif", "hopper.gif", 128, 128},
      {"wmf/placeable/imagemagick_clock.wmf", "clock.wmf", 0, 0},
  };
  std::vector<std::string> copies;
  for (const Case& c : cases) {
    ASSERT_TRUE(std::filesystem::exists(corpus / c.Source)) << "test data missing";
    copies.push_back(Dir.File(c.Name));
    std::filesystem::copy_file(corpus / c.Source, copies.back());
    // Each copy is first opened alone, because only the first file of an opening is previewed. All
    // of them are opened together after the loop for one batch.
    Open(std::vector<std::string>{copies.back()});
    EXPECT_TRUE(Form.FilesChosen()) << c.Name;
    EXPECT_FALSE(Form.PreviewImage.Picture().Empty()) << c.Name;
    if (c.Width) {
      EXPECT_EQ(Form.PreviewImage.Picture().Width(), c.Width) << c.Name;
      EXPECT_EQ(Form.PreviewImage.Picture().Height(), c.Height) << c.Name;
    }
  }
  Open(copies);
  Convert();
  EXPECT_TRUE(Script.ErrorTexts.empty()) << Script.ErrorTexts.front();
  for (const std::string& copy : copies)
    EXPECT_TRUE(Exists(TPic2Icon::IconFileNameFor(copy))) << copy;
}

// Sends a drag-and-drop of the names to the window; answers whether the drag was taken.
bool Drop(TForm& form, const std::vector<std::string>& names) {
  // The events refer to this object without owning it. Both are sent and handled before the
  // function returns, so a local is enough.
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& name : names) urls << QUrl::fromLocalFile(QString::fromStdString(name));
  data.setUrls(urls);
  const QPoint at(200, 200);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.Handle(), &enter);
  // Qt delivers no drop to a widget that refused the drag on entering, so none is sent here
  // either.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.Handle(), &drop);
  return drop.isAccepted();
}

TEST_F(MorvaneFormTest, DroppedFilesOpenAsTheOpenDialogWould) {
  const std::string a = Bitmap("a.bmp", 20, 10), b = Bitmap("b.bmp", 8, 8);
  const std::string empty = Dir.File("empty");
  std::filesystem::create_directory(empty);
  EXPECT_TRUE(Drop(Form, {empty}));  // a folder without pictures opens nothing
  EXPECT_FALSE(Form.FilesChosen());
  EXPECT_EQ(Form.StatusLabel.Caption(), "No pictures in " + empty + ".");

  EXPECT_TRUE(Drop(Form, {a, empty, b}));
  EXPECT_TRUE(Form.FilesChosen());
  EXPECT_EQ(Form.editFilePath.Text(), a);
  ASSERT_NE(Form.Converter(), nullptr);
  // The folder without pictures falls out of the list and the two files keep the order in which
  // they were dropped.
  EXPECT_EQ(Form.Converter()->FileList(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(Form.PreviewImage.Picture().Width(), 20);
  Convert();
  EXPECT_TRUE(Exists(Dir.File("a.ico")));
  EXPECT_TRUE(Exists(Dir.File("b.ico")));

  // An SVG picture is shown at its own size, drawn on white.
  const std::string svg = File("drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"24\">"
                                              "<rect width=\"10\" height=\"10\" fill=\"red\"/></svg>");
  EXPECT_TRUE(Drop(Form, {svg}));
  EXPECT_EQ(Form.PreviewImage.Picture().Width(), 40);
  EXPECT_EQ(Form.PreviewImage.Picture().Height(), 24);
  Convert();
  EXPECT_TRUE(Exists(Dir.File("drawing.ico")));
}

TEST_F(MorvaneFormTest, ADroppedFolderAddsThePicturesInIt) {
  const std::string folder = Dir.File("pictures");
  std::filesystem::create_directories(folder + "/inner");
  const std::string zeta = folder + "/zeta.bmp", alpha = folder + "/alpha.png";
  test::WriteBitmapFile(zeta, 8, 8, clBlack);
  std::filesystem::copy_file(test::FixtureDir() / "png/pngsuite/basn2c08.png", alpha);
  test::WriteBitmapFile(folder + "/inner/deeper.bmp", 8, 8, clBlack);  // only the folder's own files
  Dir.WriteText("pictures/notes.txt", "just text");
  Dir.WriteText("pictures/named.bmp", "not a bitmap at all");  // told by content: not a picture
  const std::string loose = Bitmap("loose.bmp", 5, 5);

  EXPECT_TRUE(Drop(Form, {loose, folder}));
  ASSERT_NE(Form.Converter(), nullptr);
  // The folder's pictures take the folder's place in the list, sorted by name: alpha comes before
  // zeta although zeta was written first. The loose file keeps its place at the front.
  EXPECT_EQ(Form.Converter()->FileList(), (std::vector<std::string>{loose, alpha, zeta}));
  EXPECT_EQ(Form.editFilePath.Text(), loose);
  Convert();
  for (const std::string& icon : {Dir.File("loose.ico"), folder + "/alpha.ico", folder + "/zeta.ico"})
    EXPECT_TRUE(Exists(icon)) << icon;
  EXPECT_FALSE(Exists(folder + "/notes.ico"));
  EXPECT_FALSE(Exists(folder + "/inner/deeper.ico"));
}

TEST_F(MorvaneFormTest, NamesFromTheCommandLineOpenAsIfPicked) {
  const std::string a = Bitmap("a.bmp", 20, 10), b = Bitmap("b.bmp", 8, 8);
  // The current folder belongs to the whole process, so it is noted here and put back below.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(Dir.Path());
  // Relative names are taken from the folder the program started in.
  Application().Post([this] { Form.OpenNames({"a.bmp", "./b.bmp"}); });
  EXPECT_EQ(Form.Converter(), nullptr);  // not before the message loop gets to it
  // The posted call runs here and resolves the relative names now, so the test's folder must stay
  // current until this returns. It is put back before the first ASSERT that could leave the test
  // early.
  QApplication::processEvents();
  std::filesystem::current_path(before);
  ASSERT_NE(Form.Converter(), nullptr);
  // The list holds full paths: "./b.bmp" has become the same text as the path the picture was
  // written to.
  EXPECT_EQ(Form.Converter()->FileList(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(Form.editFilePath.Text(), a);
  EXPECT_EQ(Form.StatusLabel.Caption(), "2 pictures chosen; showing a.bmp, 20 × 10 pixels");
  EXPECT_TRUE(Form.tbConvert.Enabled());

  // A name that is no file says so, as a typed name in the open dialog does.
  Form.OpenNames({Dir.File("missing.png")});
  EXPECT_FALSE(Form.FilesChosen());
  EXPECT_EQ(Form.editFilePath.Text(), Dir.File("missing.png"));
}

// The status line, "Create Icon"'s enabled state, the keyboard and drops.

TEST_F(MorvaneFormTest, TheStatusLineSaysWhatAnOpeningTook) {
  const std::string one = Bitmap("one.bmp", 20, 10), two = Bitmap("two.bmp", 30, 30);
  const std::string corrupt = File("corrupt.bmp", std::string("BM") + std::string(40, '\x7f'));
  const std::string missing = Dir.File("missing.png");
  const std::string text = File("notes.txt", "just text");
  // A socket exists as a file, yet opening it fails, whoever runs the test.
  const std::string socket = Dir.File("socket.png");
  test::TUnixSocket listening(socket);
  // Picked goes to the open dialog, Status is the whole text expected in the status line, and
  // Enabled is the state expected of "Create Icon".
  struct Case {
    const char* Name;
    std::vector<std::string> Picked;
    std::string Status;
    bool Enabled;
  };
  // The ends of two messages are the system's own error texts, ENOENT for the missing name and
  // ENXIO for opening a socket. The text file differs from the other refusals in leaving "Create
  // Icon" enabled, since the batch is what refuses it.
  const Case cases[] = {
      {"one picture", {one}, "one.bmp, 20 × 10 pixels", true},
      {"three pictures", {one, two, two}, "3 pictures chosen; showing one.bmp, 20 × 10 pixels", true},
      {"a corrupt first picture", {corrupt, one}, std::string("Cannot open corrupt.bmp: ") + PlatformStrings::SInvalidBitmap,
       false},
      {"a typed name that does not exist", {missing},
       "Cannot open missing.png: " + FormatMessage(PlatformStrings::SFOpenErrorEx, {missing, "No such file or directory"}),
       false},
      {"the only file, which cannot be opened", {socket},
       "Cannot open socket.png: " + FormatMessage(PlatformStrings::SFOpenErrorEx, {socket, "No such device or address"}),
       false},
      {"a file of no picture kind", {text},
       "Cannot make an icon of " + text + ": it is not a picture in a supported format.", true},
  };
  EXPECT_EQ(Form.StatusLabel.Caption(), UiStrings::SReady);
  EXPECT_FALSE(Form.tbConvert.Enabled());
  for (const Case& c : cases) {
    // Each case starts from one picture opened well, so a status or a disabled button left by the
    // case before cannot satisfy the checks.
    Open(std::vector<std::string>{one});
    Open(c.Picked);
    EXPECT_EQ(Form.StatusLabel.Caption(), c.Status) << c.Name;
    EXPECT_EQ(Form.tbConvert.Enabled(), c.Enabled) << c.Name;
    EXPECT_EQ(Form.tbConvert.Enabled(), Form.FilesChosen()) << c.Name;
    EXPECT_FALSE(Form.btnOpenFolder.Visible()) << c.Name;
    EXPECT_TRUE(Script.ErrorTexts.empty()) << c.Name;
  }
  // Cancelling changes nothing, the status line included.
  Open(std::vector<std::string>{one});
  Open(std::nullopt);
  EXPECT_EQ(Form.StatusLabel.Caption(), "one.bmp, 20 × 10 pixels");
  EXPECT_TRUE(Form.tbConvert.Enabled());
}

TEST_F(MorvaneFormTest, TheStatusLineSaysWhatABatchWroteAndShowsTheLastIcon) {
  // Red pictures whose bottom-left pixel is white: the icon keeps the red.
  const std::vector<std::string> files = {Bitmap("one.bmp", 20, 10, RGBColor(255, 0, 0)),
                                          Bitmap("two.bmp", 30, 30, RGBColor(255, 0, 0))};
  Open(files);
  // The width becomes 48 and the height stays 32, which gives an icon that is not square and so
  // shows whether the status icon keeps its proportions.
  Convert([](TfrmSettings& d) {
    d.spWidth.SetValue(48);
    test::PressOK(d);
  });
  ASSERT_TRUE(Script.ErrorTexts.empty());
  const std::string folder = Dir.Path().string();
  EXPECT_EQ(Form.StatusLabel.Caption(), "2 icons written in " + folder);
  EXPECT_EQ(Form.IconFolder(), folder);
  EXPECT_TRUE(Form.btnOpenFolder.Visible());
  // The last icon file as read back: 48 x 32 made to fit 24 x 24.
  const QImage shown = Form.StatusIcon.Picture().Image();
  // Fitting 48 x 32 into 24 x 24 halves both sides, so the height is 16 and not 24.
  ASSERT_EQ(shown.size(), QSize(24, 16));
  EXPECT_EQ(shown.pixelColor(12, 8), QColor(255, 0, 0));
  EXPECT_LT(shown.pixelColor(0, 15).alpha(), 255);  // the transparent corner, smoothed

  std::vector<std::string> opened;
  // The hook stands in for the file manager and answers whether the folder could be shown. It
  // refers to a local of this test, so it has to be taken out before the test ends.
  Application().SetOpenFolderHook([&](const std::string& f) {
    opened.push_back(f);
    return true;
  });
  QTest::mouseClick(Form.btnOpenFolder.Handle(), Qt::LeftButton);
  // This hook reports a failure and notes nothing, so the list still holds one folder after two
  // clicks while the status line tells of the failure.
  Application().SetOpenFolderHook([&](const std::string&) { return false; });
  Form.btnOpenFolder.Click();
  Application().SetOpenFolderHook({});
  EXPECT_EQ(opened, std::vector<std::string>{folder});
  EXPECT_EQ(Form.StatusLabel.Caption(), "No file manager could show " + folder + ".");

  // The second run converts the last picture only.
  Convert();
  EXPECT_EQ(Form.StatusLabel.Caption(), "1 icon written in " + folder);
  // The new dialog starts at 32 x 32 again, and a square icon fills the whole 24 x 24.
  EXPECT_EQ(Form.StatusIcon.Picture().Image().size(), QSize(24, 24));
  // A new opening forgets the batch.
  Open(files);
  EXPECT_FALSE(Form.btnOpenFolder.Visible());
  EXPECT_TRUE(Form.StatusIcon.Picture().Empty());
}

TEST_F(MorvaneFormTest, AFailedBatchSaysWhereItStoppedBesideTheErrorBox) {
  const std::string first = Bitmap("first.bmp", 20, 10);
  const std::string bad = File("second.bmp", std::string("BM") + std::string(40, '\x7f'));
  Open(std::vector<std::string>{first, bad, Bitmap("third.bmp", 5, 5)});
  Convert();
  ASSERT_EQ(Script.ErrorTexts.size(), 1u);
  // The status counts the icons finished before the failure and names the file that stopped the
  // batch, while the error box gives the reader's message alone.
  EXPECT_EQ(Form.StatusLabel.Caption(),
            "1 icon written in " + Dir.Path().string() + "; stopped at second.bmp: Bitmap ist ungültig.");
  // One icon was written before the stop, so there is a folder to open and a last icon to show.
  // The second half of the test has neither, and both are gone.
  EXPECT_TRUE(Form.btnOpenFolder.Visible());
  EXPECT_FALSE(Form.StatusIcon.Picture().Empty());

  // Closed with the close box: nothing is written.
  Open(std::vector<std::string>{first});
  Convert([](TfrmSettings& d) { d.Close(); });
  // The script still holds the message of the first batch, so the second failure makes two.
  ASSERT_EQ(Script.ErrorTexts.size(), 2u);
  EXPECT_EQ(Form.StatusLabel.Caption(), "Stopped at first.bmp: Ungültige Bildgröße.");
  EXPECT_FALSE(Form.btnOpenFolder.Visible());
  EXPECT_TRUE(Form.StatusIcon.Picture().Empty());
}

TEST_F(MorvaneFormTest, ALongStatusIsShortenedInTheMiddleAndKeptWhole) {
  // A folder name of 120 letters makes the status text too wide for its label at the window's
  // first size.
  const std::string deep = (Dir.Path() / std::string(120, 'd')).string();
  std::filesystem::create_directory(deep);
  const std::string picture = deep + "/p.bmp";
  test::WriteBitmapFile(picture, 4, 4, RGBColor(255, 0, 0));
  Open(std::vector<std::string>{picture});
  Convert();
  const std::string whole = "1 icon written in " + deep;
  EXPECT_EQ(Form.StatusLabel.Caption(), whole);
  auto* label = static_cast<QLabel*>(Form.StatusLabel.Handle());
  // Caption answers the full text while the Qt label holds the shortened one, so code that needs
  // the message must read Caption and not the label's text.
  EXPECT_NE(label->text().toStdString(), whole);
  // U+2026 is the ellipsis that stands for the part left out.
  EXPECT_TRUE(label->text().contains(QChar(0x2026)));
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
  EXPECT_EQ(label->toolTip().toStdString(), whole);
}

TEST_F(MorvaneFormTest, ShortcutsClickTheToolButtonsOnlyWhileTheyAct) {
  // Qt lets a window's shortcuts act only while that window is active, so it has to be activated
  // before keys are sent.
  test::Activate(*Form.Handle());
  int chooserCalls = 0;
  const std::string a = Bitmap("a.bmp", 20, 10);
  // The counter tells whether the dialog was really asked, which the list of chosen files alone
  // would not show.
  Form.OpenDialog.SetChooser(
      std::make_unique<test::TFakeChooser>(std::vector<std::string>{a}, &chooserCalls));
  Script.OnSettings = test::PressOK;

  QTest::keyClick(Form.Handle(), Qt::Key_I, Qt::ControlModifier);  // nothing chosen yet
  EXPECT_EQ(Script.SettingsShown, 0);
  QTest::keyClick(Form.Handle(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(chooserCalls, 1);
  EXPECT_TRUE(Form.FilesChosen());
  QTest::keyClick(Form.Handle(), Qt::Key_I, Qt::ControlModifier);
  // The size dialog is modal, so it has been shown and answered by the time keyClick returns. The
  // batch may still be running then, which is why the icon is looked for only after the wait.
  EXPECT_EQ(Script.SettingsShown, 1);
  WaitForBatch();
  EXPECT_TRUE(Exists(Dir.File("a.ico")));
}

TEST_F(MorvaneFormTest, TabReachesTheToolButtonsAfterThePathFieldAndSpaceClicksThem) {
  test::Activate(*Form.Handle());
  Form.editFilePath.Handle()->setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> visited;
  // Four stops and a fifth step, which must come back to the path field and so shows that the
  // round is closed.
  for (int i = 0; i < 5; ++i) {
    visited.push_back(QApplication::focusWidget());
    ASSERT_NE(visited.back(), nullptr) << i;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  // "Create Icon" is skipped while it does nothing, and so are the classic layout's
  // options that do not apply.
  const std::vector<QWidget*> expected = {Form.editFilePath.Handle(), Form.ScrollBox.Handle(),
                                          Form.tbOpenFile.Handle(), Form.cbLayout.Handle(),
                                          Form.editFilePath.Handle()};
  EXPECT_EQ(visited, expected);

  const std::string a = Bitmap("a.bmp", 20, 10);
  Open(std::vector<std::string>{a});
  // With a picture chosen, "Create Icon" is enabled and becomes the stop after "Open File"; in the
  // round above Tab went from there straight to cbLayout.
  Form.tbOpenFile.Handle()->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), Form.tbOpenFile.Handle());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Form.tbConvert.Handle());
  Script.OnSettings = test::PressOK;
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(Script.SettingsShown, 1);
  WaitForBatch();
  EXPECT_TRUE(Exists(Dir.File("a.ico")));
  test::Activate(*Form.Handle());  // the size dialog had been the active window
  Form.tbConvert.Handle()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  // The folder button is a stop because it is visible after a batch that wrote an icon. In the
  // first round it was hidden and Tab passed it by.
  EXPECT_EQ(QApplication::focusWidget(), Form.btnOpenFolder.Handle());
}

TEST_F(MorvaneFormTest, ThePathFieldOnlyShowsTheName) {
  const std::string a = Bitmap("a.bmp", 20, 10);
  Open(std::vector<std::string>{a});
  EXPECT_TRUE(Form.editFilePath.ReadOnly());
  test::Activate(*Form.Handle());
  // The field is read-only but still takes the focus, so the keys below do reach it and have to be
  // ignored.
  Form.editFilePath.Handle()->setFocus(Qt::TabFocusReason);
  // End puts the cursor behind the last letter, where the typed letters and the Backspace would
  // change the name if the field took them.
  QTest::keyClick(Form.editFilePath.Handle(), Qt::Key_End);
  QTest::keyClicks(Form.editFilePath.Handle(), "x.bmp");
  QTest::keyClick(Form.editFilePath.Handle(), Qt::Key_Backspace);
  EXPECT_EQ(Form.editFilePath.Text(), a);
}

// Every control of a form and its children, depth first.
void CollectControls(TControl& control, std::vector<TControl*>& out) {
  // A control comes before its children. One that is not a TWinControl has none and ends the
  // descent. The pointers own nothing and are good only while the form lives.
  out.push_back(&control);
  if (auto* container = dynamic_cast<TWinControl*>(&control))
    for (TControl* child : container->Controls()) CollectControls(*child, out);
}

TEST_F(MorvaneFormTest, EveryControlHasAnAccessibleNameAndDescription) {
  std::vector<TControl*> controls;
  for (TControl* child : Form.Controls()) CollectControls(*child, controls);
  // The size dialog is built but not shown, so its controls can be examined without a modal loop.
  // It has to outlive the loop below, which uses pointers to its controls.
  TfrmSettings settings(&Form);
  for (TControl* child : settings.Controls()) CollectControls(*child, controls);
  ASSERT_FALSE(controls.empty());
  for (TControl* control : controls) {
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(control->Handle());
    ASSERT_NE(spoken, nullptr);
    // The class name goes into the messages because a control that fails here may have no name of
    // its own to print.
    const std::string what = control->Handle()->metaObject()->className();
    EXPECT_FALSE(spoken->text(QAccessible::Name).isEmpty()) << what << " " << control->AccessibleName();
    EXPECT_FALSE(spoken->text(QAccessible::Description).isEmpty()) << what << " " << control->AccessibleName();
  }
  // The names a screen reader says for the buttons are their captions or hints.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(Form.tbOpenFile.Handle())->text(QAccessible::Name),
            QStringLiteral("Open File"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(Form.tbConvert.Handle())->text(QAccessible::Name),
            QStringLiteral("Create Icon"));
}

TEST_F(MorvaneFormTest, TheKeyboardFocusIsRingedOnTheToolButtonsAndThePreview) {
  // The picture is white so that its own pixels are not taken for the ring when the preview's
  // edges are examined.
  Open(std::vector<std::string>{Bitmap("a.bmp", 20, 10, RGBColor(255, 255, 255))});
  test::Activate(*Form.Handle());
  const QColor ring = Form.Handle()->palette().color(QPalette::Highlight);
  for (TControl* control : std::initializer_list<TControl*>{&Form.tbOpenFile, &Form.tbConvert, &Form.ScrollBox}) {
    // Taken before the control gets the focus, as the picture to compare with. For the second and
    // third control the path field holds the focus at this point.
    const QImage before = control->Handle()->grab().toImage();
    control->Handle()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(control->Handle()->hasFocus());
    const QImage focused = control->Handle()->grab().toImage();
    const int midX = focused.width() / 2, midY = focused.height() / 2;
    // The middle of the left, right, top and bottom edge, on the outermost pixels: the ring has to
    // run along the very border of the control on all four sides.
    for (const QPoint p : {QPoint(0, midY), QPoint(focused.width() - 1, midY), QPoint(midX, 0),
                           QPoint(midX, focused.height() - 1)}) {
      EXPECT_EQ(focused.pixelColor(p), ring) << control->AccessibleName() << " at " << p.x() << "," << p.y();
      EXPECT_NE(before.pixelColor(p), ring) << control->AccessibleName();
    }
    // Moving the focus away must take the ring off again. One point on the left edge is compared
    // with the picture taken before.
    Form.editFilePath.Handle()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(control->Handle()->grab().toImage().pixelColor(0, midY), before.pixelColor(0, midY))
        << control->AccessibleName();
  }
}

// Sends a drag with the actions the source offers and proposes; answers the action the
// window took the drop with, or nothing when it refused it.
std::optional<Qt::DropAction> DropWith(TForm& form, const std::string& name, Qt::DropActions offered,
                                       Qt::DropAction proposed) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(name))});
  const QPoint at(200, 200);
  QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  // The source's proposal is set on the event first, so the window has to replace it with a copy
  // itself; the check after sending makes sure that it did so already on entering.
  enter.setDropAction(proposed);
  QApplication::sendEvent(form.Handle(), &enter);
  if (!enter.isAccepted()) return std::nullopt;
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent drop(QPointF(at), offered, &data, Qt::LeftButton, Qt::NoModifier);
  // The drop is a new event that carries the proposal again, so the choice made on entering does
  // not help here and the window must set the copy a second time.
  drop.setDropAction(proposed);
  QApplication::sendEvent(form.Handle(), &drop);
  if (!drop.isAccepted()) return std::nullopt;
  return drop.dropAction();
}

// The action a drop is taken with goes back to the source, and after a move the source may delete
// its file. Opening a picture must not cost the user the original, so a source that offers nothing
// but a move is refused.
TEST_F(MorvaneFormTest, DropsAreTakenAsCopiesAndMovesAloneAreRefused) {
  const std::string a = Bitmap("a.bmp", 20, 10);
  // Offered is all that the source allows, Proposed what it suggests, and Taken the action
  // expected back, with nothing for a refusal.
  struct Case {
    const char* Name;
    Qt::DropActions Offered;
    Qt::DropAction Proposed;
    std::optional<Qt::DropAction> Taken;
  };
  const Case cases[] = {
      {"copy proposed", Qt::CopyAction | Qt::MoveAction, Qt::CopyAction, Qt::CopyAction},
      {"move proposed, copy offered", Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction,
       Qt::CopyAction},
      {"link proposed, copy offered", Qt::CopyAction | Qt::LinkAction, Qt::LinkAction, Qt::CopyAction},
      {"move only", Qt::MoveAction, Qt::MoveAction, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DropWith(Form, a, c.Offered, c.Proposed), c.Taken) << c.Name;
    // A refused drag must also open nothing. This can be told only because the end of each round
    // leaves no file chosen.
    EXPECT_EQ(Form.FilesChosen(), c.Taken.has_value()) << c.Name;
    Open(std::vector<std::string>{Dir.File("missing.bmp")});  // back to nothing chosen
  }
  EXPECT_TRUE(Exists(a));
}

}  // namespace
}  // namespace morvane
