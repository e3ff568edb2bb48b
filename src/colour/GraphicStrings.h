#pragma once
// English messages of the picture readers and the colour manager, each defined once.
// The table lives here, in the colour folder, because the colour manager raises some of
// these messages and the libraries depend only on the ones before them (platform, colour,
// readers): the readers include it from here.

namespace morvane::GraphicStrings {

// Colour manager
inline constexpr const char* SIndexedNotSupported =
    "Conversion between indexed and non-indexed pixel formats is not supported.";
inline constexpr const char* SConversionNotFound =
    "Color conversion failed. Could not find a proper method.";
inline constexpr const char* SInvalidColorDepth =
    "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
inline constexpr const char* SInvalidSampleCount =
    "Sample count per pixel does not correspond to the given color scheme.";
inline constexpr const char* SInvalidSubsampling =
    "Subsampling value is invalid. Allowed are 1, 2 and 4.";
inline constexpr const char* SVerticalSubsamplingError =
    "Vertical subsampling value must be <= horizontal subsampling value.";

// Reader base
inline constexpr const char* SInvalidImage =
    "Cannot load image. Invalid or unexpected %s image format.";
inline constexpr const char* SPreparing = "Preparing...";
inline constexpr const char* STransfering = "Transfering...";

// GIF reader
inline constexpr const char* SLoadingData = "Loading data...";

// PNG reader
inline constexpr const char* SUnsupportedFeature = "Cannot load image. %s not supported for %s files.";
inline constexpr const char* SCompressionScheme = "The compression scheme is";
inline constexpr const char* SInvalidCRC = "Cannot load image. CRC error found in %s file.";
inline constexpr const char* SInvalidPalette = "Cannot load image. Palette in %s file is invalid.";
inline constexpr const char* SInvalidColorFormat = "Invalid color format in %s file.";
inline constexpr const char* SUnknownCriticalChunk =
    "Cannot load PNG image. Unexpected but critical chunk detected.";
inline constexpr const char* SExtraCompressedData =
    "Cannot load image. Extra compressed data found in %s file.";
inline constexpr const char* SCompressionError = "Cannot load image. Compression error found in %s file.";
inline constexpr const char* SLZ77Error = "LZ77 decompression error.";

// Pictures read through the decoder module of their kind: the kind, then the file or the
// module's reason.
inline constexpr const char* SModuleMissing =
    "Cannot read %s pictures: %s (the Debian package %s holds the library)";
inline constexpr const char* SModuleRefused = "Cannot load the %s picture %s: %s";
inline constexpr const char* SModuleFileTooLarge = "Cannot load the %s picture %s: the file is larger than %d bytes";

// Faults of the readers themselves (EInternalError): no file brings them about.
inline constexpr const char* SGifTargetNot32Bit = "LoadFromFileInto wants a 32-bit picture";
inline constexpr const char* SPngHeaderChanged = "The PNG header is shorter than when its image information was read";

}  // namespace morvane::GraphicStrings
