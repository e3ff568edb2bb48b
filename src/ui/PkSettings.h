#pragma once
// The icon size dialog, made anew for every "Create Icon".

#include <cstdint>

#include "Controls.h"
#include "SpinEdit.h"

namespace morvane {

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
