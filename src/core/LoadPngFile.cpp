#include "PkToIconConverter.h"

#include "GraphicEx.h"

namespace morvane {

// The reader is itself a bitmap; the picture bitmap takes over its image (pixels shared,
// not copied) together with its transparency settings.
void TPic2Icon::LoadPngFile() {
  TPNGGraphic reader;
  reader.SetAlphaWanted(WantsPictureAlpha());
  reader.LoadFromFile(FFileName);
  FBitmap->Assign(reader);
  FAlpha = reader.TakeAlpha();
}

}  // namespace morvane
