/*
 * Turns a picture into finished icon entries: it works out where the picture lies in an entry,
 * scales or draws it at that size, applies the transparency and pads the rest. Rasters are
 * stretched in one call for all sizes, vector pictures are drawn anew for each, and images of the
 * right size pass through unscaled. The key colour is applied before the padding, since it is read
 * from the picture's own corner. Hot spots use the same placement as the pixels, so the two stay
 * aligned.
 */
#include "IconEntries.h"

#include <algorithm>

#include "Exceptions.h"

namespace morvane {

namespace {

// The rectangle the picture takes inside an entry.
struct TPlacement {
  std::int32_t Left = 0, Top = 0;
  TStretchSize Size;
};

// With fmPad, a 200 x 100 picture in a 48 x 48 entry becomes 48 x 24 at Left 0, Top 12. Without
// it, or for an empty picture, the whole entry is taken.
TPlacement Place(const TStretchSize& entry, std::int64_t pictureWidth, std::int64_t pictureHeight, TFitMode fit) {
  TPlacement p;
  p.Size = entry;
  if (fit != fmPad || pictureWidth <= 0 || pictureHeight <= 0) return p;
  const std::int64_t w = entry.Width, h = entry.Height;
  // Compares the proportions by cross-multiplying in 64 bits, which avoids division. Doubling both
  // terms and adding the divisor rounds to nearest; 1000 x 1 in 16 x 16 would round to 0 rows and
  // is clamped to 1.
  if (pictureWidth * h >= pictureHeight * w) {
    // As wide as the entry; the height in proportion, rounded, at least one row.
    p.Size.Height = static_cast<std::int32_t>(std::clamp<std::int64_t>((pictureHeight * w * 2 + pictureWidth) / (2 * pictureWidth), 1, h));
  } else {
    p.Size.Width = static_cast<std::int32_t>(std::clamp<std::int64_t>((pictureWidth * h * 2 + pictureHeight) / (2 * pictureHeight), 1, w));
  }
  // An odd remainder leaves the extra pixel at the right or bottom: 5 rows in 16 get 5 above and 6
  // below.
  p.Left = (entry.Width - p.Size.Width) / 2;
  p.Top = (entry.Height - p.Size.Height) / 2;
  return p;
}

// Every pixel of the picture's bottom-left colour becomes transparent; the rest opaque.
void ApplyKey(TRgbaImage& image) {
  // Rows run top first, so the last one holds the bottom-left pixel; the image must not be empty.
  // Alpha is masked out of the comparison, and pixels that differ become fully opaque even if they
  // were translucent.
  const std::uint32_t key = image.At(0, image.Height - 1) & 0x00FFFFFF;
  for (std::uint32_t& px : image.Pixels) px = (px & 0x00FFFFFF) == key ? 0 : px | 0xFF000000u;
}

void CheckEntrySize(const TStretchSize& entry) {
  if (entry.Width < 1 || entry.Height < 1 || entry.Width > kMaxIconEntrySide || entry.Height > kMaxIconEntrySide)
    throw EInvalidOperation(PlatformStrings::SInvalidImageSize);
}

// The scaled picture placed in its entry; the rest of the entry transparent.
TRgbaImage PadInto(TRgbaImage part, const TStretchSize& size, const TPlacement& p) {
  // A part that fills the entry is passed on without a copy. Otherwise Place has kept it within
  // the entry, so the row copies below stay in bounds.
  if (p.Size.Width == size.Width && p.Size.Height == size.Height) return part;
  TRgbaImage entry;
  entry.Width = size.Width;
  entry.Height = size.Height;
  entry.Pixels.assign(static_cast<std::size_t>(entry.Width) * static_cast<std::size_t>(entry.Height), 0);
  for (std::int32_t y = 0; y < part.Height; ++y)
    std::copy_n(part.Pixels.begin() + static_cast<std::ptrdiff_t>(y) * part.Width, part.Width,
                entry.Pixels.begin() + static_cast<std::ptrdiff_t>(y + p.Top) * entry.Width + p.Left);
  return entry;
}

}  // namespace

TRect PictureRectIn(const TStretchSize& entry, std::int64_t pictureWidth, std::int64_t pictureHeight, TFitMode fit) {
  const TPlacement p = Place(entry, pictureWidth, pictureHeight, fit);
  return TRect{p.Left, p.Top, p.Left + p.Size.Width, p.Top + p.Size.Height};
}

THotSpot ScaledHotSpot(const THotSpot& hotSpot, const TStretchSize& pictureSize, const TStretchSize& entrySize, TFitMode fit) {
  const TRect rect = PictureRectIn(entrySize, pictureSize.Width, pictureSize.Height, fit);
  const auto scale = [](std::int64_t v, std::int32_t from, std::int32_t start, std::int32_t end, std::int32_t side) {
    // For the 200 x 100 picture above, hot spot 10, 10 lands at 10 * 48 / 200 = 2 and 12 + 10 * 24
    // / 100 = 14. A point on the far edge would give 48 and is clamped to 47; a picture side of 0
    // gives the start of the rectangle.
    const std::int64_t scaled = start + (from > 0 ? v * (end - start) / from : 0);
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(scaled, 0, side - 1));
  };
  return {scale(hotSpot.X, pictureSize.Width, rect.Left, rect.Right, entrySize.Width),
          scale(hotSpot.Y, pictureSize.Height, rect.Top, rect.Bottom, entrySize.Height)};
}

std::vector<std::uint8_t> IconOrCursorFileOf(const std::vector<TRgbaImage>& entries, const TStretchSize& pictureSize,
                                             const TIconFormat& format, bool cursor, const THotSpot& hotSpot) {
  if (!cursor) return IconFileOf(entries, format.PngFrom);
  std::vector<THotSpot> hotSpots;
  // One hot spot per entry, in the same order, each scaled from the one picture size.
  for (const TRgbaImage& e : entries) hotSpots.push_back(ScaledHotSpot(hotSpot, pictureSize, {e.Width, e.Height}, format.Fit));
  return CursorFileOf(entries, format.PngFrom, hotSpots);
}

TRgbaImage EntryAsItIs(TRgbaImage image, TTransparencyMode mode) {
  // Comes first because ApplyKey needs at least one pixel.
  CheckEntrySize({image.Width, image.Height});
  if (mode == tmNone) {
    for (std::uint32_t& px : image.Pixels) px |= 0xFF000000u;
  } else if (mode == tmKey) {
    ApplyKey(image);
  }
  return image;
}

TRgbaImage PictureAsItIs(const TBitmap& picture, const TPictureAlpha& alpha) {
  static const TPictureAlpha kOpaque;
  // At its own size the averaging stretch takes each pixel's colour as it is.
  TRgbaImage image = std::move(StretchRgba(picture, kOpaque, {{picture.Width(), picture.Height()}}).front());
  const auto w = static_cast<std::size_t>(image.Width);
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.Height); ++y) {
    std::uint32_t* row = image.Pixels.data() + y * w;
    // Points at the first pixel's alpha byte; the loop steps four bytes from there.
    const std::uint8_t* fourth = alpha.Source == asFourthByte && picture.PixelFormat() == pf32bit
                                     ? picture.ConstScanLine(static_cast<std::int32_t>(y)) + 3
                                     : nullptr;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint32_t a = 255;
      if (fourth != nullptr) a = fourth[4 * x];
      if (alpha.Source == asPlane) a = alpha.Plane[y * w + x];
      // Fully transparent pixels lose their colour, so they are all the same zero value.
      row[x] = a == 0 ? 0 : (row[x] & 0x00FFFFFFu) | (a << 24);
    }
  }
  return image;
}

TTransparencyMode TransparencyFor(TTransparencyMode mode, bool carriesAlpha, bool lossy) {
  if (mode != tmAuto) return mode;
  return carriesAlpha ? tmAlpha : lossy ? tmNone : tmKey;
}

std::vector<TRgbaImage> MakeIconEntries(const TBitmap& picture, const TPictureAlpha& alpha,
                                        const TIconFormat& format) {
  TTransparencyMode mode = format.Transparency;
  // Lossy coding is not known here; a caller that knows of it settles the mode with
  // TransparencyFor first.
  if (mode == tmAuto) mode = alpha.Carries() ? tmAlpha : tmKey;
  static const TPictureAlpha kOpaque;
  // With tmKey and tmNone the picture's own opacity is ignored and it is stretched as opaque.
  const TPictureAlpha& used = mode == tmAlpha ? alpha : kOpaque;

  std::vector<TPlacement> placements;
  std::vector<TStretchSize> sizes;
  for (const TStretchSize& entry : format.Sizes) {
    CheckEntrySize(entry);
    placements.push_back(Place(entry, picture.Width(), picture.Height(), format.Fit));
    sizes.push_back(placements.back().Size);
  }
  // Scaled to the placed sizes, not the entry sizes; sizes, placements and entries share one
  // index.
  std::vector<TRgbaImage> scaled = StretchRgba(picture, used, sizes);

  std::vector<TRgbaImage> entries(format.Sizes.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    TRgbaImage& part = scaled[k];
    if (picture.Empty())  // nothing to stretch: white, as a fresh bitmap is
      std::fill(part.Pixels.begin(), part.Pixels.end(), 0xFFFFFFFFu);
    // Keyed before padding: afterwards the corner could be a transparent padding pixel, and black
    // would become the key.
    if (mode == tmKey) ApplyKey(part);
    entries[k] = PadInto(std::move(part), format.Sizes[k], placements[k]);
  }
  return entries;
}

std::vector<TRgbaImage> MakeVectorIconEntries(const TVectorPicture& picture, const TIconFormat& format) {
  TTransparencyMode mode = format.Transparency;
  if (mode == tmAuto) mode = picture.AutoAlpha ? tmAlpha : tmKey;
  std::vector<TRgbaImage> entries;
  for (const TStretchSize& entry : format.Sizes) {
    CheckEntrySize(entry);
    const TPlacement p = Place(entry, picture.Width, picture.Height, format.Fit);
    if (mode == tmAlpha) {
      // Drawn straight into the entry: the padding is what the picture leaves unpainted.
      const TRect rect{p.Left, p.Top, p.Left + p.Size.Width, p.Top + p.Size.Height};
      entries.push_back(picture.Draw(entry.Width, entry.Height, rect, true));
      continue;
    }
    // Drawn over white at the placed size alone, so that the key comes from the drawing's corner
    // and PadInto adds the transparent border afterwards.
    TRgbaImage part = picture.Draw(p.Size.Width, p.Size.Height, TRect{0, 0, p.Size.Width, p.Size.Height}, false);
    if (mode == tmKey) ApplyKey(part);
    entries.push_back(PadInto(std::move(part), entry, p));
  }
  return entries;
}

}  // namespace morvane
