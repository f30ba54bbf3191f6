/*
 * Turns the bytes of stored rows into blue, green, red output, either a whole row at a time (Row)
 * or one column at a time from a partial slice of a row (Pixel). Both switch on the bit count and
 * share the same index, mask and linear-light helpers, so a given pixel comes out with the same
 * colour either way. Neither reads past the bytes it is handed: Row returns a shorter count and
 * Pixel returns false.
 */
#include "graphics/bmp_pixels.h"

#include <algorithm>
#include <cstring>

#include "graphics/linear_light.h"
#include "graphics/pixel_packing.h"

namespace {

// The palette index of the `bits`-bit pixel starting `bit` bits into `byte`.
inline unsigned IndexAt(int bits, const std::uint8_t* byte, unsigned bit) {
  // Shifts the wanted field down to bit 0. With 2-bit pixels in byte 0x1B, the third starts at bit
  // 4, so the shift is 2 and the index is 6 & 3 = 2.
  return (byte[0] >> (8 - bits - int(bit))) & ((1u << bits) - 1);
}

// A 16- or 32-bit little-endian word.
template <int kBytes>
std::uint32_t WordAt(const std::uint8_t* p) {
  std::uint32_t word = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
  if constexpr (kBytes == 4) word |= std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  return word;
}

void PutMasked(const BmpChannels& c, std::uint32_t word, std::uint8_t* dst_bgr) {
  dst_bgr[0] = c.blue(word);
  dst_bgr[1] = c.green(word);
  dst_bgr[2] = c.red(word);
}

template <int kBits>
std::int64_t IndexedRow(std::span<const std::uint8_t> src, const BmpPalette& palette,
                        std::uint8_t* dst, std::int64_t width) {
  constexpr int kPerByte = 8 / kBits;
  // Width caps the count so row padding is not decoded as pixels; a one-byte source at 1 bit gives
  // at most 8.
  const std::int64_t n = std::min<std::int64_t>(width, std::int64_t(src.size()) * kPerByte);
  for (std::int64_t x = 0; x < n; ++x) {
    const unsigned bit = kBits * unsigned(x % kPerByte);
    const unsigned index = IndexAt(kBits, &src[std::size_t(x / kPerByte)], bit);
    std::memcpy(dst + x * 3, palette[index].data(), 3);
  }
  return n;
}

template <int kInBytes, int kOutBytes>
std::int64_t MaskedRow(std::span<const std::uint8_t> src, const BmpChannels& c, std::uint8_t* dst,
                       std::int64_t width) {
  const std::int64_t n = std::min<std::int64_t>(width, std::int64_t(src.size()) / kInBytes);
  for (std::int64_t x = 0; x < n; ++x) {
    std::uint8_t* q = dst + x * kOutBytes;
    PutMasked(c, WordAt<kInBytes>(src.data() + x * kInBytes), q);
    if constexpr (kOutBytes == 4) q[3] = kBgrxX;
  }
  return n;
}

// B,G,R,A of 16-bit s2.13 linear light to 8-bit sRGB B,G,R; alpha ignored.
inline void PutLinear(const std::uint8_t* p, std::uint8_t* dst_bgr) {
  const LinearToSrgbTable& srgb = LinearToSrgb();
  // The pair forms an unsigned index, so negative s2.13 values select the table's upper half; 1.0
  // is 0x2000, entry 8192.
  for (int c = 0; c < 3; ++c) dst_bgr[c] = srgb[std::size_t(p[2 * c] | p[2 * c + 1] << 8)];
}

}  // namespace

// The palette is held by reference, so the layout must outlive this object.
BmpStoredPixels::BmpStoredPixels(const BmpLayout& layout)
    : bits_(layout.bit_count),
      plain32_(layout.default_masks),
      palette_(layout.palette),
      channels_(layout.masks) {}

bool BmpStoredPixels::Pixel(std::span<const std::uint8_t> bytes, std::uint64_t first,
                            std::int64_t x, std::uint8_t* dst_bgr) const {
  const std::uint64_t at = FirstByte(x) - first;
  // If `first` lies beyond the column, the unsigned subtraction wraps to a huge offset and is
  // rejected here too. For 24 bits, column 5 needs bytes 15 to 17; with `first` 12 that is offset
  // 3.
  if (at >= bytes.size() || EndByte(x) - FirstByte(x) > bytes.size() - at) return false;
  const std::uint8_t* p = bytes.data() + at;
  switch (bits_) {
    case 1:
    case 2:
    case 4:
    case 8:
      std::memcpy(dst_bgr,
                  palette_[IndexAt(bits_, p, unsigned(std::uint64_t(x) * bits_ % 8))].data(), 3);
      break;
    case 16:
      PutMasked(channels_, WordAt<2>(p), dst_bgr);
      break;
    case 24:
      std::memcpy(dst_bgr, p, 3);
      break;
    case 32:
      if (plain32_)
        std::memcpy(dst_bgr, p, 3);
      else
        PutMasked(channels_, WordAt<4>(p), dst_bgr);
      break;
    case 64:
      PutLinear(p, dst_bgr);
      break;
  }
  return true;
}

std::int64_t BmpStoredPixels::Row(std::span<const std::uint8_t> src, std::uint8_t* dst,
                                  std::int64_t width) const {
  switch (bits_) {
    case 1:
      return IndexedRow<1>(src, palette_, dst, width);
    case 2:
      return IndexedRow<2>(src, palette_, dst, width);
    case 4:
      return IndexedRow<4>(src, palette_, dst, width);
    case 8:
      return IndexedRow<8>(src, palette_, dst, width);
    case 16:
      return MaskedRow<2, 3>(src, channels_, dst, width);
    case 24: {
      // Division drops a partial last pixel: 10 bytes give 3 pixels, and the caller handles the
      // remainder.
      const std::int64_t n = std::min<std::int64_t>(width, std::int64_t(src.size()) / 3);
      if (n > 0) std::memcpy(dst, src.data(), std::size_t(n) * 3);
      return n;
    }
    case 32: {
      // Output here is four bytes per pixel, unlike Pixel, which writes three at every depth.
      if (!plain32_) return MaskedRow<4, 4>(src, channels_, dst, width);
      const std::int64_t n = std::min<std::int64_t>(width, std::int64_t(src.size()) / 4);
      if (n > 0) BgrxRowToBgrx(src.data(), dst, std::size_t(n));
      return n;
    }
    case 64: {
      const std::int64_t n = std::min<std::int64_t>(width, std::int64_t(src.size()) / 8);
      for (std::int64_t x = 0; x < n; ++x) PutLinear(src.data() + x * 8, dst + x * 3);
      return n;
    }
  }
  return 0;
}
