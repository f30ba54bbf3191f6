// What the picture information window says: the file, its format and kind,
// its size stored and shown, its samples and what it says of its colours,
// all from what the open read (no second pass over the file).
#pragma once

#include <cstdint>
#include <string>

#include "graphics/decoded_picture.h"

// What the last open read of its file besides the pixels (which are the
// source picture's): kept by the main window after each open.
struct OpenedPicture {
  std::string path;  // full
  std::uint64_t file_bytes = 0;
  DecodedPicture facts;  // its plain data; `pixels` stays empty
  // False for "Open" > "*.Bmp", which reads the pixels alone: only the
  // format and the size are known then.
  bool facts_read = true;
  // The colour space the picture is taken in and why (ColourSpace's
  // description), as the open chose it; empty: not chosen from the file.
  std::string colour_space;
  // "Open" > "*.Bmp" reads the header's colour fields apart from its load:
  // facts.colour holds them though the other facts were not read.
  bool colours_read = false;
};

// "a quarter turn clockwise" and the like: the turn the picture is shown with.
std::string OrientationText(Orientation orientation);
// What the file says of its colours: "none", "sRGB (perceptual)", "ICC
// profile (3144 bytes)", "gAMA 0.45455, cHRM white 0.3127 0.329, ...".
std::string ColourText(const ColourInfo& colour);
// The "Colours" line: what the file says and, where it says anything, the
// space used ("...; used: ICC profile: Display P3"). `space`: the open's
// choice; empty, chosen here.
std::string ColourLine(const ColourInfo& colour, const std::string& space);
// The window's text, one "Name: value" line each.
std::string PictureInformation(const OpenedPicture& opened);
