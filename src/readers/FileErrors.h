#pragma once
// What counts as the clean refusal of a picture file: the errors that a malformed,
// truncated, oversized or unreadable file gives. Anything else that escapes a load
// (EInternalError, a standard library error, an error of the request rather than of the
// file) is a fault of this program; the fuzz targets and the crash regressions tell the
// two apart here.

#include <exception>

#include "Decoder.h"
#include "Exceptions.h"
#include "GraphicColor.h"

namespace morvane {

inline bool IsFileError(const std::exception& error) noexcept {
  const std::exception* e = &error;
  return dynamic_cast<const EInvalidGraphic*>(e) != nullptr ||        // the readers, EJPEG, metafiles, SVG
         dynamic_cast<const EGraphicCompression*>(e) != nullptr ||    // the decoders
         dynamic_cast<const EColorConversionError*>(e) != nullptr ||  // settings from the file's header
         dynamic_cast<const EReadError*>(e) != nullptr ||             // the file ends early
         dynamic_cast<const EFOpenError*>(e) != nullptr ||            // the file cannot be opened
         dynamic_cast<const EConvertError*>(e) != nullptr ||          // GIF version characters
         dynamic_cast<const EOutOfResources*>(e) != nullptr;          // a size beyond the caps, or memory
}

}  // namespace morvane
