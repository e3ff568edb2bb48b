/*
 * Supplies the one TIFF picture source, built on first call and then shared.
 */
#include "ModuleSource.h"

namespace morvane {

const TPictureSource& TiffSource() {
  static const TModuleSource source(picTiff, {"TIFF", "libmorvane-tiff.so", "libtiff6"}, &TCommonPicFunctions::IsTiff);
  return source;
}

}  // namespace morvane
