/*
 * Looks up the orientation tag in the first directory of a TIFF block. The byte-order mark decides
 * how TiffBytes assembles numbers, and bounds are tested before each read because U16 and U32 test
 * nothing themselves. A block that fails a check gives kAsStored.
 */
#include "graphics/exif_orientation.h"

#include <cstring>

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShort = 3;

class TiffBytes {
 public:
  TiffBytes(std::span<const std::uint8_t> bytes, bool big_endian)
      : bytes_(bytes), big_(big_endian) {}
  bool Has(std::uint64_t at, std::uint64_t size) const {
    // Subtracting only after the first test avoids wrap-around: in 20 bytes, at 16 with size 12
    // compares 12 with 4 and fails.
    return at <= bytes_.size() && size <= bytes_.size() - at;
  }
  // After Has(at, 2) / Has(at, 4).
  std::uint16_t U16(std::uint64_t at) const {
    const std::uint8_t* b = bytes_.data() + at;
    return big_ ? std::uint16_t(b[0] << 8 | b[1]) : std::uint16_t(b[1] << 8 | b[0]);
  }
  std::uint32_t U32(std::uint64_t at) const {
    const std::uint32_t hi = U16(at), lo = U16(at + 2);
    return big_ ? hi << 16 | lo : lo << 16 | hi;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool big_;
};

}  // namespace

Orientation ExifOrientation(std::span<const std::uint8_t> tiff) {
  // Offsets in the block count from the byte-order mark, so the prefix must go first.
  if (tiff.size() >= 6 && std::memcmp(tiff.data(), "Exif\0\0", 6) == 0) tiff = tiff.subspan(6);
  if (tiff.size() < 8) return Orientation::kAsStored;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0;
  const bool big = tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42;
  if (!little && !big) return Orientation::kAsStored;
  const TiffBytes in(tiff, big);
  const std::uint64_t ifd = in.U32(4);
  if (!in.Has(ifd, 2)) return Orientation::kAsStored;
  const std::uint16_t entries = in.U16(ifd);
  // Only the first directory, read once: nothing can loop.
  for (std::uint64_t i = 0; i < entries; ++i) {
    // Entries follow the 2-byte count, 12 bytes each: with ifd 8, entry 1 starts at 22.
    const std::uint64_t at = ifd + 2 + i * 12;
    if (!in.Has(at, 12)) break;
    if (in.U16(at) != kOrientationTag) continue;
    if (in.U16(at + 2) != kShort || in.U32(at + 4) != 1) return Orientation::kAsStored;
    return OrientationOf(in.U16(at + 8));  // a short value stands in the entry's first bytes
  }
  return Orientation::kAsStored;
}
