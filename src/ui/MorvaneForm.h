#pragma once
// The main window: a tool bar with "Open File" and "Create Icon", the path field, the
// preview of the first picked picture, and a status line under it that says what the
// last opening or batch did.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Controls.h"
#include "Dialogs.h"
#include "ImageList.h"
#include "PkSettings.h"
#include "PkToIconConverter.h"

namespace morvane {

// The window's blue: red 125, green 157, blue 204.
inline constexpr TColor clMorvaneBlue = 13409661;

// The status line's height; the window is that much higher than its preview layout needs.
inline constexpr int kStatusLineHeight = 30;
// The height of the choice of icon layout, between the preview and the status line.
inline constexpr int kOptionsPanelHeight = 60;
// The side of the square the last written icon is shown in.
inline constexpr int kStatusIconSize = 24;

// The open dialog's filter: the first entry lists every name ending of every kind read
// (the kind itself is still told by the file's first bytes), then one entry per kind.
// Icon and cursor files are read by the multi-size layouts.
inline constexpr const char* kPictureFilter =
    "Supported Picture Formats|*.BMP;*.JPG;*.JPEG;*.JPE;*.PNG;*.GIF;*.WMF;*.SVG;*.SVGZ;*.WEBP;*.AVIF;"
    "*.HEIC;*.HEIF;*.TIF;*.TIFF;*.JXL;*.ICO;*.CUR|"
    "(*.bmp)|*.BMP|(*.jpg)|*.JPG;*.JPEG;*.JPE|(*.png)|*.PNG|(*.gif)|*.GIF|(*.wmf)|*.WMF|"
    "(*.svg)|*.SVG;*.SVGZ|(*.webp)|*.WEBP|(*.avif)|*.AVIF|(*.heic)|*.HEIC;*.HEIF|(*.tif)|*.TIF;*.TIFF|"
    "(*.jxl)|*.JXL|(*.ico)|*.ICO;*.CUR|";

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
  TPanel StatusPanel{this};
  TLabel StatusLabel{&StatusPanel};
  TImage StatusIcon{&StatusPanel};
  TButton btnOpenFolder{&StatusPanel};
  TProgressBar ProgressBar{&StatusPanel};
  TButton btnCancel{&StatusPanel};
  TPanel OptionsPanel{this};
  TLabel lblLayout{&OptionsPanel};
  TComboBox cbLayout{&OptionsPanel};
  TEdit editSizes{&OptionsPanel};
  TLabel lblFit{&OptionsPanel};
  TComboBox cbFit{&OptionsPanel};
  TLabel lblTransparency{&OptionsPanel};
  TComboBox cbTransparency{&OptionsPanel};
  TLabel lblPlace{&OptionsPanel};
  TComboBox cbPlace{&OptionsPanel};
  TButton btnChooseFolder{&OptionsPanel};
  TOpenDialog OpenDialog{this};
  // Looks at the running batch: its progress, and its end.
  TTimer BatchTimer;
  // Looks at the icon preview being made.
  TTimer PreviewTimer;

  void FormCreate();
  void tbOpenFileClick();
  void tbConvertClick();
  void btnOpenFolderClick();
  void btnChooseFolderClick();
  // Stops the running batch after the icons being made.
  void btnCancelClick();
  // Any of the choice's controls changed: the choice is read, kept and shown.
  void OptionsChange();

  // What follows the open dialog (or a drop of files): the first name and all names.
  void OpenFiles(const std::string& fileName, const std::vector<std::string>& files);
  // Dropped items or the program's arguments: files as named, a folder as the pictures
  // in it; opened as the open dialog's picks would be. Nothing happens for no names.
  void OpenNames(const std::vector<std::string>& names);

  TPic2Icon* Converter() const { return FConverter.get(); }
  bool FilesChosen() const { return FFilesChosen; }
  // The folder "Open Folder" shows: that of the last icon written; empty before.
  const std::string& IconFolder() const { return FIconFolder; }

  // How many pictures a batch works on at once; 0 (the default) takes one per processor.
  void SetBatchJobs(int jobs) { FBatchJobs = jobs; }
  // Whether the preview of the icon is being made (beside the window).
  bool PreviewPending() const { return FPreview != nullptr; }
  // Whether the preview shows the icon of the choice (a multi-size layout) rather than the
  // picture (the classic layout, or while the icon's preview is being made).
  bool ShowsIconPreview() const { return FShowsIcon; }
  // Whether a batch is running (it runs beside the window).
  bool BatchRunning() const { return FBatch != nullptr; }

  // The choice of icon as the controls show it (and as it was last kept).
  const TIconChoice& IconChoice() const { return FChoice; }
  void SetIconChoice(const TIconChoice& choice);
  // Asks for the icons' folder, starting at the given one; replaceable for tests.
  std::function<std::optional<std::string>(const std::string& start)> FolderChooser;

private:
  // "Create Icon" looks enabled exactly when it acts.
  void UpdateActions();
  // The status line: a text, and the last written icon with its folder (or none).
  void ShowStatus(const std::string& text, const std::string& iconFileName = {});
  void ShowOpened(const TBitmap& picture);
  // An opening that leaves nothing to convert: the file and why, and "Create Icon" off.
  void OpenFailed(const std::string& fileName, const std::string& reason);
  void ShowConverted(const std::vector<std::string>& batch, std::size_t written,
                     const std::string& stoppedAt, const std::string& error);

  // How many pictures the batch works on at once: as many as there are processors.
  int BatchJobs() const;
  // Which controls of the choice act for the layout.
  void UpdateOptions();
  // The request of the next batch; false (with the reason shown) when there is none.
  bool BuildRequest(TIconRequest& request);

  std::unique_ptr<TPic2Icon> FConverter;
  bool FFilesChosen = false;
  std::string FIconFolder;
  TIconChoice FChoice;
  // The batch running beside the window: its thread and what it has done so far.
  struct TBatch;
  std::unique_ptr<TBatch> FBatch;
  int FBatchJobs = 0;
  // The icon preview being made beside the window, and whether the choice or the picture
  // changed meanwhile (it is then made again once this one is done).
  struct TPreview;
  std::unique_ptr<TPreview> FPreview;
  bool FPreviewAgain = false;
  bool FShowsIcon = false;
  // Whether the preview being made keeps its refusal off the status line.
  bool FPreviewQuiet = false;
  // The picture as opened, shown by the classic layout.
  TPicture FPicture;
  void ShowInPreview(const TPicture& picture);
  // Shows the picture, or starts making the preview of the icon the choice would make.
  void UpdatePreview();
  void StartIconPreview();
  void PreviewTimerTick();
  void BatchTimerTick();
  // The status line while a batch runs: how many of how many, and the picture at hand.
  void ShowProgress(std::size_t written);
  void ShowCancelled(const std::vector<std::string>& batch, std::size_t written);
};

}  // namespace morvane
