// Picture files of the other formats, written at test time by their own
// libraries' encoders (libpng, libjpeg-turbo) from samples given by code;
// libjpeg-turbo's own decode of a JPEG, for what a lossy file must give; an
// EXIF block that says an orientation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pictures {

using Bytes = std::vector<std::uint8_t>;

// PNG's colour types.
enum PngColours { kPngGray = 0, kPngRgb = 2, kPngPalette = 3, kPngGrayAlpha = 4, kPngRgba = 6 };
int PngChannels(PngColours colours);

struct PngSpec {
  int width = 0, height = 0;
  int bit_depth = 8;
  PngColours colours = kPngRgb;
  bool interlaced = false;
  std::vector<std::uint16_t> samples;  // top row first, PngChannels a pixel (palette: indices)
  std::vector<std::array<std::uint8_t, 3>> palette;  // R, G, B
  Bytes transparency;                                // tRNS: a palette's alphas
  Bytes exif;                                        // eXIf: a TIFF structure
  Bytes icc;                                         // iCCP
  std::optional<int> srgb_intent;
  std::optional<double> gamma;
  bool chromaticities = false;  // cHRM with BT.709's primaries and D65
};
Bytes WritePng(const PngSpec& made);

enum class JpegColours { kGray, kYCbCr, kRgb, kCmyk, kYcck };

struct JpegSpec {
  int width = 0, height = 0;
  JpegColours colours = JpegColours::kYCbCr;
  bool progressive = false;
  bool arithmetic = false;
  int quality = 90;
  int h_sampling = 2, v_sampling = 2;  // the luma's (YCbCr): 2 x 2 is 4:2:0
  // top row first: gray 1 a pixel; YCbCr and RGB given as R, G, B; CMYK and
  // YCCK as C, M, Y, K as stored
  Bytes samples;
  Bytes exif;  // APP1 "Exif": a TIFF structure
  Bytes icc;   // APP2 "ICC_PROFILE", in as many pieces as it takes
};
Bytes WriteJpeg(const JpegSpec& made);

// libjpeg-turbo's decode with its defaults: B,G,R rows (3 a pixel) or, for
// CMYK and YCCK, C,M,Y,K as stored (4 a pixel); no padding.
struct Decoded {
  int width = 0, height = 0, components = 0;
  Bytes samples;
};
Decoded DecodeJpegWithLibjpeg(const Bytes& file);

// A TIFF structure (as EXIF is) whose first directory holds orientation `value`
// after a tag before it and a tag after it.
Bytes ExifWithOrientation(int value, bool big_endian = false);

}  // namespace pictures

#include "graphics/decoded_picture.h"
#include "graphics/exceptions.h"

namespace pictures {

// The picture's pixels as 0xRRGGBB, top row first (pf24bit or pf32bit).
std::vector<std::uint32_t> RgbOf(const PixelBuffer& picture);
// Where stored pixel (x, y) of a w x h picture is shown, as an index into
// the shown picture's pixels (EXIF's turns, written out here once more so
// that the tests do not take the sink's word for it).
std::size_t ShownIndex(Orientation o, int w, int h, int x, int y);

// The outcome of a decode by content, for tables of cases: the reason of
// the layer's error, or kOther with the picture.
struct Outcome {
  ErrorReason reason = ErrorReason::kOther;
  std::string message;
  DecodedPicture picture;
};
Outcome DecodeBytes(const Bytes& bytes, std::uint64_t available = std::uint64_t(1) << 30);

}  // namespace pictures

namespace pictures {
// An ICC profile of `size` bytes (at least 132) that libpng's checks take:
// a display profile of RGB over XYZ with no tags, the rest a pattern.
Bytes TestIccProfile(std::size_t size);
}  // namespace pictures

namespace pictures {

// GIF, written by giflib's encoder: a logical screen and its frames, each
// after a control block when it has a transparency index.
using Rgb = std::array<std::uint8_t, 3>;
struct GifFrameSpec {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<Rgb> palette;        // local: a power of 2 entries; empty for none
  std::optional<int> transparent;  // the control block's transparency index
  Bytes indices;                   // top row first (the writer orders an interlaced frame's rows)
};
struct GifSpec {
  int width = 0, height = 0;
  std::vector<Rgb> palette;  // global: a power of 2 entries; empty for none
  int background = 0;
  Bytes icc;  // an application extension "ICCRGBG1" "012" before the frames
  std::vector<GifFrameSpec> frames;
};
// giflib needs a palette for every frame, local or global; its code size is
// at least 2 bits, so a 2-colour palette's frame may hold indices 2 and 3.
Bytes WriteGif(const GifSpec& made);
// The order a frame's rows are stored in: top first, or the interlace's
// four passes.
std::vector<int> GifRowOrder(int height, bool interlaced);

}  // namespace pictures
