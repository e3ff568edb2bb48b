#pragma once
// Picture sources: one per picture kind, each asked three questions in order. Is this file
// mine (its first bytes, never its name)? How big is the picture (its header alone, so
// that the size caps are checked in one place before anything is decoded)? Give me the
// picture: the classic picture bitmap, with its own opacity beside it for multi-size
// icons, or, for vector kinds, a drawing that makes each entry at its own size.
//
// Adding a kind is one source file and one row of the table in PictureSource.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AlphaStretch.h"
#include "Bitmap.h"
#include "IconRequest.h"
#include "PkCommonPicFunctions.h"

namespace morvane {

// What a picture's header says, before a pixel is decoded.
struct TPictureHeader {
  // The size of the picture as the source will decode it for the request.
  std::int64_t Width = 0;
  std::int64_t Height = 0;
};

// A loaded raster picture, as the converter holds it: the colours in its picture bitmap and
// the picture's own opacity beside them (straight, not premultiplied).
struct TLoadedPicture {
  TBitmap& Bitmap;
  TPictureAlpha& Alpha;
  // Whether its colours were coded lossily (set by the source).
  bool Lossy = false;
};

// A vector picture opened for drawing; the source's resources (a document, the metafile
// player's lock) are held for as long as the drawing lives.
class TVectorDrawing {
public:
  virtual ~TVectorDrawing() = default;
  // The picture's own size, for the proportions that fmPad keeps.
  virtual std::int32_t Width() const = 0;
  virtual std::int32_t Height() const = 0;
  // Whether tmAuto takes the picture's own opacity (true) or the key colour (false).
  virtual bool AutoAlpha() const = 0;
  // The picture drawn onto the rectangle of a width x height image, over transparent black
  // (what it does not paint stays transparent) or over opaque white.
  virtual TRgbaImage Draw(std::int32_t width, std::int32_t height, const TRect& rect, bool transparent) const = 0;
  // Whether Twin() gives a second drawing of the same picture, which another thread may
  // make and draw while this one draws; pictures of other kinds are drawn one at a time.
  virtual bool HasTwin() const { return false; }
  virtual std::unique_ptr<TVectorDrawing> Twin() const { return nullptr; }
};

class TPictureSource {
public:
  virtual ~TPictureSource() = default;

  virtual TPictureKind Kind() const = 0;
  // Is the file of this kind? Peeks at its first bytes only.
  virtual bool Recognises(const std::string& fileName) const = 0;
  // Whether the classic converter and decode can load the kind (an icon file, say, is
  // recognised, but has no loader).
  virtual bool Loads() const { return true; }
  // Whether pictures of the kind are always coded lossily; a kind that may be either says
  // so per picture (TLoadedPicture::Lossy).
  virtual bool Lossy() const { return false; }
  // Whether Load reads the headers itself and has CheckPictureSize judge them before it
  // decodes (a kind whose headers cost a parse of the file), instead of the converter
  // asking ReadHeader first.
  virtual bool ChecksSizeAsItLoads() const { return false; }

  // How big the picture is, from its header alone, as the source will decode it for the
  // request; nothing where the header does not tell it plainly (the reader's own checks
  // then judge the file) or the kind knows its size only once its document is read.
  virtual std::optional<TPictureHeader> ReadHeader(const std::string& fileName, const TIconRequest& request) const;
  // Loads the picture into the converter's picture bitmap, and its opacity (alpha.Carries()
  // when it has any) when the request wants it.
  virtual void Load(const std::string& fileName, const TIconRequest& request, TLoadedPicture& picture) const = 0;
  // Kinds that hold icon entries themselves (icon and cursor files): whether a multi-size
  // icon takes its entries from the file, and those entries, one per size in order.
  virtual bool MakesEntries() const { return false; }
  virtual std::vector<TRgbaImage> MakeEntries(const std::string& fileName, const TIconFormat& format) const;
  // Vector kinds: whether a multi-size icon draws each entry at its own size, and the
  // drawing that does it.
  virtual bool DrawsEachEntry() const { return false; }
  virtual std::unique_ptr<TVectorDrawing> OpenDrawing(const std::string& fileName) const;
};

// Every source, in the order the kind test tries them.
const std::vector<const TPictureSource*>& PictureSources();
// The source of a kind; nullptr for picUnknown.
const TPictureSource* SourceOf(TPictureKind kind);
// The kind of the first source that recognises the file; picUnknown when none does.
TPictureKind DetectPictureKind(const std::string& fileName);
// Refuses, before decoding, a picture whose header exceeds the bitmap caps.
void CheckPictureSize(const TPictureHeader& header);

// The sources, one per file.
const TPictureSource& BitmapSource();
const TPictureSource& JpegSource();
const TPictureSource& PngSource();
const TPictureSource& IconSource();
const TPictureSource& MetafileSource();
const TPictureSource& GifSource();
const TPictureSource& WebpSource();
const TPictureSource& AvifSource();
const TPictureSource& HeifSource();
const TPictureSource& TiffSource();
const TPictureSource& JxlSource();
const TPictureSource& CursorSource();
const TPictureSource& SvgSource();

// Empties a bitmap and resets it to what a new one is: the display's format, no palette,
// no transparency. The loaders that draw onto the picture bitmap start from this, so that
// a picture never depends on the file loaded before it.
void StartFromEmptyBitmap(TBitmap& bitmap);

}  // namespace morvane
