// A picture's colour space, chosen from what its decoder handed over, and
// the work done in it: B,G,R rows turned to another space (the screen's) and
// the picture's true relative luminance. LittleCMS 2 does the colour
// science; this unit is the only one that includes it, and nothing here
// reads a file or prints.
//
// Precedence, first that applies: an embedded ICC profile; HEIF/AVIF nclx;
// PNG sRGB; PNG gAMA (with cHRM when given; cHRM alone is not used, as
// browsers do); BMP LCS_sRGB / LCS_WINDOWS_COLOR_SPACE (sRGB) and
// LCS_CALIBRATED_RGB (the endpoints' chromaticities with D65 white and the
// three gammas as decoding exponents); nothing: sRGB. A BMP's linked profile
// names a file on the machine: it is never opened, whatever else the
// ColourInfo holds, and the picture is sRGB. A profile that cannot be read or
// makes no sense for the data is sRGB too, and says so.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "graphics/color.h"
#include "graphics/decoded_picture.h"

// Where a picture's colours were taken from: what the information window
// says comes with it (ColourSpace::description).
enum class ColourSource : std::uint8_t {
  kUntagged,       // "sRGB": the file says nothing
  kSrgbTag,        // the file says sRGB (PNG sRGB, BMP sRGB or Windows, nclx, an sRGB profile)
  kIccProfile,     // "ICC profile: <its description>"
  kNclx,           // "Display P3 (nclx)"
  kPngGamma,       // "gAMA 0.45455, cHRM ..."
  kBmpCalibrated,  // "calibrated RGB ..."
  kLinked,         // "sRGB (the linked profile is not read)"
  kDamaged,        // "sRGB (the embedded profile is damaged)", or the fields' own words
  kUnsupported,    // "sRGB (nclx transfer 16 is not supported)"
  kNaiveCmyk,      // CMYK without a usable profile: the usual inversion
};

// The LittleCMS profile behind a space; opaque outside colour_space.cpp.
struct ColourProfile;

// Plain data and one shared handle; copies are cheap and share the profile.
struct ColourSpace {
  ColourSource source = ColourSource::kUntagged;
  std::string description = "sRGB";  // for the picture's information
  std::string detail;                // for developers: which check failed, if one did
  // Plain sRGB: nothing to convert, and every level is today's byte for byte.
  bool srgb = true;
  bool cmyk = false;  // the space of CMYK samples (CmykToBgr), not of B,G,R rows
  std::shared_ptr<const ColourProfile> profile;  // null when srgb or naive CMYK
};

// The space of a picture whose rows are B,G,R (every decoder's output).
// Rows a decoder made from CMYK (info.cmyk) are sRGB, described as the
// inks' space (CmykColourSpaceOf) was.
ColourSpace ColourSpaceOf(const ColourInfo& info);
// The space of CMYK samples (JPEG, TIFF): an embedded CMYK profile, or the
// naive inversion.
ColourSpace CmykColourSpaceOf(const ColourInfo& info);
// A screen's profile (the bytes a colour manager announces); empty or
// unusable bytes are sRGB.
ColourSpace DisplayColourSpace(std::span<const std::uint8_t> icc);

// B,G,R (pf24bit) or B,G,R,X (pf32bit, X written 0xFF) rows from one space
// to another, relative colorimetric, clipped. Built once a picture; Row may
// be called from any number of threads at once.
class ColourTransform {
 public:
  // The identity: rows are copied (repacked when the formats differ).
  ColourTransform(TPixelFormat src_format = pf24bit, TPixelFormat dst_format = pf24bit);
  // Identity when both spaces are plain sRGB. A transform LittleCMS cannot
  // build between two checked spaces leaves the identity, and says so.
  ColourTransform(const ColourSpace& from, const ColourSpace& to, TPixelFormat src_format,
                  TPixelFormat dst_format);

  bool Identity() const { return !handle_; }
  bool Failed() const { return failed_; }
  // `width` pixels of src into dst (which may not overlap it). No allocation.
  void Row(const std::uint8_t* src, std::uint8_t* dst, int width) const noexcept;

 private:
  struct Handle;
  std::shared_ptr<const Handle> handle_;
  TPixelFormat src_format_, dst_format_;
  bool failed_ = false;
};

// CMYK samples (4 bytes a pixel, C,M,Y,K; `inverted`: 255 is no ink, as
// Adobe's JPEGs store them) to B,G,R rows in `to`, through the space's
// profile, or for naive CMYK R = (255 - C)(255 - K) / 255, rounded.
class CmykToBgr {
 public:
  CmykToBgr(const ColourSpace& cmyk, const ColourSpace& to, bool inverted, TPixelFormat dst_format);

  bool Naive() const { return !handle_; }
  void Row(const std::uint8_t* cmyk, std::uint8_t* dst, int width) const noexcept;

 private:
  struct Handle;
  std::shared_ptr<const Handle> handle_;
  bool inverted_;
  TPixelFormat dst_format_;
};

// Y of an 8-bit pixel as a sum of one look-up a channel, red first:
// Y = red[R] + green[G] + blue[B]. Each array rises from 0, and the sum for
// white is 1 (to a rounding), so every Y lies within [0, 1].
struct LuminanceWeights {
  std::array<double, 256> red, green, blue;
};

// sRGB's: the BT.709 weights times the sRGB curve, the very doubles the
// luminance and L* methods have always summed.
const LuminanceWeights& SrgbLuminanceWeights();

// The true relative luminance of a picture's pixels: Y of each colour in the
// picture's own white (linear light in its space, through linear BT.709 /
// D65, then the BT.709 weights), white 1. Matrix/TRC spaces give exact
// per-channel weights; other profiles (LUT-based) go through the library's
// transform to 16-bit XYZ, a band of pixels at a time, within about 1e-3 of
// Y. Row may be called from any number of threads at once.
class PictureLuminance {
 public:
  PictureLuminance(const ColourSpace& space, TPixelFormat src_format);

  // Whether Weights() gives every pixel's Y (sRGB and matrix/TRC spaces).
  bool PerChannel() const { return !handle_; }
  const LuminanceWeights& Weights() const { return *weights_; }
  // Y of `width` pixels, each within [0, 1]. No allocation.
  void Row(const std::uint8_t* src, double* y, int width) const noexcept;

 private:
  struct Handle;
  std::shared_ptr<const LuminanceWeights> weights_;
  std::shared_ptr<const Handle> handle_;
  TPixelFormat src_format_;
};

// A transform between two matrix/TRC spaces (sRGB among them) taken apart
// into tables a channel, sampled through the library: the target's linear
// light is the sum of one entry of each of the source's channels, clipped
// to [0, 1] and encoded by one table a target channel. The views' colour
// table (colour_table.h) is built from it.
struct SeparableColours {
  static constexpr int kOne = 1 << 16;  // linear light 1.0 in the sums
  static constexpr int kEncodeBits = 14;
  // Source channel (blue, green, red) x level: its share of the target's
  // linear blue, green and red (the fourth is 0), kOne for 1.0; negative or
  // above kOne out of the target's gamut.
  std::array<std::array<std::array<std::int32_t, 4>, 256>, 3> share;
  // Target channel (blue, green, red) x linear light in 2^kEncodeBits steps
  // (step k stands for its middle, (k + 0.5) / 2^kEncodeBits): the level.
  std::array<std::array<std::uint8_t, 1 << kEncodeBits>, 3> encode;
};

// Null where either space is not matrix/TRC (a LUT profile, CMYK) or the
// library cannot build the transforms.
std::unique_ptr<SeparableColours> SeparateColours(const ColourSpace& from, const ColourSpace& to);
