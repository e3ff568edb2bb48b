/*
 * Turns the window's choice of icon into a conversion request, keeps that choice in an INI file,
 * and runs the dialog that asks for a single size. Loading and saving open the same per-user store
 * and must agree on its keys and on how each value is written. The dialog touches neither the
 * store nor the request: it leaves the size in its own fields for its owner to read after it
 * closes.
 */
#include "PkSettings.h"

#include <QSettings>

#include "QtText.h"

namespace morvane {

// The request is reset first, so nothing from an earlier one carries over. On false it holds just
// the 32 by 32 size and the JPEG flag, and must not be used.
bool IconRequestFor(const TIconChoice& choice, TIconRequest& request) {
  request = TIconRequest{};
  request.Width = 32;
  request.Height = 32;
  // As the command line decodes JPEG pictures for icons.
  request.ReducedJpegScale = true;
  std::vector<TStretchSize> sizes;
  switch (choice.Layout) {
    case ilClassic:
      return false;
    case ilWindows:
    case ilFavicon: {
      const char* name = choice.Layout == ilWindows ? "windows" : "favicon";
      if (!ParseIconSizes(name, sizes)) return false;
      break;
    }
    case ilCustom: {
      // Spaces around the entries are the typist's, not part of them.
      std::string text;
      // Typed "16, 32" is parsed as "16,32"; other whitespace, such as a tab, still reaches the
      // parser.
      for (char c : choice.CustomSizes)
        if (c != ' ') text += c;
      if (!ParseIconSizes(text, sizes)) return false;
      break;
    }
  }
  request.Format.Sizes = std::move(sizes);
  request.Format.Transparency = choice.Transparency;
  request.Format.Fit = choice.Fit;
  if (choice.Place == ipFolder) request.OutputFolder = choice.Folder;
  return true;
}

namespace {

// QSettings can't be copied; returning the temporary directly works because it is built in the
// caller's variable.
QSettings Settings() { return QSettings(QSettings::IniFormat, QSettings::UserScope, "morvane", "morvane"); }

// The last argument must be the highest enumerator, as it bounds the cast. For the layout, 3 gives
// ilCustom, while 4, -1, text or a missing key gives the fallback.
template <class T>
T ReadEnum(const QSettings& settings, const char* key, T last, T fallback) {
  bool ok = false;
  const int value = settings.value(key).toInt(&ok);
  return ok && value >= 0 && value <= static_cast<int>(last) ? static_cast<T>(value) : fallback;
}

}  // namespace

TIconChoice LoadIconChoice() {
  const QSettings settings = Settings();
  TIconChoice choice;
  choice.Layout = ReadEnum(settings, "icon/layout", ilCustom, choice.Layout);
  // Without this test a missing key would replace the default sizes with an empty text.
  if (settings.contains("icon/sizes")) choice.CustomSizes = FromQString(settings.value("icon/sizes").toString());
  choice.Transparency = ReadEnum(settings, "icon/transparency", tmAuto, choice.Transparency);
  choice.Fit = ReadEnum(settings, "icon/fit", fmPad, choice.Fit);
  choice.Place = ReadEnum(settings, "icon/place", ipFolder, choice.Place);
  choice.Folder = FileNameFromQString(settings.value("icon/folder").toString());
  return choice;
}

void SaveIconChoice(const TIconChoice& choice) {
  QSettings settings = Settings();
  // Enumerators are stored as numbers, so reordering them changes what existing settings files
  // mean.
  settings.setValue("icon/layout", static_cast<int>(choice.Layout));
  settings.setValue("icon/sizes", ToQString(choice.CustomSizes));
  settings.setValue("icon/transparency", static_cast<int>(choice.Transparency));
  settings.setValue("icon/fit", static_cast<int>(choice.Fit));
  settings.setValue("icon/place", static_cast<int>(choice.Place));
  settings.setValue("icon/folder", FileNameToQString(choice.Folder));
}

TfrmSettings::TfrmSettings(TForm* owner) : TForm(owner) {
  SetName("frmSettings");
  SetCaption("Settings");
  SetBorderStyle(bsDialog);
  SetClientSize(285, 138);
  SetColor(clBtnFace);
  SetFont("Tahoma", 11);
  SetPosition(poOwnerFormCenter);

  Label1.SetBounds(24, 24, 0, 0);
  Label1.SetCaption("Width");
  Label2.SetBounds(24, 67, 0, 0);
  Label2.SetCaption("Height");

  // The limits come before the value because SetValue clamps to them.
  for (TSpinEdit* edit : {&spWidth, &spHeight}) {
    edit->SetMinValue(1);
    edit->SetMaxValue(2000000000);
    edit->SetValue(32);
  }
  spWidth.SetBounds(80, 21, 121, 22);
  spHeight.SetBounds(80, 64, 121, 22);

  btnSettingsOK.SetBounds(104, 105, 75, 25);
  btnSettingsOK.SetCaption("OK");
  btnSettingsOK.OnClick = [this] { btnSettingsOKClick(); };

  // What a screen reader says of each control.
  Label1.SetAccessible("Width", "Labels the width field.");
  Label2.SetAccessible("Height", "Labels the height field.");
  spWidth.SetAccessible("Width", "The icon's width in pixels.");
  spHeight.SetAccessible("Height", "The icon's height in pixels.");
  btnSettingsOK.SetAccessible("OK", "Create the icons of this size.");
  SetAccessible("Settings", "The size of the icons to create.");
  Label1.SetFocusControl(&spWidth);
  Label2.SetFocusControl(&spHeight);
}

void TfrmSettings::btnSettingsOKClick() {
  // Text that is no number reads as the minimum, 1.
  ChosenHeight = spHeight.Value();
  ChosenWidth = spWidth.Value();
  SetModalResult(mrOk);
}

}  // namespace morvane
