// 8-bit gray pictures written as BMP without compression: a 256-entry palette
// showing level v as (v, v, v), rows bottom first. Byte for byte the file the
// program once had Qt write, but for the row padding, which Qt took from
// uninitialised memory and which is now always zero. Its rows are
// GrayRowStride (picture_size.h), as the copy's plane. No Qt here.
#pragma once

#include <cstdint>

#include "graphics/png_writer.h"

// Writes `levels` as a Windows BMP (40-byte info header, 8 bits a pixel, 96
// dots per inch, every palette entry used and important), on the calling
// thread, giving the sink the file in order, a batch of rows at a time.
// Outcomes and progress as WriteGrayPng's; kTooLarge for a picture whose
// file would pass the format's 4 GiB.
WriteOutcome WriteGrayBmp(const GrayLevels& levels, const PngSink& sink,
                          const PngProgress& progress = {}) noexcept;

// The size of WriteGrayBmp's file for a picture of this size: 0 when it
// writes none (an empty picture, or a file past 4 GiB).
std::uint64_t GrayBmpFileSize(int width, int height) noexcept;
