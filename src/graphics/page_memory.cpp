#include "graphics/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
// Two pages probed, and at least four more for the choice to matter.
constexpr std::uintptr_t kFewestHugePages = 6;
// Enough 4 KiB pages to time, few enough to cost little where each is a trip
// to the host (docs/performance.md, "The rule for page sizes").
constexpr std::uintptr_t kSmallProbe = std::uintptr_t(256) << 10;
constexpr std::uintptr_t kFewestSmallProbe = kSmallProbe / 2;
// 2 MiB pages are kept while they cost at most this many times what 4 KiB
// pages cost a byte: enough to ride out one slow probe where the two sizes
// cost about the same, too little for hosts where cold 2 MiB pages lose
// (docs/performance.md, "The rule for page sizes", says why three).
constexpr double kHugeAllowance = 3.0;
// The 2 MiB pages a block has faulted in before their average cost is judged:
// one batch alone can be slow for reasons of its own.
constexpr double kJudgedBytes = 8.0 * double(kHugePage);

// The system's own page size (4 KiB here).
std::uintptr_t SmallPage() noexcept {
  static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  return page;
}

void Advise(std::uintptr_t begin, std::uintptr_t end, int advice) noexcept {
  // Advice the system does not take (no transparent huge pages) changes
  // nothing but the speed.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

double NowNs() noexcept {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count());
}

// Makes every page of [data, data + bytes) present and writable in one call
// to the system: zero pages for memory nothing has touched, nothing for pages
// already present. One call instead of a page fault per page, which on a
// virtual machine is a trip to the host each. The contents do not change;
// where the system cannot (an older kernel), the pages fault in as they are
// written.
void PopulatePages(void* data, std::size_t bytes) noexcept {
  if (bytes == 0) return;
  const std::uintptr_t page = SmallPage();
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = at & ~(page - 1);
  const std::uintptr_t end = (at + bytes + page - 1) & ~(page - 1);
  // A failure leaves the pages to fault in when written: only slower.
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// Populated, then one byte written a page, as the pass will: where a first
// write is what costs, the probe pays it too.
double TimeFirstTouch(std::uintptr_t begin, std::uintptr_t end) noexcept {
  const double start = NowNs();
  PopulatePages(reinterpret_cast<void*>(begin), end - begin);
  const std::uintptr_t page = SmallPage();
  for (std::uintptr_t at = begin; at < end; at += page) *reinterpret_cast<volatile char*>(at) = 0;
  return NowNs() - start;
}

}  // namespace

void FreshPages::Choose(void* data, std::size_t bytes) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (at + bytes) & ~(kHugePage - 1);
  begin_ = end_ = 0;
  huge_.store(false, std::memory_order_relaxed);
  if (end < begin + kFewestHugePages * kHugePage) return;
  Advise(begin, begin + kHugePage, MADV_HUGEPAGE);
  const double huge_ns = TimeFirstTouch(begin, begin + kHugePage);
  // 4 KiB pages are timed where the block has them whatever the advice:
  // before its first whole 2 MiB page or after its last. Where neither part
  // has room, the second 2 MiB page's span is kept in 4 KiB pages for it
  // (each of them a trip to the host where those are dear).
  const std::uintptr_t page = SmallPage();
  const std::uintptr_t head = begin - ((at + page - 1) & ~(page - 1));
  const std::uintptr_t tail = ((at + bytes) & ~(page - 1)) - end;
  std::uintptr_t small_begin = 0, small_bytes = 0;
  begin_ = begin + kHugePage;
  if (std::max(head, tail) >= kFewestSmallProbe) {
    small_bytes = std::min(kSmallProbe, std::max(head, tail));
    small_begin = head >= tail ? begin - small_bytes : end;
  } else {
    Advise(begin_, begin_ + kHugePage, MADV_NOHUGEPAGE);
    small_begin = begin_;
    small_bytes = kSmallProbe;
    begin_ += kHugePage;
  }
  const double small_ns = TimeFirstTouch(small_begin, small_begin + small_bytes);
  end_ = end;
  small_ns_per_byte_ = small_ns / double(small_bytes);
  const bool huge = huge_ns <= kHugeAllowance * small_ns_per_byte_ * double(kHugePage);
  Advise(begin_, end_, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  huge_ns_.store(0, std::memory_order_relaxed);
  huge_bytes_.store(0, std::memory_order_relaxed);
  huge_.store(huge, std::memory_order_relaxed);
}

void FreshPages::Populate(void* data, std::size_t bytes) const noexcept {
  if (!huge_.load(std::memory_order_relaxed)) {
    PopulatePages(data, bytes);
    return;
  }
  const double start = NowNs();
  PopulatePages(data, bytes);
  const double ns = NowNs() - start;
  // Sums of every thread's batches; each sum is exact, the pair read
  // together only roughly, which is all the judgement needs.
  const double all_ns = huge_ns_.fetch_add(ns, std::memory_order_relaxed) + ns;
  const double all_bytes =
      huge_bytes_.fetch_add(double(bytes), std::memory_order_relaxed) + double(bytes);
  // One thread drops 2 MiB pages for the rest; a batch already under way on
  // another keeps the size it started in.
  if (all_bytes >= kJudgedBytes && all_ns > kHugeAllowance * small_ns_per_byte_ * all_bytes &&
      huge_.exchange(false, std::memory_order_relaxed))
    Advise(begin_, end_, MADV_NOHUGEPAGE);
}

void FreshRows::Ready(std::int64_t first, std::int64_t end) const noexcept {
  first = std::max<std::int64_t>(first, 0);
  end = std::min(end, rows_);
  if (!pages_ || first >= end) return;
  // In either direction the rows are one block.
  std::uint8_t* const a = row0_ + first * step_;
  std::uint8_t* const b = row0_ + (end - 1) * step_;
  const std::size_t row_bytes = std::size_t(step_ < 0 ? -step_ : step_);
  pages_->Populate(std::min(a, b), std::size_t(std::max(a, b) - std::min(a, b)) + row_bytes);
}

FreshBlock::FreshBlock(std::size_t bytes, Contents contents) noexcept
    // calloc hands large blocks over as fresh zero pages: nothing is touched
    // twice.
    : data_(static_cast<std::uint8_t*>(contents == Contents::kZero ? std::calloc(1, bytes)
                                                                   : std::malloc(bytes))),
      bytes_(data_ ? bytes : 0) {
  if (data_) pages_.Choose(data_, bytes_);
}

FreshBlock::FreshBlock(const void* source, std::size_t bytes) noexcept
    : FreshBlock(bytes, Contents::kZero) {
  if (!data_) return;
  pages_.Populate(data_, bytes_);
  std::memcpy(data_, source, bytes_);
}

FreshBlock::~FreshBlock() { std::free(data_); }
