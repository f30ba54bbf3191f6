// A picture decoded and converted at once: while the decoder writes rows into
// the picture on the calling thread, other threads convert the rows it has
// made final, a batch at a time, reading them where the decoder put them (no
// copy of the picture). The conversion is the caller's (for the program, the
// gray plane and the view through its row kernel); this layer knows only
// rows.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/byte_source.h"
#include "graphics/decoded_picture.h"
#include "graphics/page_memory.h"
#include "graphics/pixel_buffer.h"

// What is made of a pf24bit picture's rows: the caller's outputs.
class RowConversion {
 public:
  // On the calling thread, once the picture as shown has its size and its
  // (zero-filled) memory, before any row is converted: makes the outputs for
  // it. Returns their rows in the picture's row order, for the batches to
  // fault in on the thread that converts them (empty FreshRows for none).
  // May throw: the decode stops with it.
  virtual std::array<FreshRows, 2> Prepare(const PixelBuffer& picture) = 0;
  // The rows a batch spans for a picture `width` pixels wide.
  virtual std::int64_t BatchRows(int width) const = 0;
  // Rows [first, end) of the picture are final: their outputs are made. Runs
  // on several threads at once, each batch's rows its own.
  virtual void Convert(const PixelBuffer& picture, std::int64_t first,
                       std::int64_t end) noexcept = 0;

 protected:
  ~RowConversion() = default;
};

struct ConvertedPicture {
  DecodedPicture picture;
  // Whether every row went through the conversion: not for a picture
  // without pixels or one that is not pf24bit (a 32-bit BMP), whose
  // conversion is the caller's.
  bool converted = false;
  // Whether rows were converted while the decoder still ran (else all after
  // it: a turned or interlaced picture, or a decoder without a watcher).
  bool overlapped = false;
};

// DecodePicture(source, budget), with `conversion` run over every row of the
// picture as shown on `threads` threads in all (at least 1): the calling
// thread decodes while the others convert the rows done so far, and joins
// them once its decode is over. Rows turned as orientations 3-8 say, and
// interlaced ones, are converted after the decode. Throws what DecodePicture
// or Prepare throws, every thread joined first.
ConvertedPicture DecodePictureConverting(ByteSource& source, LoadBudget budget,
                                         RowConversion& conversion, int threads);
