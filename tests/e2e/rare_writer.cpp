// Writes a picture, read from a plain BMP file, as one of the rarer kinds,
// or as a plain JPEG or PNG file (the same encoders' streams alone):
//   e2e_rare_writer rle24|huffman|bits64|array|jpeg|png|jpeg-file|png-file IN.bmp OUT
// and lists the formats the program reads by content: e2e_rare_writer formats
// (jpeg at quality 100: flat 8 x 8 blocks of gray come back exactly).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/bmp_reader.h"
#include "graphics/picture_formats.h"
#include "support/bmp_rare.h"

int main(int argc, char** argv) {
  // The formats the program's table reads, one name a line: the e2e tests
  // of a format whose decoder is not in this build skip, saying so.
  if (argc == 2 && std::string(argv[1]) == "formats") {
    for (const PictureFormat& format : PictureFormats())
      std::printf("%.*s\n", int(format.name.size()), format.name.data());
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s KIND IN.bmp OUT\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  const BitmapHandle decoded = DecodeBmp(bytes);
  bmp::TestPicture picture{decoded->Width(), decoded->Height(), {}};
  const int pixel_bytes = decoded->Format() == pf32bit ? 4 : 3;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p =
          decoded->Data() + std::size_t(y) * decoded->Stride() + std::size_t(x * pixel_bytes);
      picture.rgb.push_back(std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
    }
  std::vector<std::uint8_t> out;
  if (kind == "rle24")
    out = bmp::BuildBmp(bmp::EncodeRle24(picture));
  else if (kind == "huffman")
    out = bmp::BuildBmp(bmp::EncodeHuffman1D(picture));
  else if (kind == "bits64")
    out = bmp::BuildBmp(bmp::Encode64(picture));
  else if (kind == "array")
    out = bmp::WrapInArray(bmp::BuildBmp(bmp::EncodeIndexed(picture, 8)), 1);
  else if (kind == "jpeg")
    out = bmp::BuildBmp(bmp::EmbedJpeg(picture, 100));
  else if (kind == "png")
    out = bmp::BuildBmp(bmp::EmbedPng(picture));
  else if (kind == "jpeg-file")
    out = bmp::JpegStream(picture, 100);
  else if (kind == "png-file")
    out = bmp::PngStream(picture);
  else
    return 2;
  bmp::WriteFile(argv[3], out);
  return 0;
}
