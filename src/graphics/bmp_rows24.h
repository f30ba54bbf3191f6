// The 24-bit row path of the BMP reader: stored rows mapped to the picture's
// rows, and 24-bit rows read straight into the picture (they are stored as
// the picture keeps them, padding included).
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/bmp_format.h"
#include "graphics/byte_source.h"
#include "graphics/page_memory.h"
#include "graphics/pixel_buffer.h"

// File rows to picture rows: the one place that knows the stored direction.
// It holds the picture's memory as found when made, so threads that share
// it only compute addresses.
class RowMap {
 public:
  RowMap(PixelBuffer& out, bool top_down)
      : memory_(out),
        data_(out.Data()),
        stride_(out.Stride()),
        height_(out.Height()),
        top_down_(top_down) {}
  std::uint8_t* Row(std::int64_t stored_row) const {
    const std::int64_t y = top_down_ ? stored_row : height_ - 1 - stored_row;
    return data_ + std::size_t(y) * stride_;
  }
  // The picture's rows in stored order, for the RowBatches of a pass that
  // writes them first. Only the first `in_file` of them are faulted in: a
  // header that promises more rows than the file holds costs no more memory
  // than the file's rows.
  FreshRows Fresh(std::int64_t in_file) const { return memory_.Fresh(!top_down_, in_file); }

 private:
  const PixelBuffer& memory_;
  std::uint8_t* data_;
  std::size_t stride_;
  std::int64_t height_;
  bool top_down_;
};

// The stored rows the file holds, the last perhaps in part.
std::int64_t RowsInFile(const ByteSource& file, const BmpLayout& layout);

// Reads the 24-bit rows of `layout` into `out` (its size and stride are the
// layout's). Pixels the file does not hold, a partial last pixel included,
// are black, as is the padding; a file cut while it is read is black past
// the cut. Throws EReadError where the system fails a read. Batches of rows
// are one pread (top-down) or preadv (bottom-up, a buffer a row); large
// pictures share them among kPassThreads threads where the source allows,
// and the data ends where one thread reading in order would find it end.
void Read24BitRows(ByteSource& file, const BmpLayout& layout, PixelBuffer& out);
