/*
 * Turns a BMP source into a picture record, and separately reads just its colour information. The
 * decode runs in a fixed order: the layout is read first, the descriptive fields are filled from
 * it, the memory budget is checked, and then come the pixels and the colour space. The colour pass
 * reads the headers again by itself from offset 0, so the same helper also serves the two noexcept
 * readers, which turn an exception into an empty result.
 */
#include "graphics/bmp_decoder.h"

#include <algorithm>
#include <bit>
#include <string>

#include "graphics/bmp_format.h"
#include "graphics/bmp_reader.h"
#include "graphics/byte_cursor.h"

namespace {

constexpr std::uint64_t kFileHeaderBytes = 14;
constexpr std::uint32_t kV4HeaderBytes = 108, kV5HeaderBytes = 124;
constexpr std::uint32_t kEmbeddedProfile = 0x4D424544;  // 'MBED'
// An embedded profile larger than this is not kept (none that a camera or
// an editor writes comes near it).
constexpr std::uint64_t kMostProfileBytes = std::uint64_t(16) << 20;

std::string KindOf(const BmpLayout& l) {
  const std::string bits = std::to_string(l.bit_count) + "-bit";
  switch (l.pixels) {
    case BmpPixels::kRows:
      if (l.bit_count <= 8) return "BMP, " + bits + " palette";
      if ((l.bit_count == 16 || l.bit_count == 32) && !l.default_masks)
        return "BMP, " + bits + " bit fields";
      return "BMP, " + bits;
    case BmpPixels::kRle8:
      return "BMP, RLE8";
    case BmpPixels::kRle4:
      return "BMP, RLE4";
    case BmpPixels::kRle24:
      return "BMP, RLE24";
    case BmpPixels::kHuffman1D:
      return "BMP, Huffman 1D";
    case BmpPixels::kJpeg:
      return "BMP, embedded JPEG";
    case BmpPixels::kPng:
      return "BMP, embedded PNG";
  }
  return "BMP";
}

int BitsPerSample(const BmpLayout& l) {
  if (l.pixels == BmpPixels::kRows && (l.bit_count == 16 || l.bit_count == 32)) {
    // The widest channel counts: 5-6-5 masks give 6, 8-8-8 masks give 8.
    int bits = 0;
    for (const std::uint32_t mask : l.masks) bits = std::max(bits, std::popcount(mask));
    return bits;
  }
  return l.bit_count == 64 ? 16 : 8;
}

// A V4 or V5 header's colour space, and a V5 header's embedded profile.
// Anything cut short or out of place is left out: the pixels decoded.
void ReadColourSpace(ByteSource& source, ColourInfo& colour) {
  std::uint8_t head[kFileHeaderBytes + kV5HeaderBytes] = {};
  const std::uint64_t got = source.ReadAt(0, head);
  // Needs the file header and the size word after it, 18 bytes. A bitmap array ("BA") stops here,
  // so its picture carries no colour fields.
  if (got < kFileHeaderBytes + 4 || head[0] != 'B' || head[1] != 'M') return;
  ByteCursor in({head, std::size_t(got)});
  in.Take(kFileHeaderBytes);
  const std::uint32_t header_bytes = in.U32();
  if (header_bytes < kV4HeaderBytes || got < kFileHeaderBytes + kV4HeaderBytes) return;
  // With the size word already read, this ends at header offset 56, where the colour space type
  // stands.
  in.Take(52);  // size fields and masks
  BmpColourSpace space;
  space.cs_type = in.U32();
  for (std::int32_t& e : space.endpoints) e = in.I32();
  for (std::uint32_t& g : space.gamma) g = in.U32();
  if (header_bytes >= kV5HeaderBytes && got >= kFileHeaderBytes + kV5HeaderBytes) {
    space.intent = in.U32();
    // The stored offset counts from the info header: 1000 means byte 1014 of the file.
    const std::uint64_t at = kFileHeaderBytes + in.U32();
    const std::uint32_t size = in.U32();
    // The offset is compared first so that the subtraction cannot wrap: in a 1500-byte file, a
    // profile at 1014 may have at most 486 bytes.
    if (space.cs_type == kEmbeddedProfile && size > 0 && size <= kMostProfileBytes &&
        at <= source.Size() && size <= source.Size() - at) {
      colour.icc.resize(size);
      // A short read drops the whole profile, while the header's fields are still kept.
      if (source.ReadAt(at, colour.icc) != size) colour.icc.clear();
    }
  }
  colour.bmp = space;
}

}  // namespace

bool IsBmp(std::span<const std::uint8_t> head) {
  // "BM", or "BA": an OS/2 bitmap array, whose entries the reader walks.
  return head.size() >= 2 && head[0] == 'B' && (head[1] == 'M' || head[1] == 'A');
}

DecodedPicture DecodeBmpPicture(ByteSource& source, const LoadBudget& budget) {
  DecodedPicture picture;
  picture.format = PictureFormatId::kBmp;
  const BmpLayout layout = ReadBmpLayout(source);
  picture.kind = KindOf(layout);
  picture.stored_width = layout.width;
  picture.stored_height = layout.height;
  picture.bits_per_sample = BitsPerSample(layout);
  if (layout.Empty()) return picture;
  // Must come before the decode, which allocates for the size the header claims.
  CheckLoadBudget(layout.width, layout.height, layout.Format(), BmpDecodeWorkingBytes(layout),
                  budget.reserve, budget.available);
  picture.pixels = DecodeBmpPixels(source, layout);
  ReadColourSpace(source, picture.colour);
  return picture;
}

ColourInfo ReadBmpColourInfo(ByteSource& source) noexcept {
  ColourInfo colour;
  try {
    ReadColourSpace(source, colour);
  } catch (...) {
    // A fresh value, since `colour` may already hold a profile buffer that was sized but not
    // filled.
    return {};
  }
  return colour;
}

ColourInfo ReadBmpColourInfo(const std::string& path) noexcept {
  try {
    FileSource file(path);
    return ReadBmpColourInfo(file);
  } catch (...) {
    return {};
  }
}
