/*
 * Supplies the one WebP picture source, built on first call and then shared.
 */
#include "ModuleSource.h"

namespace morvane {

const TPictureSource& WebpSource() {
  static const TModuleSource source(picWebp, {"WebP", "libmorvane-webp.so", "libwebp7"}, &TCommonPicFunctions::IsWebp);
  return source;
}

}  // namespace morvane
