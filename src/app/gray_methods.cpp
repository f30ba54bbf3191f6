#include "app/gray_methods.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/gray_row.h"
#include "graphics/colour_space.h"
#include "graphics/pixel_packing.h"

namespace {

// A method's kernels from its level of one B,G,R pixel; the format is tested
// once a row, and four pixels go a round of the loop (a few percent less
// time: the loop's own steps are a fair part of a pixel's). The painted
// colour is the level in all three channels, as the program's own kernel
// paints it.
template <std::uint8_t (*Level)(const std::uint8_t* bgr) noexcept>
void RowToPlaneView(const std::uint8_t* src_bgr, double* dst_plane, std::uint8_t* dst_view,
                    TPixelFormat format, int width) noexcept {
  if (format == pf32bit) {
#pragma GCC unroll 4
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = Level(src_bgr + std::size_t(x) * 3);
      dst_plane[x] = double(v);
      StoreGrayBgrx(dst_view + std::size_t(x) * 4, v);
    }
  } else {
#pragma GCC unroll 4
    for (int x = 0; x < width; ++x) {
      const std::uint8_t v = Level(src_bgr + std::size_t(x) * 3);
      dst_plane[x] = double(v);
      StoreGrayBgr(dst_view + std::size_t(x) * 3, v);
    }
  }
}

template <std::uint8_t (*Level)(const std::uint8_t* bgr) noexcept>
void RowToPlane(const std::uint8_t* src_bgr, double* dst_plane, int width) noexcept {
  for (int x = 0; x < width; ++x) dst_plane[x] = double(Level(src_bgr + std::size_t(x) * 3));
}

// Luma: the weights in ten-thousandths, so that halves are exact and round up.
[[gnu::always_inline]] inline std::uint8_t LumaLevel(const std::uint8_t* bgr) noexcept {
  const std::uint32_t sum = 722u * bgr[0] + 7152u * bgr[1] + 2126u * bgr[2];
  return std::uint8_t((sum + 5000u) / 10000u);
}

// A third is never a half: round((r + g + b) / 3) is (sum + 1) / 3.
[[gnu::always_inline]] inline std::uint8_t AverageLevel(const std::uint8_t* bgr) noexcept {
  return std::uint8_t((std::uint32_t(bgr[0]) + bgr[1] + bgr[2] + 1u) / 3u);
}

[[gnu::always_inline]] inline std::uint8_t LightnessLevel(const std::uint8_t* bgr) noexcept {
  // The two share no comparison, so each is two conditional moves rather
  // than a branch that noise would mispredict.
  const int b = bgr[0], g = bgr[1], r = bgr[2];
  const int most = std::max(std::max(b, g), r), least = std::min(std::min(g, r), b);
  return std::uint8_t((most + least + 1) >> 1);
}

[[gnu::always_inline]] inline std::uint8_t ValueLevel(const std::uint8_t* bgr) noexcept {
  const int b = bgr[0], g = bgr[1], r = bgr[2];
  return std::uint8_t(std::max(std::max(b, g), r));
}

// The standard sRGB encoding curve (the decoding one is colour_space's).
double SrgbEncode(double y) {
  return y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
}
// CIE 1976 lightness of relative luminance y (white 1), 0 to 100.
double CieLightness(double y) {
  constexpr double kDelta = 6.0 / 29.0;
  const double f =
      y > kDelta * kDelta * kDelta ? std::cbrt(y) : y / (3.0 * kDelta * kDelta) + 4.0 / 29.0;
  return 116.0 * f - 16.0;
}
double RoundHalfUp(double x) { return std::floor(x + 0.5); }
int LuminanceLevelOfY(double y) { return int(RoundHalfUp(255.0 * SrgbEncode(y))); }
int CieLevelOfY(double y) { return int(RoundHalfUp(255.0 * CieLightness(y) / 100.0)); }

// Y from a pixel: each channel's decoded value times its weight, looked up,
// then summed in the order of the definition, red first: the same doubles
// as the products and sums written out (colour_space.h keeps them, for
// every picture in sRGB).
using LinearWeights = LuminanceWeights;
const LinearWeights& kWeights = SrgbLuminanceWeights();

[[gnu::always_inline]] inline double LuminanceOf(const std::uint8_t* bgr) noexcept {
  return kWeights.red[bgr[2]] + kWeights.green[bgr[1]] + kWeights.blue[bgr[0]];
}

// The exact inverse of a rounded curve of Y: threshold[k] is the least double
// Y whose level is k or more, found by bisecting the doubles themselves, so a
// level is the count of thresholds at or below Y. A coarse table of Y in
// steps of 1/kSteps gives the count at its step's start; no curve rises by a
// level in less than two steps (sRGB's steepest is 12.92 * 255 levels per
// unit of Y, L*'s 903.3 * 2.55), so one comparison finishes it.
constexpr int kSteps = 8192;

struct LevelOfY {
  std::array<double, 257> threshold;  // [0] unused; [256] past every Y
  std::array<std::uint8_t, kSteps + 1> coarse;

  [[gnu::always_inline]] std::uint8_t operator()(double y) const noexcept {
    // Exact, a power of two; Y is at most a rounding past 1, so at most kSteps.
    const int level = coarse[unsigned(int(y * kSteps))];
    return std::uint8_t(level + (y >= threshold[unsigned(level) + 1]));
  }
};

LevelOfY MakeLevelOfY(int (*level_of)(double)) {
  LevelOfY table{};
  for (int k = 1; k <= 255; ++k) {
    // Non-negative doubles order as their bit patterns; 2.0 is past every Y.
    std::uint64_t low = 0, high = std::bit_cast<std::uint64_t>(2.0);
    while (low < high) {
      const std::uint64_t mid = low + (high - low) / 2;
      if (level_of(std::bit_cast<double>(mid)) >= k)
        high = mid;
      else
        low = mid + 1;
    }
    table.threshold[std::size_t(k)] = std::bit_cast<double>(low);
  }
  table.threshold[256] = std::numeric_limits<double>::infinity();
  int level = 0;
  for (int i = 0; i <= kSteps; ++i) {
    const double y = double(i) / kSteps;
    while (level < 255 && table.threshold[std::size_t(level) + 1] <= y) ++level;
    table.coarse[std::size_t(i)] = std::uint8_t(level);
  }
  return table;
}

// The fast path: Y in whole units of 2^-28, each channel's product rounded
// down, so the sum lies within 3 units below the exact Y. Where every Y a
// bucket of 2^12 units could stand for has one level, the bucket holds it;
// where a level changes inside, it holds kExact and the pixel takes the
// exact path above. Of the 2^16 buckets at most 255 are so marked.
constexpr int kFixedBits = 28, kBucketBits = 12;
constexpr std::uint16_t kExact = 0x100;

struct FixedWeights {
  std::array<std::uint32_t, 256> red, green, blue;
};

FixedWeights MakeFixedWeights(const LinearWeights& weights) {
  FixedWeights w;
  const auto fixed = [](double v) { return std::uint32_t(std::ldexp(v, kFixedBits)); };
  for (std::size_t i = 0; i < 256; ++i) {
    w.red[i] = fixed(weights.red[i]);
    w.green[i] = fixed(weights.green[i]);
    w.blue[i] = fixed(weights.blue[i]);
  }
  return w;
}

const FixedWeights kFixed = MakeFixedWeights(kWeights);

using Buckets = std::array<std::uint16_t, (1u << (kFixedBits - kBucketBits)) + 1>;

Buckets MakeBuckets(const LevelOfY& exact) {
  Buckets buckets{};
  for (std::size_t j = 0; j < buckets.size(); ++j) {
    // Every Y whose fixed sum falls in bucket j, with a margin.
    const double low = std::max(0.0, std::ldexp(double(j << kBucketBits) - 4, -kFixedBits));
    const double high = std::ldexp(double((j + 1) << kBucketBits) + 4, -kFixedBits);
    const std::uint8_t level = exact(low);
    buckets[j] = exact(high) == level ? level : kExact;
  }
  return buckets;
}

const LevelOfY kLuminanceOfY = MakeLevelOfY(LuminanceLevelOfY);
const LevelOfY kCieOfY = MakeLevelOfY(CieLevelOfY);
const Buckets kLuminanceBuckets = MakeBuckets(kLuminanceOfY);
const Buckets kCieBuckets = MakeBuckets(kCieOfY);

template <const Buckets& kBuckets, const LevelOfY& kOfY>
[[gnu::always_inline]] inline std::uint8_t LevelOfLinear(const std::uint8_t* bgr) noexcept {
  const std::uint32_t fixed = kFixed.red[bgr[2]] + kFixed.green[bgr[1]] + kFixed.blue[bgr[0]];
  const std::uint16_t bucket = kBuckets[fixed >> kBucketBits];
  if (bucket != kExact) [[likely]]
    return std::uint8_t(bucket);
  return kOfY(LuminanceOf(bgr));
}

[[gnu::always_inline]] inline std::uint8_t LuminanceLevel(const std::uint8_t* bgr) noexcept {
  return LevelOfLinear<kLuminanceBuckets, kLuminanceOfY>(bgr);
}

[[gnu::always_inline]] inline std::uint8_t CieLightnessLevel(const std::uint8_t* bgr) noexcept {
  return LevelOfLinear<kCieBuckets, kCieOfY>(bgr);
}

}  // namespace

// Another space's tables for the same kernel: its own per-channel weights
// (the buckets and thresholds belong to the curve of Y, not to the space, so
// they are shared), or for LUT-based profiles Y a band at a time through
// the profile.
struct PictureGrayTables {
  LinearWeights weights;
  FixedWeights fixed;
  std::optional<PictureLuminance> bands;
};

namespace {

template <const Buckets& kBuckets, const LevelOfY& kOfY>
[[gnu::always_inline]] inline std::uint8_t LevelInSpace(const PictureGrayTables& t,
                                                        const std::uint8_t* bgr) noexcept {
  const std::uint32_t fixed = t.fixed.red[bgr[2]] + t.fixed.green[bgr[1]] + t.fixed.blue[bgr[0]];
  const std::uint16_t bucket = kBuckets[fixed >> kBucketBits];
  if (bucket != kExact) [[likely]]
    return std::uint8_t(bucket);
  return kOfY(t.weights.red[bgr[2]] + t.weights.green[bgr[1]] + t.weights.blue[bgr[0]]);
}

constexpr int kBandPixels = 256;

template <const LevelOfY& kOfY>
void BandsRow(const PictureLuminance& luminance, const std::uint8_t* src_bgr, double* dst_plane,
              std::uint8_t* dst_view, TPixelFormat format, int width) noexcept {
  double y[kBandPixels];
  for (int first = 0; first < width; first += kBandPixels) {
    const int n = std::min(kBandPixels, width - first);
    luminance.Row(src_bgr + std::size_t(first) * 3, y, n);
    for (int i = 0; i < n; ++i) {
      const std::uint8_t v = kOfY(y[i]);
      const int x = first + i;
      dst_plane[x] = double(v);
      if (!dst_view) continue;
      if (format == pf32bit)
        StoreGrayBgrx(dst_view + std::size_t(x) * 4, v);
      else
        StoreGrayBgr(dst_view + std::size_t(x) * 3, v);
    }
  }
}

template <const Buckets& kBuckets, const LevelOfY& kOfY>
void InSpaceRow(const PictureGrayTables& t, const std::uint8_t* src_bgr, double* dst_plane,
                std::uint8_t* dst_view, TPixelFormat format, int width) noexcept {
  if (t.bands) {
    BandsRow<kOfY>(*t.bands, src_bgr, dst_plane, dst_view, format, width);
  } else if (!dst_view) {
    for (int x = 0; x < width; ++x)
      dst_plane[x] = double(LevelInSpace<kBuckets, kOfY>(t, src_bgr + std::size_t(x) * 3));
  } else if (format == pf32bit) {
#pragma GCC unroll 4
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = LevelInSpace<kBuckets, kOfY>(t, src_bgr + std::size_t(x) * 3);
      dst_plane[x] = double(v);
      StoreGrayBgrx(dst_view + std::size_t(x) * 4, v);
    }
  } else {
#pragma GCC unroll 4
    for (int x = 0; x < width; ++x) {
      const std::uint8_t v = LevelInSpace<kBuckets, kOfY>(t, src_bgr + std::size_t(x) * 3);
      dst_plane[x] = double(v);
      StoreGrayBgr(dst_view + std::size_t(x) * 3, v);
    }
  }
}

void OwnRowToPlaneView(const std::uint8_t* src_bgr, double* dst_plane, std::uint8_t* dst_view,
                       TPixelFormat format, int width) noexcept {
  GrayRowBgrToPlaneView(src_bgr, dst_plane, dst_view, format, width);
}

void OwnRowToPlane(const std::uint8_t* src_bgr, double* dst_plane, int width) noexcept {
  GrayRowBgrToPlane(src_bgr, dst_plane, width);
}

#if defined(__SSE2__)
// Lightness five pixels a vector: 16 bytes from a pixel hold five whole
// pixels, and the byte-wise largest and smallest of the bytes and their
// next two give each pixel's at its first byte; pavgb is (a + b + 1) / 2,
// the halves rounded up. The row's last pixels (the vector would reach past
// them) take the one-pixel kernel.
template <bool kBgrx>
void LightnessRow(const std::uint8_t* src_bgr, double* dst_plane, std::uint8_t* dst_view,
                  int width) noexcept {
  int x = 0;
  for (; x + 6 <= width; x += 5) {
    const __m128i p =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src_bgr + std::size_t(x) * 3));
    const __m128i p1 = _mm_srli_si128(p, 1), p2 = _mm_srli_si128(p, 2);
    const __m128i most = _mm_max_epu8(_mm_max_epu8(p, p1), p2);
    const __m128i least = _mm_min_epu8(_mm_min_epu8(p, p1), p2);
    alignas(16) std::uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_avg_epu8(most, least));
    for (int k = 0; k < 5; ++k) {
      const std::uint32_t v = lanes[3 * k];
      dst_plane[x + k] = double(v);
      if constexpr (kBgrx)
        StoreGrayBgrx(dst_view + std::size_t(x + k) * 4, v);
      else
        StoreGrayBgr(dst_view + std::size_t(x + k) * 3, std::uint8_t(v));
    }
  }
  RowToPlaneView<LightnessLevel>(src_bgr + std::size_t(x) * 3, dst_plane + x,
                                 dst_view + std::size_t(x) * (kBgrx ? 4 : 3),
                                 kBgrx ? pf32bit : pf24bit, width - x);
}

void LightnessRowToPlaneView(const std::uint8_t* src_bgr, double* dst_plane, std::uint8_t* dst_view,
                             TPixelFormat format, int width) noexcept {
  if (format == pf32bit)
    LightnessRow<true>(src_bgr, dst_plane, dst_view, width);
  else
    LightnessRow<false>(src_bgr, dst_plane, dst_view, width);
}
#else
constexpr GrayRowToPlaneView LightnessRowToPlaneView = RowToPlaneView<LightnessLevel>;
#endif

template <std::uint8_t (*Level)(const std::uint8_t* bgr) noexcept>
constexpr GrayMethod Method(const char* name, const char* menu_caption, const char* short_name,
                            const char* purpose, GrayRowInSpace in_space = nullptr) {
  return {name,    menu_caption, short_name, purpose, RowToPlaneView<Level>, RowToPlane<Level>,
          in_space};
}

const GrayMethod kMethods[] = {
    {"Gray color", "&Gray color", "gray",
     "the program's own: integer weights (28 B + 151 G + 77 R) / 256, rounded down",
     OwnRowToPlaneView, OwnRowToPlane},
    Method<LumaLevel>("Luma (BT.709)", "L&uma (BT.709)", "luma",
                      "the HDTV weights on the stored values, as video and most tools do"),
    Method<LuminanceLevel>("Luminance (linear light)", "Lu&minance (linear light)", "luminance",
                           "the BT.709 weights on linear light, back in sRGB: true brightness",
                           InSpaceRow<kLuminanceBuckets, kLuminanceOfY>),
    {"Lightness (HSL)", "L&ightness (HSL)", "lightness",
     "halfway between the largest and smallest channel", LightnessRowToPlaneView,
     RowToPlane<LightnessLevel>},
    Method<AverageLevel>("Average", "&Average", "average",
                         "the mean of the three channels, each weighed alike"),
    Method<ValueLevel>("Value (HSV)", "&Value (HSV)", "value",
                       "the largest channel: saturated colours come out light"),
    Method<CieLightnessLevel>("CIE lightness (L*)", "&CIE lightness (L*)", "cie-lightness",
                              "perceived lightness L* of linear-light luminance, "
                              "evenly spaced to the eye",
                              InSpaceRow<kCieBuckets, kCieOfY>),
};

}  // namespace

PictureGray::PictureGray(const ColourSpace& space) {
  if (space.srgb) return;
  const PictureLuminance luminance(space, pf24bit);
  const LuminanceWeights& w = luminance.Weights();
  if (luminance.PerChannel() && &w == &SrgbLuminanceWeights()) return;
  auto tables = std::make_shared<PictureGrayTables>();
  tables->weights = {w.red, w.green, w.blue};
  tables->fixed = MakeFixedWeights(tables->weights);
  if (!luminance.PerChannel()) tables->bands = luminance;
  tables_ = std::move(tables);
}

bool PictureGray::PerChannel() const { return !tables_ || !tables_->bands; }

std::span<const GrayMethod> GrayMethods() { return kMethods; }

int FindGrayMethod(std::string_view short_name) {
  for (std::size_t i = 0; i < std::size(kMethods); ++i)
    if (short_name == kMethods[i].short_name) return int(i);
  return -1;
}
