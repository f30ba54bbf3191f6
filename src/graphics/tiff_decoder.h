// TIFF through libtiff: the first page, in strips or tiles, uncompressed,
// LZW, Deflate, PackBits, JPEG or CCITT fax; gray, palette, RGB and CMYK
// samples of 1-16 bits (CMYK through its embedded profile where it has one),
// turned as its Orientation tag says. A large picture's strips are decoded on
// two threads, each with a libtiff handle of its own.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/byte_source.h"
#include "graphics/decoded_picture.h"

bool IsTiff(std::span<const std::uint8_t> head);
DecodedPicture DecodeTiffPicture(ByteSource& source, const LoadBudget& budget);
