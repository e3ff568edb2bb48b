#pragma once
// The readers' unit: the common reader base and the PNG and GIF readers, each in a header
// of its own.

#include "GifGraphic.h"
#include "PngGraphic.h"
#include "ReaderBase.h"
