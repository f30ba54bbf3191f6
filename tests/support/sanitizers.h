// Whether this build runs under AddressSanitizer: its allocator reserves
// address space up front and keeps freed memory in quarantine, so address
// space limits and resident memory say nothing there (LeakSanitizer checks
// leaks instead).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif
