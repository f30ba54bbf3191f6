// What the fuzz targets share.
#pragma once

#include <cstdint>

// The largest picture a target decodes in full: well past the seeds, far
// below the fuzzer's memory budget. Larger headers take the same too-large
// path as real pictures past kMaxBitmapBytes.
constexpr std::uint64_t kFuzzMaxBitmapBytes = std::uint64_t(16) << 20;
