#include "PkToIconConverter.h"

#include "JpegImage.h"

namespace morvane {

// The JPEG picture decodes into its own bitmap, so a file that fails to load or decode
// leaves the picture bitmap as it was.
void TPic2Icon::LoadJpegFile() {
  TJPEGImage jpeg;
  jpeg.LoadFromFile(FFileName);
  jpeg.AssignTo(*FBitmap);
}

}  // namespace morvane
