/*
 * Builds bitmaps from a colour function and averages one byte channel over a box with fractional
 * edges, giving an exact value to compare scaled pictures with. The noise functions return
 * closures that MakePicture can call once per pixel. Their colours come from a hash of seed and
 * block position alone, so equal arguments give equal pictures.
 */
#include "support/area_reference.h"

#include <algorithm>
#include <cmath>

std::unique_ptr<TBitmap> MakePicture(int width, int height, TPixelFormat format,
                                     const std::function<TColor(int, int)>& colour) {
  auto picture = std::make_unique<TBitmap>();
  picture->SetPixelFormat(format);
  picture->SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    const PixelRow row = picture->Canvas()->Row(y);
    for (int x = 0; x < width; ++x) row.SetPixel(x, colour(x, y));
  }
  return picture;
}

namespace {

std::uint32_t Hash(unsigned seed, int x, int y) {
  std::uint32_t h =
      seed * 0x9E3779B9u ^ std::uint32_t(x) * 0x85EBCA6Bu ^ std::uint32_t(y) * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  return h ^ (h >> 16);
}

}  // namespace

// With block 4, columns 4 to 7 divide to 1 and share a colour; block must not be zero.
std::function<TColor(int, int)> NoiseColours(unsigned seed, int block) {
  return
      [seed, block](int x, int y) { return TColor(Hash(seed, x / block, y / block) & 0xFFFFFF); };
}

std::function<TColor(int, int)> NoiseGrays(unsigned seed, int block) {
  return [seed, block](int x, int y) {
    const std::uint8_t v = std::uint8_t(Hash(seed, x / block, y / block));
    return RGBColor(v, v, v);
  };
}

double BoxMean(const TBitmap& picture, double x0, double x1, double y0, double y1, int channel) {
  // Clamping first keeps both loops inside the picture; a box wholly outside has no area and gives
  // 0.
  x0 = std::clamp(x0, 0.0, double(picture.Width()));
  x1 = std::clamp(x1, 0.0, double(picture.Width()));
  y0 = std::clamp(y0, 0.0, double(picture.Height()));
  y1 = std::clamp(y1, 0.0, double(picture.Height()));
  const int bytes = BytesPerPixel(picture.PixelFormat());
  double sum = 0, area = 0;
  for (int y = int(std::floor(y0)); y < int(std::ceil(y1)); ++y) {
    const double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
    const std::uint8_t* row = picture.ScanLine(y);
    for (int x = int(std::floor(x0)); x < int(std::ceil(x1)); ++x) {
      // For x0 = 1.25 and x1 = 3.5, columns 1, 2 and 3 weigh 0.75, 1 and 0.5.
      const double w = wy * (std::min(x1, x + 1.0) - std::max(x0, double(x)));
      sum += w * row[std::size_t(x) * bytes + std::size_t(channel)];
      area += w;
    }
  }
  return area > 0 ? sum / area : 0;
}
