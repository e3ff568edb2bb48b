#include "PictureSource.h"

#include <mutex>

#include "Metafile.h"

namespace morvane {

namespace {

// A metafile drawn onto a width x height image. Over transparency it is played twice,
// onto white and onto black: what it paints comes out the same on both, and every pixel
// that differs is one it left unpainted.
TRgbaImage DrawMetafile(const TMetafile& metafile, std::int32_t width, std::int32_t height, const TRect& rect,
                        bool transparent) {
  TBitmap canvas;
  canvas.SetSize(width, height);
  metafile.Draw(canvas, rect);
  TRgbaImage image;
  image.Width = width;
  image.Height = height;
  image.Pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::int32_t y = 0; y < height; ++y)
    RowToBGRA(canvas, y, reinterpret_cast<std::uint8_t*>(image.Pixels.data() + static_cast<std::size_t>(y) * width));
  for (std::uint32_t& px : image.Pixels) px |= 0xFF000000u;
  if (!transparent) return image;
  canvas.FillRect(TRect{0, 0, width, height}, 0);
  metafile.Draw(canvas, rect);
  std::vector<std::uint32_t> onBlack(static_cast<std::size_t>(width));
  for (std::int32_t y = 0; y < height; ++y) {
    RowToBGRA(canvas, y, reinterpret_cast<std::uint8_t*>(onBlack.data()));
    std::uint32_t* row = image.Pixels.data() + static_cast<std::size_t>(y) * width;
    for (std::int32_t x = 0; x < width; ++x)
      if ((row[x] & 0x00FFFFFFu) != (onBlack[static_cast<std::size_t>(x)] & 0x00FFFFFFu)) row[x] = 0;
  }
  return image;
}

// The metafile, read and held with the player's lock for as long as it is drawn.
class TMetafileDrawing final : public TVectorDrawing {
public:
  explicit TMetafileDrawing(const std::string& fileName) : FLock(MetafilePlayerLock()) {
    FMetafile.LoadFromFile(fileName);
  }
  std::int32_t Width() const override { return FMetafile.Width(); }
  std::int32_t Height() const override { return FMetafile.Height(); }
  // Most metafiles are drawn on an opaque background: tmAuto keys them.
  bool AutoAlpha() const override { return false; }
  TRgbaImage Draw(std::int32_t width, std::int32_t height, const TRect& rect, bool transparent) const override {
    return DrawMetafile(FMetafile, width, height, rect, transparent);
  }

private:
  std::unique_lock<std::mutex> FLock;
  TMetafile FMetafile;
};

class TMetafileSource final : public TPictureSource {
public:
  TPictureKind Kind() const override { return picMetafile; }
  bool Recognises(const std::string& fileName) const override { return TCommonPicFunctions::IsMetafile(fileName); }
  bool DrawsEachEntry() const override { return true; }

  // The metafile is played onto the picture bitmap, emptied first and then sized (height
  // first, then width): what it does not paint is white, whatever file came before.
  void Load(const std::string& fileName, const TIconRequest&, TLoadedPicture& picture) const override {
    const std::lock_guard lock(MetafilePlayerLock());
    TMetafile metafile;
    metafile.LoadFromFile(fileName);
    StartFromEmptyBitmap(picture.Bitmap);
    picture.Bitmap.SetHeight(metafile.Height());
    picture.Bitmap.SetWidth(metafile.Width());
    metafile.Draw(picture.Bitmap, TRect{0, 0, metafile.Width(), metafile.Height()});
  }

  std::unique_ptr<TVectorDrawing> OpenDrawing(const std::string& fileName) const override {
    return std::make_unique<TMetafileDrawing>(fileName);
  }
};

}  // namespace

const TPictureSource& MetafileSource() {
  static const TMetafileSource source;
  return source;
}

}  // namespace morvane
