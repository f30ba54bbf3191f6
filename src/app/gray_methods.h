// The ways of making a picture gray that the program offers, each a pure row
// kernel of the gray_row.h kind: a row of B,G,R source pixels in; the row's
// levels (the plane) and its painted pixels (the view) out. The first is the
// program's own GrayValue, kept exactly as it is; the others round halves up.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "graphics/color.h"

// `width` pixels: their levels into dst_plane and their gray pixels into a
// view row packed in `format`.
using GrayRowToPlaneView = void (*)(const std::uint8_t* src_bgr, double* dst_plane,
                                    std::uint8_t* dst_view, TPixelFormat format,
                                    int width) noexcept;
// The levels alone, for columns the view does not have.
using GrayRowToPlane = void (*)(const std::uint8_t* src_bgr, double* dst_plane, int width) noexcept;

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
};

// Every method, the program's own first. The tables the kernels look up are
// built before main runs, so any thread may run any kernel.
std::span<const GrayMethod> GrayMethods();

// The index into GrayMethods() of the method called `short_name`; -1: none.
int FindGrayMethod(std::string_view short_name);
