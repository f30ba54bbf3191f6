// BMP pixels held as a whole JPEG or PNG stream (compressions 4 and 5 in a
// Windows header, bit count 0). Internal to the graphics layer.
#pragma once

#include <atomic>
#include <cstdint>

#include "graphics/bmp_format.h"
#include "graphics/pixel_buffer.h"

// Decodes the stream of a checked layout into `out` (pf24bit, the layout's
// size, zeroed; or null, and then made only once the stream's own size is
// known to be the header's): the stream's top row is the picture's top row. A stream
// whose own size is not the header's throws EInvalidGraphic("Bitmap image
// is not valid") before the library allocates for it; a broken one throws
// EInvalidGraphic naming the library's reason; one that ends early leaves
// the rows it did not reach black. With `cancelled` set meanwhile it
// returns false early.
bool DecodeEmbeddedPixels(ByteSource& source, const BmpLayout& layout, BitmapHandle& out,
                          const std::atomic<bool>* cancelled = nullptr);

// The memory the decode holds besides the picture: the stream's bytes and
// the library's working memory, which libjpeg is also held to.
std::uint64_t EmbeddedDecodeWorkingBytes(const BmpLayout& layout);
