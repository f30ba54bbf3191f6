/*
 * Turns test pictures into BMP files in two steps: an encoder fills a BmpFields with header
 * values, palette and pixel bytes, and BuildBmp serialises it. Fields can be changed between the
 * steps, which EveryLayout uses to put the same pixels under different header sizes. The indexed
 * and RLE encoders share the palette and indices made by IndexPicture, while direct colour of 16
 * and 32 bits is packed by Quantise. Pictures are held top row first, and PictureRow maps stored
 * rows to them.
 */
#include "support/bmp_writer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace bmp {
namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v);
  Put16(out, v >> 16);
}

// Bytes per row, rounded up to a multiple of four: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
// = 3 words, so 12 bytes.
std::size_t StoredStride(int width, int bit_count) {
  return (std::size_t(width) * std::size_t(bit_count) + 31) / 32 * 4;
}

// Picture row of stored row `i`.
int PictureRow(const TestPicture& p, int i, bool top_down) {
  return top_down ? i : p.height - 1 - i;
}

std::uint32_t PixelAt(const TestPicture& p, int x, int y) {
  return p.rgb.at(std::size_t(y) * std::size_t(p.width) + std::size_t(x));
}

BmpFields FieldsFor(const TestPicture& p, int bit_count, bool top_down) {
  if (p.rgb.size() != std::size_t(p.width) * std::size_t(p.height))
    throw std::invalid_argument("picture size does not match its pixels");
  BmpFields f;
  f.width = p.width;
  f.height = top_down ? -p.height : p.height;
  f.bit_count = std::uint16_t(bit_count);
  return f;
}

// The picture's distinct colours in order of appearance, and each pixel's index.
struct Indexed {
  std::vector<std::uint32_t> palette;
  std::vector<std::uint8_t> index;
};

// The palette follows the picture from its top row, whatever the stored row order, so two calls
// for one picture agree. EncodeRle relies on this.
Indexed IndexPicture(const TestPicture& p, int bit_count) {
  Indexed out;
  for (const std::uint32_t c : p.rgb) {
    auto it = std::find(out.palette.begin(), out.palette.end(), c);
    if (it == out.palette.end()) it = out.palette.insert(it, c);
    // Past 256 colours the index wraps, but for bit counts up to 8 the check after the loop then
    // throws.
    out.index.push_back(std::uint8_t(it - out.palette.begin()));
  }
  if (out.palette.size() > (std::size_t(1) << bit_count))
    throw std::invalid_argument("too many colours for the bit count");
  return out;
}

// A channel of 8 bits rounded to the width of `mask`, placed under it.
std::uint32_t Quantise(std::uint32_t value8, std::uint32_t mask) {
  // An absent channel adds nothing, and the loop below would find no set bit to stop at.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  // 64 bits keep the product from overflowing under a wide mask. Adding 127 rounds to nearest:
  // mask 0x7C00 has shift 10 and max 31, so 128 gives 4095 / 255 = 16, stored as 0x4000.
  const std::uint64_t max = mask >> shift;
  return std::uint32_t((value8 * max + 127) / 255) << shift;
}

// Codes one row without its end marker, which EncodeRle adds. Equal pixels become a run; otherwise
// a stretch of differing pixels is tried as an absolute run.
void PutRleRow(std::vector<std::uint8_t>& out, const std::uint8_t* index, int width, bool rle4) {
  // An RLE4 run alternates between the two halves of its byte, so both get the same index: 5
  // becomes 0x55.
  const auto pair = [rle4](std::uint8_t i) { return std::uint8_t(rle4 ? i << 4 | i : i); };
  int x = 0;
  while (x < width) {
    int run = 1;
    while (x + run < width && run < 255 && index[x + run] == index[x]) ++run;
    int literal = 0;
    // For indices 1 2 3 3 the stretch stops at 2, which is too short, so the row goes out as runs
    // of 1, 1 and 2.
    if (run == 1) {
      while (x + literal < width && literal < 254 &&
             (x + literal + 1 >= width || index[x + literal] != index[x + literal + 1]))
        ++literal;
    }
    if (literal < 3) {  // absolute runs need 3 or more pixels
      out.push_back(std::uint8_t(run));
      out.push_back(pair(index[x]));
      x += run;
      continue;
    }
    out.push_back(0);
    out.push_back(std::uint8_t(literal));
    const std::size_t start = out.size();
    for (int i = 0; i < literal; ++i) {
      // RLE4 packs two pixels a byte, the first in the high half; an odd i completes the byte
      // pushed just before.
      if (!rle4)
        out.push_back(index[x + i]);
      else if (i % 2 == 0)
        out.push_back(std::uint8_t(index[x + i] << 4));
      else
        out.back() |= index[x + i];
    }
    // Three RLE8 pixels take 3 bytes and need one more. Three RLE4 pixels fill 2 bytes and need
    // none, but five take 3 and do.
    if ((out.size() - start) % 2) out.push_back(0);  // pad to 16 bits
    x += literal;
  }
}

// The picture with its first four colours only: the k-th other colour to
// appear becomes the (k mod 4)-th of them.
TestPicture FourColours(const TestPicture& p) {
  // Holds each colour met, not just four, so a colour is replaced the same way throughout. The
  // sixth to appear has position 5 and becomes the second.
  std::vector<std::uint32_t> seen;
  TestPicture out{p.width, p.height, {}};
  for (const std::uint32_t c : p.rgb) {
    auto it = std::find(seen.begin(), seen.end(), c);
    if (it == seen.end()) it = seen.insert(seen.end(), c);
    out.rgb.push_back(seen[std::size_t(it - seen.begin()) % 4]);
  }
  return out;
}

}  // namespace

BmpFields With(BmpFields fields, const std::function<void(BmpFields&)>& change) {
  change(fields);
  return fields;
}

// Builds what follows the 14-byte file header first, because the pixel offset depends on its
// length: a 40-byte header and two palette entries give 14 + 40 + 8 = 62. Values are written as
// given, without checks, so inconsistent files can be made.
std::vector<std::uint8_t> BuildBmp(const BmpFields& f) {
  std::vector<std::uint8_t> info;
  // The core header has 16 bits each for width and height, so larger values lose their upper half.
  if (f.header_size == 12) {
    Put32(info, 12);
    Put16(info, std::uint32_t(f.width));
    Put16(info, std::uint32_t(f.height));
    Put16(info, f.planes);
    Put16(info, f.bit_count);
  } else {
    Put32(info, f.header_size);
    Put32(info, std::uint32_t(f.width));
    Put32(info, std::uint32_t(f.height));
    Put16(info, f.planes);
    Put16(info, f.bit_count);
    Put32(info, f.compression);
    Put32(info, f.image_size.value_or(std::uint32_t(f.pixels.size())));
    Put32(info, 2835);  // 72 dpi
    Put32(info, 2835);
    Put32(info, f.colors_used);
    Put32(info, 0);
    // Forty bytes are out by now and the masks make 56. The resize then cuts or extends: 16 ends
    // after the bit count, 40 drops the masks, 52 keeps three and 56 all four.
    for (const std::uint32_t mask : f.masks) Put32(info, mask);
    // Shorter OS/2 headers end early; V4/V5 fields past the masks stay zero.
    info.resize(f.header_size, 0);
    // A 40-byte header has no room for masks, so they follow it, ahead of the palette.
    if (f.header_size == 40 && f.compression == kBiBitFields)
      for (int i = 0; i < 3; ++i) Put32(info, f.masks[std::size_t(i)]);
    if (f.header_size == 40 && f.compression == kBiAlphaBitFields)
      for (const std::uint32_t mask : f.masks) Put32(info, mask);
  }
  for (const std::uint32_t c : f.palette) {
    info.push_back(std::uint8_t(c));
    info.push_back(std::uint8_t(c >> 8));
    info.push_back(std::uint8_t(c >> 16));
    if (f.header_size != 12) info.push_back(0);
  }
  info.resize(info.size() + f.gap, 0);

  const std::uint32_t offset = std::uint32_t(14 + info.size());
  std::vector<std::uint8_t> file;
  file.push_back(std::uint8_t(f.signature[0]));
  file.push_back(std::uint8_t(f.signature[1]));
  // The size uses the real offset, even when pixel_offset puts another value in the header below.
  Put32(file, std::uint32_t(offset + f.pixels.size()));
  Put32(file, 0);
  Put32(file, f.pixel_offset.value_or(offset));
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), f.pixels.begin(), f.pixels.end());
  return file;
}

BmpFields EncodeIndexed(const TestPicture& p, int bit_count, bool top_down) {
  BmpFields f = FieldsFor(p, bit_count, top_down);
  const Indexed indexed = IndexPicture(p, bit_count);
  f.palette = indexed.palette;
  f.colors_used = std::uint32_t(indexed.palette.size());
  const std::size_t stride = StoredStride(p.width, bit_count);
  f.pixels.assign(stride * std::size_t(p.height), 0);
  for (int i = 0; i < p.height; ++i) {
    const int y = PictureRow(p, i, top_down);
    for (int x = 0; x < p.width; ++x) {
      const std::size_t bit = std::size_t(x) * std::size_t(bit_count);
      // The leftmost pixel takes the highest bits. With 2 bits and x = 5, bit is 10, so the index
      // goes to byte 1 with shift 8 - 2 - 2 = 4.
      const int shift = 8 - bit_count - int(bit % 8);
      f.pixels[std::size_t(i) * stride + bit / 8] |= std::uint8_t(
          indexed.index[std::size_t(y) * std::size_t(p.width) + std::size_t(x)] << shift);
    }
  }
  return f;
}

BmpFields EncodeRle(const TestPicture& p, int bit_count) {
  if (bit_count != 4 && bit_count != 8) throw std::invalid_argument("RLE needs 4 or 8 bits");
  // Gives the header values and palette; its unpacked pixels are dropped and coded again below.
  BmpFields f = EncodeIndexed(p, bit_count);
  f.compression = bit_count == 8 ? kBiRle8 : kBiRle4;
  f.pixels.clear();
  const Indexed indexed = IndexPicture(p, bit_count);
  for (int i = 0; i < p.height; ++i) {
    const int y = PictureRow(p, i, false);
    PutRleRow(f.pixels, indexed.index.data() + std::size_t(y) * std::size_t(p.width), p.width,
              bit_count == 4);
    // The last row ends with the end of bitmap alone, with no end of line before it.
    f.pixels.push_back(0);
    f.pixels.push_back(i + 1 < p.height ? 0 : 1);  // end of line, end of bitmap
  }
  return f;
}

// Cuts rows at fixed steps without merging equal neighbours, so the data size depends on the
// dimensions and `run` alone: width 10 with run 4 gives runs of 4, 4 and 2. Indices are not
// checked against the palette.
BmpFields Rle8Runs(int width, int height, std::vector<std::uint32_t> palette, int run,
                   const std::function<std::uint8_t(int x, int y)>& index) {
  if (run < 1 || run > 255) throw std::invalid_argument("an RLE8 run is 1 to 255 pixels");
  BmpFields f;
  f.width = width;
  f.height = height;
  f.bit_count = 8;
  f.compression = kBiRle8;
  f.colors_used = std::uint32_t(palette.size());
  f.palette = std::move(palette);
  const std::size_t runs = std::size_t((width + run - 1) / run);
  f.pixels.reserve((runs + 1) * 2 * std::size_t(height));
  for (int y = height - 1; y >= 0; --y) {  // stored bottom row first
    for (int x = 0; x < width; x += run) {
      f.pixels.push_back(std::uint8_t(std::min(run, width - x)));
      f.pixels.push_back(index(x, y));
    }
    f.pixels.push_back(0);
    f.pixels.push_back(y > 0 ? 0 : 1);  // end of line, end of bitmap
  }
  return f;
}

BmpFields EncodeDirect(const TestPicture& p, int bit_count, const Masks& masks, bool top_down) {
  if (bit_count != 16 && bit_count != 24 && bit_count != 32)
    throw std::invalid_argument("direct colour needs 16, 24 or 32 bits");
  BmpFields f = FieldsFor(p, bit_count, top_down);
  // All-zero masks ask for the plain layout, and 24-bit pixels ignore masks altogether.
  const bool bit_fields = masks != Masks{} && bit_count != 24;
  if (bit_fields) {
    // An alpha mask needs the compression for which BuildBmp writes four masks after a 40-byte
    // header; the other gets three.
    f.compression = masks[3] ? kBiAlphaBitFields : kBiBitFields;
    f.masks = masks;
  }
  const Masks used = bit_fields ? masks : bit_count == 16 ? kMasks555 : kMasks888;
  const std::size_t stride = StoredStride(p.width, bit_count);
  f.pixels.assign(stride * std::size_t(p.height), 0);
  for (int i = 0; i < p.height; ++i) {
    std::uint8_t* row = f.pixels.data() + std::size_t(i) * stride;
    const int y = PictureRow(p, i, top_down);
    for (int x = 0; x < p.width; ++x) {
      const std::uint32_t c = PixelAt(p, x, y);
      std::uint8_t* px = row + std::size_t(x) * std::size_t(bit_count / 8);
      if (bit_count == 24) {
        px[0] = std::uint8_t(c);
        px[1] = std::uint8_t(c >> 8);
        px[2] = std::uint8_t(c >> 16);
        continue;
      }
      const std::uint32_t v = Quantise((c >> 16) & 0xFF, used[0]) |
                              Quantise((c >> 8) & 0xFF, used[1]) | Quantise(c & 0xFF, used[2]) |
                              used[3];  // opaque
      // Writes the low byte first, whatever the byte order of the host.
      for (int b = 0; b < bit_count / 8; ++b) px[b] = std::uint8_t(v >> (8 * b));
    }
  }
  return f;
}

// `picture` also goes through the 4-bit layouts, so it may have at most 16 colours, and
// `two_colours` at most two; otherwise IndexPicture throws.
std::vector<Sample> EveryLayout(const TestPicture& picture, const TestPicture& two_colours) {
  enum Kind { kIndexed, kRle, kDirect };
  struct Layout {
    const char* name;
    Kind kind;
    int bit_count;
    Masks masks;
  };
  static const Layout kLayouts[] = {
      {"Indexed1", kIndexed, 1, {}},
      {"Indexed2", kIndexed, 2, {}},
      {"Indexed4", kIndexed, 4, {}},
      {"Indexed8", kIndexed, 8, {}},
      {"Rle4", kRle, 4, {}},
      {"Rle8", kRle, 8, {}},
      {"Rgb16", kDirect, 16, {}},
      {"Rgb24", kDirect, 24, {}},
      {"Rgb32", kDirect, 32, {}},
      {"Fields555", kDirect, 16, kMasks555},
      {"Fields565", kDirect, 16, kMasks565},
      {"Fields888", kDirect, 32, kMasks888},
      {"FieldsRgbx", kDirect, 32, {0xFF, 0xFF00, 0xFF0000, 0}},
      {"Fields101010", kDirect, 32, {0x3FF00000, 0xFFC00, 0x3FF, 0}},
      {"AlphaFields8888", kDirect, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
  };
  const TestPicture four_colours = FourColours(picture);
  std::vector<Sample> samples;
  for (const std::uint32_t header : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    const bool core = header == 12, os2 = header == 16 || header == 64;
    for (const Layout& layout : kLayouts) {
      // Only the Windows headers carry masks; the core header holds 1, 4, 8
      // and 24 bits uncompressed; the 16-byte header has no compression field.
      if (layout.masks != Masks{} && (core || os2)) continue;
      if (core && (layout.kind == kRle || layout.bit_count == 16 || layout.bit_count == 32))
        continue;
      if (header == 16 && layout.kind == kRle) continue;
      for (const bool top_down : {false, true}) {
        // RLE rows are stored bottom-up, and the core header's height has no sign to mark the
        // other order.
        if (top_down && (core || layout.kind == kRle)) continue;
        const TestPicture& p = layout.bit_count == 1   ? two_colours
                               : layout.bit_count == 2 ? four_colours
                                                       : picture;
        BmpFields f = layout.kind == kIndexed ? EncodeIndexed(p, layout.bit_count, top_down)
                      : layout.kind == kRle
                          ? EncodeRle(p, layout.bit_count)
                          : EncodeDirect(p, layout.bit_count, layout.masks, top_down);
        // The encoded pixels do not depend on the header size, so it can be set last; BuildBmp
        // then places masks and palette to suit it.
        f.header_size = header;
        samples.push_back(
            {std::string(layout.name) + "_" + std::to_string(header) + (top_down ? "_TopDown" : ""),
             p, std::move(f)});
      }
    }
  }
  return samples;
}

std::vector<std::uint8_t> Bmp24(int width, int height,
                                const std::vector<std::uint32_t>& rgb_top_first, bool top_down) {
  return BuildBmp(EncodeDirect({width, height, rgb_top_first}, 24, {}, top_down));
}

// Closing comes before the check because buffered bytes may fail to be written only then. A failed
// open leaves the stream in an error state too, so the one check covers opening, writing and
// closing.
void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace bmp
