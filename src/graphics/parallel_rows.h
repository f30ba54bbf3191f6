// The one loop of a pass over rows on several threads: rows dealt out in
// batches, each batch's fresh memory faulted in by the thread that then
// writes it, every thread joined before the loop returns. The reader's
// 24-bit rows and the gray conversion run on it; the reader's other depths
// take their chunks from a RowBatches on their one thread. What a pass does
// to a row is a pure row kernel (gray_row.h, one read a batch) that the body
// calls: the body is a lambda the compiler inlines into the loop.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "graphics/page_memory.h"

// The threads a pass over a large picture is shared among: the cores of the
// machines the program is measured on (docs/performance.md, "Threads").
constexpr int kPassThreads = 2;

// Rows [0, rows) handed out `batch_rows` at a time, in order, to whichever
// thread asks next: a thread slowed by other work on the machine takes fewer.
// Each batch's rows of every FreshRows given are present and writable
// before the batch is handed out. Take is safe on any thread.
class RowBatches {
 public:
  static constexpr int kMostFreshRows = 3;

  struct Batch {
    std::int64_t first = 0, end = 0;
  };

  // The FreshRows (at most kMostFreshRows) number their rows as the pass does.
  template <class... Fresh>
  RowBatches(std::int64_t rows, std::int64_t batch_rows, const Fresh&... fresh)
      : end_(std::max<std::int64_t>(rows, 0)),
        step_(std::max<std::int64_t>(batch_rows, 1)),
        fresh_{fresh...},
        count_(int(sizeof...(Fresh))) {
    static_assert(sizeof...(Fresh) <= kMostFreshRows && (std::is_same_v<Fresh, FreshRows> && ...),
                  "a batch is faulted in through at most kMostFreshRows FreshRows");
  }
  RowBatches(const RowBatches&) = delete;
  RowBatches& operator=(const RowBatches&) = delete;

  // The next batch, ready to be written; false when none is left.
  bool Take(Batch& batch) noexcept {
    const std::int64_t first = next_.fetch_add(step_, std::memory_order_relaxed);
    if (first >= end_) return false;
    batch = {first, std::min(end_, first + step_)};
    for (int i = 0; i < count_; ++i) fresh_[std::size_t(i)].Ready(batch.first, batch.end);
    return true;
  }

 private:
  std::atomic<std::int64_t> next_{0};
  const std::int64_t end_, step_;
  const std::array<FreshRows, kMostFreshRows> fresh_;
  const int count_;
};

// body(first, end) for every batch of `batches`, on this thread and
// threads - 1 workers (fewer where the system gives no thread), all joined
// before it returns. The body runs on several threads at once: it must be
// noexcept and touch only what was prepared for it, each batch its own rows.
template <class Body>
void ForEachRowBatch(RowBatches& batches, int threads, const Body& body) {
  static_assert(std::is_nothrow_invocable_v<const Body&, std::int64_t, std::int64_t>,
                "a pass's body runs on worker threads: noexcept");
  const auto work = [&batches, &body]() noexcept {
    for (RowBatches::Batch batch; batches.Take(batch);) body(batch.first, batch.end);
  };
  std::vector<std::jthread> workers;
  try {
    for (int i = 1; i < threads; ++i) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // No thread to be had: the batches left are this thread's.
  }
  work();
  // The jthreads join as they go out of scope: before the loop returns.
}
