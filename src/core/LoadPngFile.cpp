#include "PkToIconConverter.h"

#include "CoreStrings.h"
#include "Exceptions.h"

namespace morvane {

// This format's reader is not part of the build yet.
void TPic2Icon::LoadPngFile() {
  throw EInvalidGraphic(FormatMessage(CoreStrings::SUnsupportedPicture, {ExpandFileName(FFileName)}));
}

}  // namespace morvane
