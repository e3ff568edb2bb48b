#pragma once
// The decompressors' unit: the common decoder base, the GIF LZW decoder and the zlib
// adapter of the PNG reader, each in a header of its own.

#include "Decoder.h"
#include "GifLzwDecoder.h"
#include "Lz77Decoder.h"
