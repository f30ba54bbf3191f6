// The orientation an EXIF block gives (tag 0x0112 of its first directory),
// for every format that carries one: JPEG's APP1, PNG's eXIf, WebP's and
// TIFF's own. A block that is cut, loops or lies gives "as stored".
#pragma once

#include <cstdint>
#include <span>

#include "graphics/decoded_picture.h"

// `tiff` is the TIFF structure itself ("II*\0" or "MM\0*" first); a leading
// "Exif\0\0", as some writers put in PNG's eXIf, is stepped over.
Orientation ExifOrientation(std::span<const std::uint8_t> tiff);
