#pragma once
// The application object: start-up, the message loop, the error box for errors that
// leave an event handler, and the few process-wide services the forms use (the busy
// cursor, the beep). Qt stays behind this header: only forward declarations here.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class QApplication;
class QIcon;
class QWidget;

namespace morvane {

class TForm;

// The text the error box shows for a message: "." is appended unless the text is empty or
// its last character is "." or sorts before it.
std::string ErrorBoxText(const std::string& message);

// The application title for an executable path: the file name without its folder, cut at
// its first ".", every letter after the first in lower case.
std::string ApplicationTitleFor(const std::string& executablePath);

// The program's name. The executable is installed under a lower-case name, as is usual
// here; the title rule is applied to the program's own name instead.
inline constexpr const char* kProgramName = "Morvane";

// Whether Qt can find a place to show windows: a display, or a platform chosen for Qt
// (QT_QPA_PLATFORM, or Qt's own -platform argument). Without one Qt would abort.
bool DisplayAvailable(int argc, char** argv);

// Called with every window that is about to run modally (forms, the error box, the open
// dialog), once it is shown, in place of the modal message loop. The hook stands in for
// the user; a window it leaves open is then closed as by its close box. Tests drive the
// modal windows through it without timers.
using TModalHook = std::function<void(QWidget& window)>;

class TApplication {
public:
  // Initialises the window system. There is one application object per process.
  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // The single instance (nullptr before it is made and after it is gone).
  static TApplication* Instance();

  // The program's name by the title rule; the error box's title.
  const std::string& Title() const { return FTitle; }

  // The main window owns the taskbar button; with Qt there is no hidden application
  // window, so this only records the choice.
  void SetMainFormOnTaskBar(bool value) { FMainFormOnTaskBar = value; }
  bool MainFormOnTaskBar() const { return FMainFormOnTaskBar; }

  // The first form made becomes the main form unless one is set.
  TForm* MainForm() const { return FMainForm; }
  void SetMainForm(TForm* form) { FMainForm = form; }

  // The program's icon (stored with it); forms show it as their window icon.
  const QIcon& Icon() const;
  void SetIcon(const QIcon& icon);

  // Shows the main form and runs the message loop until it is closed.
  int Run();

  // Runs an event handler; an error that leaves it is shown in the error box and the
  // program goes on.
  void Dispatch(const std::function<void()>& handler);
  // Runs an event handler (as Dispatch does) on the user-interface thread once the
  // message loop gets to it; may be called from any thread.
  void Post(std::function<void()> handler);
  // The error box: the message by the "." rule, the title, an error icon, one OK button.
  void ShowException(const std::exception& error);
  void MessageBoxError(const std::string& text);

  // The modal hook (see TModalHook); an empty function removes it.
  void SetModalHook(TModalHook hook) { FModalHook = std::move(hook); }
  // Shows a window modally: through the hook when one is set, otherwise in a nested
  // message loop until closed() answers true.
  void RunModal(QWidget& window, const std::function<bool()>& closed);

  // Shows a folder in the desktop's file manager; false when nothing could open it.
  bool OpenFolder(const std::string& folder);
  // Replaces the file manager (tests); an empty function restores the desktop's.
  void SetOpenFolderHook(std::function<bool(const std::string&)> hook) { FOpenFolderHook = std::move(hook); }

  // The system beep; counted, so that tests can see a refused key.
  void Beep();
  std::uint64_t BeepCount() const { return FBeepCount; }

  // Whether the Tahoma-metric font shipped with fonts-wine was found and loaded.
  bool TahomaLoaded() const { return FTahomaLoaded; }

private:
  void LoadFonts();

  std::unique_ptr<QApplication> FApp;
  std::unique_ptr<QIcon> FIcon;
  std::string FTitle;
  TForm* FMainForm = nullptr;
  bool FMainFormOnTaskBar = false;
  bool FTahomaLoaded = false;
  TModalHook FModalHook;
  std::function<bool(const std::string&)> FOpenFolderHook;
  std::uint64_t FBeepCount = 0;
};

// The application object, which must exist while forms are used.
TApplication& Application();

// The busy cursor while it lives (for a batch that keeps the window from responding).
class TBusyCursor {
public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace morvane
