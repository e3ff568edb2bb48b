/*
 * Returns the one AVIF source, built on the first call and kept.
 */
#include "ModuleSource.h"

namespace morvane {

const TPictureSource& AvifSource() {
  static const TModuleSource source(picAvif, {"AVIF", "libmorvane-avif.so", "libavif15"}, &TCommonPicFunctions::IsAvif);
  return source;
}

}  // namespace morvane
