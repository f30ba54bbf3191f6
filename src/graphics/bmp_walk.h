// The kinds of pixel source walked from their start (RLE8, RLE4, RLE24, the
// fax code) share one sink interface; this is where a walk picks its
// grammar, for the reader's full decode and the thumbnail's sampling alike.
// Internal to the graphics layer.
#pragma once

#include "graphics/bmp_format.h"
#include "graphics/bmp_huffman.h"

// The walked pixels of a checked layout (IsWalked), into the sink: see
// WalkRle for the sink's part.
template <class Stream, class Sink>
void WalkBmpStream(Stream& in, const BmpLayout& l, Sink& sink) {
  if (l.pixels == BmpPixels::kHuffman1D)
    WalkHuffman1D(in, l.palette, l.width, l.height, sink);
  else
    WalkRle(in, l.pixels, l.palette, l.width, l.height, sink);
}
