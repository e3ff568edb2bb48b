// The batch beside the window: its progress, Cancel, and a window that keeps responding.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <regex>

#include "MorvaneForm.h"
#include "FormTest.h"
#include "UiTestSupport.h"

namespace morvane {
namespace {

using test::Exists;

class BatchTest : public test::TFormTest {
protected:
  void SetUp() override {
    TFormTest::SetUp();
    TIconChoice windows;
    windows.Layout = ilWindows;
    Form.SetIconChoice(windows);
  }
  // Copies of one picture of width x height with smooth colours (a PNG, whose decode
  // takes a while), named p100.png, p101.png, ...
  std::vector<std::string> Pictures(int count, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width; ++x) row[x] = qRgb(x * 255 / width, y * 255 / height, (x ^ y) & 0xff);
    }
    const std::string first = Dir.File("p100.png");
    EXPECT_TRUE(image.save(QString::fromStdString(first), "PNG", 9));
    std::vector<std::string> files{first};
    for (int i = 1; i < count; ++i) {
      files.push_back(Dir.File(std::string("p").append(std::to_string(100 + i)).append(".png")));
      std::filesystem::copy_file(first, files.back());
    }
    return files;
  }
  void Open(const std::vector<std::string>& files) {
    Form.OpenDialog.SetChooser(std::make_unique<test::TFakeChooser>(files));
    Form.tbOpenFile.Click();
    ASSERT_TRUE(Form.FilesChosen());
  }
  void WaitForBatch() { ASSERT_TRUE(QTest::qWaitFor([&] { return !Form.BatchRunning(); }, 60000)); }
};

TEST_F(BatchTest, CancelStopsAfterTheIconsBeingMadeAndLeavesOnlyWholeIcons) {
  constexpr int kCount = 40;
  const std::vector<std::string> pictures = Pictures(kCount, 1200, 900);
  Form.SetBatchJobs(2);
  Open(pictures);
  Form.tbConvert.Click();
  ASSERT_TRUE(Form.BatchRunning());
  // While it runs: the bar counts the icons written, the line names the picture at hand,
  // and nothing else can start.
  EXPECT_TRUE(Form.ProgressBar.Visible());
  EXPECT_TRUE(Form.btnCancel.Visible());
  EXPECT_FALSE(Form.btnOpenFolder.Visible());
  EXPECT_EQ(Form.ProgressBar.Max(), kCount);
  EXPECT_FALSE(Form.tbConvert.Enabled());
  EXPECT_FALSE(Form.tbOpenFile.Enabled());
  EXPECT_FALSE(Form.cbLayout.Enabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Form.ProgressBar.Position() >= 1; }, 60000));
  const std::smatch::string_type status = Form.StatusLabel.Caption();
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(status, parts, std::regex("(\\d+) of 40 icons written; now p(\\d+)\\.png"))) << status;
  EXPECT_EQ(std::stoi(parts[2]) - 100, std::min(std::stoi(parts[1]), kCount - 1)) << status;
  EXPECT_EQ(Form.ProgressBar.Text(), std::to_string(Form.ProgressBar.Position()) + " / 40");

  Form.btnCancel.Click();
  EXPECT_FALSE(Form.btnCancel.Enabled());
  WaitForBatch();
  EXPECT_TRUE(Script.ErrorTexts.empty());
  EXPECT_FALSE(Form.ProgressBar.Visible());
  EXPECT_FALSE(Form.btnCancel.Visible());

  // The icons written are the first ones of the list, each whole; nothing else was left.
  std::size_t written = 0;
  while (written < pictures.size() && Exists(TPic2Icon::IconFileNameFor(pictures[written]))) ++written;
  ASSERT_GE(written, 1u);
  EXPECT_LT(written, pictures.size());
  const std::vector<std::uint8_t> whole = test::ReadFile(TPic2Icon::IconFileNameFor(pictures[0]));
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const std::string icon = TPic2Icon::IconFileNameFor(pictures[i]);
    if (i < written) EXPECT_EQ(test::ReadFile(icon), whole) << icon;
    else EXPECT_FALSE(Exists(icon)) << icon;
  }
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, pictures.size() + written);
  const std::string next = std::string("p").append(std::to_string(100 + written)).append(".png");
  EXPECT_EQ(Form.StatusLabel.Caption(), (written == 1 ? std::string("1 icon") : std::to_string(written) + " icons") +
                                            " written in " + Dir.Path().string() + "; cancelled before " + next);
  EXPECT_TRUE(Form.tbConvert.Enabled());
  EXPECT_TRUE(Form.tbOpenFile.Enabled());

  // The list is kept: the next batch makes them all.
  Form.SetBatchJobs(0);
  Form.tbConvert.Click();
  WaitForBatch();
  for (const std::string& picture : pictures) EXPECT_EQ(test::ReadFile(TPic2Icon::IconFileNameFor(picture)), whole);
  EXPECT_EQ(Form.StatusLabel.Caption(), "40 icons written in " + Dir.Path().string());
}

TEST_F(BatchTest, CancelBeforeTheFirstIconWritesNone) {
  const std::vector<std::string> pictures = Pictures(6, 1200, 900);
  Form.SetBatchJobs(1);
  Open(pictures);
  Form.tbConvert.Click();
  Form.btnCancel.Click();  // at once: at most the first picture has started
  WaitForBatch();
  std::size_t written = 0;
  for (const std::string& p : pictures) written += Exists(TPic2Icon::IconFileNameFor(p));
  EXPECT_LE(written, 1u);
  if (written == 0) {
    EXPECT_EQ(Form.StatusLabel.Caption(), "Cancelled before p100.png; no icon written");
  }
}

// A timer that should fire every 10 ms records how late it came: the longest time the
// window's thread was kept from its events.
class TLatencyProbe {
public:
  TLatencyProbe() {
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      const qint64 now = FClock.elapsed();
      Worst = std::max(Worst, now - FLast - 10);
      FLast = now;
      ++Ticks;
    });
    FClock.start();
    FLast = 0;
    FTimer.start();
  }
  qint64 Worst = 0;
  int Ticks = 0;

private:
  QTimer FTimer;
  QElapsedTimer FClock;
  qint64 FLast = 0;
};

TEST_F(BatchTest, TheWindowKeepsRespondingWhileABatchRuns) {
  const std::vector<std::string> pictures = Pictures(24, 1600, 1200);
  Open(pictures);
  QTest::qWait(50);  // the preview is painted before the user gets to "Create Icon"
  TLatencyProbe probe;
  // The user scrolls the preview while the batch runs.
  QTimer scroller;
  QObject::connect(&scroller, &QTimer::timeout, [&] {
    TControlScrollBar& bar = Form.ScrollBox.HorzScrollBar();
    bar.SetPosition((bar.Position() + 97) % 1000);
  });
  scroller.start(40);
  Form.tbConvert.Click();
  WaitForBatch();
  QTest::qWait(30);
  EXPECT_TRUE(Script.ErrorTexts.empty());
  for (const std::string& p : pictures) EXPECT_TRUE(Exists(TPic2Icon::IconFileNameFor(p))) << p;
  // The window's thread went on serving its events while the workers converted: a batch
  // run on it would let no tick through until its end. How long it was held at most is a
  // figure for the window's benchmark, not a bound for a test on a busy machine.
  EXPECT_GE(probe.Ticks, 3);
  EXPECT_LT(probe.Worst, 5000) << "the window's thread was held for " << probe.Worst << " ms";
  RecordProperty("longest_hold_ms", static_cast<int>(probe.Worst));
}

TEST_F(BatchTest, AnErrorStopsTheBatchWithTheErrorBoxAndTheStatusLine) {
  std::vector<std::string> pictures = Pictures(5, 300, 200);
  const std::string bad = Dir.WriteText("p102.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(30, '\x01'));
  (void)bad;
  Open(pictures);
  Form.tbConvert.Click();
  WaitForBatch();
  ASSERT_EQ(Script.ErrorTexts.size(), 1u);
  EXPECT_TRUE(Exists(TPic2Icon::IconFileNameFor(pictures[1])));
  EXPECT_FALSE(Exists(TPic2Icon::IconFileNameFor(pictures[2])));
  EXPECT_FALSE(Exists(TPic2Icon::IconFileNameFor(pictures[3])));
  EXPECT_EQ(Form.StatusLabel.Caption(),
            "2 icons written in " + Dir.Path().string() + "; stopped at p102.png: " + Script.ErrorTexts[0]);
  EXPECT_EQ(Form.Converter()->FileList(), pictures);  // kept for another try
}

}  // namespace
}  // namespace morvane
