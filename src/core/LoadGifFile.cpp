#include "PkToIconConverter.h"

#include "GraphicEx.h"

namespace morvane {

// The reader's picture is drawn onto the picture bitmap, emptied first: the picture is
// held in the display's format whatever file came before, and no intermediate size of the
// previous picture is ever allocated.
void TPic2Icon::LoadGifFile() {
  TGIFGraphic reader;
  reader.LoadFromFile(FFileName);
  StartFromEmptyBitmap(*FBitmap);
  FBitmap->SizeAndDraw(reader);
  // The transparent index, when there is one, marks the picture's transparent pixels.
  const auto transparent = reader.TransparentIndex();
  if (!WantsPictureAlpha() || !transparent || reader.Empty()) return;
  const auto w = static_cast<std::size_t>(reader.Width());
  FAlpha.Plane.resize(w * static_cast<std::size_t>(reader.Height()));
  for (std::int32_t y = 0; y < reader.Height(); ++y) {
    const std::uint8_t* row = reader.ConstScanLine(y);
    std::uint8_t* out = FAlpha.Plane.data() + w * static_cast<std::size_t>(y);
    for (std::size_t x = 0; x < w; ++x) out[x] = row[x] == *transparent ? 0 : 255;
  }
  FAlpha.Source = asPlane;
}

}  // namespace morvane
