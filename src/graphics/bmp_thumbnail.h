// Pictures for a preview pane, made without decoding the whole file: the
// work and the memory follow the thumbnail's size, never the header's claims.
// Safe to call from a worker thread (no Qt, no shared state). It never weighs
// the open's budget: a header of any size gives its size, at worst alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "graphics/bmp_sampling.h"
#include "graphics/byte_source.h"
#include "graphics/exceptions.h"
#include "graphics/pixel_buffer.h"

struct BmpSize {
  int width = 0;
  int height = 0;
};

// The picture's size from its headers alone (a few hundred bytes read, the
// colour table included). Throws what loading the file throws for a file
// that is not a BMP it reads; a size past what loading allows is given all
// the same. An empty file is 0 x 0.
BmpSize ReadBmpSize(const std::string& path);
BmpSize ReadBmpSize(ByteSource& source);

struct BmpThumbnail {
  BmpSize size;         // the picture's own size, from its headers
  BitmapHandle pixels;  // pf32bit, at most max_side on either side;
                        // nullptr unless the outcome is kPicture
  ThumbnailOutcome outcome = ThumbnailOutcome::kPicture;
};

// The largest side a thumbnail gets, whatever max_side asks: its pixels then
// take at most 4 MB.
constexpr int kMaxThumbnailSide = 1024;

// Samples the rows and columns a max_side x max_side pane shows, keeping the
// aspect ratio (a picture that fits is taken whole), in the way of its kind
// of pixel source (bmp_sampling.h): uncompressed rows are read one sampled
// row at a time, and of each only the bytes around the sampled columns; RLE
// is decoded under a hard bound of stream bytes read (kThumbnailRleBytes);
// JPEG and PNG streams are decoded whole under kThumbnailDecodeBytes. Past a
// bound (a picture past the size one bitmap may have included) the outcome is
// kSizeOnly: the pane shows the size line alone. Polls `cancelled`
// between rows and returns early (kCancelled) once it is set. Reads with
// plain reads, so a file cut short or rewritten meanwhile gives black pixels
// or an exception, never a signal. Throws as ReadBmpSize does (EReadError,
// EInvalidGraphic), and EOSError(kNoMemory) where the system refuses the
// memory of the thumbnail or of a stream decoded whole: nothing else.
BmpThumbnail ReadBmpThumbnail(const std::string& path, int max_side,
                              const std::atomic<bool>& cancelled);
BmpThumbnail ReadBmpThumbnail(ByteSource& source, int max_side, const std::atomic<bool>& cancelled);

// The thumbnail's side for a picture side of `full` when the longer side
// `longest` is fitted into `max_side`, and the picture column or row that
// thumbnail column or row `i` of `thumb` shows (nearest, at its centre).
std::int64_t ThumbnailSide(std::int64_t full, std::int64_t longest, int max_side);
std::int64_t ThumbnailSample(std::int64_t i, std::int64_t thumb, std::int64_t full);
