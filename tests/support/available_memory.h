// What the open's memory budget takes as available, set for as long as one
// of these lives: tests of large headers stay the same on any machine, and
// never reach the allocator for memory they were not meant to get.
#pragma once

#include <cstdint>

#include "graphics/memory_budget.h"

class ScopedAvailableMemory {
 public:
  explicit ScopedAvailableMemory(std::uint64_t bytes) { SetAvailableMemoryForTesting(bytes); }
  ~ScopedAvailableMemory() { SetAvailableMemoryForTesting(std::nullopt); }
  ScopedAvailableMemory(const ScopedAvailableMemory&) = delete;
  ScopedAvailableMemory& operator=(const ScopedAvailableMemory&) = delete;
};

// What tests of hostile headers let a decode have: any real fixture fits,
// no header of gigapixels does.
constexpr std::uint64_t kTestAvailableBytes = std::uint64_t(1) << 30;
