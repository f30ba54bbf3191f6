#include "graphics/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

void PopulatePages(void* data, std::size_t bytes) noexcept {
  if (bytes == 0) return;
  static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = at & ~(page - 1);
  const std::uintptr_t end = (at + bytes + page - 1) & ~(page - 1);
  // A failure leaves the pages to fault in when written: only slower.
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}
