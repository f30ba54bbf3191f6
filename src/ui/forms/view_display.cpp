#include "ui/forms/view_display.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <system_error>

#include "graphics/memory_budget.h"
#include "graphics/parallel_rows.h"
#include "graphics/reduced_levels.h"
#include "ui/base/wake_up.h"

namespace {

// Rows a thread takes at a time: about 64 K pixels, as the paints' own
// pass through the table.
constexpr std::int64_t kBatchPixels = std::int64_t(1) << 16;
// Pixels of a row through the table at a time, into a buffer on the stack.
constexpr int kPiecePixels = 256;

// A row through the table into B,G,R: the copy keeps the stored rows'
// packing, so that its frames read as many bytes as theirs (a shrunk
// frame blends every byte of the rows it reads).
void ConvertRow(const ColourTable& table, const std::uint8_t* src, TPixelFormat format,
                std::uint8_t* bgr, int width) noexcept {
  const std::size_t step = std::size_t(BytesPerPixel(format));
  std::uint8_t piece[kPiecePixels * 4];
  for (int x = 0; x < width; x += kPiecePixels) {
    const int n = std::min(kPiecePixels, width - x);
    table.Row(src + std::size_t(x) * step, format, piece, n);
    std::uint8_t* out = bgr + std::size_t(x) * 3;
    for (int i = 0; i < n; ++i) {
      out[3 * i] = piece[4 * i];
      out[3 * i + 1] = piece[4 * i + 1];
      out[3 * i + 2] = piece[4 * i + 2];
    }
  }
}

}  // namespace

bool DisplayCopy::Of(const TBitmap& picture) const {
  return !source_.Empty() && !picture.Empty() && source_.Width() == picture.Width() &&
         source_.Height() == picture.Height() && source_.PixelFormat() == picture.PixelFormat() &&
         source_.ScanLine(0) == picture.ScanLine(0);
}

const TBitmap* DisplayCopy::For(const TBitmap& picture,
                                const std::shared_ptr<const ColourTable>& table) {
  if (state_ == State::kHeld) {
    if (Of(picture)) return nullptr;
    Drop();
  } else if (state_ != State::kNone && (table != table_ || !Of(picture))) {
    Drop();
  }
  if (state_ == State::kReady) return &made_->copy;
  if (state_ != State::kNone || !table || picture.Empty()) return nullptr;
  source_.Assign(&picture);
  table_ = table;
  state_ = State::kAsked;
  // Not from the paint: after the command whose paint showed the picture.
  PostWakeUp(&view_);
  return nullptr;
}

void DisplayCopy::Woken(const TBitmap* picture, const std::shared_ptr<const ColourTable>& table) {
  if (state_ == State::kAsked) {
    if (!picture || table != table_ || !Of(*picture)) return Drop();  // the next paint asks again
    Start();
  } else if (state_ == State::kMaking && task_->Done()) {
    task_->Join();
    if (made_->whole)
      state_ = State::kReady;
    else
      Skip();
  }
}

void DisplayCopy::Follow(const TBitmap* picture) {
  if (state_ != State::kNone && (!picture || !Of(*picture))) Drop();
}

void DisplayCopy::Hold(const TBitmap* picture) {
  Drop();
  if (!picture || picture->Empty()) return;
  source_.Assign(picture);  // a share the view holds anyway
  state_ = State::kHeld;
}

void DisplayCopy::Drop() {
  task_.reset();
  made_.reset();
  source_.Assign(nullptr);
  table_.reset();
  state_ = State::kNone;
}

// Paints convert as before until the picture or the table changes.
void DisplayCopy::Skip() {
  task_.reset();
  made_.reset();
  state_ = State::kSkipped;
}

void DisplayCopy::Start() {
  const int width = source_.Width(), height = source_.Height();
  if (!DisplayCopyFits(width, height)) {
    state_ = State::kSkipped;  // kept, with the share, so the pair is not asked again
    return;
  }
  try {
    made_ = std::make_unique<Made>();
    task_ = std::make_unique<BackgroundTask>();
    const RowsToRead rows = source_.ReadRows();
    task_->Start(
        [rows, table = table_.get(), made = made_.get()](const std::atomic<bool>& cancel) noexcept {
          try {
            made->copy.SetPixelFormat(pf24bit);
            made->copy.SetSize(rows.Width(), rows.Height());
            const RowsToOverwrite out = made->copy.PrepareForOverwrite(rows.Width(), rows.Height());
            RowBatches batches(rows.Height(),
                               std::max<std::int64_t>(1, kBatchPixels / rows.Width()), out.Fresh());
            ForEachRowBatch(batches, kPassThreads,
                            [&](std::int64_t first, std::int64_t end) noexcept {
                              if (cancel.load(std::memory_order_relaxed)) return;
                              for (std::int64_t y = first; y < end; ++y)
                                ConvertRow(*table, rows.Row(int(y)), rows.Format(),
                                           out.RowBytes(int(y)), rows.Width());
                            });
            // Its own levels, so that shrunk frames come from it too.
            if (cancel.load(std::memory_order_relaxed)) return;
            auto levels = std::make_shared<ReducedLevels>(rows.Width(), rows.Height(),
                                                          ReducedLevels::Channels::kColour);
            made->copy.AttachLevels(levels);
            made->whole = levels->Build(made->copy.ReadRows(), cancel);
          } catch (...) {  // no memory: frames convert as before
            made->whole = false;
          }
        },
        [view = &view_]() noexcept { PostWakeUp(view); });
    state_ = State::kMaking;
  } catch (const std::bad_alloc&) {
    Skip();
  } catch (const std::system_error&) {
    Skip();
  }
}
