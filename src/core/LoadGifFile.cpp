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
  FBitmap->SetHeight(reader.Height());
  FBitmap->SetWidth(reader.Width());
  FBitmap->Draw(0, 0, reader);
}

}  // namespace morvane
