// Writes the fuzzer's seed corpus into the folder named on the command line:
// a small picture in every layout and header version, plus run-length
// streams with the escapes the encoder never writes (delta, cut, no end),
// and each rarer kind: OS/2 RLE24 and Huffman 1D, 64 bits, an OS/2 bitmap
// array, embedded JPEG (baseline, progressive) and PNG (plain, interlaced).
#include <cstdio>
#include <filesystem>
#include <vector>

#include "support/bmp_rare.h"
#include "support/bmp_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  const std::uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF, K = 0x000000,
                      P = 0xF708EF;
  const bmp::TestPicture picture{5, 3, {R, R, G, B, W, K, P, P, P, R, B, G, R, G, W}};
  const bmp::TestPicture two{5, 3, {R, B, B, R, R, B, R, B, R, R, R, B, B, B, R}};
  for (const bmp::Sample& s : bmp::EveryLayout(picture, two))
    bmp::WriteFile(dir / (s.name + ".bmp"), bmp::BuildBmp(s.fields));

  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> streams = {
      {"rle8_delta", {1, 1, 0, 2, 2, 1, 0, 3, 1, 2, 3, 0, 0, 0, 4, 4, 0, 1}},
      {"rle8_no_end", {3, 2, 0, 0, 0, 4, 1, 2, 3, 4}},
      {"rle4_delta", {5, 0x12, 0, 2, 1, 1, 0, 5, 0x01, 0x23, 0x40, 0, 0, 1}},
  };
  for (const auto& [name, stream] : streams) {
    bmp::BmpFields f;
    f.width = 4;
    f.height = 3;
    f.bit_count = name[3] == '8' ? 8 : 4;
    f.compression = f.bit_count == 8 ? bmp::kBiRle8 : bmp::kBiRle4;
    f.palette = {R, G, B, W, P};
    f.colors_used = 5;
    f.pixels = stream;
    bmp::WriteFile(dir / (std::string(name) + ".bmp"), bmp::BuildBmp(f));
  }

  const bmp::TestPicture gray{16, 8, {}};
  bmp::TestPicture blocks = gray;
  for (int i = 0; i < 16 * 8; ++i) blocks.rgb.push_back(std::uint32_t(i % 16 / 8 * 0x808080 + i));
  bmp::BmpFields os2_rle24_delta = bmp::EncodeRle24(picture);
  os2_rle24_delta.pixels = {2, 1, 2, 3, 0, 2, 1, 1, 0, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 0};
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> rare = {
      {"os2_rle24", bmp::BuildBmp(bmp::EncodeRle24(picture))},
      {"os2_rle24_delta", bmp::BuildBmp(os2_rle24_delta)},
      {"os2_huffman1d", bmp::BuildBmp(bmp::EncodeHuffman1D(two))},
      {"bits64", bmp::BuildBmp(bmp::Encode64(picture))},
      {"os2_array", bmp::WrapInArray(bmp::BuildBmp(bmp::EncodeIndexed(picture, 8)), 1)},
      {"jpeg", bmp::BuildBmp(bmp::EmbedJpeg(blocks, 90))},
      {"jpeg_progressive", bmp::BuildBmp(bmp::EmbedJpeg(blocks, 90, true))},
      {"png", bmp::BuildBmp(bmp::EmbedPng(blocks))},
      {"png_interlaced", bmp::BuildBmp(bmp::EmbedPng(picture, true))},
  };
  for (const auto& [name, file] : rare) bmp::WriteFile(dir / (std::string(name) + ".bmp"), file);
  return 0;
}
