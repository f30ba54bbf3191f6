// Writes the seed corpus of the picture fuzzer into the folder named on the
// command line: small files of every format the dispatch reads, each kind
// its decoder has a path for, written by the formats' own encoders.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/icc_writer.h"
#include "support/bmp_writer.h"
#include "support/picture_files.h"

// Every picture is built from fixed formulas and literals, with no random source, so each run asks
// the encoders for the same set. Returns 2 unless exactly one argument is given.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // A folder that already exists is accepted; a failure to create it throws, and since nothing
  // here catches it, the program ends before any seed is written.
  std::filesystem::create_directories(dir);
  using pictures::Bytes;
  const auto write = [&dir](const std::string& name, const Bytes& bytes) {
    bmp::WriteFile(dir / name, bytes);
  };

  // PNG: every colour type at two depths, plain and interlaced, one turned.
  const struct {
    pictures::PngColours colours;
    int bits;
  } pngs[] = {{pictures::kPngGray, 1},    {pictures::kPngGray, 16},  {pictures::kPngGrayAlpha, 8},
              {pictures::kPngRgb, 8},     {pictures::kPngRgb, 16},   {pictures::kPngRgba, 8},
              {pictures::kPngPalette, 4}, {pictures::kPngPalette, 8}};
  for (const auto& kind : pngs)
    for (const bool interlaced : {false, true}) {
      pictures::PngSpec s;
      s.width = 9;
      s.height = 5;
      s.bit_depth = kind.bits;
      s.colours = kind.colours;
      s.interlaced = interlaced;
      const int channels = pictures::PngChannels(kind.colours);
      // The largest sample the depth holds: 1 bit gives 1, 4 bits give 15, 16 bits give 65535. It
      // bounds both the palette and the samples below.
      const unsigned top = (1u << kind.bits) - 1;
      if (kind.colours == pictures::kPngPalette) {
        // One entry for each index the depth can hold, 16 or 256, so no sample points past the
        // palette. At 8 bits the first channel wraps (entry 16 gives 0 again), but the third
        // differs in every entry.
        for (unsigned i = 0; i <= top; ++i)
          s.palette.push_back({std::uint8_t(i * 16), std::uint8_t(i), std::uint8_t(255 - i)});
        s.transparency = {0, 99};
      }
      // The product wraps at 32 bits and the remainder keeps its low bits, as top + 1 is a power
      // of two. The multiplier is odd, so every value comes once before one repeats: at 8 bits the
      // samples start 0, 177, 98.
      for (int i = 0; i < s.width * s.height * channels; ++i)
        s.samples.push_back(std::uint16_t(unsigned(i) * 2654435761u % (top + 1)));
      // Interlacing isn't tested here, so the plain and the interlaced file of this kind both get
      // the orientation, gamma and chromaticities.
      if (kind.colours == pictures::kPngRgb && kind.bits == 8) {
        s.exif = pictures::ExifWithOrientation(6);
        s.gamma = 0.45455;
        s.chromaticities = true;
      }
      // The name carries all three things that vary, colours, depth and interlacing, so the 16
      // files don't collide.
      write("png_" + std::to_string(int(kind.colours)) + "_" + std::to_string(kind.bits) +
                (interlaced ? "_interlaced" : "") + ".png",
            pictures::WritePng(s));
    }

  // JPEG: each colour space and process, one turned with a profile.
  const struct {
    const char* name;
    pictures::JpegColours colours;
    bool progressive, arithmetic;
  } jpegs[] = {{"baseline", pictures::JpegColours::kYCbCr, false, false},
               {"progressive", pictures::JpegColours::kYCbCr, true, false},
               {"arithmetic", pictures::JpegColours::kYCbCr, false, true},
               {"gray", pictures::JpegColours::kGray, false, false},
               {"rgb", pictures::JpegColours::kRgb, false, false},
               {"cmyk", pictures::JpegColours::kCmyk, false, false},
               {"ycck", pictures::JpegColours::kYcck, true, false}};
  for (const auto& kind : jpegs) {
    pictures::JpegSpec s;
    // Neither side is a multiple of the 8-pixel JPEG block (17 = 2 * 8 + 1, 9 = 8 + 1), so the
    // right and bottom blocks are only partly filled.
    s.width = 17;
    s.height = 9;
    s.colours = kind.colours;
    s.progressive = kind.progressive;
    s.arithmetic = kind.arithmetic;
    s.quality = 50;
    // Samples per pixel, which must agree with the colours: too small a count would leave the
    // sample list short of width * height * n.
    const int n = kind.colours == pictures::JpegColours::kGray ? 1
                  : kind.colours == pictures::JpegColours::kCmyk ||
                          kind.colours == pictures::JpegColours::kYcck
                      ? 4
                      : 3;
    for (int i = 0; i < s.width * s.height * n; ++i) s.samples.push_back(std::uint8_t(i * 37));
    // Of the table's rows only "baseline" passes all three tests.
    if (kind.colours == pictures::JpegColours::kYCbCr && !kind.progressive && !kind.arithmetic) {
      s.exif = pictures::ExifWithOrientation(8, true);
      s.icc = pictures::TestIccProfile(300);
    }
    write(std::string("jpeg_") + kind.name + ".jpg", pictures::WriteJpeg(s));
    // CMYK and YCCK through a printer profile: the transform the decoder builds.
    if (kind.colours == pictures::JpegColours::kCmyk ||
        kind.colours == pictures::JpegColours::kYcck) {
      // The spec is reused with just the profile changed, so the two files of a kind carry the
      // same samples.
      s.icc = icc::CmykProfile("seed inks");
      write(std::string("jpeg_") + kind.name + "_profile.jpg", pictures::WriteJpeg(s));
    }
  }

  // PNM: each of P1-P6, 8 and 16 bits.
  const std::vector<std::pair<const char*, std::string>> pnms = {
      {"p1", "P1\n# c\n3 2\n0 1 0\n1 1 0\n"},
      {"p2", "P2 3 2 15\n0 1 5\n15 8 7\n"},
      {"p3", "P3 2 1 255\n255 0 0 0 255 7\n"},
      {"p4", std::string("P4 3 2\n") + char(0x40) + char(0xC0)},
      {"p5", std::string("P5 3 1 255\n") + "\x01\x80\xFF"},
      {"p5_16", std::string("P5 2 1 65535\n") + "\x01\x80\xFF\x00"},
      {"p6", std::string("P6 2 1 255\n") + "\x01\x02\x03\x04\x05\x06"},
      {"p6_16", std::string("P6 1 1 65535\n") + "\x01\x02\x03\x04\x05\x06"},
  };
  for (const auto& [name, text] : pnms)
    write(std::string(name) + ".pnm", Bytes(text.begin(), text.end()));

  // GIF: each palette, interlaced or not, a frame inside a larger screen
  // and past its edges, a transparency index, a second frame, a profile, a
  // screen of no area.
  const auto colours = [](int n) {
    std::vector<pictures::Rgb> palette;
    for (int i = 0; i < n; ++i)
      palette.push_back({std::uint8_t(i * 16), std::uint8_t(255 - i), std::uint8_t(i * 3)});
    return palette;
  };
  // Builds a frame whose indices stay below n, which must be above 0. For the 8 and 16 used here
  // the formula comes to i % n, so the indices simply count up and start again.
  const auto frame = [](int left, int top, int width, int height, int n) {
    pictures::GifFrameSpec f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    for (int i = 0; i < width * height; ++i)
      f.indices.push_back(std::uint8_t(unsigned(i) * 2654435761u % unsigned(n)));
    return f;
  };
  const struct {
    const char* name;
    bool global, local, interlaced;
    // "inside" ends at 2 + 9 = 11 and 1 + 5 = 6, within the screen; "past_edges" ends at 14 and 9,
    // beyond both edges.
    int left, top;  // the frame's 9 x 5 on a 12 x 7 screen
    bool transparent, second, icc, no_area;
  } gifs[] = {
      {"global", true, false, false, 0, 0, false, false, false, false},
      {"local", false, true, false, 0, 0, false, false, false, false},
      {"interlaced", true, true, true, 0, 0, false, false, false, false},
      {"inside", true, false, false, 2, 1, true, false, false, false},
      {"past_edges", true, false, true, 5, 4, false, false, false, false},
      {"two_frames", true, false, false, 0, 0, true, true, false, false},
      {"icc", true, false, false, 0, 0, false, false, true, false},
      {"no_area", false, true, false, 3, 3, false, false, false, true},
  };
  for (const auto& kind : gifs) {
    pictures::GifSpec s;
    s.width = kind.no_area ? 0 : 12;
    s.height = kind.no_area ? 0 : 7;
    // With both palettes the global one has 4 colours while the frame's indices run to 7, so only
    // the frame's own 8 colours cover them. Without a local palette the global one has 16,
    // matching the frame's 16 indices.
    if (kind.global) s.palette = colours(kind.local ? 4 : 16);
    s.background = 3;
    s.frames = {frame(kind.left, kind.top, 9, 5, kind.local ? 8 : 16)};
    if (kind.local) s.frames[0].palette = colours(8);
    s.frames[0].interlaced = kind.interlaced;
    if (kind.transparent) s.frames[0].transparent = 2;
    // This frame has no palette of its own and uses indices 0 to 11, so a kind that sets it needs
    // the 16-colour global palette, as "two_frames" has.
    if (kind.second) s.frames.push_back(frame(1, 1, 4, 3, 16));
    if (kind.icc) s.icc = pictures::TestIccProfile(300);
    write(std::string("gif_") + kind.name + ".gif", pictures::WriteGif(s));
  }

  // BMP: a row of the dispatch too.
  write("bmp.bmp", bmp::Bmp24(3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0, 0xFFFFFF, 0x808080}));
  return 0;
}
