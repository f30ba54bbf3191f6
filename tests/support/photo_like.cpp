/*
 * Makes 8-bit gray test pictures, either raw pseudo-random bytes or slow waves around mid-gray
 * with light noise on top. The constructor tabulates the waves, so the pixel loop needs three
 * multiplications and no sine. The noise generator starts afresh in each call, so equal arguments
 * give equal pictures.
 */
#include "support/photo_like.h"

#include <algorithm>
#include <cmath>

SlowTones::SlowTones(int width, int height)
    : cols_(std::size_t(width) * kWaves), rows_(std::size_t(height) * kWaves) {
  constexpr double kAmplitude[kWaves] = {60, 30, 20};
  constexpr double kFreqX[kWaves] = {6.1, 17.0, 29.0}, kFreqY[kWaves] = {4.3, 9.0, 11.0};
  for (int x = 0; x < width; ++x)
    for (std::size_t k = 0; k < kWaves; ++k)
      cols_[std::size_t(x) * kWaves + k] = std::cos(kFreqX[k] * x / width + double(k));
  // The amplitude goes into the row table alone, so a product carries it once. The three add up to
  // 110, which keeps tones around 128 within 18 to 238 before noise.
  for (int y = 0; y < height; ++y)
    for (std::size_t k = 0; k < kWaves; ++k)
      rows_[std::size_t(y) * kWaves + k] = kAmplitude[k] * std::sin(kFreqY[k] * y / height + 1.3);
}

std::vector<std::uint8_t> MakeGrayLevels(int width, int height, PictureKind kind) {
  std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height));
  NoiseBits bits;
  if (kind == PictureKind::kNoise) {
    for (std::uint8_t& level : out) level = std::uint8_t(bits.Next());
    return out;
  }
  const SlowTones tones(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double v = tones.At(x, y, 128);
      // Sensor noise of about two levels: a sum of four uniform bytes is
      // close to normal (mean 510, deviation 148).
      const std::uint64_t r = bits.Next();
      const int sum = int(r & 255) + int(r >> 8 & 255) + int(r >> 16 & 255) + int(r >> 24 & 255);
      v += (sum - 510) * 2.0 / 148.0;
      out[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
          std::uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
    }
  return out;
}
