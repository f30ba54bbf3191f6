#include "graphics/decode_pipeline.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "graphics/oriented_rows.h"
#include "graphics/parallel_rows.h"
#include "graphics/picture_formats.h"

namespace {

// Watches the decoder's rows and converts them. The workers take batches
// in order and convert each once the decoder has made its rows final;
// while they wait they fault in the memory of the batches ahead (the
// picture's rows, which the decoder then finds present, and the outputs'),
// so that the first touch of it is off the decoder's path. The rows' count
// is stored with release by the decoding thread and loaded with acquire by
// the workers: every byte of a row is written before a worker reads it.
class Pipeline final : public RowWatcher {
 public:
  Pipeline(RowConversion& conversion, int threads)
      : conversion_(conversion), threads_(std::max(threads, 1)) {}
  ~Pipeline() { Abandon(); }

  void Begin(PixelBuffer& picture, bool in_order) override {
    // In order, a worker that takes a batch ahead of the decoder faults in
    // the picture's rows of it too, which the decoder then finds present.
    Prepare(picture, in_order ? picture.Fresh(false, picture.Height()) : FreshRows());
    if (in_order) StartWorkers();
  }

  void Final(std::int64_t rows) noexcept override {
    final_.store(rows, std::memory_order_release);
    // The workers wait for the end of a batch: woken as one is reached,
    // not at every row.
    if (rows >= next_wake_) {
      next_wake_ = (rows / batch_rows_ + 1) * batch_rows_;
      final_.notify_all();
    }
  }

  void Abandon() noexcept override {
    if (workers_.empty()) return;
    stopped_.store(true, std::memory_order_relaxed);
    // A value the workers have not seen, so that their wait returns.
    final_.store(kStopped, std::memory_order_release);
    final_.notify_all();
    workers_.clear();  // joins them
  }

  // After the decode: every row is final; this thread converts what is
  // left beside the workers (started now where none were), then joins them.
  // Returns whether rows were converted while the decoder ran.
  bool Finish(const PixelBuffer& picture) {
    if (!picture_) Prepare(picture, FreshRows());
    const bool overlapped = !workers_.empty();
    if (!overlapped) StartWorkers();
    next_wake_ = 0;  // the last rows: whatever batch is waited for
    Final(picture.Height());
    Work();
    workers_.clear();
    return overlapped;
  }

 private:
  static constexpr std::int64_t kStopped = std::numeric_limits<std::int64_t>::max();

  void Prepare(const PixelBuffer& picture, const FreshRows& ahead) {
    const std::array<FreshRows, 2> fresh = conversion_.Prepare(picture);
    batch_rows_ = std::max<std::int64_t>(1, conversion_.BatchRows(picture.Width()));
    next_wake_ = batch_rows_;
    faults_.emplace(picture.Height(), batch_rows_, ahead, fresh[0], fresh[1]);
    order_.emplace(picture.Height(), batch_rows_);
    picture_ = &picture;
  }

  void StartWorkers() noexcept {
    try {
      for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the batches are this thread's after the decode.
    }
  }

  void Work() noexcept {
    for (RowBatches::Batch batch; order_->Take(batch);) {
      if (!WaitFor(batch.end)) return;
      conversion_.Convert(*picture_, batch.first, batch.end);
    }
  }

  // Whether rows [0, end) are final (false: the decode stopped). Faults in
  // batches ahead while they are not, and at least up to `end` before it
  // returns (another thread may still be at a batch before).
  bool WaitFor(std::int64_t end) noexcept {
    RowBatches::Batch ahead;
    for (;;) {
      const std::int64_t now = final_.load(std::memory_order_acquire);
      if (stopped_.load(std::memory_order_relaxed)) return false;
      const bool faulted = faulted_.load(std::memory_order_relaxed) >= end;
      if (now >= end && faulted) return true;
      if (faults_->Take(ahead)) {
        faulted_.fetch_add(ahead.end - ahead.first, std::memory_order_relaxed);
        continue;
      }
      if (now >= end) return true;  // every batch taken: the rest are under way
      final_.wait(now, std::memory_order_acquire);
    }
  }

  RowConversion& conversion_;
  const int threads_;
  const PixelBuffer* picture_ = nullptr;
  std::optional<RowBatches> faults_;  // batches faulted in, in order
  std::optional<RowBatches> order_;   // batches converted, in order
  // Rows faulted in so far (batches done, in any order: a rough lead).
  std::atomic<std::int64_t> faulted_{0};
  std::int64_t batch_rows_ = 1;
  std::int64_t next_wake_ = 0;  // the decoding thread's: Final wakes the workers from here on
  std::atomic<std::int64_t> final_{0};
  std::atomic<bool> stopped_{false};
  std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

}  // namespace

ConvertedPicture DecodePictureConverting(ByteSource& source, LoadBudget budget,
                                         RowConversion& conversion, int threads) {
  Pipeline pipeline(conversion, threads);
  budget.watcher = &pipeline;
  ConvertedPicture out;
  // On an error the row sink abandons the pipeline before the picture goes.
  out.picture = DecodePicture(source, budget);
  const PixelBuffer* pixels = out.picture.pixels.get();
  if (!pixels || pixels->Format() != pf24bit || pixels->Width() == 0 || pixels->Height() == 0) {
    pipeline.Abandon();
    return out;
  }
  out.overlapped = pipeline.Finish(*pixels);
  out.converted = true;
  return out;
}
