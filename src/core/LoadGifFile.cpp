#include "PkToIconConverter.h"

#include "GraphicEx.h"

namespace morvane {

// The reader puts the picture straight into the picture bitmap, emptied first: the
// picture is held in the display's format whatever file came before, no intermediate
// size of the previous picture is ever allocated, and the reader keeps no copy of its
// own. A file that fails before its image is read leaves the picture bitmap as it was.
void TPic2Icon::LoadGifFile() {
  TGIFGraphic reader;
  const bool wantAlpha = WantsPictureAlpha();
  reader.LoadFromFileInto(
      FFileName, *FBitmap, [](TBitmap& picture) { StartFromEmptyBitmap(picture); },
      [this, &reader, wantAlpha](std::int32_t y, const std::uint8_t* indices, std::int32_t width) {
        // The transparent index, when there is one, marks the picture's transparent pixels.
        const auto transparent = reader.TransparentIndex();
        if (!wantAlpha || !transparent) return;
        const auto w = static_cast<std::size_t>(width);
        if (y == 0) {
          FAlpha.Plane.resize(w * static_cast<std::size_t>(FBitmap->Height()));
          FAlpha.Source = asPlane;
        }
        std::uint8_t* out = FAlpha.Plane.data() + w * static_cast<std::size_t>(y);
        for (std::size_t x = 0; x < w; ++x) out[x] = indices[x] == *transparent ? 0 : 255;
      });
}

}  // namespace morvane
