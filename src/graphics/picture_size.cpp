/*
 * Sides are checked before bytes, so the stride arithmetic cannot wrap; the level functions walk
 * the halvings until both sides reach 1.
 */
#include "graphics/picture_size.h"

#include <cstddef>

#include "graphics/exceptions.h"

std::optional<std::uint64_t> BitmapBytesWithin(std::int64_t width, std::int64_t height,
                                               TPixelFormat format, std::uint64_t limit_bytes) {
  if (!RepresentableSize(width, height)) return std::nullopt;
  // The stride stays below 2^34, but stride x height can still wrap 64 bits
  // (2^31 x 2^31 x 4 is exactly 2^64): compare by division, never multiply first.
  const std::uint64_t stride = RowStride(width, BytesPerPixel(format) * 8);
  // Limit 100 at height 3 allows 33: stride 32 passes (96 bytes), 36 fails (108). Height 0 skips
  // the division.
  if (height != 0 && stride > limit_bytes / std::uint64_t(height)) return std::nullopt;
  return stride * std::uint64_t(height);
}

std::uint64_t CheckedBitmapBytes(std::int64_t width, std::int64_t height, TPixelFormat format) {
  if (!RepresentableSize(width, height)) ThrowPictureTooLarge(width, height);
  const std::optional<std::uint64_t> bytes = BitmapBytesWithin(
      width, height, format, std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max()));
  // The sides passed above, so nullopt here can only mean too many bytes.
  if (!bytes) ThrowNotEnoughMemory(width, height);
  return *bytes;
}

int ReducedLevelCount(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  int count = 0;
  while (HalvedLength(width, count) > 1 || HalvedLength(height, count) > 1) ++count;
  // 5 x 3 goes to 3 x 2, 2 x 1, 1 x 1: 3 levels.
  return count;
}

std::uint64_t ReducedLevelBytes(std::int64_t width, std::int64_t height, int bytes_per_pixel) {
  std::uint64_t bytes = 0;
  const int count = ReducedLevelCount(width, height);
  // Level 0, the picture itself, is left out: 5 x 3 at 1 byte gives 6 + 2 + 1 = 9.
  for (int k = 1; k <= count; ++k)
    bytes += std::uint64_t(HalvedLength(width, k)) * std::uint64_t(HalvedLength(height, k)) *
             std::uint64_t(bytes_per_pixel);
  return bytes;
}
