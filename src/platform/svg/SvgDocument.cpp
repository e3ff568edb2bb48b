/*
 * Loads an SVG document, plain or gzip-compressed, and paints it through the renderer module.
 * Loading inflates the bytes if needed, screens them, and only then has the module parse them; a
 * second document can be opened from the first one's kept text. Draw and Render both go through
 * Paint, which charges the filter work to a counter before calling the module. Draw paints over an
 * existing bitmap, while Render makes a new image. Failures are raised as EInvalidGraphic, naming
 * the file.
 */
#include "SvgDocument.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Exceptions.h"
#include "Streams.h"
#include "SvgPlugin.h"
#include "SvgScreen.h"

namespace morvane {

namespace {

// A side in whole pixels: rounded up, so that a fractional edge is not cut off.
std::int32_t WholePixels(double v) {
  // Written as a negated test so that NaN gives 0 too.
  if (!(v > 0)) return 0;
  // The small allowance absorbs rounding noise: 100.0000000001 gives 100, while 100.2 gives 101.
  // The limit is tested first because converting a double outside the integer's range is
  // undefined.
  return v >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(std::ceil(v - 1e-9));
}

}  // namespace

void TSvgDocument::TClose::operator()(void* document) const { SvgPlugin().Close(document); }

TSvgDocument::TSvgDocument() = default;
TSvgDocument::~TSvgDocument() = default;

void TSvgDocument::LoadFromFile(const std::string& fileName) {
  // Dropped before anything can fail, so after a failed load Draw does nothing.
  FDocument.reset();
  FWidth = FHeight = 0;
  FFileName = ExpandFileName(fileName);
  std::vector<std::uint8_t> bytes;
  {
    TFileStream stream(fileName, fmOpenRead);
    const std::int64_t size = stream.Size();
    // A document is at most this large plain, so its compressed form is smaller still.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxSvgDocumentBytes)
      throw EInvalidGraphic(FormatMessage(PlatformStrings::SSvgRefused,
                                          {FFileName, FormatMessage(PlatformStrings::SSvgTooLarge,
                                                                    {std::to_string(kMaxSvgDocumentBytes)})}));
    bytes.resize(static_cast<std::size_t>(size));
    stream.ReadBuffer(bytes.data(), bytes.size());
  }
  if (IsGzipData(bytes.data(), bytes.size())) {
    std::vector<std::uint8_t> plain;
    std::string reason;
    if (!InflateGzip(bytes.data(), bytes.size(), kMaxSvgDocumentBytes, plain, reason))
      throw EInvalidGraphic(FormatMessage(PlatformStrings::SInvalidSvg, {FFileName, reason}));
    bytes = std::move(plain);
  }
  // Screening sees the inflated bytes, the same ones that are parsed below, and gives the filter
  // step count that Paint multiplies by the surface area.
  const TSvgWork work = ScreenSvgDocument(bytes.data(), bytes.size(), FFileName);
  FFilterSteps = work.FilterSteps;
  FFilterPixels = std::make_shared<std::atomic<std::uint64_t>>(0);
  FText = std::move(bytes);
  Parse(FText.data(), FText.size());
}

// Parses the other document's text again without reading or screening it. The filter counter is
// shared, not copied, so drawings of both documents draw on one allowance.
void TSvgDocument::LoadFromDocument(const TSvgDocument& other) {
  FDocument.reset();
  FFileName = other.FFileName;
  FFilterSteps = other.FFilterSteps;
  FFilterPixels = other.FFilterPixels;
  Parse(other.FText.data(), other.FText.size());
}

void TSvgDocument::Parse(const std::uint8_t* bytes, std::size_t size) {
  const TSvgPluginApi& api = SvgPlugin();
  TSvgIntrinsicSize intrinsic{};
  char error[512] = {};
  // Held locally until the size is known: an exception below closes the handle and leaves
  // FDocument empty.
  std::unique_ptr<void, TClose> document(api.Open(bytes, size, &intrinsic, error, sizeof error));
  if (!document) throw EInvalidGraphic(FormatMessage(PlatformStrings::SInvalidSvg, {FFileName, error}));
  // A stated size wins over the view box; either counts only when both of its sides are positive.
  if (intrinsic.HasSize && intrinsic.Width > 0 && intrinsic.Height > 0) {
    FIntrinsicWidth = intrinsic.Width;
    FIntrinsicHeight = intrinsic.Height;
  } else if (intrinsic.HasViewBox && intrinsic.ViewBoxWidth > 0 && intrinsic.ViewBoxHeight > 0) {
    FIntrinsicWidth = intrinsic.ViewBoxWidth;
    FIntrinsicHeight = intrinsic.ViewBoxHeight;
  } else {
    throw EInvalidGraphic(FormatMessage(PlatformStrings::SSvgWithoutSize, {FFileName}));
  }
  // At least a pixel each way. A bitmap of this size is bounded by the bitmap's own cap
  // when it is made; drawn into icon entries, the document may be of any size.
  FWidth = std::max(WholePixels(FIntrinsicWidth), 1);
  FHeight = std::max(WholePixels(FIntrinsicHeight), 1);
  FDocument = std::move(document);
}

void TSvgDocument::Paint(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::ptrdiff_t stride,
                         const TRect& rect) const {
  // Filters may cover the whole surface; their cost grows with it.
  const std::uint64_t area = FFilterSteps * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // fetch_add returns the total before this drawing, hence the second addition. Two filter steps
  // on a 100 by 50 surface add 10000, and the total runs on over all drawings since the file was
  // loaded.
  if (FFilterPixels->fetch_add(area) + area > kMaxSvgFilterPixels)
    throw EInvalidGraphic(FormatMessage(
        PlatformStrings::SSvgRefused,
        {FFileName, FormatMessage(PlatformStrings::SSvgFiltersTooLarge, {std::to_string(kMaxSvgFilterPixels)})}));
  char error[512] = {};
  if (!SvgPlugin().Render(FDocument.get(), pixels, width, height, stride, rect.Left, rect.Top, rect.Right,
                          rect.Bottom, FIntrinsicWidth, FIntrinsicHeight, error, sizeof error))
    throw EInvalidGraphic(FormatMessage(PlatformStrings::SInvalidSvg, {FFileName, error}));
}

void TSvgDocument::Draw(TBitmap& target, const TRect& rect) const {
  if (!FDocument || target.Empty() || rect.Right <= rect.Left || rect.Bottom <= rect.Top) return;
  const std::int32_t width = target.Width(), height = target.Height();
  const std::size_t w = static_cast<std::size_t>(width);
  // Thirty-two-bit bitmaps are drawn in place, other formats through a 32-bit copy; the
  // pixels are opaque for the renderer, and the fourth byte of each is kept.
  const bool direct = target.BitsPerPixel() == 32;
  std::vector<std::uint8_t> copy, fourth(w * static_cast<std::size_t>(height));
  std::uint8_t* pixels;
  std::size_t stride;
  if (direct) {
    pixels = target.ScanLine(0);
    stride = target.RowBytes();
  } else {
    stride = w * 4;
    copy.resize(stride * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) RowToBGRA(target, y, copy.data() + static_cast<std::size_t>(y) * stride);
    pixels = copy.data();
  }
  // Saves every fourth byte, then sets it to 255 so that the renderer finds an opaque background.
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
    for (std::size_t x = 0; x < w; ++x) {
      fourth[static_cast<std::size_t>(y) * w + x] = row[4 * x + 3];
      row[4 * x + 3] = 0xFF;
    }
  }
  try {
    Paint(pixels, width, height, static_cast<std::ptrdiff_t>(stride), rect);
  } catch (...) {
    // At 32 bits the target's own memory was changed, so its fourth bytes must be put back even on
    // failure. Colours already painted are not undone.
    for (std::int32_t y = 0; y < height; ++y)
      for (std::size_t x = 0; x < w; ++x)
        pixels[static_cast<std::size_t>(y) * stride + 4 * x + 3] = fourth[static_cast<std::size_t>(y) * w + x];
    throw;
  }
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
    for (std::size_t x = 0; x < w; ++x) row[4 * x + 3] = fourth[static_cast<std::size_t>(y) * w + x];
    // Other formats get their pixels back only here, so a failed Paint leaves such a target
    // untouched.
    if (!direct) RowFromBGRA(target, y, row);
  }
}

TRgbaImage TSvgDocument::Render(std::int32_t width, std::int32_t height, const TRect& rect, bool transparent) const {
  TRgbaImage image;
  image.Width = width;
  image.Height = height;
  image.Pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                      transparent ? 0u : 0xFFFFFFFFu);
  if (!FDocument || width <= 0 || height <= 0) return image;
  Paint(reinterpret_cast<std::uint8_t*>(image.Pixels.data()), width, height,
        static_cast<std::ptrdiff_t>(width) * 4, rect);
  // On the opaque white background the pixels need no conversion.
  if (!transparent) return image;
  // Premultiplied to straight alpha; a pixel of alpha 0 is 0, 0, 0, 0.
  for (std::uint32_t& px : image.Pixels) {
    const std::uint32_t a = px >> 24;
    if (a == 0 || a == 255) {
      if (a == 0) px = 0;
      continue;
    }
    std::uint32_t out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) {
      const std::uint32_t c = (px >> shift) & 0xFF;
      // Adding a / 2 rounds to nearest: c = 64 at alpha 128 gives (16320 + 64) / 128 = 128. The
      // cap keeps a channel larger than its alpha from spilling into the next one.
      out |= std::min<std::uint32_t>((c * 255 + a / 2) / a, 255) << shift;
    }
    px = out;
  }
  return image;
}

}  // namespace morvane
