/*
 * Checks where the program's own pictures and dialog data are handed to Qt. Bitmaps go through
 * ImageFromBitmap and are compared as QImage pixels, including transparency and the empty case.
 * The stored artwork is loaded and measured, and a filter string is split into entries and then
 * turned into Qt name filters. The last tests run a real Qt file dialog: Choose blocks while a
 * handler in the script fills in the name and closes the dialog, and the answer is checked once
 * Choose returns.
 */
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QIcon>
#include <QLineEdit>

#include "Artwork.h"
#include "BitmapImage.h"
#include "Dialogs.h"
#include "ImageList.h"
#include "Exceptions.h"
#include "UiTestSupport.h"

namespace morvane {
namespace {

TEST(ImageFromBitmap, CopiesEveryPixelFormatAsItsColours) {
  struct Case {
    TPixelFormat Format;
    TColor Color;
  };
  const Case cases[] = {
      {pf1bit, clBlack},
      {pf4bit, RGBColor(128, 0, 0)},
      {pf8bit, RGBColor(0, 0, 255)},
      {pf16bit, RGBColor(0, 255, 0)},
      {pf24bit, RGBColor(12, 34, 56)},
      {pf32bit, RGBColor(200, 100, 50)},
  };
  for (const Case& c : cases) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(c.Format);
    bitmap.SetSize(5, 3);
    bitmap.SetPixel(4, 0, c.Color);
    const QImage image = ImageFromBitmap(bitmap);
    ASSERT_EQ(image.size(), QSize(5, 3)) << int(c.Format);
    const TColor stored = bitmap.Pixel(4, 0);  // the format's nearest colour
    EXPECT_EQ(image.pixelColor(4, 0), QColor(GetRValue(stored), GetGValue(stored), GetBValue(stored)))
        << int(c.Format);
    // A pixel that was not set after sizing reads as white in each of the six formats.
    EXPECT_EQ(image.pixelColor(0, 2), QColor(Qt::white)) << int(c.Format);
    EXPECT_EQ(image.pixelColor(4, 0).alpha(), 255) << int(c.Format);
  }
}

TEST(ImageFromBitmap, LeavesOutTheTransparentColourOfATransparentBitmap) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(4, 4);
  // The fill also covers the bottom-left pixel (0, 3), which makes green the transparent colour.
  // So (0, 0) disappears while the black pixel at (1, 1) stays opaque, and switching transparency
  // off brings the green back.
  bitmap.FillRect(TRect{0, 0, 4, 4}, RGBColor(0, 255, 0));
  bitmap.SetPixel(1, 1, clBlack);
  bitmap.SetTransparent(true);  // transparent colour: the bottom-left pixel's
  const QImage image = ImageFromBitmap(bitmap);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::black));
  bitmap.SetTransparent(false);
  EXPECT_EQ(ImageFromBitmap(bitmap).pixelColor(0, 0), QColor(0, 255, 0));
}

TEST(ImageFromBitmap, AnEmptyBitmapGivesAnEmptyImage) {
  TBitmap bitmap;
  EXPECT_TRUE(ImageFromBitmap(bitmap).isNull());
}

TEST(Artwork, TheIconGlyphsAndBannerAreStoredWithTheProgram) {
  const QIcon icon = ProgramIcon();
  // QIcon may answer with a smaller pixmap than asked for, so an exact match shows that the icon
  // can fill each of these sizes.
  for (int size : {16, 32, 48, 256}) EXPECT_EQ(icon.pixmap(size).size(), QSize(size, size)) << size;
  TImageList glyphs(32, 32);
  LoadToolGlyphs(glyphs);
  // The count must be right before the loop, which dereferences the icons at 0 and 1.
  ASSERT_EQ(glyphs.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    const QImage glyph = ImageFromIconImage(*glyphs.GetIcon(i));
    EXPECT_EQ(glyph.size(), QSize(32, 32));
    EXPECT_EQ(glyph.pixelColor(0, 31).alpha(), 0) << i;    // the background is left out
    EXPECT_EQ(glyph.pixelColor(16, 20).alpha(), 255) << i;  // the drawing is not
  }
  TPicture banner;
  LoadBanner(banner);
  EXPECT_EQ(banner.Width(), 472);
  EXPECT_EQ(banner.Height(), 87);
}

TEST(OpenDialogFilter, BecomesQtNameFilters) {
  // Texts and patterns alternate between the bars, so twelve pieces give six entries, and the
  // closing bar adds none. Patterns within one entry are separated by semicolons.
  const std::vector<TFilterEntry> entries = ParseFilter(
      "Supported Picture Formats|*.BMP;*.JPG;*.PNG;*.GIF;*.WMF|(*.bmp)|*.BMP|(*.jpg)|*.JPG|"
      "(*.png)|*.PNG|(*.gif)|*.GIF|(*.wmf)|*.WMF|");
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0], (TFilterEntry{"Supported Picture Formats", {"*.BMP", "*.JPG", "*.PNG", "*.GIF", "*.WMF"}}));
  EXPECT_EQ(entries[5], (TFilterEntry{"(*.wmf)", {"*.WMF"}}));
  EXPECT_EQ(NameFilters(entries)[0], "Supported Picture Formats (*.BMP *.JPG *.PNG *.GIF *.WMF)");
  // The label is kept as it is and the patterns follow in brackets, so a label that is itself in
  // brackets gives two pairs.
  EXPECT_EQ(NameFilters(entries)[1], "(*.bmp) (*.BMP)");
  EXPECT_TRUE(ParseFilter("").empty());
  // An entry whose pattern part is empty is dropped.
  EXPECT_TRUE(ParseFilter("No patterns||").empty());
  EXPECT_EQ(ParseFilter("All|*.*").size(), 1u);
}

// Qt's file dialog, driven through the modal hook: the file name field is filled in and
// the dialog accepted, as a user typing and pressing Enter would.
class QtFileChooserTest : public ::testing::Test {
protected:
  test::TTempDir Dir;
  test::TModalScript Script;
  TOpenDialog Dialog{nullptr};

  // Runs the dialog once with the typed text and returns the chosen paths, or nothing after a
  // rejection. The handler stores the filters and the case setting in locals, which are compared
  // after Choose has returned.
  std::optional<std::vector<std::string>> Answer(const QString& typed, bool accept = true) {
    QStringList filters;
    bool caseInsensitive = false;
    Script.OnOther = [&](QWidget& window) {
      auto* box = qobject_cast<QFileDialog*>(&window);
      ASSERT_NE(box, nullptr);
      filters = box->nameFilters();
      caseInsensitive = !(box->filter() & QDir::CaseSensitive);
      // Makes a typed bare name resolve to the test's own folder.
      box->setDirectory(QString::fromStdString(Dir.Path().string()));
      // The field is looked up by its object name inside Qt's own dialog widget; a native dialog
      // would not contain it.
      auto* name = box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      name->setText(typed);
      QDialog* dialog = box;  // accept() is public on QDialog
      if (accept) dialog->accept(); else dialog->reject();
    };
    Dialog.SetFilter("Pictures|*.BMP;*.PNG|(*.bmp)|*.BMP|");
    Dialog.SetOptions(ofHideReadOnly | ofEnableSizing | ofAllowMultiSelect);
    auto result = TQtFileChooser().Choose(Dialog);
    EXPECT_EQ(filters, (QStringList{"Pictures (*.BMP *.PNG)", "(*.bmp) (*.BMP)"}));
    EXPECT_TRUE(caseInsensitive);
    return result;
  }
};

TEST_F(QtFileChooserTest, ATypedNameThatDoesNotExistIsAccepted) {
  const auto result = Answer(QStringLiteral("missing.png"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::vector<std::string>{Dir.File("missing.png")});
}

TEST_F(QtFileChooserTest, SeveralExistingFilesArePickedInOrder) {
  test::WriteBitmapFile(Dir.File("a.bmp"), 2, 2, clBlack);
  test::WriteBitmapFile(Dir.File("b.bmp"), 2, 2, clBlack);
  // Several names are typed in quotes. They stand in reverse alphabetical order, so the result
  // shows that the typed order is kept.
  const auto result = Answer(QStringLiteral("\"b.bmp\" \"a.bmp\""));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (std::vector<std::string>{Dir.File("b.bmp"), Dir.File("a.bmp")}));
}

TEST_F(QtFileChooserTest, CancellingAnswersNothing) {
  // A name is typed here as well, yet rejecting the dialog must give no answer instead of that
  // name.
  EXPECT_FALSE(Answer(QStringLiteral("a.bmp"), false).has_value());
}

}  // namespace
}  // namespace morvane
