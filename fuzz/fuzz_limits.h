// What the fuzz targets share.
#pragma once

#include <cstdint>

// The memory a target's full decode is weighed against, in place of the
// machine's: well past the seeds, far below the fuzzer's own memory limit.
// Larger headers take the same not-enough-memory path as real pictures past
// what the machine can give.
constexpr std::uint64_t kFuzzAvailableBytes = std::uint64_t(16) << 20;
