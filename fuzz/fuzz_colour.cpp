// libFuzzer target: any bytes as a picture's embedded profile, as a screen's
// profile and as a CMYK picture's profile give a colour space, and rows and
// luminance through it, and the views' colour tables between them and
// sRGB, never a crash; Y stays within [0, 1] and a space
// taken as sRGB holds no profile.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "graphics/colour_space.h"
#include "graphics/colour_table.h"

namespace {

// Every channel value, in colours of all kinds.
std::vector<std::uint8_t> Colours() {
  std::vector<std::uint8_t> row;
  for (int i = 0; i < 256; ++i)
    row.insert(row.end(), {std::uint8_t(i), std::uint8_t(i * 37), std::uint8_t(255 - i), 0xFF});
  return row;
}

void CheckSpace(const ColourSpace& s) {
  if (s.srgb && s.profile) std::abort();
  if (s.description.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t> colours = Colours();
  constexpr int kWidth = 256;
  std::vector<std::uint8_t> out(std::size_t(kWidth) * 4);
  const ColourSpace srgb;

  ColourInfo info;
  info.icc.assign(data, data + size);
  const ColourSpace picture = ColourSpaceOf(info);
  CheckSpace(picture);
  ColourTransform(picture, srgb, pf32bit, pf32bit).Row(colours.data(), out.data(), kWidth);
  for (const TPixelFormat format : {pf24bit, pf32bit}) {
    std::vector<double> y(kWidth);
    PictureLuminance(picture, format)
        .Row(colours.data(), y.data(), kWidth * 3 / BytesPerPixel(format));
    for (const double v : y)
      if (!(v >= 0 && v <= 1.0 + 1e-9)) std::abort();
  }

  const ColourSpace screen = DisplayColourSpace({data, size});
  CheckSpace(screen);
  ColourTransform(srgb, screen, pf24bit, pf32bit).Row(colours.data(), out.data(), kWidth * 3 / 4);

  for (const auto& table : {ColourTable::Make(picture, srgb), ColourTable::Make(srgb, screen),
                            ColourTable::Make(picture, screen)})
    if (table)
      for (const TPixelFormat format : {pf24bit, pf32bit})
        table->Row(colours.data(), format, out.data(), kWidth * 3 / BytesPerPixel(format));

  const ColourSpace cmyk = CmykColourSpaceOf(info);
  if (!cmyk.cmyk) std::abort();
  CmykToBgr(cmyk, srgb, size % 2, pf24bit).Row(colours.data(), out.data(), kWidth);
  return 0;
}
