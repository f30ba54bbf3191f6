#include "support/photo_like.h"

#include <algorithm>
#include <cmath>

std::vector<std::uint8_t> MakeGrayLevels(int width, int height, PictureKind kind) {
  std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height));
  std::uint64_t state = 88172645463325252ull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  if (kind == PictureKind::kNoise) {
    for (std::uint8_t& level : out) level = std::uint8_t(next());
    return out;
  }
  // Tones: a sum of products of slow waves along x and along y, so that each
  // wave is computed once a column and once a row.
  constexpr int kWaves = 3;
  constexpr double kAmplitude[kWaves] = {60, 30, 20};
  constexpr double kFreqX[kWaves] = {6.1, 17.0, 29.0}, kFreqY[kWaves] = {4.3, 9.0, 11.0};
  std::vector<double> cols(std::size_t(width) * kWaves), rows(std::size_t(height) * kWaves);
  for (int x = 0; x < width; ++x)
    for (int k = 0; k < kWaves; ++k)
      cols[std::size_t(x) * kWaves + k] = std::cos(kFreqX[k] * x / width + k);
  for (int y = 0; y < height; ++y)
    for (int k = 0; k < kWaves; ++k)
      rows[std::size_t(y) * kWaves + k] = kAmplitude[k] * std::sin(kFreqY[k] * y / height + 1.3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double v = 128;
      for (int k = 0; k < kWaves; ++k)
        v += rows[std::size_t(y) * kWaves + k] * cols[std::size_t(x) * kWaves + k];
      // Sensor noise of about two levels: a sum of four uniform bytes is
      // close to normal (mean 510, deviation 148).
      const std::uint64_t r = next();
      const int sum = int(r & 255) + int(r >> 8 & 255) + int(r >> 16 & 255) + int(r >> 24 & 255);
      v += (sum - 510) * 2.0 / 148.0;
      out[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
          std::uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
    }
  return out;
}
