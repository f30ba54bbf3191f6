// BMP files built from header fields, for fixtures in every suite.
//
//   BmpFields f = EncodeDirect(picture, 16, kMasks565);  // pick a stored layout
//   f.header_size = 108;                                  // then change any field
//   std::vector<std::uint8_t> bytes = BuildBmp(f);
//
// Colours are 0x00RRGGBB. Pictures are listed top row first whatever the
// stored direction.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace bmp {

// biCompression values.
inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kBiRle8 = 1;
inline constexpr std::uint32_t kBiRle4 = 2;
inline constexpr std::uint32_t kBiBitFields = 3;
inline constexpr std::uint32_t kBiAlphaBitFields = 6;
inline constexpr std::uint32_t kBiJpeg = 4;  // RLE24 in an OS/2 2.x header
inline constexpr std::uint32_t kBiPng = 5;
inline constexpr std::uint32_t kBiHuffman1D = 3;  // in an OS/2 2.x header

// Red, green, blue (and alpha) masks.
using Masks = std::array<std::uint32_t, 4>;
inline constexpr Masks kMasks555 = {0x7C00, 0x03E0, 0x001F, 0};
inline constexpr Masks kMasks565 = {0xF800, 0x07E0, 0x001F, 0};
inline constexpr Masks kMasks888 = {0xFF0000, 0x00FF00, 0x0000FF, 0};

struct TestPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;  // width x height, top row first
};

// Every field of a BMP file that a fixture may want to get wrong.
struct BmpFields {
  std::array<char, 2> signature{'B', 'M'};
  // 12 (OS/2 core: 16-bit sizes, 3-byte palette entries), 16..64 (OS/2 2.x),
  // 40, 52 (+RGB masks), 56 (+alpha mask), 108 (V4), 124 (V5).
  std::uint32_t header_size = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows stored top first
  std::uint16_t planes = 1;
  std::uint16_t bit_count = 24;
  std::uint32_t compression = kBiRgb;
  std::uint32_t colors_used = 0;
  std::vector<std::uint32_t> palette;  // written as given
  // In the header from 52 bytes on; after a 40-byte header only with a
  // bit-field compression (alpha only with kBiAlphaBitFields).
  Masks masks{};
  std::uint32_t gap = 0;                      // zero bytes between the colour table and the pixels
  std::optional<std::uint32_t> pixel_offset;  // bfOffBits; default: where the pixels are
  std::optional<std::uint32_t> image_size;    // biSizeImage; default: the pixels' size
  std::vector<std::uint8_t> pixels;           // rows as stored, or the RLE stream
};

std::vector<std::uint8_t> BuildBmp(const BmpFields& fields);
// A copy of `fields` with `change` made: one row of a table of cases.
BmpFields With(BmpFields fields, const std::function<void(BmpFields&)>& change);

// Stored layouts of a picture. Palette layouts take the picture's distinct
// colours in order of appearance (it must have few enough) and set
// colors_used to their count.
BmpFields EncodeIndexed(const TestPicture& picture, int bit_count, bool top_down = false);
// RLE4 or RLE8: runs of equal pixels, absolute runs for the rest, an
// end-of-line after each row and an end-of-bitmap at the end.
BmpFields EncodeRle(const TestPicture& picture, int bit_count);
// RLE8 of any size without a picture in memory: each row as runs of `run`
// pixels (1 to 255, the last run of a row shorter), the run starting at
// (x, y) (top row first) of palette entry index(x, y); an end-of-line after
// each row, an end-of-bitmap at the end. Two bytes a run: a picture of
// gigapixels in a few megabytes.
BmpFields Rle8Runs(int width, int height, std::vector<std::uint32_t> palette, int run,
                   const std::function<std::uint8_t(int x, int y)>& index);
// 16, 24 or 32 bits. Non-zero masks give a bit-field compression (alpha
// mask: kBiAlphaBitFields) with channels rounded to the mask widths; zero
// masks store the defaults (5-5-5, B,G,R, B,G,R,0) uncompressed.
BmpFields EncodeDirect(const TestPicture& picture, int bit_count, const Masks& masks = {},
                       bool top_down = false);

// One picture in one stored layout and header version.
struct Sample {
  std::string name;  // e.g. "Fields565_108_TopDown": layout, header size, direction
  TestPicture picture;
  BmpFields fields;
};

// `picture` in every layout and header version that can hold it, bottom-up
// and top-down: palettes of 1 (with `two_colours` instead), 2 (with only the
// first four of the picture's colours), 4 and 8 bits,
// RLE4/RLE8, 16/24/32 bits plain and with bit fields. `picture` needs at most
// 16 colours with levels that 5 and 6 bits store exactly
// (0, 8, 16, 49, 206, 239, 247, 255) to decode to itself in every sample.
std::vector<Sample> EveryLayout(const TestPicture& picture, const TestPicture& two_colours);
// Test frameworks print a sample by its name.
inline void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.name; }

// A plain 24-bit file.
std::vector<std::uint8_t> Bmp24(int width, int height,
                                const std::vector<std::uint32_t>& rgb_top_first,
                                bool top_down = false);

// Throws std::runtime_error when the file cannot be written.
void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace bmp
