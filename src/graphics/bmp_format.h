// What the full reader and the thumbnail reader share: the headers and the
// colour table read and checked into one struct (bmp_format.cpp), the
// channel scaling of bit fields, the chunked stream and the run-length walk.
// Internal to the graphics layer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "graphics/byte_source.h"
#include "graphics/color.h"
#include "graphics/picture_size.h"

using BmpMasks = std::array<std::uint32_t, 3>;  // red, green, blue

// B,G,R per entry; 256 entries whatever the file gives, so that no index can
// read outside the table, and entries the file does not give stay black.
using BmpPalette = std::array<std::array<std::uint8_t, 3>, 256>;

// How the pixels are stored: rows (any depth, 64 bits included), a run-length
// stream, OS/2's fax code, or a whole JPEG or PNG stream.
// What each does is one row of the reader's table (BmpKindOf, bmp_reader.h).
enum class BmpPixels { kRows, kRle8, kRle4, kRle24, kHuffman1D, kJpeg, kPng };
constexpr std::size_t kBmpPixelsKinds = std::size_t(BmpPixels::kPng) + 1;

// The kinds stored as a stream walked from its start (RLE, the fax code),
// which the header checks hold to bottom-up rows.
constexpr bool IsWalked(BmpPixels pixels) {
  return pixels == BmpPixels::kRle8 || pixels == BmpPixels::kRle4 || pixels == BmpPixels::kRle24 ||
         pixels == BmpPixels::kHuffman1D;
}

// Every header version normalised, validated, with its colour table.
struct BmpLayout {
  std::int64_t width = 0;
  std::int64_t height = 0;  // rows, whatever the stored direction
  bool top_down = false;
  int bit_count = 0;
  BmpPixels pixels = BmpPixels::kRows;
  BmpMasks masks{};            // defaults filled in for plain 16 and 32 bits
  bool default_masks = false;  // 32 bits stored as B,G,R,X
  BmpPalette palette{};
  std::uint64_t pixel_offset = 0;
  std::uint64_t file_size = 0;
  // A JPEG or PNG stream's bytes from pixel_offset (biSizeImage; 0: up to the
  // end of the file).
  std::uint64_t stream_bytes = 0;

  bool Empty() const { return width == 0 || height == 0; }
  // The pixels are a stream walked from its start (RLE, the fax code).
  bool Walked() const { return IsWalked(pixels); }
  // What a full decode gives: 32-bit files pf32bit, every other depth pf24bit.
  TPixelFormat Format() const { return bit_count == 32 ? pf32bit : pf24bit; }
  // Bytes of one stored row (uncompressed).
  std::uint64_t Stride() const { return RowStride(width, bit_count); }
};

// Reads and checks the file header, the info header (any version), the
// masks and the colour table. An empty source gives width and height 0. An
// OS/2 bitmap array ("BA") is walked to its first plain bitmap, whose pixel
// offset counts from the file's start; the chain must run forward and stay
// inside the file. A negative width and an INT32_MIN height are refused, so
// no header reaches the too-large refusal of picture_size.h.
// Throws EReadError (headers or table cut short) or EInvalidGraphic. The
// size is any the fields can hold (RepresentableSize by construction);
// whether its pixels fit is the caller's to weigh (memory_budget.h) before
// it allocates.
BmpLayout ReadBmpLayout(ByteSource& source);

// One n-bit channel scaled exactly to 0..255: round(v * 255 / (2^n - 1)).
class BmpChannel {
 public:
  explicit BmpChannel(std::uint32_t mask) {
    while (((mask >> shift_) & 1) == 0) ++shift_;
    max_ = std::uint64_t(mask >> shift_);
    for (std::uint64_t v = 0; v < lut_.size() && v <= max_; ++v) lut_[v] = Scale(v);
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    const std::uint64_t v = (pixel >> shift_) & max_;
    return v < lut_.size() ? lut_[v] : Scale(v);
  }

 private:
  std::uint8_t Scale(std::uint64_t v) const { return std::uint8_t((v * 255 + max_ / 2) / max_); }
  int shift_ = 0;
  std::uint64_t max_ = 0;
  std::array<std::uint8_t, 256> lut_{};
};

struct BmpChannels {
  explicit BmpChannels(const BmpMasks& m) : red(m[0]), green(m[1]), blue(m[2]) {}
  BmpChannel red, green, blue;
};

// A run-length stream read from a source a chunk at a time, so that neither
// the reader nor the thumbnail holds more of it than one chunk. A short read
// (the file cut meanwhile) ends the stream there. With a limit, reading
// stops after that many bytes and LimitReached() says so.
class BmpChunkedStream {
 public:
  BmpChunkedStream(ByteSource& source, std::uint64_t begin, std::uint64_t limit = UINT64_MAX);

  // True when `size` more bytes are there (reading them in if needed).
  bool Has(std::size_t size) { return position_ + size <= held_ || Refill(size); }
  std::uint8_t U8() { return buffer_[position_++]; }  // after Has(1)
  // Up to `size` (<= kChunk) bytes, fewer where the stream ends.
  std::span<const std::uint8_t> TakeUpTo(std::size_t size) {
    Has(size);
    const std::size_t n = std::min(size, held_ - position_);
    const std::span<const std::uint8_t> taken(buffer_.data() + position_, n);
    position_ += n;
    return taken;
  }
  bool LimitReached() const { return limit_reached_; }

  static constexpr std::size_t kChunk = std::size_t(64) << 10;

 private:
  bool Refill(std::size_t size);

  ByteSource& source_;
  std::uint64_t next_;  // file offset of the byte after the buffer's
  std::uint64_t end_;   // where the stream ends (the limit included)
  bool limit_reached_ = false;
  bool limited_;
  std::vector<std::uint8_t> buffer_;
  std::size_t position_ = 0, held_ = 0;
};

// The RLE8/RLE4/RLE24 grammar, once for every consumer. For the pixels a run
// or a literal puts inside row `stored_row` (bottom row first), from column x
// on, calls sink.Run(stored_row, x, n, colour) with colour(i) the B,G,R bytes
// of the i-th; what lies past the row end is clipped before. RLE24 (OS/2)
// runs are a count and one B,G,R triple, its literals B,G,R triples padded
// to 16 bits; the escapes are RLE8's. sink.NextRow(row) is asked at every end
// of line or delta that moves down and may stop the walk by returning false.
// Pixels never reached are the sink's to leave black.
template <class Stream, class Sink>
void WalkRle(Stream& in, BmpPixels kind, const BmpPalette& palette, std::int64_t width,
             std::int64_t height, Sink& sink) {
  const bool rle4 = kind == BmpPixels::kRle4, rle24 = kind == BmpPixels::kRle24;
  std::int64_t x = 0, y = 0;
  while (y < height && in.Has(2)) {
    const std::uint8_t count = in.U8(), value = in.U8();
    if (count > 0) {
      const std::int64_t n = std::clamp<std::int64_t>(width - x, 0, count);
      if (rle24) {
        if (!in.Has(2)) return;  // cut inside the triple
        const std::array<std::uint8_t, 3> bgr = {value, in.U8(), in.U8()};
        if (n > 0) sink.Run(y, x, n, [&bgr](std::int64_t) { return bgr.data(); });
      } else if (n > 0) {
        const auto& even = palette[rle4 ? value >> 4 : value];
        const auto& odd = palette[rle4 ? value & 15 : value];
        sink.Run(y, x, n, [&](std::int64_t i) { return i % 2 ? odd.data() : even.data(); });
      }
      x += count;
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
      if (!sink.NextRow(y)) return;
    } else if (value == 1) {  // end of bitmap
      return;
    } else if (value == 2) {  // delta: skipped pixels stay black
      if (!in.Has(2)) return;
      x += in.U8();
      const std::uint8_t down = in.U8();
      y += down;
      if (down > 0 && !sink.NextRow(y)) return;
    } else {  // absolute run of `value` pixels, padded to 16 bits
      const std::size_t data = rle4 ? (value + 1u) / 2 : rle24 ? value * 3u : value;
      const auto literal = in.TakeUpTo(data + (data & 1));
      const std::int64_t held = std::int64_t(literal.size());
      const std::int64_t given = std::min<std::int64_t>(value, rle4    ? held * 2
                                                               : rle24 ? held / 3
                                                                       : held);
      const std::int64_t n = std::clamp<std::int64_t>(width - x, 0, given);
      if (n > 0) {
        if (rle4)
          sink.Run(y, x, n, [literal, &palette](std::int64_t i) {
            const std::uint8_t b = literal[std::size_t(i / 2)];
            return palette[i % 2 ? b & 15 : b >> 4].data();
          });
        else if (rle24)
          sink.Run(y, x, n, [literal](std::int64_t i) { return literal.data() + i * 3; });
        else
          sink.Run(y, x, n, [literal, &palette](std::int64_t i) {
            return palette[literal[std::size_t(i)]].data();
          });
      }
      if (given < value) return;  // cut stream
      x += value;
    }
  }
}

// The name of a compression value in messages ("RLE8", "JPEG", ...; the
// number for a value no writer uses); 3 and 4 mean other things in OS/2.
std::string BmpCompressionName(std::uint32_t compression, bool os2_header);
