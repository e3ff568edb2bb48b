#pragma once
// Helpers of the window tests: pictures the tests write, a file chooser that answers at
// once, and a script for the modal windows.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Application.h"
#include "Bitmap.h"
#include "Dialogs.h"
#include "PkSettings.h"
#include "TempDir.h"

namespace morvane::test {

// A 24-bit Windows bitmap file of one colour; the bottom-left pixel gets its own colour.
inline void WriteBitmapFile(const std::string& path, int width, int height, TColor color,
                            TColor bottomLeft = clWhite) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(width, height);
  bitmap.FillRect(TRect{0, 0, width, height}, color);
  bitmap.SetPixel(0, height - 1, bottomLeft);
  bitmap.SaveToFile(path);
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A Unix socket bound at a path while it lives: a file that exists, yet opening it fails
// (also for root, whom no permission stops).
class TUnixSocket {
public:
  explicit TUnixSocket(const std::string& path) : FFd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (FFd < 0 || path.size() >= sizeof(address.sun_path)) throw std::runtime_error("no socket at " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
      throw std::runtime_error("cannot bind a socket at " + path);
  }
  ~TUnixSocket() {
    if (FFd >= 0) ::close(FFd);
  }
  TUnixSocket(const TUnixSocket&) = delete;
  TUnixSocket& operator=(const TUnixSocket&) = delete;

private:
  int FFd;
};

// Keeps the default choice of icon (the classic layout) in the settings, before a window
// is made that reads it.
struct TDefaultIconChoice {
  TDefaultIconChoice() { SaveIconChoice(TIconChoice{}); }
};

// Answers the open dialog with fixed names, or cancels.
class TFakeChooser : public IFileChooser {
public:
  TFakeChooser(std::optional<std::vector<std::string>> answer, int* calls = nullptr)
      : FAnswer(std::move(answer)), FCalls(calls) {}
  std::optional<std::vector<std::string>> Choose(const TOpenDialog& dialog) override {
    if (FCalls) ++*FCalls;
    LastFilter = dialog.Filter();
    LastOptions = dialog.Options();
    return FAnswer;
  }
  std::string LastFilter;
  TOpenOptions LastOptions = 0;

private:
  std::optional<std::vector<std::string>> FAnswer;
  int* FCalls;
};

// Makes a window the active one, so that the focus moves as it does for a user.
inline void Activate(QWidget& window) {
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  QApplication::processEvents();
}

// Stands in for the user at every modal window while it lives: records error boxes and
// presses their OK, and hands the size dialog to OnSettings (a dialog it leaves open is
// closed as by its close box).
class TModalScript {
public:
  TModalScript() {
    Application().SetModalHook([this](QWidget& window) { Handle(window); });
  }
  ~TModalScript() { Application().SetModalHook({}); }
  TModalScript(const TModalScript&) = delete;
  TModalScript& operator=(const TModalScript&) = delete;

  std::function<void(TfrmSettings&)> OnSettings;
  std::function<void(QWidget&)> OnOther;
  std::vector<std::string> ErrorTexts;
  std::vector<std::string> ErrorTitles;
  int SettingsShown = 0;

private:
  void Handle(QWidget& window) {
    if (auto* box = qobject_cast<QMessageBox*>(&window)) {
      ErrorTexts.push_back(box->text().toStdString());
      ErrorTitles.push_back(box->windowTitle().toStdString());
      box->button(QMessageBox::Ok)->click();
      return;
    }
    if (auto* settings = dynamic_cast<TfrmSettings*>(TForm::FormOf(&window))) {
      ++SettingsShown;
      Activate(window);
      if (OnSettings) OnSettings(*settings);
      return;
    }
    if (OnOther) OnOther(window);
  }
};

// Presses OK on the size dialog.
inline void PressOK(TfrmSettings& dialog) { dialog.btnSettingsOK.Click(); }

}  // namespace morvane::test
