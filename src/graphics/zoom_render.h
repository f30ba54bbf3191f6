// Drawing a picture at any zoom into screen rows (B,G,R,X). A zoom is screen
// pixels per picture pixel: screen pixel X shows picture x in
// [X / zoom, (X + 1) / zoom). At 1 the frame is the picture's pixels exactly;
// above 1 each picture pixel is a sharp square (nearest); below 1 each screen
// pixel is the mean of the picture pixels it covers, partly covered ones
// weighted by how much of them it covers, taken from the finest reduced
// level that still has at least one level pixel per screen pixel (level k
// when 2^-(k+1) < zoom <= 2^-k, so a frame reads at most about 4 x its own
// pixels). A stretch far from square takes the level of its larger zoom and
// so reads more along the other axis, up to a bound of taps past which that
// axis is point-sampled. Level rows are blended byte by byte in fixed-point
// weights (any packing, vectorised), then filtered across. Pure, noexcept,
// no Qt: layout, hit-testing and painting share its one rounding rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/bitmap.h"
#include "graphics/reduced_levels.h"

// The screen length of `length` picture pixels shown at `zoom`: the one
// rounding rule of every shown size (never 0 for a picture that has pixels).
int ShownLength(int length, double zoom);

// The picture column (or row) shown at screen pixel `screen` at `zoom`, the
// one whose square holds that pixel's centre; it may lie outside the picture
// for a screen pixel outside the shown picture. At 1 it is `screen` itself.
int PictureAt(int screen, double zoom);

// How a frame was drawn.
struct ZoomedFrame {
  // False where the level the zoom needs is not ready yet and the frame was
  // point-sampled from a finer ready level instead: draw it again once the
  // levels are ready (ReducedLevels::Ready).
  bool final = true;
  int level = 0;                 // the level read (0: the picture)
  std::int64_t pixels_read = 0;  // level pixels read, counting each once a tap
};

// Draws screen pixels [left, left + width) x [top, top + height) of
// `picture` shown at zoom_x across and zoom_y down into `bgrx` (row 0 of the
// rectangle; rows `stride` bytes apart; X = 0xFF). `levels` are the
// picture's reduced levels (TBitmap::Levels), or null; levels of another
// size are not used. Screen pixels outside the shown picture
// (ShownLength) are left as they are. `threads` share the rows (1: this
// thread alone). Runs on the thread that owns the picture.
ZoomedFrame DrawScaled(const RowsToRead& picture, const ReducedLevels* levels, double zoom_x,
                       double zoom_y, int left, int top, int width, int height, std::uint8_t* bgrx,
                       std::ptrdiff_t stride, int threads = 1) noexcept;

// The same at one zoom in both directions.
inline ZoomedFrame DrawZoomed(const RowsToRead& picture, const ReducedLevels* levels, double zoom,
                              int left, int top, int width, int height, std::uint8_t* bgrx,
                              std::ptrdiff_t stride, int threads = 1) noexcept {
  return DrawScaled(picture, levels, zoom, zoom, left, top, width, height, bgrx, stride, threads);
}
// A bitmap with its own levels.
inline ZoomedFrame DrawZoomed(const TBitmap& picture, double zoom, int left, int top, int width,
                              int height, std::uint8_t* bgrx, std::ptrdiff_t stride,
                              int threads = 1) {
  return DrawZoomed(picture.ReadRows(), picture.Levels(), zoom, left, top, width, height, bgrx,
                    stride, threads);
}
