/*
 * Supplies one shared JPEG XL picture source, built on first use.
 */
#include "ModuleSource.h"

namespace morvane {

const TPictureSource& JxlSource() {
  static const TModuleSource source(picJxl, {"JPEG XL", "libmorvane-jxl.so", "libjxl0.7"}, &TCommonPicFunctions::IsJxl);
  return source;
}

}  // namespace morvane
