// A picture's size in bytes, and the cap on it: the arithmetic every
// allocation of pixels and every budget goes through, safe for any header's
// claims.
#pragma once

#include <cstdint>
#include <optional>

#include "graphics/color.h"

// The largest pixel memory one bitmap may hold. With every copy the program
// keeps (source, source view, result view, intensity plane: about 24 bytes a
// pixel) a picture at this limit still fits a 24 GiB machine, and it allows
// 20000 x 20000 in the screen format (1.6 GB).
constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t(1) << 31;

// Bytes in one padded row, or 0 for width 0. Overflow-safe for any int width.
constexpr std::uint64_t RowStride(std::int64_t width, int bits_per_pixel) {
  return (std::uint64_t(width) * std::uint64_t(bits_per_pixel) + 31) / 32 * 4;
}

// The byte size of width x height in `format`, or nullopt when it would pass
// `limit_bytes` (or a dimension is negative or past INT32_MAX).
std::optional<std::uint64_t> BitmapBytesWithin(std::int64_t width, std::int64_t height,
                                               TPixelFormat format, std::uint64_t limit_bytes);

// Throws EOSError (too large) naming the size when width x height in `format`
// would pass kMaxBitmapBytes (or a dimension is negative); returns the byte size.
std::uint64_t CheckedBitmapBytes(std::int64_t width, std::int64_t height, TPixelFormat format);
