#include <algorithm>

#include "Exceptions.h"
#include "GraphicEx.h"
#include "IconFileEntries.h"
#include "IconFileReader.h"
#include "LargeBlock.h"
#include "PictureSource.h"
#include "Streams.h"

namespace morvane {

namespace {

// Largest icon or cursor file read: every entry is at most 256 x 256 (the directory holds
// one byte a side), so even a file of many large uncompressed entries stays far below it.
constexpr std::int64_t kMaxIconFileBytes = std::int64_t{64} << 20;

// The pixels of a PNG entry through our own PNG reader: straight alpha, rows top first,
// transparent pixels 0, 0, 0, 0.
TRgbaImage DecodePngEntry(std::span<const std::uint8_t> data) {
  TReadOnlyMemoryStream stream(data.data(), data.size());
  TPNGGraphic reader;
  reader.SetAlphaWanted(true);
  reader.LoadFromStream(stream);
  const TPictureAlpha alpha = reader.TakeAlpha();
  TRgbaImage image;
  image.Width = reader.Width();
  image.Height = reader.Height();
  image.Pixels.resize(static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height));
  for (std::int32_t y = 0; y < image.Height; ++y) {
    std::uint32_t* row = image.Pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width);
    RowToBGRA(reader, y, reinterpret_cast<std::uint8_t*>(row));
    for (std::int32_t x = 0; x < image.Width; ++x) {
      std::uint32_t a = 255;
      if (alpha.Source == asFourthByte) a = row[x] >> 24;
      if (alpha.Source == asPlane) a = alpha.Plane[static_cast<std::size_t>(y) * image.Width + x];
      row[x] = a == 0 ? 0 : (row[x] & 0x00FFFFFFu) | (a << 24);
    }
  }
  return image;
}

TRgbaImage DecodeEntry(const TIconFileReader& reader, std::size_t index) {
  const TIconEntry& entry = reader.Entry(index);
  return entry.Format == efPng ? DecodePngEntry(entry.Data) : reader.DecodeBitmap(index);
}

// Depth of an entry for choosing between entries of one size: PNG entries count as full
// colour with alpha.
int DepthOf(const TIconEntry& entry) { return entry.Format == efPng ? 32 : entry.ImageBitCount; }

// An entry taken as it is, with the request's transparency.
TRgbaImage AsEntry(TRgbaImage image, TTransparencyMode mode) { return EntryAsItIs(std::move(image), mode); }

// The whole file in memory, for the reader's views; refused beyond kMaxIconFileBytes.
TLargeBlock ReadIconFile(const std::string& fileName, std::size_t& size) {
  TFileStream stream(fileName, fmOpenRead);
  const std::int64_t length = stream.Size();
  if (length > kMaxIconFileBytes) throw EInvalidGraphic(PlatformStrings::SInvalidIcon);
  TLargeBlock bytes = AllocateLargeBlock(static_cast<std::size_t>(std::max<std::int64_t>(length, 1)));
  stream.ReadBuffer(bytes.get(), static_cast<std::size_t>(length));
  size = static_cast<std::size_t>(length);
  return bytes;
}

// Icon and cursor files: recognised so that one is never read as another kind. The
// classic converter makes no icon of them; a multi-size icon takes each wanted size from
// the entry of exactly that size, pixel for pixel, and stretches the others from the
// largest entry (of two as large, the deeper).
class TIconFileSource final : public TPictureSource {
public:
  TIconFileSource(TPictureKind kind, bool (*recognises)(const std::string&)) : FKind(kind), FRecognises(recognises) {}

  TPictureKind Kind() const override { return FKind; }
  bool Recognises(const std::string& fileName) const override { return FRecognises(fileName); }
  bool Loads() const override { return false; }
  void Load(const std::string&, const TIconRequest&, TLoadedPicture&) const override {}
  bool MakesEntries() const override { return true; }

  std::vector<TRgbaImage> MakeEntries(const std::string& fileName, const TIconFormat& format) const override {
    std::size_t size = 0;
    const TLargeBlock bytes = ReadIconFile(fileName, size);
    const TIconFileReader reader(std::span<const std::uint8_t>(bytes.get(), size));

    const std::vector<TIconEntry>& entries = reader.Entries();
    const auto better = [&](std::size_t a, std::size_t b) {  // whether entry a is preferred to b
      const std::int64_t pa = std::int64_t{entries[a].ImageWidth} * entries[a].ImageHeight;
      const std::int64_t pb = std::int64_t{entries[b].ImageWidth} * entries[b].ImageHeight;
      return pa != pb ? pa > pb : DepthOf(entries[a]) > DepthOf(entries[b]);
    };
    std::size_t largest = 0;
    for (std::size_t k = 1; k < entries.size(); ++k)
      if (better(k, largest)) largest = k;

    std::vector<TRgbaImage> result(format.Sizes.size());
    TIconFormat stretched = format;
    stretched.Sizes.clear();
    std::vector<std::size_t> stretchedAt;
    for (std::size_t i = 0; i < format.Sizes.size(); ++i) {
      const TStretchSize& want = format.Sizes[i];
      std::optional<std::size_t> exact;
      for (std::size_t k = 0; k < entries.size(); ++k)
        if (entries[k].ImageWidth == want.Width && entries[k].ImageHeight == want.Height &&
            (!exact || DepthOf(entries[k]) > DepthOf(entries[*exact])))
          exact = k;
      if (exact) {
        result[i] = AsEntry(DecodeEntry(reader, *exact), format.Transparency);
      } else {
        stretched.Sizes.push_back(want);
        stretchedAt.push_back(i);
      }
    }
    if (!stretched.Sizes.empty()) {
      // The largest entry as a picture with its own opacity, stretched as any picture is.
      const TRgbaImage source = DecodeEntry(reader, largest);
      TBitmap picture;
      picture.SetPixelFormat(pf32bit);
      picture.SetSize(source.Width, source.Height);
      for (std::int32_t y = 0; y < source.Height; ++y)
        std::copy_n(reinterpret_cast<const std::uint8_t*>(source.Pixels.data() + static_cast<std::size_t>(y) * source.Width),
                    4 * static_cast<std::size_t>(source.Width), picture.ScanLine(y));
      TPictureAlpha alpha;
      alpha.Source = asFourthByte;
      if (stretched.Transparency == tmAuto) stretched.Transparency = tmAlpha;
      std::vector<TRgbaImage> made = MakeIconEntries(picture, alpha, stretched);
      for (std::size_t k = 0; k < made.size(); ++k) result[stretchedAt[k]] = std::move(made[k]);
    }
    return result;
  }

private:
  TPictureKind FKind;
  bool (*FRecognises)(const std::string&);
};

}  // namespace

TRgbaImage DecodeIconEntry(const TIconFileReader& reader, std::size_t index) { return DecodeEntry(reader, index); }

std::vector<TRgbaImage> ReadIconFileImages(const std::string& fileName) {
  std::size_t size = 0;
  const TLargeBlock bytes = ReadIconFile(fileName, size);
  const TIconFileReader reader(std::span<const std::uint8_t>(bytes.get(), size));
  const std::vector<TIconEntry>& entries = reader.Entries();
  // Of each size the deepest entry, at the place of the size's first entry.
  std::vector<std::size_t> chosen;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto same = std::find_if(chosen.begin(), chosen.end(), [&](std::size_t c) {
      return entries[c].ImageWidth == entries[k].ImageWidth && entries[c].ImageHeight == entries[k].ImageHeight;
    });
    if (same == chosen.end()) chosen.push_back(k);
    else if (DepthOf(entries[k]) > DepthOf(entries[*same])) *same = k;
  }
  std::vector<TRgbaImage> images;
  for (const std::size_t k : chosen) images.push_back(DecodeEntry(reader, k));
  return images;
}

const TPictureSource& IconSource() {
  static const TIconFileSource source(picIcon, &TCommonPicFunctions::IsIcon);
  return source;
}

const TPictureSource& CursorSource() {
  static const TIconFileSource source(picCursor, &TCommonPicFunctions::IsCursor);
  return source;
}

}  // namespace morvane
