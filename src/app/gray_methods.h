// The ways of making a picture gray that the program offers, each a pure row
// kernel of the gray_row.h kind: a row of B,G,R source pixels in; the row's
// levels (the plane) and its painted pixels (the view) out. The first is the
// program's own GrayValue, kept exactly as it is; the others round halves up.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "graphics/color.h"

struct ColourSpace;
struct PictureGrayTables;  // gray_methods.cpp's

// What the luminance and L* methods need of one picture's colour space,
// built once an open (a few look-up tables, or the profile's transform for
// LUT-based profiles; CMYK pictures reach the pass as sRGB rows). The
// default, and every plain sRGB picture's, is sRGB: those pictures take the
// methods' own kernels, untouched. Read-only once made, so the pass's
// threads share it.
class PictureGray {
 public:
  PictureGray() = default;  // sRGB
  explicit PictureGray(const ColourSpace& space);

  bool Srgb() const { return !tables_; }
  // Y through per-channel tables (sRGB and matrix/TRC spaces), not in bands.
  bool PerChannel() const;
  const PictureGrayTables* Tables() const { return tables_.get(); }

 private:
  std::shared_ptr<const PictureGrayTables> tables_;
};

// `width` pixels: their levels into dst_plane and their gray pixels into a
// view row packed in `format`.
using GrayRowToPlaneView = void (*)(const std::uint8_t* src_bgr, double* dst_plane,
                                    std::uint8_t* dst_view, TPixelFormat format,
                                    int width) noexcept;
// The levels alone, for columns the view does not have.
using GrayRowToPlane = void (*)(const std::uint8_t* src_bgr, double* dst_plane, int width) noexcept;
// Both for a picture of another space than sRGB; dst_view null: the levels
// alone.
using GrayRowInSpace = void (*)(const PictureGrayTables& tables, const std::uint8_t* src_bgr,
                                double* dst_plane, std::uint8_t* dst_view, TPixelFormat format,
                                int width) noexcept;

// One row per method: the menu item, the label's caption, --algorithm,
// --help and the save name all follow from it. Each method's arithmetic
// (exact halves, the SIMD paths, the tables of luminance and L*) is told
// beside its kernels in gray_methods.cpp.
struct GrayMethod {
  const char* name;          // in the label and the window names
  const char* menu_caption;  // the name with its mnemonic marked by '&'
  const char* short_name;    // on the command line and in file names
  const char* purpose;       // one line: what it is for
  GrayRowToPlaneView to_plane_view;
  GrayRowToPlane to_plane;
  // Null for the methods defined on the stored values, whatever the space.
  GrayRowInSpace in_space = nullptr;
};

// The method's row for a picture of `gray`: its own kernels for sRGB and for
// the methods on stored values. dst_view null: the levels alone.
inline void GrayRow(const GrayMethod& method, const PictureGray& gray, const std::uint8_t* src_bgr,
                    double* dst_plane, std::uint8_t* dst_view, TPixelFormat format,
                    int width) noexcept {
  if (method.in_space && !gray.Srgb())
    method.in_space(*gray.Tables(), src_bgr, dst_plane, dst_view, format, width);
  else if (dst_view)
    method.to_plane_view(src_bgr, dst_plane, dst_view, format, width);
  else
    method.to_plane(src_bgr, dst_plane, width);
}

// Every method, the program's own first. The tables the kernels look up are
// built before main runs, so any thread may run any kernel.
std::span<const GrayMethod> GrayMethods();

// The index into GrayMethods() of the method called `short_name`; -1: none.
int FindGrayMethod(std::string_view short_name);
