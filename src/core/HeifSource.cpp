/*
 * Returns the one HEIF source, built on the first call and kept.
 */
#include "ModuleSource.h"

namespace morvane {

const TPictureSource& HeifSource() {
  static const TModuleSource source(picHeif, {"HEIF", "libmorvane-heif.so", "libheif1"}, &TCommonPicFunctions::IsHeif);
  return source;
}

}  // namespace morvane
