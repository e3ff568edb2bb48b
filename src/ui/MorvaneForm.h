#pragma once
// The main window: a tool bar with "Open File" and "Create Icon", the path field and
// the preview of the first picked picture.

#include <memory>
#include <string>
#include <vector>

#include "Controls.h"
#include "Dialogs.h"
#include "ImageList.h"
#include "PkToIconConverter.h"

namespace morvane {

// The window's blue: red 125, green 157, blue 204.
inline constexpr TColor clMorvaneBlue = 13409661;

// The open dialog's filter.
inline constexpr const char* kPictureFilter =
    "Supported Picture Formats|*.BMP;*.JPG;*.PNG;*.GIF;*.WMF|(*.bmp)|*.BMP|(*.jpg)|*.JPG|"
    "(*.png)|*.PNG|(*.gif)|*.GIF|(*.wmf)|*.WMF|";

class TMorvaneForm : public TForm {
public:
  TMorvaneForm();
  ~TMorvaneForm() override;

  // Controls, parents before their children.
  TImageList ImageList32x32{32, 32};
  TPanel TopPanel{this};
  TPanel ToolBarPanel{&TopPanel};
  TToolBar ToolBar{&ToolBarPanel};
  TToolButton tbOpenFile{&ToolBar};
  TToolButton tbConvert{&ToolBar};
  TLabel Label1{&ToolBarPanel};
  TPanel BildPanel{&TopPanel};
  TImage TopImage{&BildPanel};
  TEdit editFilePath{&TopPanel};
  TPanel ImagePanel{this};
  TPanel PreviewPanel{&ImagePanel};
  TScrollBox ScrollBox{&PreviewPanel};
  TImage PreviewImage{&ScrollBox};
  TOpenDialog OpenDialog{this};

  void FormCreate();
  void tbOpenFileClick();
  void tbConvertClick();

  // What follows the open dialog (or a drop of files): the first name and all names.
  void OpenFiles(const std::string& fileName, const std::vector<std::string>& files);

  TPic2Icon* Converter() const { return FConverter.get(); }
  bool FilesChosen() const { return FFilesChosen; }

private:
  std::unique_ptr<TPic2Icon> FConverter;
  bool FFilesChosen = false;
};

}  // namespace morvane
