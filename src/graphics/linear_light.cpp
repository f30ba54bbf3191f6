/*
 * Builds the table on the first call and returns the same one ever after; threads that arrive
 * during the build wait for it.
 */
#include "graphics/linear_light.h"

#include <algorithm>
#include <cmath>

namespace {

LinearToSrgbTable MakeTable() {
  LinearToSrgbTable table{};
  for (std::uint32_t bits = 0; bits < table.size(); ++bits) {
    // The cast brings back the sign: 0xFFFF is -1 and clamps to 0, while 4096 is 0.5 and ends as
    // 188.
    const double linear = std::clamp(double(std::int16_t(bits)) / 8192.0, 0.0, 1.0);
    const double srgb =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    table[bits] = std::uint8_t(std::lround(std::clamp(srgb, 0.0, 1.0) * 255));
  }
  return table;
}

}  // namespace

const LinearToSrgbTable& LinearToSrgb() {
  static const LinearToSrgbTable table = MakeTable();
  return table;
}
