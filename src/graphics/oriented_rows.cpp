#include "graphics/oriented_rows.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Rows faulted in a batch at a time as a decoder reaches them.
constexpr std::int64_t kReadyBytes = std::int64_t(1) << 20;

}  // namespace

OrientedRows::OrientedRows(std::int64_t stored_width, std::int64_t stored_height,
                           Orientation orientation, Order order, RowWatcher* watcher)
    : width_(stored_width), height_(stored_height) {
  const bool swapped = SwapsSides(orientation);
  out_ = std::make_unique<PixelBuffer>(int(swapped ? height_ : width_),
                                       int(swapped ? width_ : height_), pf24bit);
  if (width_ == 0 || height_ == 0) return;
  const auto tell = [&] {
    in_order_ = order == Order::kTopFirst &&
                (orientation == Orientation::kAsStored || orientation == Orientation::kMirrored);
    if (!watcher) return;
    watcher->Begin(*out_, in_order_);
    watcher_ = watcher;
  };
  std::uint8_t* const data = out_->Data();
  const std::ptrdiff_t s = std::ptrdiff_t(out_->Stride()), w = width_ - 1, h = height_ - 1;
  // Stored (x, y) to shown (column, row), as EXIF numbers the turns.
  struct Map {
    std::ptrdiff_t dx, dy, origin;
  };
  const Map map = [&]() -> Map {
    switch (orientation) {
      case Orientation::kAsStored:
        break;
      case Orientation::kMirrored:
        return {-3, s, w * 3};
      case Orientation::kHalfTurn:
        return {-3, -s, h * s + w * 3};
      case Orientation::kFlipped:
        return {3, -s, h * s};
      case Orientation::kTransposed:
        return {s, 3, 0};
      case Orientation::kQuarterClockwise:
        return {s, -3, h * 3};
      case Orientation::kTransverse:
        return {-s, -3, w * s + h * 3};
      case Orientation::kQuarterAnticlockwise:
        return {-s, 3, w * s};
    }
    return {3, s, 0};
  }();
  dx_ = map.dx;
  dy_ = map.dy;
  origin_ = data + map.origin;
  direct_ = !swapped;
  if (order == Order::kAny || swapped) {
    // Every row of the picture is reached at once (a band of columns) or in
    // any order: all of it is faulted in now.
    RowBatches all(out_->Height(), out_->Height(), out_->Fresh(false, out_->Height()));
    RowBatches::Batch batch;
    all.Take(batch);
    ready_end_ = height_;
    if (swapped) band_.resize(std::size_t(std::min(kBandRows, height_) * width_ * 3));
    tell();
    return;
  }
  // Stored rows top first are the picture's rows top first (1, 2) or
  // bottom first (3, 4).
  const bool bottom_up = dy_ < 0;
  batches_ = std::make_unique<RowBatches>(height_, std::max<std::int64_t>(1, kReadyBytes / s),
                                          out_->Fresh(bottom_up, height_));
  tell();
}

OrientedRows::~OrientedRows() {
  if (watcher_ && out_) watcher_->Abandon();
}

std::uint64_t OrientedRows::WorkingBytes(std::int64_t stored_width, Orientation orientation) {
  return SwapsSides(orientation) ? std::uint64_t(kBandRows) * std::uint64_t(stored_width) * 3 : 0;
}

void OrientedRows::ReverseRow(std::uint8_t* row) const {
  for (std::int64_t a = 0, b = width_ - 1; a < b; ++a, --b) {
    std::uint8_t t[3];
    std::memcpy(t, row + a * 3, 3);
    std::memcpy(row + a * 3, row + b * 3, 3);
    std::memcpy(row + b * 3, t, 3);
  }
}

std::uint8_t* OrientedRows::BandRow(std::int64_t y) {
  const std::int64_t held = std::int64_t(band_.size()) / (width_ * 3);
  if (y < band_first_ || y >= band_first_ + held) {
    FlushBand();
    band_first_ = band_end_ = y;
  }
  return band_.data() + std::size_t((y - band_first_) * width_ * 3);
}

void OrientedRows::FlushBand() {
  const std::int64_t rows = band_end_ - band_first_;
  if (rows <= 0) return;
  // One stored column of the band is a run of bytes in one row of the
  // picture (dy is 3 or -3): forward, or backward from its first pixel.
  const std::size_t row_bytes = std::size_t(width_ * 3);
  for (std::int64_t x = 0; x < width_; ++x) {
    std::uint8_t* dst = Address(x, band_first_);
    const std::uint8_t* src = band_.data() + x * 3;
    for (std::int64_t r = 0; r < rows; ++r, dst += dy_, src += row_bytes) std::memcpy(dst, src, 3);
  }
  flushed_end_ = std::max(flushed_end_, band_end_);
  band_first_ = band_end_;
}

void OrientedRows::PutPixels(std::int64_t y, std::int64_t x0, std::int64_t step,
                             const std::uint8_t* bgr, std::int64_t n) {
  std::uint8_t* dst = Address(x0, y);
  const std::ptrdiff_t advance = step * dx_;
  for (std::int64_t i = 0; i < n; ++i, dst += advance, bgr += 3) std::memcpy(dst, bgr, 3);
}

void OrientedRows::BlackFrom(std::int64_t y) {
  y = std::max<std::int64_t>(y, 0);
  if (!direct_) {
    band_end_ = std::clamp(band_end_, band_first_, std::max(band_first_, y));
    FlushBand();
  }
  static constexpr std::uint8_t kBlack[3] = {0, 0, 0};
  // Rows past those written out are black already.
  const std::int64_t written = direct_ ? std::min(ready_end_, height_) : flushed_end_;
  for (std::int64_t r = y; r < written; ++r) {
    if (direct_) {
      std::memset(DirectRow(r), 0, std::size_t(width_ * 3));
    } else {
      for (std::int64_t x = 0; x < width_; ++x) std::memcpy(Address(x, r), kBlack, 3);
    }
  }
}

BitmapHandle OrientedRows::Take() {
  if (!direct_) FlushBand();
  return std::move(out_);
}
