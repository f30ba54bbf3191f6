// A picture's size in bytes: the arithmetic every allocation of pixels and
// every budget goes through, safe for any header's claims. Nothing here
// bounds a picture by a fixed size: the open's memory budget
// (memory_budget.h) is the only limit, besides what cannot be represented.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "graphics/color.h"

// The widest or tallest picture there can be: the program's sizes are int,
// and the format's own fields end there too (BMP's are signed 32-bit, the
// OS/2 core header's unsigned 16-bit).
constexpr std::int64_t kMaxPictureSide = std::numeric_limits<std::int32_t>::max();

// Bytes in one padded row, or 0 for width 0. Overflow-safe for any int width.
constexpr std::uint64_t RowStride(std::int64_t width, int bits_per_pixel) {
  return (std::uint64_t(width) * std::uint64_t(bits_per_pixel) + 31) / 32 * 4;
}

// Bytes in one row of 8-bit gray levels, padded as every row is: the plane
// of levels a copy offers, the copy's memory budget for it and the rows of
// a gray BMP file all use this one.
constexpr std::uint64_t GrayRowStride(std::int64_t width) { return RowStride(width, 8); }

// Neither side negative nor past kMaxPictureSide.
constexpr bool RepresentableSize(std::int64_t width, std::int64_t height) {
  return width >= 0 && height >= 0 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

// The byte size of width x height in `format`, or nullopt when it would pass
// `limit_bytes` (or the size is not RepresentableSize).
std::optional<std::uint64_t> BitmapBytesWithin(std::int64_t width, std::int64_t height,
                                               TPixelFormat format, std::uint64_t limit_bytes);

// The byte size of width x height in `format`, before it is allocated.
// Throws EOSError: too large (naming the size) when the size is not
// RepresentableSize, not enough memory when the bytes pass what one block of
// memory can span (PTRDIFF_MAX, reached only by sides near INT32_MAX); no
// other limit. Stride x height is compared by division, never multiplied
// first, so no header's claim can overflow it.
std::uint64_t CheckedBitmapBytes(std::int64_t width, std::int64_t height, TPixelFormat format);

// Reduced levels (reduced_levels.h): the halvings of a width x height
// picture down to 1 x 1, level k being ceil(width / 2^k) x ceil(height / 2^k).
constexpr std::int64_t HalvedLength(std::int64_t length, int k) {
  return (length + (std::int64_t(1) << k) - 1) >> k;
}
// Their number below the picture (0 for 1 x 1 or empty).
int ReducedLevelCount(std::int64_t width, std::int64_t height);
// Their bytes at `bytes_per_pixel` a level pixel.
std::uint64_t ReducedLevelBytes(std::int64_t width, std::int64_t height, int bytes_per_pixel);
