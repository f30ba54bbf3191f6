#include "graphics/zoom_render.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "graphics/pixel_packing.h"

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
// A horizontally filtered value keeps this many fraction bits.
constexpr int kRowBits = 8;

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
  for (int i = 0; i < screens; ++i) {
    const int screen = start + i;
    Tap& tap = out.taps[std::size_t(i)];
    tap.offset = int(out.weights.size());
    if (!box) {
      const double centre = (double(screen) + 0.5) / zoom / scale;
      tap.first = std::clamp(int(std::floor(centre)), 0, level_length - 1);
      tap.count = 1;
      out.weights.push_back(kWhole);
    } else {
      const double a = std::clamp(double(screen) / zoom, 0.0, double(length)) / scale;
      double b = std::clamp(double(screen + 1) / zoom, 0.0, double(length)) / scale;
      if (b <= a) b = std::min(a + 1e-9, double(length) / scale);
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
    out.highest = std::max(out.highest, tap.first + tap.count - 1);
  }
}

// One level's pixels as the renderer reads them.
struct Plane {
  const RowsToRead* picture = nullptr;  // level 0
  const ReducedLevels* levels = nullptr;
  int level = 0;
  int step = 3;  // bytes from one pixel to the next
  bool gray = false;
  const std::uint8_t* Row(int y) const {
    return level == 0 ? picture->Row(y) : levels->Row(level, y);
  }
};

// Screen row pixels straight from one level row (every tap single).
template <int kStep, bool kGray>
void GatherRow(const std::uint8_t* src, const Taps& columns, std::uint8_t* dst) noexcept {
  for (const Tap& tap : columns.taps) {
    const std::uint8_t* p = src + std::size_t(tap.first) * kStep;
    if constexpr (kGray) {
      dst[0] = dst[1] = dst[2] = p[0];
    } else {
      dst[0] = p[0];
      dst[1] = p[1];
      dst[2] = p[2];
    }
    dst[3] = kBgrxX;
    dst += 4;
  }
}

// One level row filtered across: kChannels values a screen column, each
// with kRowBits fraction bits.
template <int kStep, int kChannels>
void FilterRow(const std::uint8_t* src, const Taps& columns, std::uint16_t* dst) noexcept {
  const std::uint16_t* weights = columns.weights.data();
  for (const Tap& tap : columns.taps) {
    const std::uint8_t* p = src + std::size_t(tap.first) * kStep;
    const std::uint16_t* w = weights + tap.offset;
    unsigned sum[kChannels] = {};
    for (int i = 0; i < tap.count; ++i, p += kStep)
      for (int c = 0; c < kChannels; ++c) sum[c] += unsigned(w[i]) * p[c];
    for (int c = 0; c < kChannels; ++c)
      dst[c] = std::uint16_t((sum[c] + (1u << (kWeightBits - kRowBits - 1))) >>
                             (kWeightBits - kRowBits));
    dst += kChannels;
  }
}

using Gatherer = void (*)(const std::uint8_t*, const Taps&, std::uint8_t*) noexcept;
using Filterer = void (*)(const std::uint8_t*, const Taps&, std::uint16_t*) noexcept;

// Rows filtered across, kept while the next screen rows need them: one
// slot more than a screen row's taps, reused oldest first, so that the
// rows of one screen row never push out one another.
struct FilteredRows {
  std::vector<std::uint16_t> values;
  std::vector<int> row;  // the level row in each slot, -1 for none
  std::vector<const std::uint16_t*> taps;
  std::size_t next = 0, row_values = 0;
  void Reset(std::size_t per_row, std::size_t slots) {
    row_values = per_row;
    values.resize(per_row * slots);
    row.assign(slots, -1);
    taps.resize(slots);
    next = 0;
  }
};

struct Frame {
  Plane plane;
  Taps columns, rows;
  std::uint8_t* bgrx;
  std::ptrdiff_t stride;
};

// Screen rows [first, end) of the frame, with `cache` its own.
std::int64_t DrawRows(const Frame& f, int first, int end, FilteredRows& cache) noexcept {
  const Plane& plane = f.plane;
  const int channels = plane.gray ? 1 : 3;
  const int screens = int(f.columns.taps.size());
  std::int64_t read = 0;
  const std::int64_t row_read = f.columns.highest - f.columns.lowest + 1;
  if (f.columns.single && f.rows.single) {
    Gatherer gather = plane.gray ? (plane.step == 1   ? GatherRow<1, true>
                                    : plane.step == 3 ? GatherRow<3, true>
                                                      : GatherRow<4, true>)
                                 : (plane.step == 3 ? GatherRow<3, false> : GatherRow<4, false>);
    for (int y = first; y < end; ++y) {
      const Tap& tap = f.rows.taps[std::size_t(y)];
      std::uint8_t* dst = f.bgrx + std::ptrdiff_t(y) * f.stride;
      if (y > first && tap.first == f.rows.taps[std::size_t(y - 1)].first) {
        std::copy_n(dst - f.stride, std::size_t(screens) * 4, dst);
        continue;
      }
      gather(plane.Row(tap.first), f.columns, dst);
      read += row_read;
    }
    return read;
  }
  Filterer filter = plane.gray ? (plane.step == 1   ? FilterRow<1, 1>
                                  : plane.step == 3 ? FilterRow<3, 1>
                                                    : FilterRow<4, 1>)
                               : (plane.step == 3 ? FilterRow<3, 3> : FilterRow<4, 3>);
  const std::size_t slots = cache.row.size();
  const std::uint16_t** taps_rows = cache.taps.data();
  for (int y = first; y < end; ++y) {
    const Tap& tap = f.rows.taps[std::size_t(y)];
    const std::uint16_t* wy = f.rows.weights.data() + tap.offset;
    const int count = tap.count;
    for (int i = 0; i < count; ++i) {
      const int level_row = tap.first + i;
      std::size_t slot = slots;
      for (std::size_t s = 0; s < slots; ++s)
        if (cache.row[s] == level_row) slot = s;
      if (slot == slots) {
        slot = cache.next;
        cache.next = (cache.next + 1) % slots;
        cache.row[slot] = level_row;
        filter(plane.Row(level_row), f.columns, cache.values.data() + cache.row_values * slot);
        read += row_read;
      }
      taps_rows[i] = cache.values.data() + cache.row_values * slot;
    }
    std::uint8_t* dst = f.bgrx + std::ptrdiff_t(y) * f.stride;
    constexpr int kShift = kWeightBits + kRowBits;
    constexpr unsigned kHalf = 1u << (kShift - 1);
    for (int x = 0; x < screens; ++x, dst += 4) {
      unsigned sum[3] = {};
      for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
          sum[c] += unsigned(wy[i]) * taps_rows[i][std::size_t(x) * channels + c];
      if (channels == 1) {
        dst[0] = dst[1] = dst[2] = std::uint8_t((sum[0] + kHalf) >> kShift);
      } else {
        dst[0] = std::uint8_t((sum[0] + kHalf) >> kShift);
        dst[1] = std::uint8_t((sum[1] + kHalf) >> kShift);
        dst[2] = std::uint8_t((sum[2] + kHalf) >> kShift);
      }
      dst[3] = kBgrxX;
    }
  }
  return read;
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
    f.plane.gray = level > 0 && levels->Kind() == ReducedLevels::Channels::kGray;
    f.plane.step = level == 0 ? BytesPerPixel(picture.Format()) : int(levels->Kind());
    const double scale = double(std::int64_t(1) << level);
    const int level_w = level == 0 ? w : levels->LevelWidth(level);
    const int level_h = level == 0 ? h : levels->LevelHeight(level);
    MakeTaps(f.columns, x0, x1 - x0, w, zoom_x, scale, level_w, result.final && zoom_x < 1);
    MakeTaps(f.rows, y0, y1 - y0, h, zoom_y, scale, level_h, result.final && zoom_y < 1);
    f.bgrx = origin;
    f.stride = stride;
    // Rows relative to the frame's first.
    const int rows = y1 - y0;
    const int bands = std::clamp(threads, 1, std::max(1, rows / 64));
    std::vector<FilteredRows> caches(static_cast<std::size_t>(bands));
    int most_taps = 1;
    for (const Tap& tap : f.rows.taps) most_taps = std::max(most_taps, tap.count);
    if (!(f.columns.single && f.rows.single))
      for (FilteredRows& cache : caches)
        cache.Reset(std::size_t(x1 - x0) * (f.plane.gray ? 1 : 3), std::size_t(most_taps) + 1);
    std::vector<std::int64_t> reads(static_cast<std::size_t>(bands), 0);
    const int band_rows = (rows + bands - 1) / bands;
    if (bands == 1) {
      reads[0] = DrawRows(f, 0, rows, caches[0]);
    } else {
      RowBatches batches(rows, band_rows);
      ForEachRowBatch(batches, bands, [&](std::int64_t first, std::int64_t end) noexcept {
        const std::size_t band = std::size_t(first / band_rows);
        reads[band] = DrawRows(f, int(first), int(end), caches[band]);
      });
    }
    result.level = level;
    for (std::int64_t r : reads) result.pixels_read += r;
  } catch (const std::bad_alloc&) {
    result.final = false;  // nothing drawn: a later frame may have the memory
  }
  return result;
}
