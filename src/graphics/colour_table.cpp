/*
 * Turns rows of B,G,R pixels from one colour space to another, writing four bytes a pixel. Make
 * picks the way once: tables a channel where the spaces can be separated, otherwise a pair of
 * library transforms, one for each source format. It then runs Row over the 256 grays to fill the
 * table GrayRow reads. After Make returns the object is const, so Row and GrayRow only read shared
 * tables and keep no state between calls.
 */
#include "graphics/colour_table.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::shared_ptr<const ColourTable> ColourTable::Make(const ColourSpace& from,
                                                     const ColourSpace& to) {
  if (from.srgb && to.srgb) return nullptr;
  if (std::unique_ptr<SeparableColours> separable = SeparateColours(from, to)) {
    auto* table = new ColourTable(std::move(separable), ColourTransform(), ColourTransform());
    // Must come before MakeGrays: Row takes the narrow tables once narrow_ is set, and the grays
    // have to come from the same path as later rows, rounding included.
    table->MakeNarrow();
    table->MakeGrays();
    return std::shared_ptr<const ColourTable>(table);
  }
  ColourTransform from24(from, to, pf24bit, pf32bit), from32(from, to, pf32bit, pf32bit);
  if (from24.Identity() || from32.Identity()) return nullptr;  // failed: shown as stored
  auto* table = new ColourTable(nullptr, from24, from32);
  table->MakeGrays();
  return std::shared_ptr<const ColourTable>(table);
}

void ColourTable::MakeGrays() {
  std::uint8_t grays[256 * 4];
  for (std::size_t v = 0; v < 256; ++v)
    for (std::size_t c = 0; c < 4; ++c) grays[v * 4 + c] = std::uint8_t(v);
  Row(grays, pf32bit, grays, 256);
  // Copied as bytes, and copied out as bytes in GraysRow, so B,G,R,X keeps its order in memory
  // whatever the machine's byte order.
  std::memcpy(grays_, grays, sizeof grays_);
}

namespace {

constexpr int kNarrowShift = 16 - SeparableColours::kEncodeBits;  // Q16 to the encoding's steps
static_assert(SeparableColours::kEncodeBits == 14, "16-bit sums clip to 2^14 steps");

}  // namespace

void ColourTable::MakeNarrow() {
  // Every partial sum of a target channel lies between the sum of its
  // sources' most negative shares and the sum of their most positive ones:
  // both must fit 16 bits.
  for (std::size_t t = 0; t < 3; ++t) {
    std::int64_t most = 0, least = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      // Starting from 0 counts a channel whose shares are all positive as adding nothing to the
      // least sum, and the reverse for the most.
      std::int64_t high = 0, low = 0;
      for (const auto& share : separable_->share[c]) {
        high = std::max<std::int64_t>(high, share[t]);
        low = std::min<std::int64_t>(low, share[t]);
      }
      most += high;
      least += low;
    }
    // Compared in the narrow tables' steps, where 1.0 is 16384. A most of 1.2 (78643) shifts to
    // 19660 and passes; 2.0 (131072) shifts to 32768 and returns with narrow_ still null, so Row
    // uses the 32-bit sums.
    if (most >> kNarrowShift >= 32767 || least >> kNarrowShift <= -32767) return;
  }
  auto narrow = std::make_unique<Narrow>();
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t v = 0; v < 256; ++v)
      for (std::size_t t = 0; t < 4; ++t) {
        const std::int32_t q16 = separable_->share[c][v][t];
        // Adding 2 before the shift by 2 rounds to nearest: 7 becomes 9 >> 2 = 2, and -7 becomes
        // -5 >> 2 = -2.
        narrow->share[c][v][t] =
            std::int16_t((q16 + (1 << (kNarrowShift - 1))) >> kNarrowShift);  // rounded
      }
  narrow_ = std::move(narrow);
}

namespace {

constexpr int kTopStep = (1 << SeparableColours::kEncodeBits) - 1;

template <std::size_t kStep, class Share>
void NarrowRow(const Share& share, const SeparableColours& s, const std::uint8_t* src,
               std::uint8_t* bgrx, int width) noexcept {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(kTopStep);
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* p = src + std::size_t(x) * kStep;
    // Loads the four 16-bit shares of one level at once, one lane for each target channel. The
    // additions wrap on overflow, so they rely on the bound MakeNarrow checked.
    __m128i sum = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(share[0][p[0]]));
    sum = _mm_add_epi16(sum, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(share[1][p[1]])));
    sum = _mm_add_epi16(sum, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(share[2][p[2]])));
    // Out-of-gamut sums may be negative or above 1.0; the clip keeps each lane a valid index into
    // encode, 0 to 16383.
    sum = _mm_min_epi16(_mm_max_epi16(sum, zero), top);
    std::uint8_t* q = bgrx + std::size_t(x) * 4;
    q[0] = s.encode[0][std::size_t(_mm_extract_epi16(sum, 0))];
    q[1] = s.encode[1][std::size_t(_mm_extract_epi16(sum, 1))];
    q[2] = s.encode[2][std::size_t(_mm_extract_epi16(sum, 2))];
    q[3] = 0xFF;
  }
#else
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* p = src + std::size_t(x) * kStep;
    std::uint8_t* q = bgrx + std::size_t(x) * 4;
    for (std::size_t t = 0; t < 3; ++t) {
      const int sum = share[0][p[0]][t] + share[1][p[1]][t] + share[2][p[2]][t];
      q[t] = s.encode[t][std::size_t(std::clamp(sum, 0, kTopStep))];
    }
    q[3] = 0xFF;
  }
#endif
}

template <std::size_t kStep>
void SeparableRow(const SeparableColours& s, const std::uint8_t* src, std::uint8_t* bgrx,
                  int width) noexcept {
  constexpr int kShift = 16 - SeparableColours::kEncodeBits;
  // One below kOne, because 65536 >> 2 is 16384, one past the end of encode, while 65535 >> 2 is
  // 16383, its last entry.
  constexpr std::int32_t kTop = SeparableColours::kOne - 1;
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* p = src + std::size_t(x) * kStep;
    // All three shares are found before q is written, as q may be the same pixel as p in a 32-bit
    // row.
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
  if (narrow_) {
    if (src_format == pf32bit)
      NarrowRow<4>(narrow_->share, *separable_, src, bgrx, width);
    else
      NarrowRow<3>(narrow_->share, *separable_, src, bgrx, width);
  } else if (src_format == pf32bit) {
    SeparableRow<4>(*separable_, src, bgrx, width);
  } else {
    SeparableRow<3>(*separable_, src, bgrx, width);
  }
}

namespace {

template <std::size_t kStep>
void GraysRow(const std::uint32_t (&grays)[256], const std::uint8_t* src, std::uint8_t* bgrx,
              int width) noexcept {
  for (int x = 0; x < width; ++x) {
    // Only the first byte is read, as the caller promises that the three channels are equal.
    const std::uint32_t pixel = grays[src[std::size_t(x) * kStep]];
    std::memcpy(bgrx + std::size_t(x) * 4, &pixel, 4);
  }
}

}  // namespace

void ColourTable::GrayRow(const std::uint8_t* src, TPixelFormat src_format, std::uint8_t* bgrx,
                          int width) const noexcept {
  if (src_format == pf32bit)
    GraysRow<4>(grays_, src, bgrx, width);
  else
    GraysRow<3>(grays_, src, bgrx, width);
}
