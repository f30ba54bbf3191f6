// Gray pictures that compress as photographs do: smooth tones under sensor
// noise; and plain noise, which does not compress at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class PictureKind { kPhotoLike, kNoise };

// The bits a picture's noise is drawn from: xorshift64 from a fixed seed.
class NoiseBits {
 public:
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_ = 88172645463325252ull;
};

// Smooth tones: a sum of products of three slow waves along x and along y,
// each computed once a column and once a row.
class SlowTones {
 public:
  SlowTones(int width, int height);
  // `start` plus the tone at (x, y), added wave by wave.
  double At(int x, int y, double start) const {
    for (std::size_t k = 0; k < kWaves; ++k)
      start += rows_[std::size_t(y) * kWaves + k] * cols_[std::size_t(x) * kWaves + k];
    return start;
  }

 private:
  static constexpr std::size_t kWaves = 3;
  std::vector<double> cols_, rows_;
};

// width x height levels, row by row, from a fixed seed.
std::vector<std::uint8_t> MakeGrayLevels(int width, int height, PictureKind kind);
