#include "MorvaneForm.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "Application.h"
#include "Artwork.h"
#include "BitmapImage.h"
#include "IconPreview.h"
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
std::string IconsWrittenText(const TIconRequest& request, const std::vector<std::string>& pictures,
                             const std::string& lastIcon) {
  std::set<std::string> icons, folders;
  for (const std::string& picture : pictures) {
    const std::string icon = request.IconFileNameFor(picture);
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

// The pictures directly in a folder, by name: the files of a kind the window reads (icon
// and cursor files only for a multi-size icon).
std::vector<std::string> PicturesIn(const std::string& folder, bool multiSize) {
  std::vector<std::string> pictures;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().string();
    if (!FileExists(name)) continue;
    const TPictureKind kind = DetectPictureKind(name);
    if (kind != picUnknown && (multiSize || (kind != picIcon && kind != picCursor))) pictures.push_back(name);
  }
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

}  // namespace

struct TMorvaneForm::TBatch {
  std::thread Thread;
  std::atomic<bool> Stop = false;
  std::mutex Mutex;
  // Guarded by the mutex.
  std::size_t Written = 0;
  bool Finished = false;
  // Set by the batch's thread before Finished.
  std::exception_ptr Error;
  // The pictures the batch walks; the user-interface thread's own.
  std::vector<std::string> Pictures;
  // However the window goes, the batch stops after the icons being made.
  ~TBatch() {
    Stop = true;
    if (Thread.joinable()) Thread.join();
  }
};

struct TMorvaneForm::TPreview {
  std::thread Thread;
  std::mutex Mutex;
  // Guarded by the mutex.
  bool Done = false;
  TPicture Sheet;
  std::string Error;
  ~TPreview() {
    if (Thread.joinable()) Thread.join();
  }
};

TMorvaneForm::TMorvaneForm() {
  SetName("MorvaneForm");
  SetCaption("Morvane");
  // The status line comes on top of the designed 554 x 454, below everything else.
  // The choice of layout and the status line come on top of the designed 554 x 454.
  SetClientSize(554, 454 + kOptionsPanelHeight + kStatusLineHeight);
  // The smallest outer size, 562 x 488, less the frame it was measured with.
  SetMinClientSize(554, 454 + kOptionsPanelHeight + kStatusLineHeight);
  SetPosition(poScreenCenter);
  SetColor(clBtnFace);
  SetFont("Tahoma", 11);

  LoadToolGlyphs(ImageList32x32);

  // Placed first, so that everything anchored below the tool bar is laid out in the
  // space above it.
  StatusPanel.SetAlign(alBottom);
  StatusPanel.SetHeight(kStatusLineHeight);
  StatusPanel.SetColor(clMorvaneBlue);
  // Above the status line, below the preview.
  OptionsPanel.SetAlign(alBottom);
  OptionsPanel.SetHeight(kOptionsPanelHeight);
  OptionsPanel.SetColor(clMorvaneBlue);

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

  // While a batch runs: its progress and Cancel, where the last icon and "Open Folder" go.
  btnCancel.SetBounds(btnOpenFolder.Left(), 3, 85, 24);
  btnCancel.SetAnchors(akTop | akRight);
  btnCancel.SetCaption(UiStrings::SCancel);
  btnCancel.OnClick = [this] { btnCancelClick(); };
  btnCancel.SetVisible(false);
  ProgressBar.SetBounds(btnOpenFolder.Left() - 6 - 180, 5, 180, 20);
  ProgressBar.SetAnchors(akTop | akRight);
  ProgressBar.SetVisible(false);
  // A batch's threads keep the system's memory map busy; what the window shows first
  // when a batch starts is painted now, so that showing it allocates little.
  ProgressBar.SetMax(100);
  ProgressBar.SetPosition(50);
  for (TControl* c : std::initializer_list<TControl*>{&ProgressBar, &btnCancel}) c->Prepaint();
  PreviewTimer.SetInterval(15);
  PreviewTimer.OnTimer = [this] { PreviewTimerTick(); };
  BatchTimer.SetInterval(30);
  BatchTimer.OnTimer = [this] { BatchTimerTick(); };

  StatusIcon.SetBounds(btnOpenFolder.Left() - 6 - kStatusIconSize, (kStatusLineHeight - kStatusIconSize) / 2,
                       kStatusIconSize, kStatusIconSize);
  StatusIcon.SetAnchors(akTop | akRight);
  StatusIcon.SetCenter(true);

  StatusLabel.SetAutoSize(false);
  StatusLabel.SetBounds(8, 7, StatusIcon.Left() - 6 - 8, 16);
  StatusLabel.SetAnchors(akLeft | akTop | akRight);
  StatusLabel.SetEllipsisPosition(epPathEllipsis);
  StatusLabel.SetCaption(UiStrings::SReady);

  // The choice of icon: layout and fit in the first row, transparency and place in the
  // second.
  lblLayout.SetBounds(8, 10, 0, 0);
  lblLayout.SetCaption(UiStrings::SLayoutLabel);
  cbLayout.SetBounds(84, 6, 150, 22);
  cbLayout.SetItems({UiStrings::SLayoutClassic, UiStrings::SLayoutWindows, UiStrings::SLayoutFavicon,
                     UiStrings::SLayoutCustom});
  editSizes.SetBounds(240, 6, 126, 22);
  lblFit.SetBounds(376, 10, 0, 0);
  lblFit.SetCaption(UiStrings::SFitLabel);
  cbFit.SetBounds(404, 6, 142, 22);
  cbFit.SetItems({UiStrings::SFitStretch, UiStrings::SFitKeep});
  lblTransparency.SetBounds(8, 36, 0, 0);
  lblTransparency.SetCaption(UiStrings::STransparencyLabel);
  cbTransparency.SetBounds(84, 32, 150, 22);
  cbTransparency.SetItems({UiStrings::STransparencyAuto, UiStrings::STransparencyAlpha, UiStrings::STransparencyKey,
                           UiStrings::STransparencyNone});
  lblPlace.SetBounds(240, 36, 0, 0);
  lblPlace.SetCaption(UiStrings::SPlaceLabel);
  cbPlace.SetBounds(290, 32, 146, 22);
  cbPlace.SetItems({UiStrings::SPlaceBeside, UiStrings::SPlaceFolder});
  btnChooseFolder.SetBounds(442, 31, 104, 24);
  btnChooseFolder.SetCaption(UiStrings::SChooseFolder);
  btnChooseFolder.OnClick = [this] { btnChooseFolderClick(); };
  for (TComboBox* box : {&cbLayout, &cbFit, &cbTransparency, &cbPlace}) box->OnChange = [this] { OptionsChange(); };
  editSizes.OnChange = [this] { OptionsChange(); };
  FolderChooser = [this](const std::string& start) { return ChooseFolder(this, UiStrings::SChooseFolderTitle, start); };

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
      {&ProgressBar, {"Progress", "How many icons of the batch are written."}},
      {&btnCancel, {"Cancel", "Stop the batch after the icons being made."}},
      {&OptionsPanel, {"Icon layout", "What icon is made of each picture, and where it goes."}},
      {&lblLayout, {"Icon", "Labels the choice of icon layout."}},
      {&cbLayout, {"Icon layout", "Classic: one size, asked for; Windows, Favicon or custom: several sizes in one icon."}},
      {&editSizes, {"Custom sizes", "Sizes of the custom layout: N or WxH, separated by commas."}},
      {&lblFit, {"Fit", "Labels the choice of fit."}},
      {&cbFit, {"Fit", "Stretch the picture over each entry, or keep its proportions."}},
      {&lblTransparency, {"Transparency", "Labels the choice of transparency."}},
      {&cbTransparency, {"Transparency", "Automatic, the picture's own, its bottom-left colour, or none."}},
      {&lblPlace, {"Icons go", "Labels the choice of where the icons go."}},
      {&cbPlace, {"Where icons go", "Beside each picture, or all in one folder."}},
      {&btnChooseFolder, {"Folder for the icons", "Choose the folder the icons go to."}},
  };
  for (const auto& [control, text] : spoken) control->SetAccessible(text.first, text.second);
  SetAccessible("Morvane", "Turns pictures into icon files.");
  // Each label names the field beside it.
  Label1.SetFocusControl(&editFilePath);
  lblLayout.SetFocusControl(&cbLayout);
  lblFit.SetFocusControl(&cbFit);
  lblTransparency.SetFocusControl(&cbTransparency);
  lblPlace.SetFocusControl(&cbPlace);

  // The tool buttons and the status line's button come after the path field and preview.
  // The choice of icon comes last.
  SetTabOrder({&editFilePath, &ScrollBox, &tbOpenFile, &tbConvert, &btnOpenFolder, &btnCancel, &cbLayout, &editSizes, &cbFit,
               &cbTransparency, &cbPlace, &btnChooseFolder});

  OpenDialog.SetOptions(ofHideReadOnly | ofEnableSizing);

  // Files dropped onto the window open as the open dialog's would; a folder gives the
  // pictures in it.
  OnDropFiles = [this](const std::vector<std::string>& names) { OpenNames(names); };

  FormCreate();
  SetIconChoice(LoadIconChoice());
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
  if (FBatch) return;  // the batch's converter is in use
  FPreviewQuiet = false;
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
    if (kind == picUnknown || kind == picIcon || kind == picCursor) {
      // Nothing was loaded. A file that cannot even be read leaves nothing to convert;
      // one of another kind is the batch's to refuse.
      TFileStream probe(FConverter->FileName(), fmOpenRead);
    }
    // The copy is made first, so that a failure leaves the preview as it was.
    TPicture preview;
    preview.Assign(*picture);
    FPicture.Assign(preview);
    ShowInPreview(FPicture);
    FShowsIcon = false;
    ShowOpened(*picture);
    UpdatePreview();
  } catch (const std::exception& error) {
    // No message box: the file and the reason go to the status line, and "Create Icon"
    // waits for the next opening.
    OpenFailed(FConverter->FileName(), error.what());
    return;
  }
  UpdateActions();
}

void TMorvaneForm::OpenNames(const std::vector<std::string>& names) {
  if (FBatch) return;  // the batch's converter is in use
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
    const std::vector<std::string> pictures = PicturesIn(full, FChoice.Layout != ilClassic);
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
  if (!FFilesChosen || !FConverter || FBatch) return;
  TIconRequest request;
  if (!BuildRequest(request)) return;
  FConverter->SetIconRequest(request);
  // The pictures the batch walks: the list, and the current file when it is not listed.
  // The window's names are the picked names themselves, so comparing them exactly finds
  // what the converter's letter-case-blind look-up finds.
  std::vector<std::string> batch = FConverter->FileList();
  if (std::find(batch.begin(), batch.end(), FConverter->FileName()) == batch.end())
    batch.push_back(FConverter->FileName());
  // The batch runs in a thread of its own, on as many processors as there are; the window
  // looks at it from its timer and stays responsive.
  FBatch = std::make_unique<TBatch>();
  TBatch* running = FBatch.get();
  running->Pictures = std::move(batch);
  FConverter->SetJobs(BatchJobs());
  FConverter->SetStopFlag(&running->Stop);
  FConverter->OnIconWritten = [running](std::size_t, const std::string&) {
    std::lock_guard lock(running->Mutex);
    ++running->Written;
  };
  ShowProgress(0);
  UpdateActions();
  running->Thread = std::thread([running, converter = FConverter.get()] {
    try {
      converter->ConvertAll();
    } catch (...) {
      running->Error = std::current_exception();
    }
    std::lock_guard lock(running->Mutex);
    running->Finished = true;
  });
  BatchTimer.SetEnabled(true);
}

int TMorvaneForm::BatchJobs() const {
  return FBatchJobs > 0 ? FBatchJobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void TMorvaneForm::BatchTimerTick() {
  if (!FBatch) {
    BatchTimer.SetEnabled(false);
    return;
  }
  std::size_t written = 0;
  bool finished = false;
  {
    std::lock_guard lock(FBatch->Mutex);
    written = FBatch->Written;
    finished = FBatch->Finished;
  }
  if (!finished) {
    if (!FBatch->Stop) ShowProgress(written);
    else ProgressBar.SetPosition(static_cast<int>(written));
    return;
  }
  BatchTimer.SetEnabled(false);
  FBatch->Thread.join();
  const std::unique_ptr<TBatch> batch = std::move(FBatch);
  FConverter->OnIconWritten = nullptr;
  FConverter->SetStopFlag(nullptr);
  ProgressBar.SetVisible(false);
  btnCancel.SetVisible(false);
  StatusLabel.SetBounds(8, 7, StatusIcon.Left() - 6 - 8, 16);
  UpdateActions();
  // A preview that was being made when the batch started was put aside; made now, it
  // leaves the batch's line as it is.
  if (!FShowsIcon) {
    FPreviewQuiet = true;
    UpdatePreview();
  }
  if (batch->Error) {
    try {
      std::rethrow_exception(batch->Error);
    } catch (const std::exception& error) {
      // The batch stops at its first error, so everything before the failing entry was
      // written; the error box follows as for any error of a handler.
      ShowConverted(batch->Pictures, written, FConverter->FileName(), ErrorBoxText(error.what()));
      throw;
    }
  }
  if (FConverter->Stopped())
    ShowCancelled(batch->Pictures, written);
  else
    ShowConverted(batch->Pictures, batch->Pictures.size(), {}, {});
}

void TMorvaneForm::btnCancelClick() {
  if (!FBatch) return;
  FBatch->Stop = true;
  btnCancel.SetEnabled(false);
  StatusLabel.SetCaption(UiStrings::SCancelling);
}

void TMorvaneForm::ShowProgress(std::size_t written) {
  const std::vector<std::string>& pictures = FBatch->Pictures;
  const std::size_t total = pictures.size();
  if (!ProgressBar.Visible()) {
    ShowStatus({});
    ProgressBar.SetMax(static_cast<int>(total));
    ProgressBar.SetVisible(true);
    btnCancel.SetEnabled(true);
    btnCancel.SetVisible(true);
    StatusLabel.SetBounds(8, 7, ProgressBar.Left() - 6 - 8, 16);
  }
  ProgressBar.SetPosition(static_cast<int>(written));
  const std::string& current = pictures[std::min(written, total - 1)];
  StatusLabel.SetCaption(
      FormatMessage(UiStrings::SBatchProgress, {std::to_string(written), std::to_string(total), BaseName(current)}));
}

void TMorvaneForm::ShowCancelled(const std::vector<std::string>& batch, std::size_t written) {
  const std::vector<std::string> done(batch.begin(), batch.begin() + std::min(written, batch.size()));
  const std::string next = BaseName(batch[std::min(written, batch.size() - 1)]);
  if (done.empty()) {
    ShowStatus(FormatMessage(UiStrings::SBatchCancelledNone, {next}));
    return;
  }
  const TIconRequest request = FConverter->IconRequest();
  const std::string lastIcon = request.IconFileNameFor(done.back());
  ShowStatus(FormatMessage(UiStrings::SBatchCancelled, {IconsWrittenText(request, done, lastIcon), next}), lastIcon);
}

bool TMorvaneForm::BuildRequest(TIconRequest& request) {
  if (FChoice.Layout == ilClassic) {
    // The classic icon of the size the dialog asks for, beside each picture.
    TfrmSettings frmSettings(this);
    frmSettings.ShowModal();
    request = TIconRequest{};
    request.Height = frmSettings.ChosenHeight;
    request.Width = frmSettings.ChosenWidth;
    return true;
  }
  if (!IconRequestFor(FChoice, request)) {
    ShowStatus(FormatMessage(UiStrings::SBadCustomSizes, {FChoice.CustomSizes}));
    return false;
  }
  if (FChoice.Place == ipFolder && FChoice.Folder.empty()) {
    btnChooseFolderClick();
    if (FChoice.Folder.empty()) return false;
    return IconRequestFor(FChoice, request);
  }
  return true;
}

void TMorvaneForm::SetIconChoice(const TIconChoice& choice) {
  FChoice = choice;
  cbLayout.SetItemIndex(choice.Layout);
  editSizes.SetText(choice.CustomSizes);
  cbFit.SetItemIndex(choice.Fit);
  static constexpr TTransparencyMode kModes[] = {tmAuto, tmAlpha, tmKey, tmNone};
  for (int i = 0; i < 4; ++i)
    if (kModes[i] == choice.Transparency) cbTransparency.SetItemIndex(i);
  cbPlace.SetItemIndex(choice.Place);
  UpdateOptions();
  UpdatePreview();
}

void TMorvaneForm::OptionsChange() {
  FPreviewQuiet = false;
  TIconChoice choice = FChoice;
  choice.Layout = static_cast<TIconLayout>(std::max(cbLayout.ItemIndex(), 0));
  choice.CustomSizes = editSizes.Text();
  choice.Fit = cbFit.ItemIndex() == 1 ? fmPad : fmStretch;
  static constexpr TTransparencyMode kModes[] = {tmAuto, tmAlpha, tmKey, tmNone};
  choice.Transparency = kModes[std::clamp(cbTransparency.ItemIndex(), 0, 3)];
  choice.Place = cbPlace.ItemIndex() == 1 ? ipFolder : ipBesidePicture;
  const bool askFolder = choice.Place == ipFolder && FChoice.Place != ipFolder && choice.Folder.empty();
  FChoice = choice;
  if (askFolder) {
    // One folder wants a folder: asked for at once, and without one the icons stay beside.
    btnChooseFolderClick();
    if (FChoice.Folder.empty()) FChoice.Place = ipBesidePicture;
    cbPlace.SetItemIndex(FChoice.Place);
  }
  SaveIconChoice(FChoice);
  UpdateOptions();
  UpdatePreview();
}

void TMorvaneForm::ShowInPreview(const TPicture& picture) {
  ScrollBox.HorzScrollBar().SetRange(picture.Width());
  ScrollBox.VertScrollBar().SetRange(picture.Height());
  PreviewImage.Picture().Assign(picture);
}

void TMorvaneForm::UpdatePreview() {
  if (!FConverter || !FFilesChosen || FBatch) return;
  if (FChoice.Layout == ilClassic) {
    FPreviewAgain = false;
    if (FShowsIcon) ShowInPreview(FPicture);
    FShowsIcon = false;
    return;
  }
  if (FPreview) {
    FPreviewAgain = true;
    return;
  }
  StartIconPreview();
}

// The icon is made as the batch makes it, by a converter of its own in a thread of its
// own, and read back: what is shown is the icon file's entries.
void TMorvaneForm::StartIconPreview() {
  TIconRequest request;
  if (!IconRequestFor(FChoice, request)) return;  // sizes being typed: the last preview stays
  FPreviewAgain = false;
  FPreview = std::make_unique<TPreview>();
  TPreview* preview = FPreview.get();
  preview->Thread = std::thread([preview, request, fileName = FConverter->FileName()] {
    TPicture sheet;
    std::string error;
    try {
      TPic2Icon converter(fileName);
      converter.SetIconRequest(request);
      const std::vector<std::uint8_t> icon = converter.IconFileFor(fileName);
      sheet.Assign(IconPreviewSheet(icon));
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::lock_guard lock(preview->Mutex);
    preview->Sheet.Assign(sheet);
    preview->Error = error;
    preview->Done = true;
  });
  PreviewTimer.SetEnabled(true);
}

void TMorvaneForm::PreviewTimerTick() {
  if (!FPreview) {
    PreviewTimer.SetEnabled(false);
    return;
  }
  {
    std::lock_guard lock(FPreview->Mutex);
    if (!FPreview->Done) return;
  }
  FPreview->Thread.join();
  const std::unique_ptr<TPreview> done = std::move(FPreview);
  PreviewTimer.SetEnabled(false);
  if (FPreviewAgain || FChoice.Layout == ilClassic || FBatch) {
    FPreviewAgain = false;
    UpdatePreview();
    return;
  }
  const bool quiet = std::exchange(FPreviewQuiet, false);
  if (!done->Error.empty()) {
    // What the batch would refuse: the picture stays, with the reason.
    if (FShowsIcon) ShowInPreview(FPicture);
    FShowsIcon = false;
    if (!quiet) StatusLabel.SetCaption(done->Error);
    return;
  }
  ShowInPreview(done->Sheet);
  FShowsIcon = true;
}

void TMorvaneForm::btnChooseFolderClick() {
  const std::string start = !FChoice.Folder.empty() ? FChoice.Folder
                            : FConverter           ? FolderOf(FConverter->FileName())
                                                   : std::string();
  const std::optional<std::string> folder = FolderChooser ? FolderChooser(start) : std::nullopt;
  if (!folder || folder->empty()) return;
  FChoice.Folder = *folder;
  FChoice.Place = ipFolder;
  cbPlace.SetItemIndex(ipFolder);
  SaveIconChoice(FChoice);
  UpdateOptions();
}

void TMorvaneForm::UpdateOptions() {
  const bool multiSize = FChoice.Layout != ilClassic;
  editSizes.SetEnabled(FChoice.Layout == ilCustom);
  for (TControl* c : std::initializer_list<TControl*>{&cbFit, &cbTransparency, &cbPlace, &lblFit, &lblTransparency, &lblPlace})
    c->SetEnabled(multiSize);
  btnChooseFolder.SetEnabled(multiSize && FChoice.Place == ipFolder);
  btnChooseFolder.SetHint(FChoice.Folder);
  btnChooseFolder.SetShowHint(!FChoice.Folder.empty());
  btnChooseFolder.SetAccessible("Folder for the icons",
                                FChoice.Folder.empty() ? "Choose the folder the icons go to."
                                                       : "The icons go to " + FChoice.Folder + "; choose another.");
}

void TMorvaneForm::btnOpenFolderClick() {
  if (FIconFolder.empty()) return;
  if (!Application().OpenFolder(FIconFolder))
    ShowStatus(FormatMessage(UiStrings::SOpenFolderFailed, {FIconFolder}));
}

void TMorvaneForm::UpdateActions() {
  const bool idle = FBatch == nullptr;
  tbConvert.SetEnabled(idle && FFilesChosen && FConverter != nullptr);
  tbOpenFile.SetEnabled(idle);
  OptionsPanel.SetEnabled(idle);
}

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
  if ((kind == picIcon || kind == picCursor) && FChoice.Layout != ilClassic) {
    ShowStatus(FormatMessage(UiStrings::SIconSource, {BaseName(name)}));
    return;
  }
  if (kind == picUnknown || kind == picIcon || kind == picCursor) {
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
  const TIconRequest request = FConverter->IconRequest();
  const std::string lastIcon = done.empty() ? std::string() : request.IconFileNameFor(done.back());
  const std::string writtenText = done.empty() ? std::string() : IconsWrittenText(request, done, lastIcon);
  if (stoppedAt.empty())
    ShowStatus(writtenText, lastIcon);
  else if (done.empty())
    ShowStatus(FormatMessage(UiStrings::SBatchStopped, {BaseName(stoppedAt), error}));
  else
    ShowStatus(FormatMessage(UiStrings::SBatchStoppedAfter, {writtenText, BaseName(stoppedAt), error}), lastIcon);
}

}  // namespace morvane
