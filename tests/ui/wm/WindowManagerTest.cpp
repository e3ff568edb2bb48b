#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>

#include "MorvaneForm.h"
#include "PkSettings.h"
#include "../UiTestSupport.h"

namespace morvane {
namespace {

// Counts the times a window became minimised.
class TMinimiseCounter : public QObject {
public:
  int Count = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange &&
        (static_cast<QWidget*>(watched)->windowState() & Qt::WindowMinimized))
      ++Count;
    return false;
  }
};

// The actions the window manager allows on a window, as it published them; empty until
// it manages the window.
QStringList AllowedActions(const QWidget& window) {
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                        QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
  if (!xprop.waitForFinished(5000)) return {};
  const QString out = QString::fromLocal8Bit(xprop.readAllStandardOutput());
  const qsizetype equals = out.indexOf(QLatin1Char('='));
  if (equals < 0) return {};
  QStringList actions;
  for (const QString& a : out.mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
    actions << a.trimmed();
  return actions;
}

class WindowManagerTest : public ::testing::Test {
protected:
  test::TTempDir Dir;
  test::TDefaultIconChoice Defaults;
  TMorvaneForm Form;

  void SetUp() override {
    Form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.Handle()));
  }
  // Opens one picture and clicks "Create Icon"; the size dialog, once the window manager
  // has taken it, is handed to the script, which must close it.
  void ConvertWith(const std::function<void(TfrmSettings&)>& script) {
    const std::string picture = Dir.File("a.bmp");
    test::WriteBitmapFile(picture, 20, 10, RGBColor(255, 0, 0));
    Form.OpenDialog.SetChooser(std::make_unique<test::TFakeChooser>(std::vector<std::string>{picture}));
    Form.tbOpenFile.Click();
    ASSERT_TRUE(Form.FilesChosen());
    bool ran = false;
    QTimer::singleShot(0, [&] {
      QWidget* window = QApplication::activeModalWidget();
      auto* dialog = dynamic_cast<TfrmSettings*>(TForm::FormOf(window));
      ASSERT_NE(dialog, nullptr);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !AllowedActions(*window).isEmpty(); }, 5000));
      ran = true;
      script(*dialog);
    });
    Form.tbConvert.Click();
    EXPECT_TRUE(ran);
    // The batch runs beside the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form.BatchRunning(); }, 30000));
  }
};

TEST_F(WindowManagerTest, TheSizeDialogCanNeitherBeMaximisedNorResized) {
  QStringList actions, mainActions;
  ConvertWith([&](TfrmSettings& dialog) {
    actions = AllowedActions(*dialog.Handle());
    mainActions = AllowedActions(*Form.Handle());
    test::PressOK(dialog);
  });
  for (const char* refused : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                              "_NET_WM_ACTION_RESIZE"})
    EXPECT_FALSE(actions.contains(QLatin1String(refused))) << refused << ": " << actions.join(' ').toStdString();
  EXPECT_TRUE(actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE")));
  EXPECT_TRUE(actions.contains(QStringLiteral("_NET_WM_ACTION_MOVE")));
  // The main window, for comparison, may be maximised.
  EXPECT_TRUE(mainActions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE_HORZ")));
  EXPECT_TRUE(test::Exists(Dir.File("a.ico")));
}

TEST_F(WindowManagerTest, AMinimisedSizeDialogComesBackAndItsBatchRunsWithTheChosenSize) {
  bool dialogShown = false, mainShown = false;
  TMinimiseCounter minimised;
  // Ends an error box, should the batch fail, instead of waiting for a user.
  QTimer watchdog;
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->close();
  });
  watchdog.start(2000);
  ConvertWith([&](TfrmSettings& dialog) {
    QWidget* window = dialog.Handle();
    window->installEventFilter(&minimised);
    window->showMinimized();  // asks the window manager, as its title bar button does
    // The dialog's own message loop runs on; the user comes back later.
    QTimer::singleShot(800, [&, guard = QPointer<QWidget>(window)] {
      if (!guard) return;  // the dialog ended while minimised
      dialogShown = guard->isVisible() && !(guard->windowState() & Qt::WindowMinimized);
      mainShown = !(Form.Handle()->windowState() & Qt::WindowMinimized);
      dialog.spWidth.SetValue(48);
      test::PressOK(dialog);
    });
  });
  EXPECT_GE(minimised.Count, 1);
  EXPECT_TRUE(dialogShown);
  EXPECT_TRUE(mainShown);
  EXPECT_EQ(Form.Converter()->IconWidth(), 48);
  EXPECT_EQ(Form.Converter()->IconHeight(), 32);
  EXPECT_TRUE(test::Exists(Dir.File("a.ico")));
  EXPECT_EQ(Form.StatusLabel.Caption(), "1 icon written in " + Dir.Path().string());
}

}  // namespace
}  // namespace morvane
