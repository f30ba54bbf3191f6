#include "graphics/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
// Two pages probed, and at least four more for the choice to matter.
constexpr std::uintptr_t kFewestHugePages = 6;
// Enough 4 KiB pages to time, few enough to cost well under a millisecond
// where each is a trip to the host.
constexpr std::uintptr_t kSmallProbe = std::uintptr_t(256) << 10;
// A batch in 2 MiB pages this many times dearer a byte than the 4 KiB probe
// means the host is backing the memory afresh.
constexpr double kSwitchRatio = 2.0;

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

// Populated, then one byte written a page, as the pass will: where a first
// write is what costs, the probe pays it too.
double TimeFirstTouch(std::uintptr_t begin, std::uintptr_t end) noexcept {
  const double start = NowNs();
  PopulatePages(reinterpret_cast<void*>(begin), end - begin);
  static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  for (std::uintptr_t at = begin; at < end; at += page) *reinterpret_cast<volatile char*>(at) = 0;
  return NowNs() - start;
}

}  // namespace

void PopulatePages(void* data, std::size_t bytes) noexcept {
  if (bytes == 0) return;
  static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = at & ~(page - 1);
  const std::uintptr_t end = (at + bytes + page - 1) & ~(page - 1);
  // A failure leaves the pages to fault in when written: only slower.
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

void FreshPages::Choose(void* data, std::size_t bytes) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (at + bytes) & ~(kHugePage - 1);
  begin_ = end_ = 0;
  huge_.store(false, std::memory_order_relaxed);
  if (end < begin + kFewestHugePages * kHugePage) return;
  Advise(begin, begin + kHugePage, MADV_HUGEPAGE);
  const double huge_ns = TimeFirstTouch(begin, begin + kHugePage);
  // The second page's span stays in 4 KiB pages; a part of it is timed.
  Advise(begin + kHugePage, begin + 2 * kHugePage, MADV_NOHUGEPAGE);
  const double small_ns = TimeFirstTouch(begin + kHugePage, begin + kHugePage + kSmallProbe);
  begin_ = begin + 2 * kHugePage;
  end_ = end;
  small_ns_per_byte_ = small_ns / double(kSmallProbe);
  const bool huge = huge_ns <= small_ns_per_byte_ * double(kHugePage);
  Advise(begin_, end_, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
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
  // One thread drops 2 MiB pages for the rest; a batch already under way on
  // another keeps the size it started in.
  if (ns > kSwitchRatio * small_ns_per_byte_ * double(bytes) &&
      huge_.exchange(false, std::memory_order_relaxed))
    Advise(begin_, end_, MADV_NOHUGEPAGE);
}
