// 8-bit gray pictures written as BMP without compression: a 256-entry palette
// showing level v as (v, v, v), rows bottom first. No Qt here.
#pragma once

#include "graphics/png_writer.h"

// Writes `levels` as a Windows BMP (40-byte info header, 8 bits a pixel, 96
// dots per inch, every palette entry used and important), on the calling
// thread, giving the sink the file in order, a batch of rows at a time.
// Outcomes and progress as WriteGrayPng's; kEmpty also for a picture whose
// file would pass the format's 4 GiB.
PngOutcome WriteGrayBmp(const GrayLevels& levels, const PngSink& sink,
                        const PngProgress& progress = {}) noexcept;
