// Fresh memory faulted in ahead of its first write.
#pragma once

#include <cstddef>

// Makes every page of [data, data + bytes) present and writable in one call
// to the system: zero pages for memory nothing has touched, nothing for pages
// already present. One call instead of a page fault per 4 KiB page, which on
// a virtual machine is a trip to the host each. The contents do not change;
// where the system cannot (an older kernel), the pages fault in as they are
// written. Safe on any thread for memory the caller owns.
void PopulatePages(void* data, std::size_t bytes) noexcept;
