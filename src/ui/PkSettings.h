#pragma once
// The icon size dialog, made anew for every "Create Icon".

#include <cstdint>
#include <string>

#include "Controls.h"
#include "IconEntries.h"
#include "IconRequest.h"
#include "SpinEdit.h"

namespace morvane {

// The icon layouts the window offers: the classic single-image icon of the size asked for
// in the dialog below, or a multi-size icon of a named or a typed set of sizes.
enum TIconLayout : std::uint8_t { ilClassic = 0, ilWindows, ilFavicon, ilCustom };
// Where the icons go.
enum TIconPlace : std::uint8_t { ipBesidePicture = 0, ipFolder };

// What the window's choice of icon is, remembered between runs.
struct TIconChoice {
  TIconLayout Layout = ilClassic;
  std::string CustomSizes = "16,32,48,256";
  TTransparencyMode Transparency = tmAuto;
  TFitMode Fit = fmStretch;
  TIconPlace Place = ipBesidePicture;
  std::string Folder;
  friend bool operator==(const TIconChoice&, const TIconChoice&) = default;
};

// The icon request of a multi-size layout, as the command line builds it from the same
// choice (--sizes, --transparency, --fit, --output-dir); false when the custom sizes do
// not read. The classic layout's request comes from the size dialog.
bool IconRequestFor(const TIconChoice& choice, TIconRequest& request);

// The choice kept in the user's settings file; the defaults where it holds none, or
// values that are out of range.
TIconChoice LoadIconChoice();
void SaveIconChoice(const TIconChoice& choice);

class TfrmSettings : public TForm {
public:
  explicit TfrmSettings(TForm* owner);

  TLabel Label1{this};
  TLabel Label2{this};
  TSpinEdit spWidth{this};
  TSpinEdit spHeight{this};
  TButton btnSettingsOK{this};

  // The size read when OK is pressed; 0 until then.
  std::int32_t ChosenHeight = 0;
  std::int32_t ChosenWidth = 0;

  void btnSettingsOKClick();
};

}  // namespace morvane
