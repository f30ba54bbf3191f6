// Zoomed frames: exact at 100 %, sharp squares above, area means below
// (checked against an exact box computed here), coarser and not final while
// the level a zoom needs is not ready, and never reading much more than the
// frame's own pixels.
#include "graphics/zoom_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/area_reference.h"

namespace {

using Channels = ReducedLevels::Channels;

constexpr std::uint32_t kUntouched = 0x12345678;

// A frame of width x height screen pixels, B,G,R,X words, with the pixels
// the renderer did not draw left as kUntouched.
struct Frame {
  int width = 0, height = 0;
  std::vector<std::uint32_t> words;
  ZoomedFrame drawn;
  std::uint8_t Byte(int x, int y, int c) const {
    return std::uint8_t(words[std::size_t(y) * width + x] >> (8 * c));
  }
  std::uint32_t Word(int x, int y) const { return words[std::size_t(y) * width + x]; }
};

Frame Draw(const TBitmap& picture, const ReducedLevels* levels, double zoom_x, double zoom_y,
           int left, int top, int width, int height, int threads = 1) {
  Frame f;
  f.width = width;
  f.height = height;
  f.words.assign(std::size_t(width) * height, kUntouched);
  f.drawn = DrawScaled(picture.ReadRows(), levels, zoom_x, zoom_y, left, top, width, height,
                       reinterpret_cast<std::uint8_t*>(f.words.data()), std::ptrdiff_t(width) * 4,
                       threads);
  return f;
}

std::unique_ptr<ReducedLevels> LevelsOf(const TBitmap& picture, Channels channels, int ready = 99) {
  auto levels = std::make_unique<ReducedLevels>(picture.Width(), picture.Height(), channels);
  std::atomic<bool> cancel{false};
  int built = 0;
  levels->Build(
      picture.ReadRows(), cancel,
      [&] {
        if (++built == ready) cancel = true;
      },
      1);
  return levels;
}

TEST(ZoomRender, ShownLengthAndThePicturePixelAtAScreenPixel) {
  struct Row {
    int length;
    double zoom;
    int shown;
  };
  const Row rows[] = {
      {100, 1.0, 100}, {100, 2.0, 200},     {100, 0.5, 50},         {101, 0.5, 51},
      {3, 1.25, 4},    {24000, 0.05, 1200}, {1, 0.01, 1},           {7, 0.3, 2},
      {0, 2.0, 0},     {2000, 32.0, 64000}, {24000, 1.0 / 3, 8000},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ShownLength(r.length, r.zoom), r.shown) << r.length << " at " << r.zoom;
  for (int x = -3; x < 300; ++x) {
    EXPECT_EQ(PictureAt(x, 1.0), x);
    EXPECT_EQ(PictureAt(x, 4.0), int(std::floor(x / 4.0)));
    EXPECT_EQ(PictureAt(x, 32.0), int(std::floor(x / 32.0)));
  }
  // Below 1: the pixel under the screen pixel's centre.
  EXPECT_EQ(PictureAt(0, 0.5), 1);
  EXPECT_EQ(PictureAt(10, 0.25), 42);
  EXPECT_EQ(PictureAt(2, 1.25), 2);  // centre 2.5 / 1.25 = 2
}

TEST(ZoomRender, AtOneTheFrameIsThePicturesPixelsExactly) {
  struct Rect {
    int left, top, width, height;
  };
  // Inside, at the corners, past the right and bottom edges, before the top left.
  const Rect rects[] = {{0, 0, 37, 23}, {5, 3, 10, 7}, {30, 18, 20, 20}, {-4, -2, 12, 9}};
  for (TPixelFormat format : {pf24bit, pf32bit})
    for (const Rect& r : rects) {
      SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top) +
                   (format == pf24bit ? " 24-bit" : " 32-bit"));
      const auto picture = MakePicture(37, 23, format, NoiseColours(3));
      const auto levels = LevelsOf(*picture, Channels::kColour);
      const Frame f = Draw(*picture, levels.get(), 1, 1, r.left, r.top, r.width, r.height);
      EXPECT_TRUE(f.drawn.final);
      EXPECT_EQ(f.drawn.level, 0);
      for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
          const int px = r.left + x, py = r.top + y;
          if (px < 0 || py < 0 || px >= 37 || py >= 23) {
            ASSERT_EQ(f.Word(x, y), kUntouched) << x << "," << y;
            continue;
          }
          ASSERT_EQ(f.Word(x, y), BgrxWord(picture->Canvas()->Pixels(px, py))) << x << "," << y;
        }
    }
}

TEST(ZoomRender, AboveOneEachPicturePixelIsASharpSquare) {
  const auto picture = MakePicture(21, 13, pf24bit, NoiseColours(4));
  const auto levels = LevelsOf(*picture, Channels::kColour);
  for (double zoom : {2.0, 3.0, 4.0, 1.25, 1.5, 7.7, 32.0}) {
    SCOPED_TRACE(zoom);
    const int w = ShownLength(21, zoom), h = ShownLength(13, zoom);
    const Frame f = Draw(*picture, levels.get(), zoom, zoom, 0, 0, w, h);
    EXPECT_TRUE(f.drawn.final);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(f.Word(x, y),
                  BgrxWord(picture->Canvas()->Pixels(std::min(PictureAt(x, zoom), 20),
                                                     std::min(PictureAt(y, zoom), 12))))
            << x << "," << y;
    // At a whole zoom every square is zoom x zoom.
    if (zoom == std::floor(zoom)) {
      for (int x = 0; x < w; ++x) ASSERT_EQ(PictureAt(x, zoom), int(x / zoom)) << x;
    }
  }
}

struct Shrink {
  const char* name;
  int width, height;
  TPixelFormat format;
  Channels channels;
  int block;  // noise constant over blocks this wide
  double zoom_x, zoom_y;
};

// Below 1/2 a frame reads a level: where the zoom is a power of two, or the
// picture is constant over the level's pixels, the level's means are the
// picture's, and the frame is the exact area mean. Above 1/2 it reads the
// picture itself.
const Shrink kShrinks[] = {
    {"noise at 0.9", 203, 157, pf24bit, Channels::kColour, 1, 0.9, 0.9},
    {"noise at 0.75", 203, 157, pf32bit, Channels::kColour, 1, 0.75, 0.75},
    {"noise at 0.51", 203, 157, pf24bit, Channels::kColour, 1, 0.51, 0.51},
    {"noise at 1/2", 203, 157, pf24bit, Channels::kColour, 1, 0.5, 0.5},
    {"noise at 1/4", 203, 157, pf24bit, Channels::kColour, 1, 0.25, 0.25},
    {"noise at 1/16", 203, 157, pf24bit, Channels::kColour, 1, 1.0 / 16, 1.0 / 16},
    {"gray noise at 1/8", 203, 157, pf32bit, Channels::kGray, 1, 0.125, 0.125},
    {"gray noise at 0.6", 203, 157, pf32bit, Channels::kGray, 1, 0.6, 0.6},
    {"blocks at 0.45", 203, 157, pf24bit, Channels::kColour, 16, 0.45, 0.45},
    {"blocks at 1/3", 203, 157, pf24bit, Channels::kColour, 16, 1.0 / 3, 1.0 / 3},
    {"blocks at 0.2", 203, 157, pf24bit, Channels::kColour, 16, 0.2, 0.2},
    {"blocks at 0.13", 203, 157, pf24bit, Channels::kColour, 16, 0.13, 0.13},
    {"blocks at 0.07", 203, 157, pf24bit, Channels::kColour, 16, 0.07, 0.07},
    {"gray blocks at 0.3", 203, 157, pf32bit, Channels::kGray, 16, 0.3, 0.3},
    {"blocks stretched 0.3 x 0.7", 203, 157, pf24bit, Channels::kColour, 16, 0.3, 0.7},
    {"blocks stretched 0.15 x 0.05", 203, 157, pf24bit, Channels::kColour, 16, 0.15, 0.05},
    {"1 x N at 0.1", 1, 999, pf24bit, Channels::kColour, 8, 0.1, 0.1},
    {"N x 1 at 0.55", 999, 1, pf24bit, Channels::kColour, 1, 0.55, 0.55},
    {"N x 2 at 0.25", 999, 2, pf32bit, Channels::kGray, 4, 0.25, 0.25},
};

TEST(ZoomRender, BelowOneEachScreenPixelIsTheAreaMeanOfWhatItCovers) {
  for (const Shrink& s : kShrinks) {
    SCOPED_TRACE(s.name);
    const auto picture = MakePicture(
        s.width, s.height, s.format,
        s.channels == Channels::kGray ? NoiseGrays(9, s.block) : NoiseColours(9, s.block));
    const auto levels = LevelsOf(*picture, s.channels);
    const int w = ShownLength(s.width, s.zoom_x), h = ShownLength(s.height, s.zoom_y);
    const Frame f = Draw(*picture, levels.get(), s.zoom_x, s.zoom_y, 0, 0, w, h);
    EXPECT_TRUE(f.drawn.final);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const double expected = BoxMean(*picture, x / s.zoom_x, (x + 1) / s.zoom_x, y / s.zoom_y,
                                          (y + 1) / s.zoom_y, c);
          worst = std::max(worst, int(std::ceil(std::abs(f.Byte(x, y, c) - expected) - 1e-9)));
        }
    EXPECT_LE(worst, 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(f.Byte(x, y, 3), 0xFF);
  }
}

// A stretch far from square reads the picture itself along the shrunk
// axis, many pixels a screen pixel: still the area mean, until a screen
// pixel would cover more than the renderer takes, which is point-sampled.
TEST(ZoomRender, AStretchFarFromSquareIsStillTheAreaMean) {
  struct Stretch {
    int width, height;
    double zoom_x, zoom_y;
    bool mean;
  };
  const Stretch stretches[] = {
      {3000, 9, 0.02, 3.0, true},   // 50 pixels a screen pixel across
      {9, 3000, 2.0, 0.025, true},  // 40 down
      {3000, 9, 0.01, 3.0, false},  // 100 across: point-sampled
      {9, 3000, 2.0, 0.005, false},
  };
  for (const Stretch& s : stretches) {
    SCOPED_TRACE(std::to_string(s.zoom_x) + " x " + std::to_string(s.zoom_y));
    const auto picture = MakePicture(s.width, s.height, pf24bit, NoiseColours(10));
    const auto levels = LevelsOf(*picture, Channels::kColour);
    const int w = ShownLength(s.width, s.zoom_x), h = ShownLength(s.height, s.zoom_y);
    const Frame f = Draw(*picture, levels.get(), s.zoom_x, s.zoom_y, 0, 0, w, h);
    EXPECT_TRUE(f.drawn.final);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(f.Byte(x, y, 3), 0xFF) << x << "," << y;
        for (int c = 0; c < 3; ++c) {
          const double expected = BoxMean(*picture, x / s.zoom_x, (x + 1) / s.zoom_x, y / s.zoom_y,
                                          (y + 1) / s.zoom_y, c);
          worst = std::max(worst, int(std::ceil(std::abs(f.Byte(x, y, c) - expected) - 1e-9)));
        }
      }
    if (s.mean)
      EXPECT_LE(worst, 2);
    else
      EXPECT_GT(worst, 2);  // noise point-sampled is not its mean
  }
}

// One-pixel stripes and a checkerboard shrunk: a uniform mid gray, no moiré.
TEST(ZoomRender, FineStripesShrinkToAUniformMidGray) {
  const std::function<TColor(int, int)> patterns[] = {
      [](int x, int) { return x & 1 ? clWhite : clBlack; },
      [](int, int y) { return y & 1 ? clWhite : clBlack; },
      [](int x, int y) { return (x ^ y) & 1 ? clWhite : clBlack; },
  };
  for (const auto& pattern : patterns) {
    const auto picture = MakePicture(1000, 700, pf24bit, pattern);
    const auto levels = LevelsOf(*picture, Channels::kColour);
    // 0.317: the whole picture in 317 screen pixels.
    for (double zoom : {0.317, 1.0 / 3, 0.33, 0.25, 0.1, 0.5, 0.0213}) {
      SCOPED_TRACE(zoom);
      const int w = ShownLength(1000, zoom), h = ShownLength(700, zoom);
      const Frame f = Draw(*picture, levels.get(), zoom, zoom, 0, 0, w, h);
      int low = 255, high = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c) {
            low = std::min<int>(low, f.Byte(x, y, c));
            high = std::max<int>(high, f.Byte(x, y, c));
          }
      EXPECT_GE(low, 125);
      EXPECT_LE(high, 130);
    }
  }
}

// While the level a zoom needs is not ready, the frame is point-sampled from
// the best ready one and says it is not final; once it is ready, it is.
TEST(ZoomRender, APartialLevelSetGivesACoarserFrameThatIsNotFinal) {
  const auto picture = MakePicture(640, 480, pf24bit, NoiseColours(6));
  const double zoom = 1.0 / 8;
  const int w = ShownLength(640, zoom), h = ShownLength(480, zoom);
  const auto partial = LevelsOf(*picture, Channels::kColour, /*ready=*/1);
  ASSERT_EQ(partial->ReadyCount(), 1);
  const Frame coarse = Draw(*picture, partial.get(), zoom, zoom, 0, 0, w, h);
  EXPECT_FALSE(coarse.drawn.final);
  EXPECT_EQ(coarse.drawn.level, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The level-1 pixel under the screen pixel's centre.
      const std::uint8_t* p = partial->Row(1, (8 * y + 4) / 2) + std::size_t((8 * x + 4) / 2) * 3;
      ASSERT_EQ(coarse.Byte(x, y, 0), p[0]);
      ASSERT_EQ(coarse.Byte(x, y, 1), p[1]);
      ASSERT_EQ(coarse.Byte(x, y, 2), p[2]);
    }
  // No levels at all: from the picture, not final; a zoom above 1/2 needs none.
  const Frame none = Draw(*picture, nullptr, zoom, zoom, 0, 0, w, h);
  EXPECT_FALSE(none.drawn.final);
  EXPECT_EQ(none.drawn.level, 0);
  EXPECT_EQ(none.Word(3, 5), BgrxWord(picture->Canvas()->Pixels(8 * 3 + 4, 8 * 5 + 4)));
  EXPECT_TRUE(Draw(*picture, nullptr, 0.6, 0.6, 0, 0, 50, 50).drawn.final);
  // Levels of another picture's size are not used.
  const auto other = LevelsOf(*MakePicture(641, 480, pf24bit, NoiseColours(6)), Channels::kColour);
  EXPECT_FALSE(Draw(*picture, other.get(), zoom, zoom, 0, 0, w, h).drawn.final);

  const auto all = LevelsOf(*picture, Channels::kColour);
  const Frame fine = Draw(*picture, all.get(), zoom, zoom, 0, 0, w, h);
  EXPECT_TRUE(fine.drawn.final);
  EXPECT_EQ(fine.drawn.level, 3);
  EXPECT_NE(fine.words, coarse.words);
}

// What a frame costs: the level pixels it reads stay within about 4 x its
// own pixels at any zoom and scroll position.
TEST(ZoomRender, AFrameReadsAtMostAboutFourTimesItsPixels) {
  const auto picture = MakePicture(2000, 1500, pf24bit, NoiseColours(8));
  const auto levels = LevelsOf(*picture, Channels::kColour);
  const int w = 120, h = 90;
  const double bound = 4.0 * w * h + 4.0 * (w + h) + 4;
  for (double zoom = 1.0 / 40; zoom <= 8; zoom *= 1.19) {
    SCOPED_TRACE(zoom);
    for (const auto& [left, top] : {std::pair{0, 0}, std::pair{37, 11}, std::pair{w, h}}) {
      const Frame f = Draw(*picture, levels.get(), zoom, zoom, left, top, w, h);
      const int drawn_w = std::min(w, ShownLength(2000, zoom) - left);
      const int drawn_h = std::min(h, ShownLength(1500, zoom) - top);
      if (drawn_w <= 0 || drawn_h <= 0) continue;
      EXPECT_GT(f.drawn.pixels_read, 0);
      EXPECT_LE(double(f.drawn.pixels_read), bound) << "level " << f.drawn.level;
      if (zoom >= 1) {
        EXPECT_LE(f.drawn.pixels_read, std::int64_t(drawn_w) * drawn_h);
      }
    }
  }
}

// A frame shared among threads is the frame of one.
TEST(ZoomRenderThreads, SeveralThreadsDrawTheFrameOfOne) {
  const auto picture = MakePicture(1500, 1100, pf24bit, NoiseColours(12));
  const auto levels = LevelsOf(*picture, Channels::kColour);
  for (double zoom : {0.3, 0.75, 1.0, 3.5}) {
    SCOPED_TRACE(zoom);
    const Frame one = Draw(*picture, levels.get(), zoom, zoom, 13, 7, 400, 300, 1);
    const Frame three = Draw(*picture, levels.get(), zoom, zoom, 13, 7, 400, 300, 3);
    EXPECT_EQ(one.words, three.words);
    EXPECT_EQ(one.drawn.final, three.drawn.final);
  }
}

}  // namespace
