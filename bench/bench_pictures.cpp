#include "bench_pictures.h"

#include <algorithm>
#include <cstdint>

#include "graphics/picture_size.h"

namespace {

// Busy content: the cost of every pass is independent of it, but a constant
// picture would hide a wrong row or channel in the output check.
std::uint8_t Noise(std::uint64_t i) {
  i = (i ^ (i >> 17)) * 0x9E3779B97F4A7C15u;
  return std::uint8_t(i >> 56);
}

}  // namespace

bmp::BmpFields Direct24(int width, int height) {
  bmp::BmpFields f;
  f.width = width;
  f.height = height;  // bottom-up, as most files are
  const std::size_t stride = RowStride(width, 24);
  f.pixels.resize(stride * std::size_t(height));
  for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = Noise(i);
  return f;
}

namespace {

bmp::BmpFields Palette8(int width, int height) {
  bmp::BmpFields f;
  f.width = width;
  f.height = height;
  f.bit_count = 8;
  for (std::uint32_t i = 0; i < 256; ++i) f.palette.push_back(i * 0x010203u ^ 0x5A3C1E);
  f.colors_used = 256;
  const std::size_t stride = RowStride(width, 8);
  f.pixels.resize(stride * std::size_t(height));
  for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = Noise(i);
  return f;
}

// Tiles of flat colour (runs) with every fifth tile noisy (absolute runs).
bmp::BmpFields Rle8(int width, int height) {
  bmp::TestPicture p{width, height, {}};
  p.rgb.reserve(std::size_t(width) * std::size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool noisy = (x / 64 + y / 64) % 5 == 0;
      const unsigned index = noisy ? Noise(std::uint64_t(y) * width + x) % 16u
                                   : unsigned(x / 37 * 7 + y / 23 * 3) % 16u;
      p.rgb.push_back(index * 0x0F0D0Bu);
    }
  return bmp::EncodeRle(p, 8);
}

// Flat runs of 255 pixels, 16 colours, written run by run: a picture of
// hundreds of megapixels in a few megabytes, which a picture in memory
// (Rle8 above) could not give.
bmp::BmpFields Rle8LongRuns(int width, int height) {
  std::vector<std::uint32_t> palette;
  for (std::uint32_t i = 0; i < 16; ++i) palette.push_back(i * 0x0F0D0Bu);
  return bmp::Rle8Runs(width, height, std::move(palette), 255, [](int x, int y) {
    return std::uint8_t(unsigned(x / 255 * 7 + y / 23 * 3) % 16u);
  });
}

}  // namespace

std::vector<Picture> WriteFixtures(const std::filesystem::path& dir,
                                   const std::vector<std::string>& only) {
  struct Kind {
    const char* name;
    int width, height;
    bmp::BmpFields (*make)(int, int);
  };
  // The last two pass the 2 GiB one bitmap could once hold (the result view
  // from 537 MP on).
  const Kind kinds[] = {
      {"24-bit 1 MP", 1000, 1000, Direct24},         {"24-bit 12 MP", 4000, 3000, Direct24},
      {"24-bit 64 MP", 8000, 8000, Direct24},        {"24-bit 256 MP", 16000, 16000, Direct24},
      {"8-bit palette 12 MP", 4000, 3000, Palette8}, {"RLE8 12 MP", 4000, 3000, Rle8},
      {"24-bit 576 MP", 24000, 24000, Direct24},     {"RLE8 605 MP", 24600, 24600, Rle8LongRuns},
  };
  std::vector<Picture> pictures;
  for (const Kind& kind : kinds) {
    const bool wanted =
        only.empty() || std::any_of(only.begin(), only.end(), [&](const std::string& part) {
          return std::string(kind.name).find(part) != std::string::npos;
        });
    if (!wanted) continue;
    Picture p{kind.name, kind.width, kind.height,
              (dir / (std::to_string(pictures.size()) + ".bmp")).string()};
    bmp::WriteFile(p.path, bmp::BuildBmp(kind.make(kind.width, kind.height)));
    pictures.push_back(std::move(p));
  }
  return pictures;
}
