#include "MorvaneForm.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "Application.h"
#include "Artwork.h"
#include "BitmapImage.h"
#include "CoreStrings.h"
#include "Exceptions.h"
#include "PkSettings.h"
#include "Streams.h"
#include "UiStrings.h"

namespace morvane {

namespace {

std::string BaseName(const std::string& fileName) {
  return std::filesystem::path(fileName).filename().string();
}

std::string FolderOf(const std::string& fileName) {
  return std::filesystem::path(ExpandFileName(fileName)).parent_path().string();
}

// Why a picked name could not be opened: what opening it for reading says.
std::string MissingFileReason(const std::string& fileName) {
  try {
    TFileStream probe(fileName, fmOpenRead);
  } catch (const std::exception& error) {
    return error.what();
  }
  return FormatMessage(UiStrings::SNotAFile, {ExpandFileName(fileName)});
}

// "N icons written in FOLDER" for the distinct icon files of the pictures.
std::string IconsWrittenText(const std::vector<std::string>& pictures, const std::string& lastIcon) {
  std::set<std::string> icons, folders;
  for (const std::string& picture : pictures) {
    const std::string icon = TPic2Icon::IconFileNameFor(picture);
    icons.insert(icon);
    folders.insert(FolderOf(icon));
  }
  const std::string folder = FolderOf(lastIcon);
  if (icons.size() == 1) return FormatMessage(UiStrings::SOneIconWritten, {folder});
  if (folders.size() == 1)
    return FormatMessage(UiStrings::SIconsWritten, {std::to_string(icons.size()), folder});
  return FormatMessage(UiStrings::SIconsWrittenInFolders,
                       {std::to_string(icons.size()), std::to_string(folders.size()), folder});
}

// The pictures directly in a folder, by name: the files of a kind the window reads.
std::vector<std::string> PicturesIn(const std::string& folder) {
  std::vector<std::string> pictures;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().string();
    if (!FileExists(name)) continue;
    const TPictureKind kind = DetectPictureKind(name);
    if (kind != picUnknown && kind != picIcon && kind != picCursor) pictures.push_back(name);
  }
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

}  // namespace

TMorvaneForm::TMorvaneForm() {
  SetName("MorvaneForm");
  SetCaption("Morvane");
  // The status line comes on top of the designed 554 x 454, below everything else.
  SetClientSize(554, 454 + kStatusLineHeight);
  // The smallest outer size, 562 x 488, less the frame it was measured with.
  SetMinClientSize(554, 454 + kStatusLineHeight);
  SetPosition(poScreenCenter);
  SetColor(clBtnFace);
  SetFont("Tahoma", 11);

  LoadToolGlyphs(ImageList32x32);

  // Placed first, so that everything anchored below the tool bar is laid out in the
  // space above it.
  StatusPanel.SetAlign(alBottom);
  StatusPanel.SetHeight(kStatusLineHeight);
  StatusPanel.SetColor(clMorvaneBlue);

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
  tbOpenFile.SetShortCut("Ctrl+O");
  tbOpenFile.SetTabStop(true);
  tbOpenFile.OnClick = [this] { tbOpenFileClick(); };

  tbConvert.SetImageIndex(1);
  tbConvert.SetHint("Create Icon");
  tbConvert.SetShortCut("Ctrl+I");
  tbConvert.SetTabStop(true);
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
  // A display of the first picked name: what is typed there would open nothing.
  editFilePath.SetReadOnly(true);

  ImagePanel.SetAlign(alClient);
  ImagePanel.SetColor(clMorvaneBlue);

  PreviewPanel.SetBounds(8, 6, 537, 355);
  PreviewPanel.SetAnchors(akLeft | akTop | akRight | akBottom);
  PreviewPanel.SetColor(clWhite);

  ScrollBox.SetAlign(alClient);
  ScrollBox.SetColor(clWhite);

  PreviewImage.SetAlign(alClient);
  PreviewImage.SetCenter(true);

  // Text on the left, the last icon and "Open Folder" on the right.
  btnOpenFolder.SetBounds(554 - 8 - 85, 3, 85, 24);
  btnOpenFolder.SetAnchors(akTop | akRight);
  btnOpenFolder.SetCaption(UiStrings::SOpenFolder);
  btnOpenFolder.OnClick = [this] { btnOpenFolderClick(); };
  btnOpenFolder.SetVisible(false);

  StatusIcon.SetBounds(btnOpenFolder.Left() - 6 - kStatusIconSize, (kStatusLineHeight - kStatusIconSize) / 2,
                       kStatusIconSize, kStatusIconSize);
  StatusIcon.SetAnchors(akTop | akRight);
  StatusIcon.SetCenter(true);

  StatusLabel.SetAutoSize(false);
  StatusLabel.SetBounds(8, 7, StatusIcon.Left() - 6 - 8, 16);
  StatusLabel.SetAnchors(akLeft | akTop | akRight);
  StatusLabel.SetEllipsisPosition(epPathEllipsis);
  StatusLabel.SetCaption(UiStrings::SReady);

  // What a screen reader says of each control.
  const std::pair<TControl*, std::pair<const char*, const char*>> spoken[] = {
      {&TopPanel, {"Top bar", "The tool bar, the path of the first picture and the banner."}},
      {&ToolBarPanel, {"Tool bar area", "The tool bar and the path field."}},
      {&ToolBar, {"Tool bar", "Open pictures and create their icons."}},
      {&tbOpenFile, {"Open File", "Choose the pictures to turn into icons (Ctrl+O)."}},
      {&tbConvert, {"Create Icon", "Write an icon file for every chosen picture (Ctrl+I)."}},
      {&Label1, {"Path", "Labels the path field."}},
      {&BildPanel, {"Banner", "The program's banner."}},
      {&TopImage, {"Banner picture", "The program's banner picture."}},
      {&editFilePath, {"Path", "The first chosen picture's file name; read only."}},
      {&ImagePanel, {"Picture area", "The preview of the first chosen picture."}},
      {&PreviewPanel, {"Preview", "The preview of the first chosen picture."}},
      {&ScrollBox, {"Preview", "The first chosen picture at its own size; scroll with the arrow keys."}},
      {&PreviewImage, {"Picture", "The first chosen picture."}},
      {&StatusPanel, {"Status", "What the last opening or batch did."}},
      {&StatusLabel, {"Status", "What the last opening or batch did."}},
      {&StatusIcon, {"Last icon", "The last icon written."}},
      {&btnOpenFolder, {"Open Folder", "Show the folder of the icons in the file manager."}},
  };
  for (const auto& [control, text] : spoken) control->SetAccessible(text.first, text.second);

  // The tool buttons and the status line's button come after the path field and preview.
  SetTabOrder({&editFilePath, &ScrollBox, &tbOpenFile, &tbConvert, &btnOpenFolder});

  OpenDialog.SetOptions(ofHideReadOnly | ofEnableSizing);

  // Files dropped onto the window open as the open dialog's would; a folder gives the
  // pictures in it.
  OnDropFiles = [this](const std::vector<std::string>& names) { OpenNames(names); };

  FormCreate();
  UpdateActions();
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
    OpenFailed(editFilePath.Text(), MissingFileReason(editFilePath.Text()));
    return;
  }
  FConverter = std::make_unique<TPic2Icon>(editFilePath.Text());
  try {
    FConverter->SetFileList(files);
    TBitmap* picture = FConverter->GetPicture();
    if (!picture) {
      OpenFailed(FConverter->FileName(), MissingFileReason(FConverter->FileName()));
      return;
    }
    const TPictureKind kind = FConverter->Kind();
    if (kind == picUnknown || kind == picIcon) {
      // Nothing was loaded. A file that cannot even be read leaves nothing to convert;
      // one of another kind is the batch's to refuse.
      TFileStream probe(FConverter->FileName(), fmOpenRead);
    }
    // The copy is made first, so that a failure leaves the preview as it was.
    TPicture preview;
    preview.Assign(*picture);
    ScrollBox.HorzScrollBar().SetRange(picture->Width());
    ScrollBox.VertScrollBar().SetRange(picture->Height());
    PreviewImage.Picture().Assign(preview);
    ShowOpened(*picture);
  } catch (const std::exception& error) {
    // No message box: the file and the reason go to the status line, and "Create Icon"
    // waits for the next opening.
    OpenFailed(FConverter->FileName(), error.what());
    return;
  }
  UpdateActions();
}

void TMorvaneForm::OpenNames(const std::vector<std::string>& names) {
  std::vector<std::string> files;
  std::string emptyFolder;
  for (const std::string& name : names) {
    // Absolute, as the open dialog answers.
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(name, ec);
    const std::string full = ec ? name : path.lexically_normal().string();
    if (!std::filesystem::is_directory(full, ec)) {
      files.push_back(full);
      continue;
    }
    const std::vector<std::string> pictures = PicturesIn(full);
    if (pictures.empty() && emptyFolder.empty()) emptyFolder = full;
    files.insert(files.end(), pictures.begin(), pictures.end());
  }
  if (files.empty()) {
    if (!emptyFolder.empty()) ShowStatus(FormatMessage(UiStrings::SNoPicturesIn, {emptyFolder}));
    return;
  }
  OpenFiles(files.front(), files);
}

void TMorvaneForm::OpenFailed(const std::string& fileName, const std::string& reason) {
  FFilesChosen = false;
  ShowStatus(FormatMessage(UiStrings::SOpenFailed, {BaseName(fileName), reason}));
  UpdateActions();
}

void TMorvaneForm::tbConvertClick() {
  if (!FFilesChosen || !FConverter) return;
  {
    TfrmSettings frmSettings(this);
    frmSettings.ShowModal();
    // The window makes the classic icon of the chosen size.
    TIconRequest request = FConverter->IconRequest();
    request.Height = frmSettings.ChosenHeight;
    request.Width = frmSettings.ChosenWidth;
    FConverter->SetIconRequest(request);
  }
  // The pictures the batch walks: the list, and the current file when it is not listed.
  // The window's names are the picked names themselves, so comparing them exactly finds
  // what the converter's letter-case-blind look-up finds.
  std::vector<std::string> batch = FConverter->FileList();
  if (std::find(batch.begin(), batch.end(), FConverter->FileName()) == batch.end())
    batch.push_back(FConverter->FileName());
  try {
    TBusyCursor busy;
    FConverter->ConvertAll();
  } catch (const std::exception& error) {
    // The batch stops at its first error, so everything before the failing entry was
    // written; the error box follows as for any error of a handler.
    const std::string& failed = FConverter->FileName();
    const auto at = std::find(batch.begin(), batch.end(), failed);
    const std::size_t written = at == batch.end() ? 0 : static_cast<std::size_t>(at - batch.begin());
    ShowConverted(batch, written, failed, ErrorBoxText(error.what()));
    throw;
  }
  ShowConverted(batch, batch.size(), {}, {});
}

void TMorvaneForm::btnOpenFolderClick() {
  if (FIconFolder.empty()) return;
  if (!Application().OpenFolder(FIconFolder))
    ShowStatus(FormatMessage(UiStrings::SOpenFolderFailed, {FIconFolder}));
}

void TMorvaneForm::UpdateActions() { tbConvert.SetEnabled(FFilesChosen && FConverter != nullptr); }

void TMorvaneForm::ShowStatus(const std::string& text, const std::string& iconFileName) {
  StatusLabel.SetCaption(text);
  if (iconFileName.empty()) {
    StatusIcon.Picture().Clear();
    FIconFolder.clear();
  } else {
    StatusIcon.Picture().Assign(IconFileThumbnail(iconFileName, kStatusIconSize));
    FIconFolder = FolderOf(iconFileName);
  }
  btnOpenFolder.SetVisible(!FIconFolder.empty());
}

void TMorvaneForm::ShowOpened(const TBitmap& picture) {
  const std::string& name = FConverter->FileName();
  const TPictureKind kind = FConverter->Kind();
  if (kind == picUnknown || kind == picIcon) {
    // Nothing was loaded; say now what the batch would say.
    ShowStatus(FormatMessage(CoreStrings::SUnsupportedPicture, {ExpandFileName(name)}));
    return;
  }
  const std::string width = std::to_string(picture.Width()), height = std::to_string(picture.Height());
  const std::size_t count = FConverter->FileList().size();
  if (count > 1)
    ShowStatus(FormatMessage(UiStrings::SSeveralPictures, {std::to_string(count), BaseName(name), width, height}));
  else
    ShowStatus(FormatMessage(UiStrings::SOnePicture, {BaseName(name), width, height}));
}

void TMorvaneForm::ShowConverted(const std::vector<std::string>& batch, std::size_t written,
                                 const std::string& stoppedAt, const std::string& error) {
  const std::vector<std::string> done(batch.begin(), batch.begin() + std::min(written, batch.size()));
  const std::string lastIcon = done.empty() ? std::string() : TPic2Icon::IconFileNameFor(done.back());
  const std::string writtenText = done.empty() ? std::string() : IconsWrittenText(done, lastIcon);
  if (stoppedAt.empty())
    ShowStatus(writtenText, lastIcon);
  else if (done.empty())
    ShowStatus(FormatMessage(UiStrings::SBatchStopped, {BaseName(stoppedAt), error}));
  else
    ShowStatus(FormatMessage(UiStrings::SBatchStoppedAfter, {writtenText, BaseName(stoppedAt), error}), lastIcon);
}

}  // namespace morvane
