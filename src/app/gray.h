// The gray level of a pixel, on bytes alone: no window code here.
#pragma once

#include <cstdint>

// Integer luminance: the weights 28 (blue), 151 (green) and 77 (red) sum to
// exactly 256, so the shift divides by the weight total; there is no rounding
// term, by design (white stays 255, the remainder is dropped).
constexpr std::uint8_t GrayValue(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  const std::uint32_t sum = 28u * blue + 151u * green + 77u * red;
  return std::uint8_t(sum >> 8);
}
