#include "PictureSource.h"

#include "Checked.h"
#include "Exceptions.h"

namespace morvane {

std::optional<TPictureHeader> TPictureSource::ReadHeader(const std::string&, const TIconRequest&) const {
  return std::nullopt;
}

std::unique_ptr<TVectorDrawing> TPictureSource::OpenDrawing(const std::string&) const { return nullptr; }

std::vector<TRgbaImage> TPictureSource::MakeEntries(const std::string&, const TIconFormat&) const { return {}; }

// The order of the kind test: the six fixed signatures first (no two share a first byte,
// so their order decides nothing), then the newer kinds (AVIF before HEIF, whose brands
// AVIF files list too), and SVG last, which claims only what none of them does.
const std::vector<const TPictureSource*>& PictureSources() {
  static const std::vector<const TPictureSource*> sources = {
      &BitmapSource(), &JpegSource(), &PngSource(), &IconSource(), &MetafileSource(), &GifSource(),
      &WebpSource(),   &AvifSource(), &HeifSource(), &TiffSource(), &JxlSource(),     &CursorSource(),
      &SvgSource(),
  };
  return sources;
}

const TPictureSource* SourceOf(TPictureKind kind) {
  for (const TPictureSource* source : PictureSources())
    if (source->Kind() == kind) return source;
  return nullptr;
}

TPictureKind DetectPictureKind(const std::string& fileName) {
  for (const TPictureSource* source : PictureSources())
    if (source->Recognises(fileName)) return source->Kind();
  return picUnknown;
}

void CheckPictureSize(const TPictureHeader& header) {
  if (header.Width < 1 || header.Height < 1 ||
      !WithinPixelCap(static_cast<std::uint64_t>(header.Width), static_cast<std::uint64_t>(header.Height)))
    throw EOutOfResources(PlatformStrings::SInvalidImageSize);
}

void StartFromEmptyBitmap(TBitmap& bitmap) {
  bitmap.ReleaseImage();
  bitmap.SetTransparent(false);
  bitmap.SetTransparentColor(clNone);
}

}  // namespace morvane
