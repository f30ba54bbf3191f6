// The row sink every decoder writes into: stored rows go straight to their
// place in the picture as shown, turned or mirrored as the file says, so that
// no pass and no second picture is needed for the turn.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/decoded_picture.h"
#include "graphics/parallel_rows.h"
#include "graphics/pixel_buffer.h"

// What a row sink tells whoever watches the picture while it is decoded
// (decode_pipeline.h), all on the decoding thread.
class RowWatcher {
 public:
  // The picture as shown has been allocated (zero-filled), before any row is
  // written. `in_order`: its rows are written top first, each once (stored
  // rows top first, orientations 1 and 2), so Final can say which are done;
  // else only the end of the decode does. In order, the watcher faults the
  // picture's rows in ahead of the decoder (OrientedRows::Ready leaves them
  // to it). May throw: the decode then stops.
  virtual void Begin(PixelBuffer& picture, bool in_order) = 0;
  // Rows [0, rows) of the picture will not be written again (in_order only;
  // the count only grows).
  virtual void Final(std::int64_t rows) noexcept = 0;
  // The decode stops without handing the picture over (an error): nobody
  // may read the picture once this returns.
  virtual void Abandon() noexcept = 0;

 protected:
  ~RowWatcher() = default;
};

// Stored pixel (x, y) of a W x H picture lands at origin + x * dx + y * dy in
// the picture as shown (pf24bit). For orientations 1-4 a stored row is a row
// of the picture (mirrored for 2 and 3: written in place, then reversed); for
// 5-8 it is a column, and stored rows are held a band at a time and written
// out together, so that each row of the picture gets a run of bytes at once.
class OrientedRows {
 public:
  enum class Order {
    kTopFirst,  // Row / Commit: stored rows top first, each once (gaps allowed)
    kAny,       // PutPixels: any pixel in any order (interlaced passes)
  };

  // The stored rows a band holds in orientations 5-8.
  static constexpr std::int64_t kBandRows = 32;

  // The picture as shown, zero-filled (black), for a stored width x height
  // that the caller's budget has weighed (with WorkingBytes). Throws EOSError
  // (not enough memory) where the system refuses it.
  // `watcher` (may be null) is told of the picture and of its rows as they
  // are done.
  OrientedRows(std::int64_t stored_width, std::int64_t stored_height, Orientation orientation,
               Order order = Order::kTopFirst, RowWatcher* watcher = nullptr);
  ~OrientedRows();
  OrientedRows(const OrientedRows&) = delete;
  OrientedRows& operator=(const OrientedRows&) = delete;

  // What the turn holds besides the picture: the band of 5-8.
  static std::uint64_t WorkingBytes(std::int64_t stored_width, Orientation orientation);

  std::int64_t StoredWidth() const { return width_; }
  std::int64_t StoredHeight() const { return height_; }

  // Where stored row y's stored_width x B,G,R bytes go (kTopFirst); written,
  // it is handed back with Commit(y) before the next Row.
  std::uint8_t* Row(std::int64_t y) {
    if (direct_) {
      ReadyThrough(y);
      return DirectRow(y);
    }
    return BandRow(y);
  }
  void Commit(std::int64_t y) {
    if (direct_) {
      if (dx_ < 0) ReverseRow(DirectRow(y));
    } else if (y + 1 > band_end_) {
      band_end_ = y + 1;
    }
  }

  // Where stored row y goes in place (orientations 1-4; nullptr for 5-8,
  // whose rows go through Row), for a library that fills one buffer of rows
  // of its own accord or for rows written on several threads, each row by
  // one thread. Such a row is handed back with CommitInPlace(y) by the
  // thread that wrote it, in any order. Nothing is faulted in here: the
  // decoding thread calls Ready for rows about to be written.
  std::uint8_t* RowInPlace(std::int64_t y) const { return direct_ ? DirectRow(y) : nullptr; }
  // From stored row y's place to row y + 1's (negative: the picture's rows
  // bottom first); orientations 1-4.
  std::ptrdiff_t RowStepInPlace() const { return dy_; }
  void CommitInPlace(std::int64_t y) const {
    if (dx_ < 0) ReverseRow(DirectRow(y));
  }
  // Stored rows [0, end) are faulted in (orientations 1-4, kTopFirst), a
  // batch at a time, on the calling thread; not where a watcher hears of
  // rows in order: its threads fault them in ahead of the decoder.
  void Ready(std::int64_t end) {
    if (direct_ && end > 0 && !(watcher_ && in_order_)) ReadyThrough(std::min(end, height_) - 1);
  }

  // Stored rows [0, rows) are done: committed and never written again (rows
  // a library made up past a cut are not). The watcher hears of it where the
  // picture's rows are in order.
  void Final(std::int64_t rows) {
    if (watcher_ && in_order_ && rows > final_) watcher_->Final(final_ = rows);
  }

  // n stored pixels of row y from x0 on, every step-th (kAny): `bgr` holds
  // them packed.
  void PutPixels(std::int64_t y, std::int64_t x0, std::int64_t step, const std::uint8_t* bgr,
                 std::int64_t n);

  // Stored rows from y on are black again (a stream cut short: what the
  // library made up past the cut is not shown).
  void BlackFrom(std::int64_t y);

  // The picture as shown, every row written out: the decoder's last step.
  BitmapHandle Take();

 private:
  std::uint8_t* Address(std::int64_t x, std::int64_t y) const {
    return origin_ + x * dx_ + y * dy_;
  }
  // Row y's leftmost byte in the picture (orientations 1-4).
  std::uint8_t* DirectRow(std::int64_t y) const { return Address(dx_ < 0 ? width_ - 1 : 0, y); }
  void ReverseRow(std::uint8_t* row) const;
  std::uint8_t* BandRow(std::int64_t y);
  void FlushBand();
  // The picture's rows up to stored row y are faulted in, a batch at a time.
  void ReadyThrough(std::int64_t y) {
    while (y >= ready_end_ && batches_ && batches_->Take(batch_)) ready_end_ = batch_.end;
  }

  std::int64_t width_, height_;
  BitmapHandle out_;
  std::uint8_t* origin_ = nullptr;
  std::ptrdiff_t dx_ = 3, dy_ = 0;
  bool direct_ = true;
  std::unique_ptr<RowBatches> batches_;
  RowBatches::Batch batch_;
  std::int64_t ready_end_ = 0;
  // Orientations 5-8: stored rows [band_first_, band_end_) wait in band_.
  std::vector<std::uint8_t> band_;
  std::int64_t band_first_ = 0, band_end_ = 0;
  std::int64_t flushed_end_ = 0;  // stored rows before it may have been written out
  RowWatcher* watcher_ = nullptr;
  bool in_order_ = false;   // the picture's rows are the stored rows, top first
  std::int64_t final_ = 0;  // the watcher was told of rows [0, final_)
};
