// Pictures for a preview pane, made without decoding the whole file: the
// work and the memory follow the thumbnail's size, never the header's claims.
// Safe to call from a worker thread (no Qt, no shared state).
#pragma once

#include <atomic>
#include <string>

#include "graphics/bitmap.h"

struct TBmpSize {
  int width = 0;
  int height = 0;
};

// The picture's size from its headers alone (a few hundred bytes read).
// Throws what loading the file throws for a file that is not a BMP it reads.
TBmpSize ReadBmpSize(const std::string& path);

struct TBmpThumbnail {
  TBmpSize size;          // the picture's own size, from its headers
  TBitmapHandle pixels;   // pf32bit, at most max_side on either side;
                          // nullptr when only the size can be given
};

// Samples the rows and columns a max_side x max_side pane shows, keeping the
// aspect ratio. Uncompressed rows are read one sampled row at a time; RLE is
// decoded under a hard bound of work and memory, past which only the size is
// given. Polls `cancelled` between rows and returns early (pixels nullptr)
// once it is set. Reads with plain reads, so a file cut short or rewritten
// meanwhile gives black pixels or an exception, never a signal.
TBmpThumbnail ReadBmpThumbnail(const std::string& path, int max_side,
                               const std::atomic<bool>& cancelled);
