#include "graphics/zoom_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "graphics/pixel_packing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int ShownLength(int length, double zoom) {
  if (length <= 0) return 0;
  const double shown = std::round(double(length) * zoom);
  return int(std::clamp(shown, 1.0, double(INT32_MAX)));
}

int PictureAt(int screen, double zoom) { return int(std::floor((double(screen) + 0.5) / zoom)); }

namespace {

// Weights are fixed point: 1 << kWeightBits is the whole screen pixel.
constexpr int kWeightBits = 12;
constexpr int kWhole = 1 << kWeightBits;
// A value blended down from level rows keeps this many fraction bits: few
// enough that it fits a signed 16-bit lane (255 << 7 = 32640), which the
// filter across multiplies two taps at a time in.
constexpr int kRowBits = 7;
// The most level pixels one screen pixel reads along an axis: a stretch
// far from square may need more than a level's 3, up to the ratio of its
// two zooms; past this, the zooms are not drawn filtered along that axis.
constexpr int kMostTaps = 64;

// The pixels of one screen column (or row) along one axis: level pixels
// [first, first + count), with weights[offset..offset + count) summing to
// kWhole.
struct Tap {
  int first = 0;
  int count = 0;
  int offset = 0;
};

struct Taps {
  std::vector<Tap> taps;
  std::vector<std::uint16_t> weights;
  bool single = true;            // every tap one pixel of full weight
  int lowest = 0, highest = -1;  // the level pixels read
  int distinct = 0;              // of them, those a tap reads
};

// One axis of a frame: `screens` screen pixels from `start` on, of a
// picture `length` long shown at `zoom`, read from a level whose pixels are
// `scale` picture pixels and of which there are `level_length`. `box`
// averages what each screen pixel covers; otherwise each takes the one
// level pixel under its centre.
void MakeTaps(Taps& out, int start, int screens, int length, double zoom, double scale,
              int level_length, bool box) {
  out.taps.resize(std::size_t(screens));
  out.weights.clear();
  out.single = true;
  out.lowest = level_length;
  out.highest = -1;
  out.distinct = 0;
  for (int i = 0; i < screens; ++i) {
    const int screen = start + i;
    Tap& tap = out.taps[std::size_t(i)];
    tap.offset = int(out.weights.size());
    double a = 0, b = 0;
    if (box) {
      a = std::clamp(double(screen) / zoom, 0.0, double(length)) / scale;
      b = std::clamp(double(screen + 1) / zoom, 0.0, double(length)) / scale;
      if (b <= a) b = std::min(a + 1e-9, double(length) / scale);
    }
    // A box past kMostTaps pixels (its ends may each add one) is point-sampled.
    if (!box || b - a > kMostTaps - 2) {
      const double centre = (double(screen) + 0.5) / zoom / scale;
      tap.first = std::clamp(int(std::floor(centre)), 0, level_length - 1);
      tap.count = 1;
      out.weights.push_back(kWhole);
    } else {
      const int first = std::clamp(int(std::floor(a)), 0, level_length - 1);
      const int last = std::clamp(int(std::ceil(b)) - 1, first, level_length - 1);
      tap.first = first;
      tap.count = last - first + 1;
      const double span = b - a;
      int sum = 0, largest = 0;
      for (int p = first; p <= last; ++p) {
        const double part = std::min(b, double(p + 1)) - std::max(a, double(p));
        const int w = int(std::lround(std::max(part, 0.0) / span * kWhole));
        out.weights.push_back(std::uint16_t(w));
        sum += w;
        if (w > out.weights[std::size_t(tap.offset + largest)]) largest = p - first;
      }
      // The rounding's remainder goes to the largest weight: the sum is whole.
      out.weights[std::size_t(tap.offset + largest)] =
          std::uint16_t(out.weights[std::size_t(tap.offset + largest)] + (kWhole - sum));
      if (tap.count != 1) out.single = false;
    }
    out.lowest = std::min(out.lowest, tap.first);
    out.distinct += std::max(0, tap.first + tap.count - std::max(out.highest + 1, tap.first));
    out.highest = std::max(out.highest, tap.first + tap.count - 1);
  }
}

// One level's pixels as the renderer reads them.
struct Plane {
  const RowsToRead* picture = nullptr;  // level 0
  const ReducedLevels* levels = nullptr;
  int level = 0;
  int step = 3;       // bytes from one pixel to the next
  bool gray = false;  // R = G = B: the first byte is read
  const std::uint8_t* Row(int y) const {
    return level == 0 ? picture->Row(y) : levels->Row(level, y);
  }
};

// Screen row pixels straight from one level row (every tap single).
template <int kStep, bool kGray>
void GatherRow(const std::uint8_t* src, const Taps& columns, std::uint8_t* dst) noexcept {
  for (const Tap& tap : columns.taps) {
    const std::uint8_t* p = src + std::size_t(tap.first) * kStep;
    if constexpr (kGray)
      StoreGrayBgrx(dst, p[0]);
    else
      StoreBgrxFromBgr(dst, p);
    dst += 4;
  }
}

// The level rows of one screen row blended down, byte by byte (so for any
// packing), with kRowBits fraction bits: `bytes` bytes of `count` rows.
void BlendRows(const std::uint8_t* const* rows, const std::uint16_t* weights, int count,
               std::size_t bytes, std::uint16_t* out) noexcept {
  constexpr int kShift = kWeightBits - kRowBits;
  constexpr unsigned kHalf = 1u << (kShift - 1);
  const std::uint8_t* r0 = rows[0];
  switch (count) {
    case 1:
      for (std::size_t i = 0; i < bytes; ++i) out[i] = std::uint16_t(r0[i] << kRowBits);
      return;
    case 2: {
      const std::uint8_t* r1 = rows[1];
      const unsigned w0 = weights[0], w1 = weights[1];
      for (std::size_t i = 0; i < bytes; ++i)
        out[i] = std::uint16_t((w0 * r0[i] + w1 * r1[i] + kHalf) >> kShift);
      return;
    }
    case 3: {
      const std::uint8_t *r1 = rows[1], *r2 = rows[2];
      const unsigned w0 = weights[0], w1 = weights[1], w2 = weights[2];
      for (std::size_t i = 0; i < bytes; ++i)
        out[i] = std::uint16_t((w0 * r0[i] + w1 * r1[i] + w2 * r2[i] + kHalf) >> kShift);
      return;
    }
    default:
      for (std::size_t i = 0; i < bytes; ++i) {
        unsigned sum = kHalf;
        for (int j = 0; j < count; ++j) sum += unsigned(weights[j]) * rows[j][i];
        out[i] = std::uint16_t(sum >> kShift);
      }
  }
}

// Columns of at most three taps each, as three (zero weights past the
// taps), from a blended row that starts at level column `base`.
struct ThreeTaps {
  std::vector<std::int32_t> first;     // relative to base
  std::vector<std::uint16_t> weights;  // three a column
};

// One screen row from its blended row: kChannels values a pixel, each
// pixel kStep values from the next.
template <int kStep, int kChannels>
void FilterRow(const std::uint16_t* blended, const ThreeTaps& columns, std::uint8_t* dst) noexcept {
  constexpr int kShift = kWeightBits + kRowBits;
  constexpr unsigned kHalf = 1u << (kShift - 1);
  const std::size_t n = columns.first.size();
  const std::int32_t* first = columns.first.data();
  const std::uint16_t* w = columns.weights.data();
  for (std::size_t x = 0; x < n; ++x, w += 3, dst += 4) {
    const std::uint16_t* p = blended + std::size_t(first[x]) * kStep;
    const unsigned w0 = w[0], w1 = w[1], w2 = w[2];
    const auto channel = [&](int c) {
      return (w0 * p[c] + w1 * p[c + kStep] + w2 * p[c + 2 * kStep] + kHalf) >> kShift;
    };
    if constexpr (kChannels == 1)
      StoreGrayBgrx(dst, channel(0));
    else
      StoreBgrxChannels(dst, std::uint8_t(channel(0)), std::uint8_t(channel(1)),
                        std::uint8_t(channel(2)));
  }
}

#if defined(__SSE2__)
// FilterRow for colour, a pixel at a time in one register: B,G,R of two
// taps multiplied and added pairwise (pmaddwd), the third tap beside them.
// Each tap reads four values, the fourth the next pixel's or padding,
// which lands in the X byte and is overwritten.
template <int kStep>
void FilterColourRow(const std::uint16_t* blended, const ThreeTaps& columns,
                     std::uint8_t* dst) noexcept {
  constexpr int kShift = kWeightBits + kRowBits;
  const __m128i half = _mm_set1_epi32(1 << (kShift - 1));
  const __m128i zero = _mm_setzero_si128();
  const std::size_t n = columns.first.size();
  const std::int32_t* first = columns.first.data();
  const std::uint16_t* w = columns.weights.data();
  for (std::size_t x = 0; x < n; ++x, w += 3, dst += 4) {
    const std::uint16_t* p = blended + std::size_t(first[x]) * kStep;
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + kStep));
    const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * kStep));
    const __m128i w01 = _mm_set1_epi32(int(unsigned(w[0]) | unsigned(w[1]) << 16));
    const __m128i w2 = _mm_set1_epi32(int(w[2]));
    __m128i sum = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w01);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(c, zero), w2));
    sum = _mm_srli_epi32(_mm_add_epi32(sum, half), kShift);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), zero);
    const std::uint32_t word = BgrxWordOfBgr(std::uint32_t(_mm_cvtsi128_si32(bytes)));
    std::memcpy(dst, &word, 4);
  }
}
#endif

// The same for columns of any number of taps.
void FilterRowAnyTaps(const std::uint16_t* blended, const Taps& columns, int step, bool gray,
                      std::uint8_t* dst) noexcept {
  constexpr int kShift = kWeightBits + kRowBits;
  constexpr unsigned kHalf = 1u << (kShift - 1);
  const int channels = gray ? 1 : 3;
  for (const Tap& tap : columns.taps) {
    const std::uint16_t* w = columns.weights.data() + tap.offset;
    const std::uint16_t* p = blended + std::size_t(tap.first - columns.lowest) * step;
    unsigned sum[3] = {kHalf, kHalf, kHalf};
    for (int i = 0; i < tap.count; ++i, p += step)
      for (int c = 0; c < channels; ++c) sum[c] += unsigned(w[i]) * p[c];
    if (gray)
      StoreGrayBgrx(dst, std::uint8_t(sum[0] >> kShift));
    else
      StoreBgrxChannels(dst, std::uint8_t(sum[0] >> kShift), std::uint8_t(sum[1] >> kShift),
                        std::uint8_t(sum[2] >> kShift));
    dst += 4;
  }
}

using Gatherer = void (*)(const std::uint8_t*, const Taps&, std::uint8_t*) noexcept;
using Filterer = void (*)(const std::uint16_t*, const ThreeTaps&, std::uint8_t*) noexcept;

struct Frame {
  Plane plane;
  Taps columns, rows;
  ThreeTaps three;  // the columns as three taps each, when none has more
  bool any_taps = false;
  std::uint8_t* bgrx = nullptr;
  std::ptrdiff_t stride = 0;
};

void MakeThreeTaps(Frame& f) {
  f.any_taps = false;
  for (const Tap& tap : f.columns.taps) f.any_taps = f.any_taps || tap.count > 3;
  if (f.any_taps) return;
  const std::size_t n = f.columns.taps.size();
  f.three.first.resize(n);
  f.three.weights.assign(3 * n, 0);
  for (std::size_t x = 0; x < n; ++x) {
    const Tap& tap = f.columns.taps[x];
    f.three.first[x] = tap.first - f.columns.lowest;
    for (int i = 0; i < tap.count; ++i)
      f.three.weights[3 * x + std::size_t(i)] = f.columns.weights[std::size_t(tap.offset + i)];
  }
}

Gatherer GathererFor(const Plane& plane) {
  if (plane.gray)
    return plane.step == 1   ? GatherRow<1, true>
           : plane.step == 3 ? GatherRow<3, true>
                             : GatherRow<4, true>;
  return plane.step == 3 ? GatherRow<3, false> : GatherRow<4, false>;
}

Filterer FiltererFor(const Plane& plane) {
  if (plane.gray)
    return plane.step == 1 ? FilterRow<1, 1> : plane.step == 3 ? FilterRow<3, 1> : FilterRow<4, 1>;
#if defined(__SSE2__)
  return plane.step == 3 ? FilterColourRow<3> : FilterColourRow<4>;
#else
  return plane.step == 3 ? FilterRow<3, 3> : FilterRow<4, 3>;
#endif
}

// Screen rows [first, end) of the frame, with `blended` this band's own
// (the columns' span of level pixels and three more, zero). Returns the
// level pixels read.
std::int64_t DrawRows(const Frame& f, int first, int end,
                      std::vector<std::uint16_t>& blended) noexcept {
  const Plane& plane = f.plane;
  const int span = f.columns.highest - f.columns.lowest + 1;
  const int lowest_row = f.rows.taps[std::size_t(first)].first;
  const Tap& last_tap = f.rows.taps[std::size_t(end - 1)];
  const std::int64_t rows_read = last_tap.first + last_tap.count - lowest_row;
  if (f.columns.single && f.rows.single) {
    const Gatherer gather = GathererFor(plane);
    for (int y = first; y < end; ++y) {
      const Tap& tap = f.rows.taps[std::size_t(y)];
      std::uint8_t* dst = f.bgrx + std::ptrdiff_t(y) * f.stride;
      if (y > first && tap.first == f.rows.taps[std::size_t(y - 1)].first)
        std::copy_n(dst - f.stride, f.columns.taps.size() * 4, dst);
      else
        gather(plane.Row(tap.first), f.columns, dst);
    }
    return rows_read * f.columns.distinct;
  }
  const Filterer filter = FiltererFor(plane);
  const std::size_t offset = std::size_t(f.columns.lowest) * std::size_t(plane.step);
  const std::size_t bytes = std::size_t(span) * std::size_t(plane.step);
  const std::uint8_t* rows[kMostTaps];
  for (int y = first; y < end; ++y) {
    const Tap& tap = f.rows.taps[std::size_t(y)];
    for (int i = 0; i < tap.count; ++i) rows[i] = plane.Row(tap.first + i) + offset;
    BlendRows(rows, f.rows.weights.data() + tap.offset, tap.count, bytes, blended.data());
    std::uint8_t* dst = f.bgrx + std::ptrdiff_t(y) * f.stride;
    if (f.any_taps)
      FilterRowAnyTaps(blended.data(), f.columns, plane.step, plane.gray, dst);
    else
      filter(blended.data(), f.three, dst);
  }
  return rows_read * span;
}

// The level a zoom reads: the coarsest with at least one level pixel a
// screen pixel along both axes.
int LevelFor(double zoom, int count) {
  int k = 0;
  while (k < count && zoom * double(std::int64_t(2) << k) <= 1.0 + 1e-9) ++k;
  return k;
}

}  // namespace

ZoomedFrame DrawScaled(const RowsToRead& picture, const ReducedLevels* levels, double zoom_x,
                       double zoom_y, int left, int top, int width, int height, std::uint8_t* bgrx,
                       std::ptrdiff_t stride, int threads) noexcept {
  ZoomedFrame result;
  const int w = picture.Width(), h = picture.Height();
  if (w <= 0 || h <= 0 || !(zoom_x > 0) || !(zoom_y > 0)) return result;
  if (levels && (levels->Width() != w || levels->Height() != h)) levels = nullptr;
  // Clip to the shown picture.
  const int shown_w = ShownLength(w, zoom_x), shown_h = ShownLength(h, zoom_y);
  const int x0 = std::max(left, 0), y0 = std::max(top, 0);
  const int x1 = std::min<std::int64_t>(std::int64_t(left) + width, shown_w);
  const int y1 = std::min<std::int64_t>(std::int64_t(top) + height, shown_h);
  if (x0 >= x1 || y0 >= y1) return result;
  std::uint8_t* const origin =
      bgrx + std::ptrdiff_t(y0 - top) * stride + std::ptrdiff_t(x0 - left) * 4;

  const int count = levels ? levels->Count() : ReducedLevels::CountFor(w, h);
  const int wanted = LevelFor(std::max(zoom_x, zoom_y), count);
  int level = wanted;
  if (level > 0 && !(levels && levels->Ready(level))) {
    level = levels ? levels->ReadyCount() : 0;
    result.final = false;
  }
  try {
    Frame f;
    f.plane.picture = &picture;
    f.plane.levels = levels;
    f.plane.level = level;
    // Levels made for a gray picture say it is gray: its first byte will do.
    f.plane.gray = levels && levels->Kind() == ReducedLevels::Channels::kGray;
    f.plane.step = level == 0 ? BytesPerPixel(picture.Format()) : int(levels->Kind());
    const double scale = double(std::int64_t(1) << level);
    const int level_w = level == 0 ? w : levels->LevelWidth(level);
    const int level_h = level == 0 ? h : levels->LevelHeight(level);
    MakeTaps(f.columns, x0, x1 - x0, w, zoom_x, scale, level_w, result.final && zoom_x < 1);
    MakeTaps(f.rows, y0, y1 - y0, h, zoom_y, scale, level_h, result.final && zoom_y < 1);
    MakeThreeTaps(f);
    f.bgrx = origin;
    f.stride = stride;
    // Rows relative to the frame's first.
    const int rows = y1 - y0;
    const int bands = std::clamp(threads, 1, std::max(1, rows / 64));
    const int band_rows = (rows + bands - 1) / bands;
    // Each band's blended row, three pixels longer than the span, zero:
    // the three taps of the last columns read past it with no weight.
    const std::size_t blended =
        std::size_t(f.columns.highest - f.columns.lowest + 1 + 3) * std::size_t(f.plane.step);
    std::vector<std::vector<std::uint16_t>> scratch(static_cast<std::size_t>(bands));
    if (!(f.columns.single && f.rows.single))
      for (auto& row : scratch) row.assign(blended, 0);
    std::vector<std::int64_t> reads(static_cast<std::size_t>(bands), 0);
    if (bands == 1) {
      reads[0] = DrawRows(f, 0, rows, scratch[0]);
    } else {
      RowBatches batches(rows, band_rows);
      ForEachRowBatch(batches, bands, [&](std::int64_t first, std::int64_t end) noexcept {
        const std::size_t band = std::size_t(first / band_rows);
        reads[band] = DrawRows(f, int(first), int(end), scratch[band]);
      });
    }
    result.level = level;
    for (std::int64_t r : reads) result.pixels_read += r;
  } catch (const std::bad_alloc&) {
    result.final = false;  // nothing drawn: a later frame may have the memory
  }
  return result;
}
