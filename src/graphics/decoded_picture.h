// What a decoder hands over: the pixels as the picture is meant to be shown,
// and what the file says of them, as plain data. No decoder reaches a program
// object, so that one can later run in a helper process of its own and hand
// this over through shared memory without a change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graphics/memory_budget.h"
#include "graphics/pixel_buffer.h"

// How the stored rows are to be turned to be seen as the camera meant, in
// EXIF's numbering (1-8); HEIF, AVIF and JPEG XL give theirs in the same terms.
enum class Orientation : std::uint8_t {
  kAsStored = 1,
  kMirrored = 2,             // left and right swapped
  kHalfTurn = 3,             // turned 180 degrees
  kFlipped = 4,              // top and bottom swapped
  kTransposed = 5,           // mirrored, then a quarter turn anticlockwise
  kQuarterClockwise = 6,     // a quarter turn clockwise
  kTransverse = 7,           // mirrored, then a quarter turn clockwise
  kQuarterAnticlockwise = 8  // a quarter turn anticlockwise
};

// The orientation of an EXIF or container value; anything outside 1-8 is
// as stored, as readers of the field treat it.
constexpr Orientation OrientationOf(std::uint32_t value) {
  return value >= 1 && value <= 8 ? Orientation(value) : Orientation::kAsStored;
}
// Whether the turn swaps width and height (5-8).
constexpr bool SwapsSides(Orientation o) { return std::uint8_t(o) >= 5; }

// PNG's cHRM: white point and primaries, each coordinate times 100000.
struct Chromaticities {
  std::uint32_t white_x = 0, white_y = 0;
  std::uint32_t red_x = 0, red_y = 0;
  std::uint32_t green_x = 0, green_y = 0;
  std::uint32_t blue_x = 0, blue_y = 0;
};

// A BMP V4/V5 header's colour space fields, as stored.
struct BmpColourSpace {
  std::uint32_t cs_type = 0;                // 'sRGB', 'Win ', 'LINK', 'MBED' or 0 (calibrated)
  std::array<std::int32_t, 9> endpoints{};  // red, green, blue X, Y, Z in 2.30 fixed point
  std::array<std::uint32_t, 3> gamma{};     // red, green, blue in 16.16 fixed point
  std::uint32_t intent = 0;                 // V5 only (0 in a V4 header)
};

// HEIF/AVIF's colour description (ITU-T H.273 code points).
struct Nclx {
  std::uint16_t primaries = 2, transfer = 2, matrix = 2;  // 2: unspecified
  bool full_range = false;
};

// What the file says of its colours; all empty for an untagged picture.
// A linked profile (a file named inside a picture) is never opened.
struct ColourInfo {
  std::vector<std::uint8_t> icc;                 // an embedded ICC profile, whole
  std::optional<int> srgb_intent;                // PNG sRGB: rendering intent 0-3
  std::optional<std::uint32_t> gamma;            // PNG gAMA: the file's gamma times 100000
  std::optional<Chromaticities> chromaticities;  // PNG cHRM
  std::optional<BmpColourSpace> bmp;             // BMP V4/V5 fields
  std::optional<Nclx> nclx;                      // HEIF/AVIF
  // The samples were CMYK (JPEG, TIFF): the decoder has already turned them
  // into sRGB rows, through `icc` when that is a usable CMYK profile, else
  // by the naive inversion. The rows are sRGB either way.
  bool cmyk = false;

  bool Empty() const {
    return icc.empty() && !srgb_intent && !gamma && !chromaticities && !bmp && !nclx && !cmyk;
  }
};

// The formats the dispatch by content reads (picture_formats.h holds a row
// for each, in this order).
enum class PictureFormatId : std::uint8_t {
  kBmp,
  kPng,
  kJpeg,
  kPnm,
  kGif,  // through giflib
  // Through libtiff, libwebp, libheif (HEIF and AVIF) and libjxl.
  kTiff,
  kWebp,
  kHeif,
  kAvif,
  kJxl,
};
constexpr std::size_t kPictureFormatCount = std::size_t(PictureFormatId::kJxl) + 1;

struct DecodedPicture {
  // As shown (turned): pf24bit B,G,R for every format but 32-bit BMP files,
  // which stay pf32bit as the BMP reader gives them. nullptr for an empty
  // BMP, as LoadBmp gives.
  BitmapHandle pixels;
  PictureFormatId format = PictureFormatId::kBmp;
  std::string kind;  // the format and its kind: "JPEG, progressive, 4:2:0"
  std::int64_t stored_width = 0, stored_height = 0;  // before the turn
  int bits_per_sample = 8;                           // as stored (before rounding to 8)
  Orientation orientation = Orientation::kAsStored;  // already applied to `pixels`
  ColourInfo colour;
  // The file ended before every row was reached: the rest is black.
  bool cut_short = false;
};

class RowWatcher;

// The memory budget a decoder weighs its picture against, before it
// allocates anything large: what the caller creates for the picture, and the
// memory to weigh against (nullopt: what the system can give now; the
// fuzzers and tests give a number). A decoder hands `watcher` to its row
// sink (OrientedRows), so that rows can be worked on while it decodes
// (decode_pipeline.h); null: nobody watches.
struct LoadBudget {
  LoadReserve reserve;
  std::optional<std::uint64_t> available;
  RowWatcher* watcher = nullptr;

  // Throws as CheckLoadBudget does (EOSError, too large or over budget) for
  // a pf24bit picture of width x height that needs `working_bytes` besides.
  void Check(std::int64_t width, std::int64_t height, std::uint64_t working_bytes) const {
    CheckLoadBudget(width, height, pf24bit, working_bytes, reserve, available);
  }
};

// 16-bit samples to 8, rounded to nearest, the one rule for every format.
constexpr std::uint8_t SampleTo8(std::uint32_t v16) {
  return std::uint8_t((v16 * 255 + 32767) / 65535);
}
