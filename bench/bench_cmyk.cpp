// CMYK samples to B,G,R as the JPEG and TIFF decoders turn them, one row at a
// time on one thread (a decoder's rows come in order): the naive inversion
// against a printer profile's transform (written by icc_writer.h), on a
// 16 MP picture held in memory, warm; the time to build the transform, which
// each CMYK picture with a profile pays once; and the whole decode of the
// same inks as a CMYK JPEG (quality 90) held in memory, without and with the
// profile embedded.
//
//   bench_cmyk [--runs N]   medians of N runs (default 7) after one untimed
//   round; the ratio is to the case without a profile, run by run. It needs
//   about 250 MB.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_timing.h"
#include "graphics/byte_source.h"
#include "graphics/colour_space.h"
#include "graphics/icc_writer.h"
#include "graphics/picture_formats.h"
#include "support/picture_files.h"

namespace {

constexpr int kWidth = 4000, kHeight = 4000;

// Inks in smooth gradients under noise: every value of every ink is met.
std::vector<std::uint8_t> Inks() {
  std::vector<std::uint8_t> cmyk(std::size_t(kWidth) * kHeight * 4);
  std::uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = int(seed >> 28) - 8;
      std::uint8_t* p = cmyk.data() + (std::size_t(y) * kWidth + std::size_t(x)) * 4;
      p[0] = std::uint8_t(std::clamp(x * 255 / kWidth + noise, 0, 255));
      p[1] = std::uint8_t(std::clamp(y * 255 / kHeight + noise, 0, 255));
      p[2] = std::uint8_t(std::clamp((x + y) * 255 / (kWidth + kHeight) - noise, 0, 255));
      p[3] = std::uint8_t(std::clamp((x ^ y) % 200 + noise, 0, 255));
    }
  return cmyk;
}

double TimeRows(const CmykToBgr& convert, const std::vector<std::uint8_t>& cmyk,
                std::vector<std::uint8_t>& bgr) {
  const Clock::time_point start = Clock::now();
  for (int r = 0; r < kHeight; ++r)
    convert.Row(cmyk.data() + std::size_t(r) * kWidth * 4, bgr.data() + std::size_t(r) * kWidth * 3,
                kWidth);
  return MsSince(start);
}

double TimeDecode(const std::vector<std::uint8_t>& file) {
  const Clock::time_point start = Clock::now();
  MemorySource source(file);
  const DecodedPicture picture =
      DecodePicture(source, LoadBudget{{}, std::uint64_t(4) << 30, nullptr});
  const double ms = MsSince(start);
  if (!picture.pixels || picture.pixels->Width() != kWidth) std::abort();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[++i]));

  const std::vector<std::uint8_t> cmyk = Inks();
  std::vector<std::uint8_t> bgr(std::size_t(kWidth) * kHeight * 3);
  ColourInfo info;
  info.icc = icc::CmykProfile("bench inks");
  const ColourSpace naive = CmykColourSpaceOf(ColourInfo{}), profiled = CmykColourSpaceOf(info);
  const ColourSpace srgb;
  if (!profiled.profile) {
    std::fprintf(stderr, "the CMYK profile was not taken: %s\n", profiled.detail.c_str());
    return 1;
  }
  const CmykToBgr inversion(naive, srgb, false, pf24bit);
  pictures::JpegSpec jpeg;
  jpeg.width = kWidth;
  jpeg.height = kHeight;
  jpeg.colours = pictures::JpegColours::kCmyk;
  jpeg.h_sampling = jpeg.v_sampling = 1;
  jpeg.samples = cmyk;
  const std::vector<std::uint8_t> plain_jpeg = pictures::WriteJpeg(jpeg);
  jpeg.icc = info.icc;
  const std::vector<std::uint8_t> tagged_jpeg = pictures::WriteJpeg(jpeg);
  std::vector<double> build_ms, naive_ms, profile_ms, ratios, plain_ms, tagged_ms, decode_ratios;
  for (int run = -1; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    const CmykToBgr through(CmykColourSpaceOf(info), srgb, false, pf24bit);
    const double build = MsSince(start);
    const double a = TimeRows(inversion, cmyk, bgr);
    const double b = TimeRows(through, cmyk, bgr);
    const double plain = TimeDecode(plain_jpeg);
    const double tagged = TimeDecode(tagged_jpeg);
    if (run < 0) continue;
    plain_ms.push_back(plain);
    tagged_ms.push_back(tagged);
    decode_ratios.push_back(tagged / plain);
    build_ms.push_back(build);
    naive_ms.push_back(a);
    profile_ms.push_back(b);
    ratios.push_back(b / a);
  }
  std::printf("%d x %d CMYK pixels to B,G,R, one thread, medians of %d runs in ms (warm)\n\n",
              kWidth, kHeight, runs);
  std::printf("| case | ms | x no profile |\n|---|---|---|\n");
  std::printf("| naive inversion (no profile) | %.1f | 1.00 |\n", Median(naive_ms));
  std::printf("| through the profile | %.1f | %.2f |\n", Median(profile_ms), Median(ratios));
  std::printf("| the profile's space and transform built (once a picture) | %.1f | |\n",
              Median(build_ms));
  std::printf("| CMYK JPEG decoded, no profile (naive inversion) | %.1f | 1.00 |\n",
              Median(plain_ms));
  std::printf("| CMYK JPEG decoded through its embedded profile | %.1f | %.2f |\n",
              Median(tagged_ms), Median(decode_ratios));
  return 0;
}
