#include "photo_picture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "support/bmp_writer.h"
#include "support/photo_like.h"

std::vector<std::uint8_t> PhotoRgb(int width, int height) {
  std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height) * 3);
  NoiseBits bits;
  constexpr double kNoise = 4, kDetail = 20;  // q90 JPEG: about 1.7 bits a pixel
  const SlowTones tones(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // One tone, tinted differently in each channel as light on a scene is.
      double tone = tones.At(x, y, 0);
      const double tint = 25 * std::sin(11.0 * x / width + 7.0 * y / height);
      // Fine detail (foliage, fabric): stripes a few pixels apart whose
      // direction and strength drift across the picture.
      const double detail = kDetail * std::sin(0.004 * y + 1.7 * x / width) *
                            std::sin(0.9 * x + 2.3 * std::sin(0.03 * y) + 0.4 * y);
      tone += detail;
      const double base[3] = {128 + tone + tint, 120 + 0.9 * tone, 110 + 0.8 * tone - tint};
      const std::uint64_t r = bits.Next();
      std::uint8_t* px = out.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
      for (int c = 0; c < 3; ++c) {
        // Sensor noise of kNoise levels: a sum of two uniform bytes a channel.
        const int sum = int(r >> (16 * c) & 255) + int(r >> (16 * c + 8) & 255);
        px[c] = std::uint8_t(std::clamp(base[c] + (sum - 255) * kNoise / 104.0 + 0.5, 0.0, 255.0));
      }
    }
  return out;
}

std::vector<std::uint8_t> BmpOfRgb(int width, int height, const std::vector<std::uint8_t>& rgb,
                                   std::uint32_t header_size) {
  bmp::BmpFields f;
  f.header_size = header_size;
  f.width = width;
  f.height = height;  // bottom-up, as most files are
  const std::size_t stride = (std::size_t(width) * 3 + 3) / 4 * 4;
  f.pixels.assign(stride * std::size_t(height), 0);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = rgb.data() + std::size_t(y) * std::size_t(width) * 3;
    std::uint8_t* dst = f.pixels.data() + std::size_t(height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return bmp::BuildBmp(f);
}

void EmbedProfile(std::vector<std::uint8_t>& v5_file, const std::vector<std::uint8_t>& profile) {
  const auto put32 = [&v5_file](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) v5_file[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  // The V5 header's fields, after the 14-byte file header: the colour
  // space's type, then the profile's offset (from the info header) and size.
  put32(14 + 56, 0x4D424544);  // 'MBED'
  put32(14 + 112, std::uint32_t(v5_file.size() - 14));
  put32(14 + 116, std::uint32_t(profile.size()));
  v5_file.insert(v5_file.end(), profile.begin(), profile.end());
  put32(2, std::uint32_t(v5_file.size()));
}
