#include "PkToIconConverter.h"

#include "GraphicEx.h"

namespace morvane {

// The reader's picture is drawn onto the picture bitmap, so the picture keeps the
// bitmap's own pixel format (the display's on a fresh converter).
void TPic2Icon::LoadGifFile() {
  TGIFGraphic reader;
  reader.LoadFromFile(FFileName);
  FBitmap->SetHeight(reader.Height());
  FBitmap->SetWidth(reader.Width());
  FBitmap->Draw(0, 0, reader);
}

}  // namespace morvane
