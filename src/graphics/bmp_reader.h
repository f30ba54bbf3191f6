// The BMP reader: a function over the bytes of a whole file held in memory.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/bitmap.h"

// Decodes `bytes` as a BMP file. 32-bit files give pf32bit pixels, every
// other depth pf24bit; an empty input gives nullptr (a 0 x 0 picture).
// Throws EReadError, EInvalidGraphic or EOSError (picture too large).
TBitmapHandle DecodeBmp(std::span<const std::uint8_t> bytes);
