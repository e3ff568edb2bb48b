#include "MorvaneForm.h"

#include "Application.h"
#include "Artwork.h"
#include "PkSettings.h"
#include "Streams.h"

namespace morvane {

TMorvaneForm::TMorvaneForm() {
  SetName("MorvaneForm");
  SetCaption("Morvane");
  SetClientSize(554, 454);
  // The smallest outer size, 562 x 488, less the frame it was measured with.
  SetMinClientSize(554, 454);
  SetPosition(poScreenCenter);
  SetColor(clBtnFace);
  SetFont("Tahoma", 11);

  LoadToolGlyphs(ImageList32x32);

  TopPanel.SetAlign(alTop);
  TopPanel.SetHeight(89);
  TopPanel.SetColor(clMorvaneBlue);

  ToolBarPanel.SetAlign(alClient);
  ToolBarPanel.SetColor(clMorvaneBlue);

  ToolBar.SetAlign(alTop);
  ToolBar.SetHeight(38);
  ToolBar.SetButtonSize(39, 38);
  ToolBar.SetImages(&ImageList32x32);
  ToolBar.SetGradientColors(clMorvaneBlue, clMorvaneBlue);
  ToolBar.SetColor(clMorvaneBlue);
  ToolBar.SetShowHint(true);
  ToolBar.SetCaption("ToolBar");
  ToolBar.SetAutoSize(true);

  tbOpenFile.SetImageIndex(0);
  tbOpenFile.SetHint("Open File");
  tbOpenFile.OnClick = [this] { tbOpenFileClick(); };

  tbConvert.SetImageIndex(1);
  tbConvert.SetHint("Create Icon");
  tbConvert.OnClick = [this] { tbConvertClick(); };

  Label1.SetBounds(8, 56, 0, 0);
  Label1.SetCaption("Path");

  BildPanel.SetBounds(82, 1, 472, 87);
  BildPanel.SetAnchors(akTop | akRight);
  BildPanel.SetColor(clMorvaneBlue);

  TopImage.SetAlign(alClient);
  TopImage.SetStretch(true);
  LoadBanner(TopImage.Picture());

  editFilePath.SetBounds(46, 54, 483, 21);
  editFilePath.SetAnchors(akLeft | akTop | akRight);
  editFilePath.SetMinWidth(200);

  ImagePanel.SetAlign(alClient);
  ImagePanel.SetColor(clMorvaneBlue);

  PreviewPanel.SetBounds(8, 6, 537, 355);
  PreviewPanel.SetAnchors(akLeft | akTop | akRight | akBottom);
  PreviewPanel.SetColor(clWhite);

  ScrollBox.SetAlign(alClient);
  ScrollBox.SetColor(clWhite);

  PreviewImage.SetAlign(alClient);
  PreviewImage.SetCenter(true);

  OpenDialog.SetOptions(ofHideReadOnly | ofEnableSizing);

  // Files dropped onto the window open as the open dialog's would.
  OnDropFiles = [this](const std::vector<std::string>& files) { OpenFiles(files.front(), files); };

  FormCreate();
}

TMorvaneForm::~TMorvaneForm() = default;

void TMorvaneForm::FormCreate() {
  SetDoubleBuffered(true);
  BildPanel.SetDoubleBuffered(true);
  PreviewPanel.SetDoubleBuffered(true);
  ToolBarPanel.SetColor(clMorvaneBlue);
  ImagePanel.SetColor(clMorvaneBlue);
}

void TMorvaneForm::tbOpenFileClick() {
  OpenDialog.SetFilter(kPictureFilter);
  OpenDialog.SetOptions(OpenDialog.Options() | ofAllowMultiSelect);
  OpenDialog.SetFilterIndex(1);
  if (!OpenDialog.Execute()) return;
  OpenFiles(OpenDialog.FileName(), OpenDialog.Files());
}

void TMorvaneForm::OpenFiles(const std::string& fileName, const std::vector<std::string>& files) {
  FFilesChosen = true;
  editFilePath.SetText(fileName);
  if (!FileExists(editFilePath.Text()) && files.empty()) {
    // The converter of an earlier opening must not act on this one's behalf.
    FFilesChosen = false;
    return;
  }
  FConverter = std::make_unique<TPic2Icon>(editFilePath.Text());
  try {
    FConverter->SetFileList(files);
    TBitmap* picture = FConverter->GetPicture();
    if (!picture) {
      FFilesChosen = false;
      return;
    }
    // The copy is made first, so that a failure leaves the preview as it was.
    TPicture preview;
    preview.Assign(*picture);
    ScrollBox.HorzScrollBar().SetRange(picture->Width());
    ScrollBox.VertScrollBar().SetRange(picture->Height());
    PreviewImage.Picture().Assign(preview);
  } catch (const std::exception&) {
    // The preview's errors are not shown; "Create Icon" waits for the next opening.
    FFilesChosen = false;
  }
}

void TMorvaneForm::tbConvertClick() {
  if (!FFilesChosen || !FConverter) return;
  {
    TfrmSettings frmSettings(this);
    frmSettings.ShowModal();
    FConverter->SetIconHeight(frmSettings.ChosenHeight);
    FConverter->SetIconWidth(frmSettings.ChosenWidth);
  }
  TBusyCursor busy;
  FConverter->ConvertAll();
}

}  // namespace morvane
