/*
 * Turns what an open recorded about a picture into the plain text of the information window.
 * PictureInformation writes the labelled lines and leaves the colours to ColourLine, which follows
 * the list from ColourText with the colour space in use. ColourText gathers one piece of text for
 * each kind of colour data present, and the helpers of the unnamed namespace turn fixed-point
 * numbers and numeric codes into words. No state is kept between calls, and codes without a name
 * are printed as numbers.
 */
#include "app/picture_information.h"

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "graphics/colour_space.h"
#include "graphics/exceptions.h"
#include "graphics/picture_formats.h"

namespace {

// A fixed-point value as a short decimal: 45455 / 100000 is "0.45455",
// 32000 / 100000 "0.32".
std::string Decimal(double value, int digits) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  std::string s = text;
  // Zeros are trimmed only behind a decimal point, so with `digits` 0 a "100" stays whole. The
  // point also stops the loop before the string can run empty: "1.00000" shrinks to "1." and then
  // to "1".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// Takes hundred-thousandths: 31270 and 32900 give "0.3127 0.329". The divisor is a double because
// an integer division would drop the fraction.
std::string Point(std::uint32_t x, std::uint32_t y) {
  return Decimal(x / 100000.0, 5) + " " + Decimal(y / 100000.0, 5);
}

std::string Intent(int intent) {
  switch (intent) {
    case 0:
      return "perceptual";
    case 1:
      return "relative colorimetric";
    case 2:
      return "saturation";
    case 3:
      return "absolute colorimetric";
  }
  return "intent " + std::to_string(intent);
}

// A V5 header's intent, as its LCS_GM_* flags say.
std::string BmpIntent(std::uint32_t intent) {
  // These are single-bit flags, not the 0 to 3 numbering that Intent reads: 1 is saturation here
  // but relative colorimetric there, so the two tables cannot be merged. A combination such as 3
  // matches no case and is printed as "intent 3".
  switch (intent) {
    case 1:
      return "saturation";
    case 2:
      return "relative colorimetric";
    case 4:
      return "perceptual";
    case 8:
      return "absolute colorimetric";
  }
  return "intent " + std::to_string(intent);
}

// The type is four characters packed into one number, the first in the highest byte. Endpoints and
// gammas are printed only for type 0; the other types are described by name or number alone.
std::string BmpSpace(const BmpColourSpace& space) {
  std::string text;
  switch (space.cs_type) {
    case 0x73524742:  // 'sRGB'
      text = "BMP colour space sRGB";
      break;
    case 0x57696E20:  // 'Win '
      text = "BMP colour space of the system";
      break;
    case 0x4C494E4B:  // 'LINK'
      text = "BMP linked profile (not opened)";
      break;
    case 0x4D424544:  // 'MBED'
      text = "BMP embedded profile";
      break;
    case 0: {
      // Calibrated: endpoints in 2.30 fixed point, gammas in 16.16.
      const auto e = [&](int i) {
        // 1073741824 is 2 to the 30th, so a stored 536870912 reads "0.5". The nine values are
        // taken three to a colour: red from 0, green from 3, blue from 6.
        return Decimal(space.endpoints[std::size_t(i)] / 1073741824.0, 4);
      };
      // 65536 is 2 to the 16th: a stored 144179 is 2.199997, which four digits round to "2.2".
      const auto g = [&](int i) { return Decimal(space.gamma[std::size_t(i)] / 65536.0, 4); };
      text = "BMP calibrated RGB: red " + e(0) + " " + e(1) + " " + e(2) + ", green " + e(3) + " " +
             e(4) + " " + e(5) + ", blue " + e(6) + " " + e(7) + " " + e(8) + ", gamma " + g(0) +
             " " + g(1) + " " + g(2);
      break;
    }
    default:
      text = "BMP colour space type " + std::to_string(space.cs_type);
  }
  // Zero counts as no intent stated and adds nothing.
  if (space.intent != 0) text += " (" + BmpIntent(space.intent) + ")";
  return text;
}

// ITU-T H.273's code points, named where a reader meets them.
std::string CodePoint(std::uint16_t value,
                      std::initializer_list<std::pair<int, const char*>> names) {
  // The number stays in front of its name, and a code missing from the list is the number alone:
  // for the primaries, 9 gives "9 (BT.2020)" and 22 gives "22". Each field passes its own list,
  // since 0 is named for the matrix only.
  for (const auto& [code, name] : names)
    if (code == value) return std::to_string(value) + " (" + name + ")";
  return std::to_string(value);
}

std::string NclxText(const Nclx& nclx) {
  return "colour description: primaries " +
         CodePoint(nclx.primaries,
                   {{1, "BT.709"}, {2, "unspecified"}, {9, "BT.2020"}, {12, "Display P3"}}) +
         ", transfer " +
         CodePoint(nclx.transfer, {{1, "BT.709"},
                                   {2, "unspecified"},
                                   {8, "linear"},
                                   {13, "sRGB"},
                                   {16, "PQ"},
                                   {18, "HLG"}}) +
         ", matrix " +
         CodePoint(nclx.matrix, {{0, "identity"},
                                 {1, "BT.709"},
                                 {2, "unspecified"},
                                 {5, "BT.601"},
                                 {6, "BT.601"},
                                 {9, "BT.2020"}}) +
         (nclx.full_range ? ", full range" : ", limited range");
}

}  // namespace

std::string OrientationText(Orientation orientation) {
  switch (orientation) {
    case Orientation::kAsStored:
      return "as stored";
    case Orientation::kMirrored:
      return "mirrored";
    case Orientation::kHalfTurn:
      return "turned half round";
    case Orientation::kFlipped:
      return "flipped top to bottom";
    case Orientation::kTransposed:
      return "mirrored and turned a quarter anticlockwise";
    case Orientation::kQuarterClockwise:
      return "turned a quarter clockwise";
    case Orientation::kTransverse:
      return "mirrored and turned a quarter clockwise";
    case Orientation::kQuarterAnticlockwise:
      return "turned a quarter anticlockwise";
  }
  // Reached only by a value outside the enumerators above.
  return "as stored";
}

std::string ColourText(const ColourInfo& colour) {
  if (colour.Empty()) return "none";
  // The pieces stand side by side in a fixed order, which says nothing about which of them decides
  // the colours; that choice is ColourSpaceOf's.
  std::vector<std::string> parts;
  if (!colour.icc.empty())
    parts.push_back("ICC profile (" + std::to_string(colour.icc.size()) + " bytes)");
  if (colour.srgb_intent) parts.push_back("sRGB (" + Intent(*colour.srgb_intent) + ")");
  if (colour.gamma) parts.push_back("gAMA " + Decimal(*colour.gamma / 100000.0, 5));
  if (const auto& c = colour.chromaticities)
    parts.push_back("cHRM white " + Point(c->white_x, c->white_y) + ", red " +
                    Point(c->red_x, c->red_y) + ", green " + Point(c->green_x, c->green_y) +
                    ", blue " + Point(c->blue_x, c->blue_y));
  if (colour.bmp) parts.push_back(BmpSpace(*colour.bmp));
  if (colour.nclx) parts.push_back(NclxText(*colour.nclx));
  if (colour.cmyk) parts.push_back("CMYK samples");
  std::string text;
  // The separator depends on `text` being non-empty, so none leads the list: "sRGB (perceptual);
  // gAMA 0.45455".
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

std::string ColourLine(const ColourInfo& colour, const std::string& space) {
  // Nothing said is sRGB, as it has always been: "none" says it.
  if (colour.Empty()) return "none";
  return ColourText(colour) +
         "; used: " + (space.empty() ? ColourSpaceOf(colour).description : space);
}

std::string PictureInformation(const OpenedPicture& opened) {
  const std::filesystem::path path(opened.path);
  const DecodedPicture& facts = opened.facts;
  const std::string name(PictureFormatOf(facts.format).name);
  std::string text;
  const auto line = [&text](std::string_view label, const std::string& value) {
    text += std::string(label) + ": " + value + "\n";
  };
  line("File", path.filename().string());
  line("Folder", path.parent_path().string());
  line("Format", facts.kind.empty() ? name : facts.kind);
  const std::int64_t w = facts.stored_width, h = facts.stored_height;
  // A quarter turn exchanges the sides: 4000 x 3000 stored is then 3000 x 4000 shown.
  const bool swaps = SwapsSides(facts.orientation);
  line("Size", std::to_string(w) + " x " + std::to_string(h) + " stored, " +
                   std::to_string(swaps ? h : w) + " x " + std::to_string(swaps ? w : h) +
                   " shown (" + OrientationText(facts.orientation) + ")");
  // Without the facts read, the sample depth would be just the default of the structure, so the
  // line is left out.
  if (opened.facts_read) {
    line("Bits a sample", std::to_string(facts.bits_per_sample) +
                              (facts.bits_per_sample > 8 ? " (shown at 8)" : ""));
  }
  const std::string bytes = std::to_string(opened.file_bytes) + " bytes";
  // Below 1000 the exact count is short enough alone; from there on it follows the rounded size in
  // brackets.
  line("File size",
       opened.file_bytes < 1000 ? bytes : HumanBytes(opened.file_bytes) + " (" + bytes + ")");
  // Either flag is enough, because the colour fields can have been read while the other facts were
  // not.
  line("Colours", opened.facts_read || opened.colours_read
                      ? ColourLine(facts.colour, opened.colour_space)
                      : "not read (Open > *.Bmp reads the pixels alone)");
  if (facts.cut_short) line("Cut short", "the file ends before the last row; the rest is black");
  return text;
}
