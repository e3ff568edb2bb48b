#pragma once
// TGIFGraphic: reads the first image of a GIF file into an 8-bit bitmap with the file's
// colour table as palette.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ReaderBase.h"

namespace morvane {

class TGIFGraphic : public TGraphicExGraphic {
public:
  static bool CanReadFile(const std::string& fileName) { return CanReadFileAs<TGIFGraphic>(fileName); }
  // More than 22 bytes remain and the first three, upper-cased, are "GIF".
  static bool CanReadStream(TStream& stream);

  // Header, logical screen and the first image descriptor; false (properties reset)
  // when the signature is not "GIF", true otherwise, also for a file without an image.
  bool ReadImageInfo(TStream& stream, std::uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;

  // The transparent index of the first image's graphic control extension, as the last
  // load found it; nothing when there is none or its transparency flag is clear.
  std::optional<std::uint8_t> TransparentIndex() const { return FTransparentIndex; }

  // Sees the colour indices of row y (width bytes), top row first.
  using TIndexRowEvent = std::function<void(std::int32_t y, const std::uint8_t* indices, std::int32_t width)>;

  // Loads the file as LoadFromFile does, but puts the image straight into `picture`
  // instead of this reader's rows, which stay empty: the full-size copy that drawing the
  // reader onto the picture would take is spared. Once the whole file has been read (a
  // load that fails before leaves `picture` untouched), `prepare` is called with
  // `picture`, which it must leave at 32 bits per pixel; `picture` then takes the image's
  // size, each pixel the colour of its index as drawing the 8-bit image gives it (fourth
  // byte 0, an index beyond the palette black). `onIndexRow`, when given, sees every row.
  void LoadFromFileInto(const std::string& fileName, TBitmap& picture,
                        const std::function<void(TBitmap&)>& prepare, const TIndexRowEvent& onIndexRow = {});

private:
  std::optional<std::uint8_t> FTransparentIndex;
  // Set only while LoadFromFileInto runs.
  TBitmap* FTarget = nullptr;
  const std::function<void(TBitmap&)>* FPrepareTarget = nullptr;
  const TIndexRowEvent* FOnIndexRow = nullptr;

  // Prepares the target and gives it storage for the image, every pixel still to be written.
  void TakeTarget(std::uint32_t width, std::uint32_t height);
};

}  // namespace morvane
