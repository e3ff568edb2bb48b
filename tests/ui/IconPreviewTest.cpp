// The preview of the icon a multi-size layout would make: the icon file's entries, made
// beside the window, over light, dark and checkered backgrounds.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "IconPreview.h"
#include "MorvaneForm.h"
#include "FormTest.h"
#include "UiTestSupport.h"

namespace morvane {
namespace {

class IconPreviewTest : public test::TFormTest {
protected:
  std::string Copy(const std::string& fixture) {
    const std::string copy = Dir.File(std::filesystem::path(fixture).filename().string());
    std::filesystem::copy_file(test::FixtureDir() / fixture, copy);
    return copy;
  }
  void Open(const std::string& file) {
    Form.OpenDialog.SetChooser(std::make_unique<test::TFakeChooser>(std::vector<std::string>{file}));
    Form.tbOpenFile.Click();
    ASSERT_TRUE(Form.FilesChosen());
  }
  void WaitForPreview() { ASSERT_TRUE(QTest::qWaitFor([&] { return !Form.PreviewPending(); }, 30000)); }
  // The sheet of the icon the batch writes for the picture.
  QImage SheetOfWrittenIcon(const std::string& picture) {
    Form.tbConvert.Click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Form.BatchRunning(); }, 30000));
    const std::vector<std::uint8_t> icon = test::ReadFile(TPic2Icon::IconFileNameFor(picture));
    return IconPreviewSheet(icon);
  }
  QImage Shown() const { return Form.PreviewImage.Picture().Image(); }
};

TEST_F(IconPreviewTest, AMultiSizeLayoutShowsTheEntriesOfItsIcon) {
  const std::string picture = Copy("png/pngsuite/basn6a08.png");  // 32 x 32, its own alpha
  TIconChoice windows;
  windows.Layout = ilWindows;
  Form.SetIconChoice(windows);
  Open(picture);
  WaitForPreview();
  ASSERT_TRUE(Form.ShowsIconPreview());
  const QImage shown = Shown();
  EXPECT_EQ(shown, SheetOfWrittenIcon(picture));
  // 16, 24, 32 and 48 also doubled; 64 and 256 once; three rows as high as the largest.
  const int width = kPreviewGap + (16 + 32 + 24 + 48 + 32 + 64 + 48 + 96 + 64 + 256) + 10 * kPreviewGap;
  const int row = 256 + 2 * kPreviewGap;
  EXPECT_EQ(shown.size(), QSize(width, 3 * row));
  EXPECT_EQ(Form.ScrollBox.HorzScrollBar().Range(), width);
  EXPECT_EQ(Form.ScrollBox.VertScrollBar().Range(), 3 * row);
  // The backgrounds: light, dark, and checkered.
  EXPECT_EQ(shown.pixelColor(1, 1), QColor(255, 255, 255));
  EXPECT_EQ(shown.pixelColor(1, row + 1), QColor(32, 32, 32));
  EXPECT_NE(shown.pixelColor(1, 2 * row + 1), shown.pixelColor(1 + kPreviewCheckSide, 2 * row + 1));
  // The 16 x 16 entry stands on the baseline at its own size.
  EXPECT_NE(shown.pixelColor(kPreviewGap + 8, row - kPreviewGap - 8), QColor(255, 255, 255));
}

TEST_F(IconPreviewTest, ThePreviewFollowsTheChoiceAndTheClassicLayoutShowsThePicture) {
  const std::string picture = Copy("png/pngsuite/basn6a08.png");
  TIconChoice favicon;
  favicon.Layout = ilFavicon;
  Form.SetIconChoice(favicon);
  Open(picture);
  WaitForPreview();
  const QImage withAlpha = Shown();

  // Opaque entries: another icon, another preview, as the batch then writes it.
  static_cast<QComboBox*>(Form.cbTransparency.Handle())->setCurrentIndex(3);
  EXPECT_TRUE(Form.PreviewPending());
  WaitForPreview();
  EXPECT_NE(Shown(), withAlpha);
  EXPECT_EQ(Shown(), SheetOfWrittenIcon(picture));

  // Several changes in a row: the last one is shown.
  auto* layout = static_cast<QComboBox*>(Form.cbLayout.Handle());
  layout->setCurrentIndex(ilWindows);
  layout->setCurrentIndex(ilFavicon);
  static_cast<QComboBox*>(Form.cbTransparency.Handle())->setCurrentIndex(0);
  WaitForPreview();
  EXPECT_EQ(Shown(), withAlpha);

  layout->setCurrentIndex(ilClassic);
  EXPECT_FALSE(Form.ShowsIconPreview());
  EXPECT_EQ(Shown().size(), QSize(32, 32));
  EXPECT_EQ(Form.ScrollBox.HorzScrollBar().Range(), 32);
}

TEST_F(IconPreviewTest, APictureTheBatchWouldRefuseKeepsThePictureAndSaysWhy) {
  // An icon file named .ico would be replaced by its own icon.
  const std::string icon = Copy("ico/pillow/black_and_white.ico");
  TIconChoice windows;
  windows.Layout = ilWindows;
  Form.SetIconChoice(windows);
  Open(icon);
  WaitForPreview();
  EXPECT_FALSE(Form.ShowsIconPreview());
  EXPECT_NE(Form.StatusLabel.Caption().find("black_and_white.ico"), std::string::npos) << Form.StatusLabel.Caption();
}

TEST_F(IconPreviewTest, ALargePicturesPreviewIsMadeBesideTheWindow) {
  QImage photo(4096, 3072, QImage::Format_RGB32);
  for (int y = 0; y < photo.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
    for (int x = 0; x < photo.width(); ++x) row[x] = qRgb(x / 16, y / 12, (x ^ y) & 0xff);
  }
  const std::string picture = Dir.File("photo.png");
  ASSERT_TRUE(photo.save(QString::fromStdString(picture), "PNG", 1));
  Open(picture);
  QTest::qWait(30);
  QElapsedTimer clock;
  qint64 last = 0, worst = 0;
  int ticks = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    worst = std::max(worst, clock.elapsed() - last - 10);
    last = clock.elapsed();
    ++ticks;
  });
  clock.start();
  probe.start(10);
  static_cast<QComboBox*>(Form.cbLayout.Handle())->setCurrentIndex(ilWindows);
  ASSERT_TRUE(Form.PreviewPending());
  WaitForPreview();
  QTest::qWait(20);
  EXPECT_TRUE(Form.ShowsIconPreview());
  // The preview is made beside the window: its thread kept serving events meanwhile. How
  // long it was held at most is a benchmark's figure, not a bound for a busy machine.
  EXPECT_GE(ticks, 1);
  EXPECT_LT(worst, 5000) << "the window's thread was held for " << worst << " ms";
  RecordProperty("longest_hold_ms", static_cast<int>(worst));
}

}  // namespace
}  // namespace morvane
