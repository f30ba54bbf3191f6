// A picture's colours, timed on a 64 MP picture held in memory, on
// kPassThreads threads through the program's rows loop, warm (every buffer
// written once before), per run in turn:
//
//   rows     B,G,R rows to the screen's B,G,R,X: untagged (the identity's
//            copy), Display P3 to sRGB through a matrix/TRC profile and
//            through a LUT profile, and P3 to sRGB B,G,R;
//   Y        the luminance method's kernel on sRGB as the program runs it
//            (Y from per-channel weights, then its level), against Y alone
//            from the sRGB weights, from a P3 profile's per-channel weights
//            and from a P3 LUT profile through 16-bit XYZ in bands;
//   levels   luminance and L* as the gray pass runs them (GrayRow: the plane
//            and a B,G,R,X view) on an sRGB picture (the method's own
//            kernel) and on a P3 one (the picture's per-channel tables).
//
//   bench_colour [--runs N]   medians of N runs (default 7) after one
//   untimed round; the ratio is to the first row of its group, run by run.
//   It needs about 1 GB.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/gray_methods.h"
#include "bench_timing.h"
#include "graphics/colour_space.h"
#include "graphics/icc_writer.h"
#include "graphics/parallel_rows.h"

namespace {

constexpr int kWidth = 8000, kHeight = 8000;

// Smooth gradients under noise: every channel takes all its values.
std::vector<std::uint8_t> Picture() {
  std::vector<std::uint8_t> bgr(std::size_t(kWidth) * kHeight * 3);
  std::uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = int(seed >> 28) - 8;
      std::uint8_t* p = bgr.data() + (std::size_t(y) * kWidth + std::size_t(x)) * 3;
      p[0] = std::uint8_t(std::clamp(x * 255 / kWidth + noise, 0, 255));
      p[1] = std::uint8_t(std::clamp(y * 255 / kHeight + noise, 0, 255));
      p[2] = std::uint8_t(std::clamp((x + y) * 255 / (kWidth + kHeight) - noise, 0, 255));
    }
  return bgr;
}

// The rows loop over the picture, a batch of rows at a time.
double TimeRows(const std::function<void(std::int64_t)>& row) {
  RowBatches batches(kHeight, 16);
  const Clock::time_point start = Clock::now();
  ForEachRowBatch(batches, kPassThreads, [&row](std::int64_t first, std::int64_t end) noexcept {
    for (std::int64_t r = first; r < end; ++r) row(r);
  });
  return MsSince(start);
}

struct Case {
  const char* group;
  const char* name;
  std::function<void(std::int64_t)> row;
  std::vector<double> ms;
};

ColourSpace SpaceOf(bool lut) {
  icc::IccFields f = icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "Display P3");
  f.lut = lut;
  ColourInfo info;
  info.icc = icc::BuildIcc(f);
  return ColourSpaceOf(info);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[++i]));

  const std::vector<std::uint8_t> src = Picture();
  std::vector<std::uint8_t> screen(std::size_t(kWidth) * kHeight * 4);
  std::vector<std::uint8_t> bgr(src.size());
  std::vector<double> plane(std::size_t(kWidth) * kHeight);
  const ColourSpace srgb, p3 = SpaceOf(false), p3_lut = SpaceOf(true);
  if (p3.srgb || p3_lut.srgb) {
    std::fprintf(stderr, "the P3 profiles were not taken: %s %s\n", p3.detail.c_str(),
                 p3_lut.detail.c_str());
    return 1;
  }
  const ColourTransform copy(srgb, srgb, pf24bit, pf32bit);
  const ColourTransform p3_rows(p3, srgb, pf24bit, pf32bit);
  const ColourTransform p3_lut_rows(p3_lut, srgb, pf24bit, pf32bit);
  const ColourTransform p3_bgr(p3, srgb, pf24bit, pf24bit);
  const PictureLuminance srgb_y(srgb, pf24bit), p3_y(p3, pf24bit), p3_lut_y(p3_lut, pf24bit);
  const GrayMethod& luminance = GrayMethods()[std::size_t(FindGrayMethod("luminance"))];
  const GrayMethod& cie = GrayMethods()[std::size_t(FindGrayMethod("cie-lightness"))];
  const PictureGray srgb_gray{}, p3_gray(p3);

  const auto in = [&src](std::int64_t r) { return src.data() + std::size_t(r) * kWidth * 3; };
  const auto to_screen = [&](const ColourTransform& t) {
    return [&t, &screen, in](std::int64_t r) {
      t.Row(in(r), screen.data() + std::size_t(r) * kWidth * 4, kWidth);
    };
  };
  // A method's row as the gray pass runs it: levels into the plane and a
  // B,G,R,X view, through the picture's tables where it has its own.
  const auto levels = [&](const GrayMethod& method, const PictureGray& gray) {
    return [&method, &gray, &plane, &screen, in](std::int64_t r) {
      GrayRow(method, gray, in(r), plane.data() + std::size_t(r) * kWidth,
              screen.data() + std::size_t(r) * kWidth * 4, pf32bit, kWidth);
    };
  };
  const auto y_of = [&](const PictureLuminance& l) {
    return [&l, &plane, in](std::int64_t r) {
      l.Row(in(r), plane.data() + std::size_t(r) * kWidth, kWidth);
    };
  };
  std::vector<Case> cases = {
      {"rows", "untagged: copy to B,G,R,X", to_screen(copy), {}},
      {"rows", "P3 matrix/TRC to sRGB B,G,R,X", to_screen(p3_rows), {}},
      {"rows", "P3 LUT to sRGB B,G,R,X", to_screen(p3_lut_rows), {}},
      {"rows",
       "P3 matrix/TRC to sRGB B,G,R",
       [&](std::int64_t r) { p3_bgr.Row(in(r), bgr.data() + std::size_t(r) * kWidth * 3, kWidth); },
       {}},
      {"Y",
       "luminance method's kernel, sRGB (levels)",
       [&](std::int64_t r) {
         luminance.to_plane(in(r), plane.data() + std::size_t(r) * kWidth, kWidth);
       },
       {}},
      {"Y", "Y from sRGB weights", y_of(srgb_y), {}},
      {"Y", "Y from P3 per-channel weights", y_of(p3_y), {}},
      {"Y", "Y from P3 LUT, 16-bit XYZ bands", y_of(p3_lut_y), {}},
      {"luminance", "levels and view, sRGB (its own kernel)", levels(luminance, srgb_gray), {}},
      {"luminance", "levels and view, P3 (the picture's tables)", levels(luminance, p3_gray), {}},
      {"L*", "levels and view, sRGB (its own kernel)", levels(cie, srgb_gray), {}},
      {"L*", "levels and view, P3 (the picture's tables)", levels(cie, p3_gray), {}},
  };
  for (int run = -1; run < runs; ++run)
    for (Case& c : cases) {
      const double ms = TimeRows(c.row);
      if (run >= 0) c.ms.push_back(ms);
    }

  std::printf("%d x %d pixels on %d threads, medians of %d runs in ms (warm)\n\n", kWidth, kHeight,
              kPassThreads, runs);
  std::printf("| group | case | ms | x first |\n|---|---|---|---|\n");
  const Case* first = nullptr;
  for (const Case& c : cases) {
    if (!first || std::strcmp(first->group, c.group) != 0) first = &c;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < c.ms.size(); ++i) ratios.push_back(c.ms[i] / first->ms[i]);
    std::printf("| %s | %s | %.1f | %.2f |\n", c.group, c.name, Median(c.ms), Median(ratios));
  }
  return 0;
}
