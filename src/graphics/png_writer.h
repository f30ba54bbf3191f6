// 8-bit gray pictures written as PNG at memory speed: row bands filtered and
// deflated on several threads into one zlib stream, as pigz does, written in
// order by the calling thread. No Qt here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>

#include "graphics/parallel_rows.h"
#include "graphics/write_outcome.h"

// 8-bit levels wherever they lie: level x of row y (0 the top) is
// first[y * row_stride + x * pixel_step], so the green byte of B,G,R,X rows
// serves as well as a plane of levels.
struct GrayLevels {
  const std::uint8_t* first = nullptr;
  std::ptrdiff_t row_stride = 0;
  int pixel_step = 1;
  int width = 0;
  int height = 0;
};

// Where the file's bytes go, in order, always on the thread that called
// WriteGrayPng. Returns false when it cannot take them (the write stops).
using PngSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

struct PngProgress {
  const std::atomic<bool>* cancel = nullptr;       // checked between bands
  std::atomic<std::int64_t>* rows_done = nullptr;  // rows written so far
  int threads = kPassThreads;                      // this one included
};

// Writes `levels` as an 8-bit gray PNG: each row filtered by whichever of the
// five PNG filters gives the smallest sum of magnitudes, bands deflated with
// run-length matches only (fast, and on photographs no larger than a full
// search: docs/performance.md, "Saving PNG").
WriteOutcome WriteGrayPng(const GrayLevels& levels, const PngSink& sink,
                          const PngProgress& progress = {}) noexcept;

// The most bytes WriteGrayPng can write for a picture of this size (0 when
// it writes none, or the bound cannot be had).
std::size_t GrayPngSizeBound(int width, int height) noexcept;

// A gray writer's body run so that nothing escapes it: no memory gives
// kNoMemory, a sink that throws is as one that said no.
template <class Body>
WriteOutcome GuardedWrite(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return WriteOutcome::kNoMemory;
  } catch (...) {
    return WriteOutcome::kSinkFailed;
  }
}
