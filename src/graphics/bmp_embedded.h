// BMP pixels held as a whole JPEG or PNG stream (compressions 4 and 5 in a
// Windows header, bit count 0). Internal to the graphics layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "graphics/bmp_format.h"
#include "graphics/pixel_buffer.h"

// Why a decode stopped: each outcome once, never told apart by side fields.
enum class EmbeddedStop {
  kDone,          // the picture (a stream that ends early leaves the rows it did not reach black)
  kCancelled,     // `cancelled` was set meanwhile
  kSizeMismatch,  // the stream's own size is not the header's: found before the library allocates
  kNoMemory,      // the system refused the library's memory or the picture's
  kBroken,        // the library found the stream broken
};

struct EmbeddedDecode {
  EmbeddedStop stop = EmbeddedStop::kDone;
  BitmapHandle pixels;         // kDone only: pf24bit, the layout's size
  std::string library_reason;  // kBroken only: the library's words
};

// Decodes the stream of a checked layout: the stream's top row is the
// picture's top row. The picture is made here, once the stream's own size is
// known to be the header's (a PNG's read from its IHDR before libpng is
// called); the libraries are held to it (libpng's user limits) and to the
// working memory the budget weighed (libjpeg's max_memory_to_use).
EmbeddedDecode DecodeEmbeddedPixels(ByteSource& source, const BmpLayout& layout,
                                    const std::atomic<bool>* cancelled = nullptr);

// The pixels of a decode (nullptr when it was cancelled); a decode that failed
// throws its reason: EInvalidGraphic("Bitmap image is not valid") for a size
// mismatch, EInvalidGraphic naming the library's reason for a broken stream,
// EOSError (not enough memory for a picture of its size).
BitmapHandle EmbeddedPixelsOrFail(EmbeddedDecode decode, const BmpLayout& layout);

// The memory the decode holds besides the picture: the stream's bytes and
// the library's working memory, which libjpeg is also held to.
std::uint64_t EmbeddedDecodeWorkingBytes(const BmpLayout& layout);
