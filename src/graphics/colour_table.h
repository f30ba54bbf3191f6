// A transform between two colour spaces for the views: the rows of every
// shown band go through it at each paint, so it must cost a few nanoseconds
// a pixel, which the library's own 8-bit path does not (docs/performance.md,
// "Colours on the screen"). Between two matrix/TRC spaces (sRGB, the spaces
// made from primaries and curves, most screens' and cameras' profiles) it is
// the library's transform taken apart into tables a channel
// (SeparableColours): three sums of three looked-up integers, a clip and a
// look-up a channel, within a level of the library's own result. Where every
// share fits 16 bits (linear light within +-2, as between any two real
// spaces) the three sums are one vector addition. Other
// profiles (LUT-based) go through the library's transform. Gray rows take
// a table of the 256 grays made by Row, so they match it exactly. Built once a
// pair of spaces; Row may be called from any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>

#include "graphics/colour_space.h"

class ColourTable {
 public:
  // Null where nothing is to be done (both spaces plain sRGB) or where no
  // transform between them can be built: the rows are then shown as stored.
  static std::shared_ptr<const ColourTable> Make(const ColourSpace& from, const ColourSpace& to);

  // Whether the rows take the tables a channel (else the library's transform).
  bool Separable() const { return separable_ != nullptr; }
  // Whether those tables' sums fit 16 bits (one vector addition).
  bool NarrowSums() const { return narrow_ != nullptr; }

  // `width` pixels of `src` (B,G,R or B,G,R,X as `src_format`) into `bgrx`
  // (B,G,R,X, X written 0xFF). `bgrx` may be `src` itself for pf32bit rows.
  // No allocation.
  void Row(const std::uint8_t* src, TPixelFormat src_format, std::uint8_t* bgrx,
           int width) const noexcept;
  // As Row, for rows whose every pixel has R = G = B (the gray views): one
  // look-up a pixel in what Row makes of the 256 grays.
  void GrayRow(const std::uint8_t* src, TPixelFormat src_format, std::uint8_t* bgrx,
               int width) const noexcept;

 private:
  ColourTable(std::unique_ptr<SeparableColours> separable, ColourTransform from24,
              ColourTransform from32)
      : separable_(std::move(separable)), from24_(from24), from32_(from32) {}
  void MakeNarrow();
  void MakeGrays();

  std::unique_ptr<const SeparableColours> separable_;
  // The shares in 1/2^14 of linear light, 16 bits each (blue, green, red,
  // 0), and the encoding indexed by that: when they fit (narrow_).
  struct Narrow {
    alignas(8) std::int16_t share[3][256][4];
  };
  std::unique_ptr<const Narrow> narrow_;
  ColourTransform from24_, from32_;  // when not separable
  std::uint32_t grays_[256] = {};    // B,G,R,X of each gray through Row
};
