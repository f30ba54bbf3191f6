// The gray pass's row kernel: a row of B,G,R source pixels in; the row's
// levels (the plane) and its painted pixels (the view) out. Pure: it touches
// only the rows it is given, so any thread may run it on rows of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/gray.h"
#include "graphics/color.h"
#include "graphics/pixel_packing.h"

// The level of the B,G,R pixel at src_bgr, stored at dst_plane, and the
// colour painted from the plane's value v: v + v * 256 + v * 65536. The
// value is the double just stored, kept in a register rather than loaded
// back, so a pixel's source, level and colour pass once through registers.
inline TColor GrayPixelToPlane(const std::uint8_t* src_bgr, double* dst_plane) noexcept {
  const double level = GrayValue(src_bgr[0], src_bgr[1], src_bgr[2]);
  *dst_plane = level;
  const TColor v = TColor(int(level) & 0xFF);
  return v + v * 256 + v * 65536;
}

// `width` pixels: their levels into dst_plane, their gray pixels into a
// pf32bit row (B,G,R,X, X 0xFF).
inline void GrayRowBgrToPlaneBgrx(const std::uint8_t* src_bgr, double* dst_plane,
                                  std::uint8_t* dst_bgrx, int width) noexcept {
  for (int x = 0; x < width; ++x)
    StoreBgrx(dst_bgrx + std::size_t(x) * 4,
              GrayPixelToPlane(src_bgr + std::size_t(x) * 3, dst_plane + x));
}

// The same into a pf24bit row (B,G,R).
inline void GrayRowBgrToPlaneBgr(const std::uint8_t* src_bgr, double* dst_plane,
                                 std::uint8_t* dst_bgr, int width) noexcept {
  for (int x = 0; x < width; ++x)
    StoreBgr(dst_bgr + std::size_t(x) * 3,
             GrayPixelToPlane(src_bgr + std::size_t(x) * 3, dst_plane + x));
}

// The levels alone, for columns the view does not have.
inline void GrayRowBgrToPlane(const std::uint8_t* src_bgr, double* dst_plane, int width) noexcept {
  for (int x = 0; x < width; ++x) GrayPixelToPlane(src_bgr + std::size_t(x) * 3, dst_plane + x);
}

// The kernel for a view row packed in `format`: the format is tested once a
// row, not once a pixel.
inline void GrayRowBgrToPlaneView(const std::uint8_t* src_bgr, double* dst_plane,
                                  std::uint8_t* dst_view, TPixelFormat format, int width) noexcept {
  if (format == pf32bit)
    GrayRowBgrToPlaneBgrx(src_bgr, dst_plane, dst_view, width);
  else
    GrayRowBgrToPlaneBgr(src_bgr, dst_plane, dst_view, width);
}
