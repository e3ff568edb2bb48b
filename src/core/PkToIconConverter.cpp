#include "PkToIconConverter.h"

#include <array>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <new>

#include "CoreStrings.h"
#include "Exceptions.h"
#include "ImageList.h"
#include "Stretch.h"

namespace morvane {

namespace {

// Letter-case-insensitive comparison of two names, by their decoded characters.
bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  std::mbstate_t sa{}, sb{};
  const char* pa = a.data();
  const char* pb = b.data();
  const char* ea = pa + a.size();
  const char* eb = pb + b.size();
  while (pa < ea && pb < eb) {
    wchar_t ca = 0, cb = 0;
    const std::size_t na = std::mbrtowc(&ca, pa, static_cast<std::size_t>(ea - pa), &sa);
    const std::size_t nb = std::mbrtowc(&cb, pb, static_cast<std::size_t>(eb - pb), &sb);
    if (na == static_cast<std::size_t>(-1) || na == static_cast<std::size_t>(-2) ||
        nb == static_cast<std::size_t>(-1) || nb == static_cast<std::size_t>(-2) || na == 0 || nb == 0) {
      // Not decodable in this locale: compare the rest byte for byte.
      return std::string(pa, ea) == std::string(pb, eb);
    }
    if (std::towlower(static_cast<wint_t>(ca)) != std::towlower(static_cast<wint_t>(cb))) return false;
    pa += na;
    pb += nb;
  }
  return pa == ea && pb == eb;
}

// Runs one step of a file's conversion. Running out of memory, wherever it happens in
// the step, becomes a message that names the file instead of a bare exception name.
template <class TStep>
void ForFile(const std::string& fileName, TStep&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    throw EOutOfResources(FormatMessage(CoreStrings::SOutOfMemory, {ExpandFileName(fileName)}));
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

void StartFromEmptyBitmap(TBitmap& bitmap) {
  bitmap.ReleaseImage();
  bitmap.SetTransparent(false);
  bitmap.SetTransparentColor(clNone);
}

TPic2Icon::TPic2Icon(const std::string& fileName)
    : FFileName(fileName), FBitmap(std::make_unique<TBitmap>()) {}

TPic2Icon::~TPic2Icon() = default;

void TPic2Icon::SetFileList(const std::vector<std::string>& fileList) {
  if (fileList.empty()) return;
  FFileList = fileList;
}

TBitmap* TPic2Icon::GetPicture() {
  if (!FileExists(FFileName) && !FFileList.empty()) FFileName = FFileList.front();
  if (!FileExists(FFileName)) return nullptr;
  FKind = DetectKind(FFileName);
  ForFile(FFileName, [&] { LoadPicture(FKind); });
  return FBitmap.get();
}

std::string TPic2Icon::IconFileNameFor(const std::string& fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  const std::size_t dot = fileName.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return fileName.substr(0, dot) + ".ico";
  return fileName + ".ico";
}

void TPic2Icon::ConvertAll() {
  bool listed = false;
  for (const auto& name : FFileList)
    if (SameTextIgnoringCase(name, FFileName)) listed = true;
  if (!listed) FFileList.push_back(FFileName);

  const std::size_t count = FFileList.size();
  for (std::size_t i = 0; i < count; ++i) {
    FFileName = FFileList[i];
    FKind = DetectKind(FFileName);
    // A file with no loader would otherwise become an icon of the previous picture.
    if (FKind == picUnknown || FKind == picIcon) {
      // A file that cannot be read (missing, not permitted, not a regular file) says so.
      { TFileStream probe(FFileName, fmOpenRead); }
      throw EInvalidGraphic(FormatMessage(CoreStrings::SUnsupportedPicture, {ExpandFileName(FFileName)}));
    }
    ForFile(FFileName, [&] { LoadPicture(FKind); });
    FIconFileName = IconFileNameFor(FFileName);
    // An input named *.ico would be replaced by its own icon.
    if (SameFile(FIconFileName, FFileName))
      throw EInvalidGraphic(FormatMessage(CoreStrings::SIconWouldReplaceInput, {ExpandFileName(FFileName)}));
    ApplyPictureSize();
    ForFile(FFileName, [&] { SaveIconFile(*FBitmap, FIconFileName); });
  }
  FFileList.clear();
}

TPictureKind TPic2Icon::DetectKind(const std::string& fileName) {
  using F = TCommonPicFunctions;
  if (F::IsBitmap(fileName)) return picBitmap;
  if (F::IsJpeg(fileName)) return picJpeg;
  if (F::IsPng(fileName)) return picPng;
  if (F::IsIcon(fileName)) return picIcon;
  if (F::IsMetafile(fileName)) return picMetafile;
  if (F::IsGif(fileName)) return picGif;
  return picUnknown;
}

void TPic2Icon::LoadPicture(TPictureKind kind) {
  using Loader = void (TPic2Icon::*)();
  static constexpr std::array<Loader, 7> loaders = {
      nullptr,                      // picUnknown
      &TPic2Icon::LoadBitmapFile,   // picBitmap
      &TPic2Icon::LoadJpegFile,     // picJpeg
      &TPic2Icon::LoadPngFile,      // picPng
      &TPic2Icon::LoadMetafileFile, // picMetafile
      &TPic2Icon::LoadGifFile,      // picGif
      nullptr,                      // picIcon
  };
  if (kind < loaders.size() && loaders[kind] != nullptr) (this->*loaders[kind])();
}

void TPic2Icon::LoadBitmapFile() { FBitmap->LoadFromFile(FFileName); }

void TPic2Icon::ApplyPictureSize() {
  if (FIconWidth == -1) FIconWidth = FBitmap->Width();
  if (FIconHeight == -1) FIconHeight = FBitmap->Height();
}

void TPic2Icon::SaveIconFile(TBitmap& bitmap, const std::string& iconFileName) {
  const std::int32_t w = FIconWidth, h = FIconHeight;
  TIcon icon;
  TImageList imageList(w, h);  // refuses an invalid size before anything is made

  TBitmap scaled;  // display format, white
  scaled.SetWidth(w);
  scaled.SetHeight(h);
  StretchHalftone(scaled, bitmap);
  const TColor transparent = scaled.TransparentColor();
  imageList.AddMasked(scaled, transparent);
  scaled.ReleaseImage();

  auto image = imageList.GetIcon(0);
  if (!image) throw EInvalidGraphic(PlatformStrings::SInvalidIcon);
  icon.SetImage(std::move(image));
  icon.SaveToFile(iconFileName);
}

}  // namespace morvane
