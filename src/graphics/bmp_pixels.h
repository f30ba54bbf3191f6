// Stored pixels, decoded in one place for the full reader and the thumbnail:
// palette indices of 1, 2, 4 and 8 bits (leftmost pixel in the high bits),
// 16- and 32-bit words through their masks, 24-bit B,G,R, 32-bit B,G,R,X and
// 64-bit B,G,R,A in s2.13 linear light (to sRGB, alpha ignored).
// A new kind of stored pixel is a case here, and both readers have it.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/bmp_format.h"

class BmpStoredPixels {
 public:
  explicit BmpStoredPixels(const BmpLayout& layout);

  // The bytes of a stored row that hold column x: [FirstByte(x), EndByte(x)).
  std::uint64_t FirstByte(std::int64_t x) const { return std::uint64_t(x) * bits_ / 8; }
  std::uint64_t EndByte(std::int64_t x) const { return (std::uint64_t(x) * bits_ + bits_ + 7) / 8; }

  // Column x of a stored row whose bytes from `first` on are `bytes`, as
  // B,G,R at `dst_bgr`; false (nothing written) when its bytes are not all
  // there.
  bool Pixel(std::span<const std::uint8_t> bytes, std::uint64_t first, std::int64_t x,
             std::uint8_t* dst_bgr) const;

  // The pixels of stored row `src` (as many as it holds, at most `width`)
  // into `dst` in the layout's Format(), pf32bit with X opaque; returns how
  // many.
  std::int64_t Row(std::span<const std::uint8_t> src, std::uint8_t* dst, std::int64_t width) const;

 private:
  int bits_;
  bool plain32_;  // 32 bits stored as B,G,R,X
  const BmpPalette& palette_;
  BmpChannels channels_;
};
