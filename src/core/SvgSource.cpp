#include "PictureSource.h"

#include "SvgDocument.h"

namespace morvane {

namespace {

// An SVG document, read and checked; a twin reads its own copy of the checked document,
// so that two threads may draw the same picture at once.
class TSvgDrawing final : public TVectorDrawing {
public:
  explicit TSvgDrawing(const std::string& fileName) { FDocument.LoadFromFile(fileName); }
  explicit TSvgDrawing(const TSvgDocument& other) { FDocument.LoadFromDocument(other); }
  std::int32_t Width() const override { return FDocument.Width(); }
  std::int32_t Height() const override { return FDocument.Height(); }
  // An SVG picture's own opacity counts for tmAuto.
  bool AutoAlpha() const override { return true; }
  TRgbaImage Draw(std::int32_t width, std::int32_t height, const TRect& rect, bool transparent) const override {
    return FDocument.Render(width, height, rect, transparent);
  }
  bool HasTwin() const override { return true; }
  std::unique_ptr<TVectorDrawing> Twin() const override { return std::make_unique<TSvgDrawing>(FDocument); }

private:
  TSvgDocument FDocument;
};

class TSvgSource final : public TPictureSource {
public:
  TPictureKind Kind() const override { return picSvg; }
  bool Recognises(const std::string& fileName) const override { return TCommonPicFunctions::IsSvg(fileName); }
  bool DrawsEachEntry() const override { return true; }

  // The picture bitmap takes the document's size, on white, and the document is drawn onto
  // it, as a metafile is played onto its frame.
  void Load(const std::string& fileName, const TIconRequest&, TLoadedPicture& picture) const override {
    TSvgDocument document;
    document.LoadFromFile(fileName);
    // Before the bitmap is made: the bitmap's caps first, then the renderer's own limits.
    CheckPictureSize(TPictureHeader{document.Width(), document.Height()});
    document.CheckDrawable(document.Width(), document.Height());
    StartFromEmptyBitmap(picture.Bitmap);
    picture.Bitmap.SetHeight(document.Height());
    picture.Bitmap.SetWidth(document.Width());
    document.Draw(picture.Bitmap, TRect{0, 0, document.Width(), document.Height()});
  }

  std::unique_ptr<TVectorDrawing> OpenDrawing(const std::string& fileName) const override {
    return std::make_unique<TSvgDrawing>(fileName);
  }
};

}  // namespace

const TPictureSource& SvgSource() {
  static const TSvgSource source;
  return source;
}

}  // namespace morvane
