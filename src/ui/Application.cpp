/*
 * Sets up the process's one QApplication and hosts what the forms share: modal display, error
 * reporting, fonts, the icon and the title. Event handlers run through Dispatch, which passes an
 * exception to ShowException, then MessageBoxError, and so to RunModal, the route modal forms take
 * as well. Two globals sit beside the object: gInstance, which Application() dereferences, and
 * gPreviousHandler, the message handler that was in place before. DisplayAvailable needs no
 * QApplication, so it can be asked before a TApplication is made.
 */
#include "Application.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <cstdlib>
#include <cstring>

#include "Artwork.h"
#include "Controls.h"
#include "QtText.h"

namespace morvane {

namespace {

TApplication* gInstance = nullptr;
QtMessageHandler gPreviousHandler = nullptr;

// The offscreen platform says this for every window with a minimum size; it means
// nothing there. Every other message goes on to the previous handler.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message == QLatin1String("This plugin does not support propagateSizeHints()")) return;
  if (gPreviousHandler) gPreviousHandler(type, context, message);
}

// Debian's fonts-wine ships a font with Tahoma's metrics outside fontconfig's path.
constexpr const char* kTahomaFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/tahomabd.ttf",
};

// The last code point of a UTF-8 text (the last byte when the text is not valid UTF-8).
std::uint32_t LastCodePoint(const std::string& text) {
  // The text must not be empty, or size() - 1 wraps round; ErrorBoxText tests for that before it
  // calls.
  std::size_t start = text.size() - 1;
  // Walks back over UTF-8 continuation bytes (10xxxxxx), looking at four bytes at most. For "é",
  // stored as C3 A9, it steps from A9 to C3 and decodes both bytes as U+00E9.
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
         text.size() - start < 4)
    --start;
  const QString decoded = QString::fromUtf8(text.data() + start,
                                            static_cast<qsizetype>(text.size() - start));
  const QList<uint> ucs4 = decoded.toUcs4();
  if (ucs4.size() == 1 && ucs4.front() != 0xFFFD) return ucs4.front();
  return static_cast<unsigned char>(text.back());
}

// Quits a nested message loop when its window is closed (by any means). A window that is
// only minimised is hidden too, but stays open: its loop goes on.
class THideWatcher : public QObject {
public:
  THideWatcher(QEventLoop& loop, const std::function<bool()>& closed) : FLoop(loop), FClosed(closed) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide && FClosed()) FLoop.quit();
    return QObject::eventFilter(watched, event);
  }

private:
  // Both references point at objects of the RunModal call that made the watcher, so the watcher
  // must not outlive that call.
  QEventLoop& FLoop;
  const std::function<bool()>& FClosed;
};

}  // namespace

bool DisplayAvailable(int argc, char** argv) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0) return true;
  return false;
}

std::string ErrorBoxText(const std::string& message) {
  // '.' is 0x2E, so "Done" becomes "Done." and "Really?" becomes "Really?.", while "Stop!" stays
  // as it is because '!' is 0x21.
  if (message.empty() || LastCodePoint(message) <= '.') return message;
  return message + ".";
}

std::string ApplicationTitleFor(const std::string& executablePath) {
  std::string name = executablePath;
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // "/opt/tools/ICON.Maker.bin" is first cut to "ICON.Maker.bin", then to "ICON", and ends as
  // "Icon". A name that starts with a dot leaves nothing and gives an empty title.
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  const QString text = QString::fromStdString(name);
  if (text.isEmpty()) return name;
  // A first character outside the basic plane takes two UTF-16 units, which must stay together
  // when the text is split.
  const qsizetype first = text.front().isHighSurrogate() && text.size() > 1 ? 2 : 1;
  return (text.left(first) + text.mid(first).toLower()).toStdString();
}

TApplication::TApplication(int& argc, char** argv) {
  // Installed before QApplication exists, so that messages from its construction are filtered too.
  gPreviousHandler = qInstallMessageHandler(FilterMessages);
  FApp = std::make_unique<QApplication>(argc, argv);
  // The program's icon is stored with it, as an executable carries its icon.
  FIcon = std::make_unique<QIcon>(ProgramIcon());
  QApplication::setWindowIcon(*FIcon);
  FTitle = ApplicationTitleFor(kProgramName);
  LoadFonts();
  gInstance = this;
}

TApplication::~TApplication() {
  // The icon goes before QApplication, because its pixmaps depend on it, and the message filter
  // stays in place until Qt has shut down.
  gInstance = nullptr;
  FIcon.reset();
  FApp.reset();
  qInstallMessageHandler(gPreviousHandler);
}

TApplication* TApplication::Instance() { return gInstance; }

TApplication& Application() { return *gInstance; }

void TApplication::LoadFonts() {
  // Runs after QApplication is made, as the font database needs it. A Tahoma that is already
  // installed wins, and no file is loaded.
  if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
    FTahomaLoaded = true;
    return;
  }
  for (const char* file : kTahomaFiles) {
    if (!QFile::exists(QString::fromLatin1(file))) continue;
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Tahoma")))
      FTahomaLoaded = true;
  }
  if (!FTahomaLoaded) {
    // Without it, prefer sans-serif faces close to Tahoma's width over the wide default.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
  }
}

const QIcon& TApplication::Icon() const { return *FIcon; }

void TApplication::SetIcon(const QIcon& icon) {
  *FIcon = icon;
  QApplication::setWindowIcon(icon);
}

int TApplication::Run() {
  if (FMainForm) FMainForm->Show();
  return QApplication::exec();
}

// Catches exceptions derived from std::exception. The error box runs a nested loop, so after an
// error this returns only once the box is closed.
void TApplication::Dispatch(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error);
  }
}

void TApplication::Post(std::function<void()> handler) {
  // QApplication is the receiver, so the call is queued to its thread and dropped if QApplication
  // is destroyed first.
  QMetaObject::invokeMethod(
      FApp.get(), [this, handler = std::move(handler)] { Dispatch(handler); }, Qt::QueuedConnection);
}

void TApplication::ShowException(const std::exception& error) {
  MessageBoxError(ErrorBoxText(error.what()));
}

void TApplication::MessageBoxError(const std::string& text) {
  // The innermost modal window comes first, so that the box opens above the window that is
  // blocking the others.
  QWidget* parent = QApplication::activeModalWidget();
  if (!parent) parent = QApplication::activeWindow();
  if (!parent && FMainForm) parent = FMainForm->Handle();
  QMessageBox box(QMessageBox::Critical, ToQString(FTitle), ToQString(text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);  // file names are text, never markup
  RunModal(box, [&box] { return !box.isVisible(); });
}

void TApplication::RunModal(QWidget& window, const std::function<bool()>& closed) {
  // Modality has to be set while the window is still hidden; Qt does not apply a change to a
  // window already shown.
  window.setWindowModality(Qt::ApplicationModal);
  window.show();
  window.activateWindow();
  if (FModalHook) {
    FModalHook(window);
    if (!closed()) window.close();
    return;
  }
  QEventLoop loop;
  THideWatcher watcher(loop, closed);
  // A handler run by the loop may delete the window; the guard is then null and the filter is not
  // removed from a dead object.
  QPointer<QWidget> guard(&window);
  window.installEventFilter(&watcher);
  // A window closed during show() has no Hide event left to end the loop, so the loop is not
  // entered.
  if (!closed()) loop.exec(QEventLoop::DialogExec);
  if (guard) window.removeEventFilter(&watcher);
}

bool TApplication::OpenFolder(const std::string& folder) {
  if (FOpenFolderHook) return FOpenFolderHook(folder);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(FileNameToQString(folder)));
}

void TApplication::Beep() {
  ++FBeepCount;
  QApplication::beep();
}

// Override cursors stack in Qt, so nested busy cursors each undo only their own.
TBusyCursor::TBusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

TBusyCursor::~TBusyCursor() { QApplication::restoreOverrideCursor(); }

}  // namespace morvane
