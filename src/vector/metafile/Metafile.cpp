#include "Metafile.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ByteOrder.h"
#include "Checked.h"
#include "Display.h"
#include "Exceptions.h"
#include "VectorStrings.h"
#include "WmfPlugin.h"

namespace morvane {

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic(VectorStrings::SInvalidMetafile); }

// Largest frame a metafile is played at, in display pixels. A frame is only a size in
// its header, yet playing it costs filling, painting and stretching every pixel of it:
// 2^25 pixels (5792 x 5792, a picture 1.5 m wide at 96 ppi) is far beyond any drawing
// worth an icon and keeps the largest frame's cost well under a second.
constexpr std::uint64_t kMaxMetafilePixels = std::uint64_t{1} << 25;

constexpr std::size_t kStandardHeaderSize = 18;  // the metafile header after the placeable one
constexpr std::uint16_t kSetWindowExt = 0x020C;

// The reference device for a header with 0 units per inch: a 96-ppi screen of
// 1920 x 1440 pixels, 508 x 381 millimetres, so both rules give the same pixel size.
constexpr std::int32_t kRefDeviceWidthPx = 1920, kRefDeviceHeightPx = 1440;
constexpr std::int32_t kRefDeviceWidthMM = 508, kRefDeviceHeightMM = 381;

}  // namespace

std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
  if (c == 0) return -1;
  const std::int64_t p = std::int64_t{a} * b;
  const bool negative = (p < 0) != (c < 0);
  const std::int64_t ap = std::llabs(p), ac = std::llabs(std::int64_t{c});
  const std::int64_t q = (ap + ac / 2) / ac;
  const std::int64_t r = negative ? -q : q;
  if (r > INT32_MAX || r < INT32_MIN) return -1;
  return static_cast<std::int32_t>(r);
}

std::uint16_t PlaceableChecksum(const std::uint8_t* header) {
  std::uint16_t sum = 0;
  for (int i = 0; i < 10; ++i) sum ^= ReadLE16(header + 2 * i);
  return sum;
}

TMetafile::TMetafile() = default;
TMetafile::~TMetafile() = default;

void TMetafile::Clear() {
  FPlayer.reset();
  FHeader = {};
  FMMWidth = FMMHeight = FWidth = FHeight = 0;
}

void TMetafile::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead);
  LoadFromStream(stream);
}

void TMetafile::LoadFromStream(TStream& stream) {
  Clear();
  const std::int64_t remaining = stream.Remaining();
  // A metafile's records count their size in 16-bit words in a 32-bit field, but the
  // whole file must also fit in memory: anything that could not hold the cap's worth of
  // records is refused before reading.
  if (remaining < static_cast<std::int64_t>(kPlaceableHeaderSize + kStandardHeaderSize) ||
      static_cast<std::uint64_t>(remaining) > kMaxBitmapBytes)
    Invalid();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(remaining));
  stream.ReadBuffer(data.data(), data.size());

  // The placeable header: key and checksum.
  const std::uint8_t* h = data.data();
  TPlaceableHeader header;
  header.Key = ReadLE32(h);
  header.Handle = ReadLE16(h + 4);
  header.Left = static_cast<std::int16_t>(ReadLE16(h + 6));
  header.Top = static_cast<std::int16_t>(ReadLE16(h + 8));
  header.Right = static_cast<std::int16_t>(ReadLE16(h + 10));
  header.Bottom = static_cast<std::int16_t>(ReadLE16(h + 12));
  header.Inch = ReadLE16(h + 14);
  header.Reserved = ReadLE32(h + 16);
  header.Checksum = ReadLE16(h + 20);
  if (header.Key != kPlaceableKey || header.Checksum != PlaceableChecksum(h)) Invalid();

  // A frame without extent has nothing to show and cannot be mapped.
  const std::int32_t frameWidth = std::int32_t{header.Right} - header.Left;
  const std::int32_t frameHeight = std::int32_t{header.Bottom} - header.Top;
  if (frameWidth <= 0 || frameHeight <= 0) Invalid();

  // The standard header: a memory or disk metafile of nine header words.
  const std::uint8_t* s = h + kPlaceableHeaderSize;
  const std::uint16_t fileType = ReadLE16(s), headerWords = ReadLE16(s + 2), version = ReadLE16(s + 4);
  if ((fileType != 1 && fileType != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300))
    Invalid();

  // Walk the records up to the end record; every record must lie within the file.
  std::vector<std::size_t> starts;
  bool hasWindowExt = false;
  std::size_t pos = kPlaceableHeaderSize + kStandardHeaderSize;
  std::uint32_t maxRecordWords = 3;
  bool ended = false;
  while (data.size() - pos >= 6) {
    const std::uint32_t words = ReadLE32(data.data() + pos);
    const std::uint16_t function = ReadLE16(data.data() + pos + 4);
    if (function == 0) {
      ended = true;
      break;
    }
    if (words < 3 || words > (data.size() - pos) / 2) Invalid();
    if (function == kSetWindowExt) hasWindowExt = true;
    starts.push_back(pos);
    maxRecordWords = std::max(maxRecordWords, words);
    pos += std::size_t{words} * 2;
  }
  if (!ended) Invalid();

  // Sizes: hundredths of a millimetre, then display pixels.
  const std::int32_t inch = header.Inch == 0 ? 96 : header.Inch;
  const std::int32_t mmWidth = MulDiv(frameWidth, 2540, inch);
  const std::int32_t mmHeight = MulDiv(frameHeight, 2540, inch);
  std::int32_t width, height;
  if (header.Inch == 0) {
    width = MulDiv(mmWidth, kRefDeviceWidthPx, 100 * kRefDeviceWidthMM);
    height = MulDiv(mmHeight, kRefDeviceHeightPx, 100 * kRefDeviceHeightMM);
  } else {
    width = MulDiv(mmWidth, Display::PixelsPerInch, 2540);
    height = MulDiv(mmHeight, Display::PixelsPerInch, 2540);
  }
  // The picture is played at this size into a display-format bitmap: refuse one that the
  // bitmap cap could never hold, or whose frame is beyond the metafile cap.
  const auto bytes = CheckedMul(RowBytesFor(static_cast<std::uint32_t>(std::max(width, 0)), Display::BitsPerPixel),
                                static_cast<std::uint64_t>(std::max(height, 0)));
  if (!bytes || *bytes > kMaxBitmapBytes) Invalid();
  if (static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0)) >
      kMaxMetafilePixels)
    Invalid();

  // What libwmf gets: the headers and the records that passed, then an end record, with
  // the header's file size and largest record made true (libwmf sizes its record buffer
  // from the latter).
  std::vector<std::uint8_t> playable(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(pos));
  if (!AppendEndRecord(playable)) Invalid();
  WriteLE32(playable.data() + kPlaceableHeaderSize + 12, maxRecordWords);

  const TWmfPluginApi& plugin = WmfPlugin();
  std::unique_ptr<void, TPlayerClose> player(
      plugin.Open(playable.data(), playable.size(), starts.data(), starts.size(), &header, hasWindowExt ? 1 : 0));
  if (!player) Invalid();

  FHeader = header;
  FMMWidth = mmWidth;
  FMMHeight = mmHeight;
  FWidth = width;
  FHeight = height;
  FPlayer = std::move(player);
}

void TMetafile::TPlayerClose::operator()(void* player) const {
  if (player != nullptr) WmfPlugin().Close(player);
}

void TMetafile::Draw(TBitmap& target, const TRect& rect) const {
  if (!FPlayer || target.Empty() || rect.Right <= rect.Left || rect.Bottom <= rect.Top) return;
  const std::int32_t y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, target.Height());
  const std::int32_t x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, target.Width());
  if (y0 >= y1 || x0 >= x1) return;
  const TRect area{rect.Left, rect.Top - y0, rect.Right, rect.Bottom - y0};
  const std::int32_t rows = y1 - y0, width = target.Width();
  const std::size_t w = static_cast<std::size_t>(width);

  // Thirty-two-bit bitmaps are painted in place; the fourth byte of each pixel is kept.
  // Other formats are painted through a 32-bit copy of the rows the rectangle covers.
  const bool direct = target.BitsPerPixel() == 32;
  std::vector<std::uint8_t> copy, fourth;
  std::uint8_t* pixels;
  std::size_t stride;
  if (direct) {
    pixels = target.ScanLine(y0);
    stride = target.RowBytes();
    fourth.resize(static_cast<std::size_t>(rows) * w);
    for (std::int32_t y = 0; y < rows; ++y)
      for (std::size_t x = 0; x < w; ++x) fourth[static_cast<std::size_t>(y) * w + x] = pixels[y * stride + 4 * x + 3];
  } else {
    stride = w * 4;
    copy.resize(static_cast<std::size_t>(rows) * stride);
    for (std::int32_t y = 0; y < rows; ++y) RowToBGRA(target, y0 + y, copy.data() + static_cast<std::size_t>(y) * stride);
    pixels = copy.data();
  }
  // Opaque for the painter while playing.
  for (std::int32_t y = 0; y < rows; ++y)
    for (std::size_t x = 0; x < w; ++x) pixels[y * stride + 4 * x + 3] = 0xFF;

  const int played = WmfPlugin().Play(FPlayer.get(), pixels, width, rows, static_cast<std::ptrdiff_t>(stride), &area);

  if (direct) {
    for (std::int32_t y = 0; y < rows; ++y)
      for (std::size_t x = 0; x < w; ++x) pixels[y * stride + 4 * x + 3] = fourth[static_cast<std::size_t>(y) * w + x];
  } else {
    for (std::int32_t y = 0; y < rows; ++y) RowFromBGRA(target, y0 + y, copy.data() + static_cast<std::size_t>(y) * stride);
  }
  if (played < 0) throw EInternalError(VectorStrings::SMetafilePlayerFault);
}

}  // namespace morvane
