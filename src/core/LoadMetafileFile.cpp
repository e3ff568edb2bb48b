#include "PkToIconConverter.h"

#include <mutex>

#include "Metafile.h"

namespace morvane {

// The metafile is played over the previous picture, resized to the metafile's size (height
// first, then width): what it does not paint keeps the previous picture's top-left part,
// or white beyond it.
void TPic2Icon::LoadMetafileFile() {
  // The metafile library keeps state of its own: one metafile is played at a time.
  static std::mutex playing;
  const std::lock_guard lock(playing);
  TMetafile metafile;
  metafile.LoadFromFile(FFileName);
  FBitmap->SetHeight(metafile.Height());
  FBitmap->SetWidth(metafile.Width());
  metafile.Draw(*FBitmap, TRect{0, 0, metafile.Width(), metafile.Height()});
}

}  // namespace morvane
