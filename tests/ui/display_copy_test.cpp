// A colour view's copy of its picture in the screen's colours, made on a
// task of its own after the first paint: frames show the same pixels before
// and after it is ready (it is made by the paints' own table; shrunk, from
// its own levels, which average converted pixels), it goes with a new
// picture, a new screen profile or an open, it is skipped where the budget
// has no room for it, and untagged pictures on an sRGB screen and gray
// views take none.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "graphics/icc_writer.h"
#include "graphics/memory_budget.h"
#include "graphics/reduced_levels.h"
#include "graphics/zoom_render.h"
#include "ui/base/screen_colours.h"
#include "ui/forms/controls.h"
#include "ui_fixture.h"

namespace {

using State = DisplayCopy::State;

std::unique_ptr<TBitmap> Ramps(int width, int height, TPixelFormat format, int seed) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap->Canvas()->SetPixels(
          x, y,
          RGBColor(std::uint8_t(x * 5 + seed), std::uint8_t(y * 9 + x), std::uint8_t((x ^ y) * 7)));
  return bitmap;
}

std::vector<std::uint8_t> BytesOf(const TBitmap& bitmap) {
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    bytes.insert(bytes.end(), row, row + bitmap.Width() * BytesPerPixel(bitmap.PixelFormat()));
  }
  return bytes;
}

ColourSpace P3() {
  ColourInfo info;
  info.icc = icc::BuildIcc(icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "picture"));
  return ColourSpaceOf(info);
}

std::vector<std::uint8_t> AdobeScreen() {
  return icc::BuildIcc(icc::MatrixProfile(icc::kAdobeRgb, icc::GammaTrc(1.8), "screen"));
}

// The copy runs on a task of its own: a suite of threads.
class DisplayCopyThreads : public OneViewTest {
 protected:
  void SetUp() override {
    OneViewTest::SetUp();
    SetScreenProfile({});
    ShowView({260, 200}, {10, 20, 120, 80});
  }
  void TearDown() override {
    SetAvailableMemoryForTesting(std::nullopt);
    SetScreenProfile({});
    OneViewTest::TearDown();
  }

  // The view's pixels as a paint draws them now, with no event run first.
  QImage Frame() { return Shown(image_->Widget()); }

  // Runs the loop until the copy's state leaves `from` (asked or making).
  State Settle() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      const State now = image_->DisplayCopyState();
      if (now != State::kAsked && now != State::kMaking) return now;
    }
    return image_->DisplayCopyState();
  }

  // The picture's table, row by row, at `zoom` (1 or 2): what every frame
  // must show, copy or no copy.
  std::vector<QRgb> Expected(const TBitmap& picture, int zoom) {
    const auto table = ScreenTableFor(image_->PictureColours());
    std::vector<QRgb> want;
    std::vector<std::uint8_t> row(std::size_t(picture.Width()) * 4);
    for (int y = 0; y < image_->Height(); ++y) {
      table->Row(picture.ScanLine(std::min(y / zoom, picture.Height() - 1)), picture.PixelFormat(),
                 row.data(), picture.Width());
      for (int x = 0; x < image_->Width(); ++x) {
        const std::uint8_t* p =
            row.data() + std::size_t(std::min(x / zoom, picture.Width() - 1)) * 4;
        want.push_back(qRgb(p[2], p[1], p[0]));
      }
    }
    return want;
  }

  // `picture` shown as Display P3, and the loop run until its copy is made.
  State ShowAsP3(const TBitmap& picture) {
    image_->Picture()->Assign(&picture);
    image_->SetPictureColours(P3());
    Frame();
    return Settle();
  }

  static std::vector<QRgb> PixelsOf(const QImage& image) {
    std::vector<QRgb> pixels;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) pixels.push_back(image.pixel(x, y));
    return pixels;
  }
};

struct Case {
  const char* name;
  TPixelFormat format;
  double zoom;
  bool screen_profile;
};

class DisplayCopyFramesThreads : public DisplayCopyThreads,
                                 public ::testing::WithParamInterface<Case> {};

// The first frame converts at the paint; once the copy is ready frames come
// from it, pixel for pixel the same; the picture keeps its bytes.
TEST_P(DisplayCopyFramesThreads, FramesAreTheSameBeforeAndAfterTheCopyIsReady) {
  const Case& c = GetParam();
  if (c.screen_profile) SetScreenProfile(AdobeScreen());
  const auto picture = Ramps(120, 80, c.format, 3);
  const std::vector<std::uint8_t> stored = BytesOf(*picture);
  image_->Picture()->Assign(picture.get());
  image_->SetPictureColours(P3());
  image_->SetZoom(c.zoom);
  const std::vector<QRgb> want = Expected(*picture, int(c.zoom));
  const QImage before = Frame();
  ASSERT_EQ(image_->DisplayCopyState(), State::kAsked);
  ASSERT_EQ(Settle(), State::kReady);
  const QImage after = Frame();
  EXPECT_EQ(PixelsOf(before), want);
  EXPECT_EQ(PixelsOf(after), want);
  // The reference differs from the bytes: frames as stored would fail.
  const std::uint8_t* first = picture->ScanLine(0);
  EXPECT_NE(want[0], qRgb(first[2], first[1], first[0]));
  EXPECT_EQ(BytesOf(*image_->Picture()->Graphic()), stored);
}

INSTANTIATE_TEST_SUITE_P(Views, DisplayCopyFramesThreads,
                         ::testing::Values(Case{"own_size_24", pf24bit, 1.0, false},
                                           Case{"own_size_32", pf32bit, 1.0, false},
                                           Case{"twice_24", pf24bit, 2.0, false},
                                           Case{"own_size_24_screen", pf24bit, 1.0, true},
                                           Case{"twice_32_screen", pf32bit, 2.0, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// `picture` at `zoom` from the reduced levels of its pixels, converted
// through `table` before the levels are made or after the frame is drawn.
std::vector<std::uint8_t> Shrunk(const TBitmap& picture, double zoom, const ColourTable& table,
                                 bool convert_first) {
  TBitmap converted;
  converted.SetPixelFormat(pf32bit);
  converted.SetSize(picture.Width(), picture.Height());
  const RowsToOverwrite out = converted.PrepareForOverwrite(picture.Width(), picture.Height());
  for (int y = 0; y < picture.Height(); ++y)
    table.Row(picture.ScanLine(y), picture.PixelFormat(), out.RowBytes(y), picture.Width());
  const TBitmap& drawn = convert_first ? converted : picture;
  ReducedLevels levels(picture.Width(), picture.Height(), ReducedLevels::Channels::kColour);
  const std::atomic<bool> cancel{false};
  EXPECT_TRUE(levels.Build(drawn.ReadRows(), cancel));
  const int w = ShownLength(picture.Width(), zoom), h = ShownLength(picture.Height(), zoom);
  std::vector<std::uint8_t> rows(std::size_t(w) * 4 * std::size_t(h));
  EXPECT_TRUE(DrawScaled(drawn.ReadRows(), &levels, zoom, zoom, 0, 0, w, h, rows.data(),
                         std::ptrdiff_t(w) * 4)
                  .final);
  if (!convert_first)
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = rows.data() + std::size_t(y) * std::size_t(w) * 4;
      table.Row(row, pf32bit, row, w);
    }
  return rows;
}

// The most a channel of `frame` is off `rows` (B,G,R,X, frame-sized).
int MostOff(const QImage& frame, const std::vector<std::uint8_t>& rows, int w, int h) {
  int most = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb a = frame.pixel(x, y);
      const std::uint8_t* b = rows.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
      most = std::max(
          {most, std::abs(qRed(a) - b[2]), std::abs(qGreen(a) - b[1]), std::abs(qBlue(a) - b[0])});
    }
  return most;
}

// Shrunk, the view asks for no stored levels while the copy comes; once it
// is ready, frames are final from the copy's own levels, which average
// converted pixels. On smooth tones that is within a few levels of
// converting the stored levels' frame; on sharp edges it is not (a
// converter's curves are not straight), and the frames are the copy's.
TEST_F(DisplayCopyThreads, ShrunkFramesComeFromTheCopysLevelsAndNoStoredOnes) {
  SetScreenProfile(AdobeScreen());
  auto smooth = std::make_unique<TBitmap>();
  smooth->SetPixelFormat(pf24bit);
  smooth->SetSize(240, 160);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 240; ++x)
      smooth->Canvas()->SetPixels(
          x, y, RGBColor(std::uint8_t(x), std::uint8_t(y + 40), std::uint8_t((x + y) / 2)));
  const auto sharp = Ramps(240, 160, pf24bit, 3);
  image_->SetPictureColours(P3());
  const auto table = ScreenTableFor(image_->PictureColours());
  for (const double zoom : {0.5, 0.25, 0.3}) {
    const int w = ShownLength(240, zoom), h = ShownLength(160, zoom);
    image_->SetZoom(zoom);
    for (TBitmap* picture : {smooth.get(), sharp.get()}) {
      image_->Picture()->Assign(picture);
      Frame();
      ASSERT_EQ(Settle(), State::kReady);
      PumpEvents(20);
      EXPECT_EQ(picture->Levels(), nullptr) << "at " << zoom;
      const QImage frame = Frame();
      EXPECT_EQ(MostOff(frame, Shrunk(*picture, zoom, *table, true), w, h), 0) << "at " << zoom;
      const int off = MostOff(frame, Shrunk(*picture, zoom, *table, false), w, h);
      if (picture == smooth.get())
        EXPECT_LE(off, 3) << "at " << zoom;
      else
        EXPECT_GT(off, 10) << "at " << zoom;
    }
  }
}

// An open under way holds the copy back: it goes, frames convert at the
// paint, and none is asked for until the view shows another picture or the
// hold ends (the open failed or was cancelled).
TEST_F(DisplayCopyThreads, AnOpenHoldsTheCopyBackUntilANewPictureOrTheEnd) {
  const auto picture = Ramps(120, 80, pf24bit, 3);
  ASSERT_EQ(ShowAsP3(*picture), State::kReady);
  image_->HoldDisplayCopy();
  EXPECT_EQ(image_->DisplayCopyState(), State::kHeld);
  EXPECT_EQ(PixelsOf(Frame()), Expected(*picture, 1));
  PumpEvents(20);
  EXPECT_EQ(image_->DisplayCopyState(), State::kHeld);

  image_->ResumeDisplayCopy();
  PumpEvents(5);  // the view's repaint asks again
  ASSERT_EQ(Settle(), State::kReady);
  EXPECT_EQ(PixelsOf(Frame()), Expected(*picture, 1));

  image_->HoldDisplayCopy();
  const auto next = Ramps(120, 80, pf24bit, 77);
  image_->Picture()->Assign(next.get());
  EXPECT_EQ(image_->DisplayCopyState(), State::kNone);
  Frame();
  ASSERT_EQ(Settle(), State::kReady);
  EXPECT_EQ(PixelsOf(Frame()), Expected(*next, 1));
}

// A new picture, a write to the picture, a new screen profile: the copy
// goes, and the next one is of what shows now.
TEST_F(DisplayCopyThreads, TheCopyGoesWithANewPictureAWriteOrANewScreenProfile) {
  const auto first = Ramps(120, 80, pf24bit, 3);
  ASSERT_EQ(ShowAsP3(*first), State::kReady);

  const auto second = Ramps(120, 80, pf24bit, 101);
  image_->Picture()->Assign(second.get());
  EXPECT_EQ(image_->DisplayCopyState(), State::kNone);
  EXPECT_EQ(PixelsOf(Frame()), Expected(*second, 1));
  ASSERT_EQ(Settle(), State::kReady);
  EXPECT_EQ(PixelsOf(Frame()), Expected(*second, 1));

  // A pixel written in the view's picture: its pixels are copied from the
  // copy's share, and the copy goes.
  image_->Picture()->Graphic()->Canvas()->SetPixels(5, 7, RGBColor(250, 10, 10));
  EXPECT_EQ(image_->DisplayCopyState(), State::kNone);
  ASSERT_EQ(PixelsOf(Frame()), Expected(*image_->Picture()->Graphic(), 1));
  ASSERT_EQ(Settle(), State::kReady);
  const std::vector<QRgb> on_srgb = PixelsOf(Frame());
  EXPECT_EQ(on_srgb, Expected(*image_->Picture()->Graphic(), 1));

  SetScreenProfile(AdobeScreen());
  const std::vector<QRgb> on_adobe = PixelsOf(Frame());  // the paint drops the old copy
  EXPECT_NE(on_adobe, on_srgb);
  EXPECT_EQ(on_adobe, Expected(*image_->Picture()->Graphic(), 1));
  ASSERT_EQ(Settle(), State::kReady);
  EXPECT_EQ(PixelsOf(Frame()), on_adobe);

  image_->Picture()->Assign(nullptr);
  EXPECT_EQ(image_->DisplayCopyState(), State::kNone);
}

// Where the budget has no room the copy is skipped, for that picture and
// table only, and frames still go through the table.
TEST_F(DisplayCopyThreads, ACopyTheBudgetRefusesIsSkippedAndFramesConvertAsBefore) {
  const auto picture = Ramps(120, 80, pf24bit, 3);
  // Twice the copy's bytes and its levels', less one: just too little.
  const std::uint64_t copy =
      std::uint64_t(120) * 3 * 80 + ReducedLevels::Bytes(120, 80, ReducedLevels::Channels::kColour);
  SetAvailableMemoryForTesting(copy * 2 - 1);
  EXPECT_FALSE(DisplayCopyFits(120, 80));
  EXPECT_TRUE(DisplayCopyFits(120, 80, copy * 2));
  image_->Picture()->Assign(picture.get());
  image_->SetPictureColours(P3());
  Frame();
  ASSERT_EQ(Settle(), State::kSkipped);
  for (const double zoom : {1.0, 2.0}) {
    image_->SetZoom(zoom);
    EXPECT_EQ(PixelsOf(Frame()), Expected(*picture, int(zoom)));
    QApplication::processEvents();
    EXPECT_EQ(image_->DisplayCopyState(), State::kSkipped);
  }
  // Room again, and a new picture: the copy is made.
  SetAvailableMemoryForTesting(std::nullopt);
  const auto next = Ramps(120, 80, pf24bit, 50);
  image_->Picture()->Assign(next.get());
  Frame();
  EXPECT_EQ(Settle(), State::kReady);
}

// No table, no copy: an untagged picture on an sRGB screen shows its bytes;
// a gray view (written again at each method) keeps converting at the paint.
TEST_F(DisplayCopyThreads, UntaggedPicturesAndGrayViewsTakeNoCopy) {
  const auto picture = Ramps(120, 80, pf32bit, 3);
  image_->Picture()->Assign(picture.get());
  const QImage shown = Frame();
  QApplication::processEvents();
  EXPECT_EQ(image_->DisplayCopyState(), State::kNone);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) {
      const std::uint8_t* p = picture->ScanLine(y) + x * 4;
      ASSERT_EQ(shown.pixel(x, y), qRgb(p[2], p[1], p[0]));
    }
  SetScreenProfile(AdobeScreen());
  image_->SetGrayPictures(true);
  Frame();
  QApplication::processEvents();
  EXPECT_EQ(image_->DisplayCopyState(), State::kNone);
}

}  // namespace
