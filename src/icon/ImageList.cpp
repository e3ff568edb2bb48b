#include "ImageList.h"

#include "Checked.h"
#include "Display.h"
#include "Exceptions.h"
#include "FileOutput.h"
#include "ByteOrder.h"

namespace morvane {

namespace {

// Largest icon height the image list accepts.
constexpr std::int32_t kMaxImageListHeight = 32768;

}  // namespace

TImageList::TImageList(std::int32_t width, std::int32_t height) : FWidth(width), FHeight(height) {
  if (height < 1 || height > kMaxImageListHeight || width < 1)
    throw EInvalidOperation(PlatformStrings::SInvalidImageSize);
}

int TImageList::AddMasked(const TBitmap& image, TColor maskColor) {
  if (image.Width() != FWidth || image.Height() != FHeight)
    throw EInvalidOperation(PlatformStrings::SInvalidImageSize);
  auto icon = std::make_unique<TIconImage>();
  icon->Width = FWidth;
  icon->Height = FHeight;
  icon->Color.SetPixelFormat(pf32bit);
  icon->Color.SetSize(FWidth, FHeight);
  icon->MaskRowBytes = static_cast<std::size_t>(RowBytesFor(static_cast<std::uint64_t>(FWidth), 1));
  const auto maskBytes = CheckedMul(icon->MaskRowBytes, static_cast<std::uint64_t>(FHeight));
  if (!maskBytes || *maskBytes > kMaxBitmapBytes) throw EOutOfResources(PlatformStrings::SInvalidImageSize);
  icon->Mask.assign(static_cast<std::size_t>(*maskBytes), 0);
  // The mask compares colours at the display's depth (32 bits: all of red, green, blue).
  const std::uint32_t key = std::uint32_t{GetBValue(maskColor)} | (std::uint32_t{GetGValue(maskColor)} << 8) |
                            (std::uint32_t{GetRValue(maskColor)} << 16);
  for (std::int32_t y = 0; y < FHeight; ++y) {
    std::uint8_t* row = icon->Color.ScanLine(y);
    RowToBGRA(image, y, row);
    std::uint32_t* px = reinterpret_cast<std::uint32_t*>(row);
    std::uint8_t* mask = icon->Mask.data() + icon->MaskRowBytes * static_cast<std::size_t>(y);
    for (std::int32_t x = 0; x < FWidth; ++x) {
      const std::uint32_t c = px[x] & 0x00FFFFFF;
      if (c == key) {
        mask[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
        px[x] = 0;  // transparent pixels are black, so screen AND mask XOR colour shows the screen
      } else {
        px[x] = c | 0xFF000000u;  // opaque: readers that honour the fourth byte take it as alpha
      }
    }
  }
  FImages.push_back(std::move(icon));
  return Count() - 1;
}

std::unique_ptr<TIconImage> TImageList::GetIcon(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  const TIconImage& src = *FImages[static_cast<std::size_t>(index)];
  auto icon = std::make_unique<TIconImage>();
  icon->Width = src.Width;
  icon->Height = src.Height;
  icon->Color.Assign(src.Color);
  icon->Mask = src.Mask;
  icon->MaskRowBytes = src.MaskRowBytes;
  return icon;
}

std::vector<std::uint8_t> TIcon::FileImage() const {
  if (!FImage) throw EInvalidGraphic(PlatformStrings::SInvalidIcon);
  const TIconImage& icon = *FImage;
  const unsigned depth = Display::BitsPerPixel * Display::Planes;
  const std::uint64_t w = static_cast<std::uint64_t>(icon.Width), h = static_cast<std::uint64_t>(icon.Height);
  const std::uint64_t colorRow = RowBytesFor(w, depth);
  const std::uint64_t maskRow = RowBytesFor(w, 1);
  const std::uint64_t headerSize = 40 + (depth <= 8 ? 4ull << depth : 0);
  const std::uint64_t imageSize = headerSize + h * colorRow + h * maskRow;
  if (imageSize > 0xFFFFFFFFull || imageSize > kMaxBitmapBytes * 2)
    throw EOutOfResources(PlatformStrings::SInvalidImageSize);

  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(22 + imageSize));
  // Directory and its one entry.
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, 1);
  out.push_back(static_cast<std::uint8_t>(w & 0xFF));
  out.push_back(static_cast<std::uint8_t>(h & 0xFF));
  Put16(out, depth);  // "colours": planes x bits per pixel, as the writer has always stored it
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, static_cast<std::uint32_t>(imageSize));
  Put32(out, 22);
  // Colour image header, height doubled for colour and mask.
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(w));
  Put32(out, static_cast<std::uint32_t>(2 * h));
  Put16(out, 1);
  Put16(out, depth);
  Put32(out, 0);
  Put32(out, static_cast<std::uint32_t>(h * colorRow));
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  // Colour rows, bottom row first: blue, green, red, fourth byte.
  for (std::int64_t y = static_cast<std::int64_t>(h) - 1; y >= 0; --y) {
    const std::uint8_t* row = icon.Color.ConstScanLine(static_cast<std::int32_t>(y));
    out.insert(out.end(), row, row + colorRow);
  }
  // Mask rows, bottom row first.
  for (std::int64_t y = static_cast<std::int64_t>(h) - 1; y >= 0; --y) {
    const std::uint8_t* row = icon.Mask.data() + icon.MaskRowBytes * static_cast<std::size_t>(y);
    out.insert(out.end(), row, row + maskRow);
  }
  return out;
}

void TIcon::SaveToStream(TStream& stream) const {
  const auto bytes = FileImage();
  stream.WriteBuffer(bytes.data(), bytes.size());
}

void TIcon::SaveToFile(const std::string& fileName) const { SaveFileWhole(fileName, FileImage()); }

}  // namespace morvane
