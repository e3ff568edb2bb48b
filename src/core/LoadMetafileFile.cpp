#include "PkToIconConverter.h"

#include <mutex>

#include "Metafile.h"

namespace morvane {

// The metafile is played onto the picture bitmap, emptied first and then sized (height
// first, then width): what it does not paint is white, whatever file came before.
void TPic2Icon::LoadMetafileFile() {
  const std::lock_guard lock(MetafilePlayerLock());
  TMetafile metafile;
  metafile.LoadFromFile(FFileName);
  StartFromEmptyBitmap(*FBitmap);
  FBitmap->SetHeight(metafile.Height());
  FBitmap->SetWidth(metafile.Width());
  metafile.Draw(*FBitmap, TRect{0, 0, metafile.Width(), metafile.Height()});
}

}  // namespace morvane
