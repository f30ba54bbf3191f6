#include "graphics/colour_table.h"

#include <algorithm>

std::shared_ptr<const ColourTable> ColourTable::Make(const ColourSpace& from,
                                                     const ColourSpace& to) {
  if (from.srgb && to.srgb) return nullptr;
  if (std::unique_ptr<SeparableColours> separable = SeparateColours(from, to))
    return std::shared_ptr<const ColourTable>(
        new ColourTable(std::move(separable), ColourTransform(), ColourTransform()));
  ColourTransform from24(from, to, pf24bit, pf32bit), from32(from, to, pf32bit, pf32bit);
  if (from24.Identity() || from32.Identity()) return nullptr;  // failed: shown as stored
  return std::shared_ptr<const ColourTable>(new ColourTable(nullptr, from24, from32));
}

namespace {

template <std::size_t kStep>
void SeparableRow(const SeparableColours& s, const std::uint8_t* src, std::uint8_t* bgrx,
                  int width) noexcept {
  constexpr int kShift = 16 - SeparableColours::kEncodeBits;
  constexpr std::int32_t kTop = SeparableColours::kOne - 1;
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* p = src + std::size_t(x) * kStep;
    const auto& b = s.share[0][p[0]];
    const auto& g = s.share[1][p[1]];
    const auto& r = s.share[2][p[2]];
    std::uint8_t* q = bgrx + std::size_t(x) * 4;
    for (std::size_t t = 0; t < 3; ++t) {
      const std::int32_t sum = std::clamp(b[t] + g[t] + r[t], 0, kTop);
      q[t] = s.encode[t][std::size_t(sum >> kShift)];
    }
    q[3] = 0xFF;
  }
}

}  // namespace

void ColourTable::Row(const std::uint8_t* src, TPixelFormat src_format, std::uint8_t* bgrx,
                      int width) const noexcept {
  if (width <= 0) return;
  if (!separable_) {
    (src_format == pf32bit ? from32_ : from24_).Row(src, bgrx, width);
    return;
  }
  if (src_format == pf32bit)
    SeparableRow<4>(*separable_, src, bgrx, width);
  else
    SeparableRow<3>(*separable_, src, bgrx, width);
}
