// Fresh memory faulted in ahead of its first write, in the page size that is
// cheaper here and now.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Makes every page of [data, data + bytes) present and writable in one call
// to the system: zero pages for memory nothing has touched, nothing for pages
// already present. One call instead of a page fault per page, which on a
// virtual machine is a trip to the host each. The contents do not change;
// where the system cannot (an older kernel), the pages fault in as they are
// written. Safe on any thread for memory the caller owns.
void PopulatePages(void* data, std::size_t bytes) noexcept;

// The page size of one big block of fresh memory, chosen by measuring. On a
// virtual machine neither size is always cheaper: 2 MiB pages cost almost
// nothing while the host still backs memory the system freed a moment ago
// and milliseconds a MB once the host has taken it back; 4 KiB pages cost
// the same in both states, little on one host and as much as cold 2 MiB
// pages on another (where each first write of a page is a trip to the host).
// So Choose times one 2 MiB page and a run of 4 KiB pages and advises the
// rest of the block for 2 MiB pages unless they cost over three times as
// much a byte; and once the block's batches in 2 MiB pages have cost over
// three times what the 4 KiB run did, on average over at least 16 MiB, the
// rest of the block drops them: the host has taken that memory back. Blocks
// under 12 MiB are left to the system.
class FreshPages {
 public:
  FreshPages() = default;
  FreshPages(const FreshPages&) = delete;
  FreshPages& operator=(const FreshPages&) = delete;

  // On a block nothing has touched yet, before any other thread sees it.
  // Writes zeros to the probed pages (their contents are not kept).
  void Choose(void* data, std::size_t bytes) noexcept;
  // PopulatePages in the chosen size, on any thread, for memory of the block.
  void Populate(void* data, std::size_t bytes) const noexcept;
  // Whether the block's rest is in 2 MiB pages now (for tests and figures).
  bool Huge() const noexcept { return huge_.load(std::memory_order_relaxed); }

 private:
  std::uintptr_t begin_ = 0, end_ = 0;  // the whole 2 MiB pages past the probes
  double small_ns_per_byte_ = 0;        // what the 4 KiB probe cost
  mutable std::atomic<bool> huge_{false};
  mutable std::atomic<double> huge_ns_{0}, huge_bytes_{0};  // batches so far
};
