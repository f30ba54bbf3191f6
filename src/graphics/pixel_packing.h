// How a pixel is laid out in memory, written once: pf24bit pixels are the
// bytes B,G,R; pf32bit pixels (the screen format) are B,G,R,X. Every
// conversion between the two, and between them and a TColor, is here, and
// everything that packs pixels calls it (the gray kernels, the zoom
// renderer's gray rows, the readers). All inline, so a kernel calls nothing
// for them (docs/performance.md, "Pixel packing in one place").
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "graphics/color.h"

// The fourth byte of a pf32bit pixel: opaque, whatever a file held there.
constexpr std::uint8_t kBgrxX = 0xFF;

// The 4-byte pixel is handled as one word; its byte order is the memory order.
static_assert(std::endian::native == std::endian::little,
              "B,G,R,X is read as a little-endian word");

// The pf32bit pixel of `color` as one word: 0x00BBGGRR becomes 0xXXRRGGBB,
// which is the bytes B,G,R,X in memory. One byte swap.
constexpr std::uint32_t BgrxWord(TColor color) {
  return (std::uint32_t(kBgrxX) << 24) | (__builtin_bswap32(color) >> 8);
}

// One pixel of `color` stored at `dst`.
inline void StoreBgrx(std::uint8_t* dst, TColor color) {
  const std::uint32_t word = BgrxWord(color);
  std::memcpy(dst, &word, 4);
}
inline void StoreBgr(std::uint8_t* dst, TColor color) {
  dst[0] = BlueOf(color);
  dst[1] = GreenOf(color);
  dst[2] = RedOf(color);
}

// One pixel of `color` at column `x` of a row of pixels in `format`.
inline void StorePixel(std::uint8_t* row, int x, TPixelFormat format, TColor color) {
  if (format == pf32bit)
    StoreBgrx(row + std::size_t(x) * 4, color);
  else
    StoreBgr(row + std::size_t(x) * 3, color);
}

// The colour of the pixel at `src`, in either format (X is not a colour).
constexpr TColor LoadBgr(const std::uint8_t* src) { return RGBColor(src[2], src[1], src[0]); }

// One pf32bit pixel from the B,G,R bytes at `src_bgr` (of either format).
inline void StoreBgrxFromBgr(std::uint8_t* dst_bgrx, const std::uint8_t* src_bgr) {
  std::memcpy(dst_bgrx, src_bgr, 3);
  dst_bgrx[3] = kBgrxX;
}

// The pf32bit pixel of gray level `level` (0 to 255) as one word: the level
// in B, G and R.
constexpr std::uint32_t GrayBgrxWord(std::uint32_t level) {
  return (std::uint32_t(kBgrxX) << 24) | level * 0x010101u;
}

// One gray pixel of `level` (0 to 255) stored at `dst`, in either packing.
inline void StoreGrayBgrx(std::uint8_t* dst_bgrx, std::uint32_t level) {
  const std::uint32_t word = GrayBgrxWord(level);
  std::memcpy(dst_bgrx, &word, 4);
}
inline void StoreGrayBgr(std::uint8_t* dst_bgr, std::uint8_t level) {
  dst_bgr[0] = dst_bgr[1] = dst_bgr[2] = level;
}

// One pf32bit pixel from its three channels.
inline void StoreBgrxChannels(std::uint8_t* dst_bgrx, std::uint8_t blue, std::uint8_t green,
                              std::uint8_t red) {
  dst_bgrx[0] = blue;
  dst_bgrx[1] = green;
  dst_bgrx[2] = red;
  dst_bgrx[3] = kBgrxX;
}

// The pf32bit pixel whose B,G,R are the three low bytes (in memory order) of
// `bgr_word`, whatever its high byte holds.
constexpr std::uint32_t BgrxWordOfBgr(std::uint32_t bgr_word) {
  return (bgr_word & 0xFFFFFFu) | (std::uint32_t(kBgrxX) << 24);
}

// `count` pixels of one colour from `dst` on.
inline void FillBgrxRow(std::uint8_t* dst, std::size_t count, TColor color) {
  const std::uint32_t word = BgrxWord(color);
  for (std::size_t x = 0; x < count; ++x, dst += 4) std::memcpy(dst, &word, 4);
}
inline void FillBgrRow(std::uint8_t* dst, std::size_t count, TColor color) {
  for (std::size_t x = 0; x < count; ++x, dst += 3) StoreBgr(dst, color);
}

// Rows of `count` pixels from one packing to another (no overlap). The pf32bit
// results have X set, whatever the source's fourth byte held.
inline void BgrRowToBgrx(const std::uint8_t* src_bgr, std::uint8_t* dst_bgrx, std::size_t count) {
  for (std::size_t x = 0; x < count; ++x, src_bgr += 3, dst_bgrx += 4)
    StoreBgrxFromBgr(dst_bgrx, src_bgr);
}
inline void BgrxRowToBgrx(const std::uint8_t* src_bgrx, std::uint8_t* dst_bgrx, std::size_t count) {
  for (std::size_t x = 0; x < count; ++x, src_bgrx += 4, dst_bgrx += 4)
    StoreBgrxFromBgr(dst_bgrx, src_bgrx);
}
inline void BgrxRowToBgr(const std::uint8_t* src_bgrx, std::uint8_t* dst_bgr, std::size_t count) {
  for (std::size_t x = 0; x < count; ++x, src_bgrx += 4, dst_bgr += 3)
    std::memcpy(dst_bgr, src_bgrx, 3);
}
