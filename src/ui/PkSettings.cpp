#include "PkSettings.h"

namespace morvane {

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
}

void TfrmSettings::btnSettingsOKClick() {
  ChosenHeight = spHeight.Value();
  ChosenWidth = spWidth.Value();
  SetModalResult(mrOk);
}

}  // namespace morvane
