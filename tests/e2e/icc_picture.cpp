// Colour-managed fixtures for the screen's colours, from the tests' own
// profiles and reference (tests/graphics/icc_writer.h: profiles written from
// primaries and curves, a double-precision conversion):
//   e2e_icc_picture profile SPACE OUT.icc        the space's ICC profile
//   e2e_icc_picture png SPACE|none IN.bmp OUT.png  the picture as a PNG,
//                                                tagged with the profile
//   e2e_icc_picture shown PICTURE SCREEN         "r g b" lines in, each as
//                                                the screen should show it
// SPACE: srgb, p3 (Display P3), adobe18 (Adobe RGB primaries, gamma 1.8).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/bmp_reader.h"
#include "graphics/icc_writer.h"
#include "support/picture_files.h"

namespace {

struct Space {
  const char* name;
  icc::Primaries primaries;
  icc::Trc trc;
};

const Space* SpaceNamed(const std::string& name) {
  static const Space kSpaces[] = {{"srgb", icc::kSrgb, icc::SrgbTrc()},
                                  {"p3", icc::kDisplayP3, icc::SrgbTrc()},
                                  {"adobe18", icc::kAdobeRgb, icc::GammaTrc(1.8)}};
  for (const Space& s : kSpaces)
    if (name == s.name) return &s;
  return nullptr;
}

std::vector<std::uint8_t> Profile(const Space& s) {
  return icc::BuildIcc(icc::MatrixProfile(s.primaries, s.trc, s.name));
}

bool Write(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "profile" && argc == 4) {
    const Space* s = SpaceNamed(argv[2]);
    return s && Write(argv[3], Profile(*s)) ? 0 : 2;
  }
  if (command == "png" && argc == 5) {
    const Space* s = SpaceNamed(argv[2]);
    if (!s && std::string(argv[2]) != "none") return 2;
    std::ifstream in(argv[3], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const BitmapHandle decoded = DecodeBmp(bytes);
    pictures::PngSpec png;
    png.width = decoded->Width();
    png.height = decoded->Height();
    const int step = decoded->Format() == pf32bit ? 4 : 3;
    for (int y = 0; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x) {
        const std::uint8_t* p =
            decoded->Data() + std::size_t(y) * decoded->Stride() + std::size_t(x * step);
        png.samples.insert(png.samples.end(), {p[2], p[1], p[0]});
      }
    if (s) png.icc = Profile(*s);
    return Write(argv[4], pictures::WritePng(png)) ? 0 : 1;
  }
  if (command == "shown" && argc == 4) {
    const Space* picture = SpaceNamed(argv[2]);
    const Space* screen = SpaceNamed(argv[3]);
    if (!picture || !screen) return 2;
    for (int r, g, b; std::cin >> r >> g >> b;) {
      const std::array<int, 3> c =
          icc::Convert(picture->primaries, {picture->trc, picture->trc, picture->trc},
                       screen->primaries, screen->trc, {r, g, b});
      std::printf("%d %d %d\n", c[0], c[1], c[2]);
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: %s profile SPACE OUT | png SPACE|none IN.bmp OUT | shown PICTURE SCREEN\n",
               argv[0]);
  return 2;
}
