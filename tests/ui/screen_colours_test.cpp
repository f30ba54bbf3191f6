// Views in the screen's colours: a tagged picture converted to an sRGB
// screen or to a screen with a profile, against a plain double-precision
// reference written here (icc_writer.h's profiles and matrices), at its own
// size, shrunk and enlarged; sRGB pictures on an sRGB screen byte for byte;
// gray views through a screen profile. The pictures keep their bytes.
#include "ui/base/screen_colours.h"

#include <QPainter>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/icc_writer.h"
#include "ui/forms/controls.h"
#include "ui_fixture.h"

namespace {

using Rgb = std::array<int, 3>;

// Blocks of 2 x 2 pixels, eight a row: shrunk by half each screen pixel is
// still one block's colour.
constexpr int kBlock = 2, kPerRow = 8;

std::vector<Rgb> Colours() {
  return {{255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {255, 255, 0},
          {0, 255, 255},   {255, 0, 255},   {255, 255, 255}, {0, 0, 0},
          {128, 128, 128}, {200, 120, 50},  {30, 30, 30},    {10, 200, 90},
          {60, 20, 220},   {250, 240, 230}, {5, 5, 5},       {90, 160, 240}};
}

std::unique_ptr<TBitmap> Blocks(const std::vector<Rgb>& colours, TPixelFormat format) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  const int rows = int(colours.size() + kPerRow - 1) / kPerRow;
  bitmap->SetSize(kPerRow * kBlock, rows * kBlock);
  for (int y = 0; y < bitmap->Height(); ++y)
    for (int x = 0; x < bitmap->Width(); ++x) {
      const std::size_t i = std::size_t(y / kBlock * kPerRow + x / kBlock);
      const Rgb c = i < colours.size() ? colours[i] : Rgb{0, 0, 0};
      bitmap->Canvas()->SetPixels(
          x, y, RGBColor(std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2])));
    }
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

// The reference: a colour of `from` (its curve on every channel) on a
// screen of primaries `to` whose curve is `to_trc`.
Rgb OnScreen(const icc::Primaries& from, const icc::Trc& trc, const icc::Primaries& to,
             const icc::Trc& to_trc, const Rgb& rgb) {
  return icc::Convert(from, {trc, trc, trc}, to, to_trc, rgb);
}

ColourSpace Tagged(const icc::Primaries& p, const icc::Trc& trc) {
  ColourInfo info;
  info.icc = icc::BuildIcc(icc::MatrixProfile(p, trc, "picture"));
  return ColourSpaceOf(info);
}

std::vector<std::uint8_t> ScreenProfile(const icc::Primaries& p, const icc::Trc& trc) {
  return icc::BuildIcc(icc::MatrixProfile(p, trc, "screen"));
}

// A shown form with one view at (10, 20); every test leaves an sRGB screen.
class ScreenColoursTest : public OneViewTest {
 protected:
  void SetUp() override {
    OneViewTest::SetUp();
    SetScreenProfile({});
    ShowView({210, 185}, {10, 20, 80, 40});
  }
  void TearDown() override {
    SetScreenProfile({});
    OneViewTest::TearDown();
  }

  // Every block's screen pixels at `zoom` against `want`, within `levels`.
  void ExpectBlocks(const std::vector<Rgb>& want, double zoom, int levels) {
    image_->SetZoom(zoom);
    const QImage shown = ShownImage();
    const int side = int(std::lround(kBlock * zoom));
    for (std::size_t i = 0; i < want.size(); ++i) {
      const int left = int(i % kPerRow) * side, top = int(i / kPerRow) * side;
      for (int y = top; y < top + side; ++y)
        for (int x = left; x < left + side; ++x) {
          const QRgb p = shown.pixel(x, y);
          const Rgb got{qRed(p), qGreen(p), qBlue(p)};
          for (std::size_t c = 0; c < 3; ++c)
            ASSERT_NEAR(got[c], want[i][c], levels)
                << "block " << i << " channel " << c << " at " << x << "," << y;
        }
    }
  }
};

struct ZoomCase {
  const char* name;
  double zoom;
  TPixelFormat format;
};

class TaggedOnScreen : public ScreenColoursTest, public ::testing::WithParamInterface<ZoomCase> {};

// A Display P3 picture on an sRGB screen: its colours, not its bytes.
TEST_P(TaggedOnScreen, ADisplayP3PictureShowsTheReferenceColours) {
  const ZoomCase& z = GetParam();
  const std::vector<Rgb> colours = Colours();
  const auto picture = Blocks(colours, z.format);
  const std::vector<std::uint8_t> stored = BytesOf(*picture);
  image_->Picture()->Assign(picture.get());
  image_->SetPictureColours(Tagged(icc::kDisplayP3, icc::SrgbTrc()));
  std::vector<Rgb> want;
  for (const Rgb& c : colours)
    want.push_back(OnScreen(icc::kDisplayP3, icc::SrgbTrc(), icc::kSrgb, icc::SrgbTrc(), c));
  // The reference itself differs from the bytes: the test can tell.
  ASSERT_NE(want[9], colours[9]);
  ExpectBlocks(want, z.zoom, 2);
  EXPECT_EQ(BytesOf(*image_->Picture()->Graphic()), stored);
}

INSTANTIATE_TEST_SUITE_P(
    Zooms, TaggedOnScreen,
    ::testing::Values(ZoomCase{"own_size_24", 1.0, pf24bit}, ZoomCase{"own_size_32", 1.0, pf32bit},
                      ZoomCase{"half_24", 0.5, pf24bit}, ZoomCase{"twice_24", 2.0, pf24bit},
                      ZoomCase{"twice_32", 2.0, pf32bit}),
    [](const ::testing::TestParamInfo<ZoomCase>& info) { return std::string(info.param.name); });

// sRGB on an sRGB screen, whether untagged, tagged with a profile that is
// sRGB, or on a screen whose profile cannot be used: the stored bytes.
TEST_F(ScreenColoursTest, SrgbPicturesOnAnSrgbScreenShowTheirBytes) {
  std::vector<Rgb> colours;
  for (int i = 0; i < 32; ++i) colours.push_back({(i * 37) % 256, (i * 91) % 256, (i * 53) % 256});
  const auto picture = Blocks(colours, pf24bit);
  image_->Picture()->Assign(picture.get());
  const ColourSpace srgb_profile = Tagged(icc::kSrgb, icc::SrgbTrc());
  ASSERT_TRUE(srgb_profile.srgb) << srgb_profile.description;
  std::vector<std::uint8_t> damaged = ScreenProfile(icc::kDisplayP3, icc::SrgbTrc());
  damaged.resize(200);
  for (const ColourSpace& space : {ColourSpace(), srgb_profile}) {
    image_->SetPictureColours(space);
    for (const bool damaged_screen : {false, true}) {
      SetScreenProfile(damaged_screen ? std::span<const std::uint8_t>(damaged)
                                      : std::span<const std::uint8_t>());
      ASSERT_TRUE(ScreenColours().srgb);
      EXPECT_FALSE(ScreenTableFor(space));
      for (const double zoom : {1.0, 2.0}) ExpectBlocks(colours, zoom, 0);
    }
  }
}

// A screen with a profile (given as the X screen would give it): an sRGB
// picture shows as the reference puts it on that screen, and a picture in
// the screen's own space as stored.
TEST_F(ScreenColoursTest, AScreenProfileChangesTheShownColoursAsTheReferenceSays) {
  const std::vector<Rgb> colours = Colours();
  const auto picture = Blocks(colours, pf24bit);
  image_->Picture()->Assign(picture.get());
  ExpectBlocks(colours, 1.0, 0);
  const icc::Trc screen_trc = icc::GammaTrc(1.8);
  SetScreenProfile(ScreenProfile(icc::kAdobeRgb, screen_trc));
  ASSERT_FALSE(ScreenColours().srgb);
  std::vector<Rgb> want;
  for (const Rgb& c : colours)
    want.push_back(OnScreen(icc::kSrgb, icc::SrgbTrc(), icc::kAdobeRgb, screen_trc, c));
  ASSERT_NE(want[8], colours[8]);
  for (const double zoom : {1.0, 0.5, 2.0}) ExpectBlocks(want, zoom, 2);
  // A P3 picture on that screen, against the same reference.
  image_->SetPictureColours(Tagged(icc::kDisplayP3, icc::SrgbTrc()));
  want.clear();
  for (const Rgb& c : colours)
    want.push_back(OnScreen(icc::kDisplayP3, icc::SrgbTrc(), icc::kAdobeRgb, screen_trc, c));
  ExpectBlocks(want, 1.0, 2);
  // The profile gone: the bytes again.
  image_->SetPictureColours(ColourSpace());
  SetScreenProfile({});
  ExpectBlocks(colours, 1.0, 0);
}

// A gray view (sRGB-encoded levels) through a screen profile, shrunk,
// enlarged and at its own size; the levels stay as stored.
TEST_F(ScreenColoursTest, AGrayViewGoesThroughTheScreenProfile) {
  std::vector<Rgb> grays;
  for (int v = 0; v < 256; v += 17) grays.push_back({v, v, v});
  const auto picture = Blocks(grays, pf32bit);
  const std::vector<std::uint8_t> stored = BytesOf(*picture);
  image_->SetGrayPictures(true);
  image_->Picture()->Assign(picture.get());
  const icc::Trc screen_trc = icc::GammaTrc(1.8);
  SetScreenProfile(ScreenProfile(icc::kAdobeRgb, screen_trc));
  std::vector<Rgb> want;
  for (const Rgb& g : grays)
    want.push_back(OnScreen(icc::kSrgb, icc::SrgbTrc(), icc::kAdobeRgb, screen_trc, g));
  ASSERT_NE(want[3], grays[3]);
  for (const double zoom : {1.0, 0.5, 2.0}) ExpectBlocks(want, zoom, 2);
  EXPECT_EQ(BytesOf(*image_->Picture()->Graphic()), stored);
}

// One table a pair of spaces, shared by every view that shows the pair;
// a new screen profile makes new ones.
TEST_F(ScreenColoursTest, TablesAreSharedAPairAndFollowTheScreen) {
  const ColourSpace p3 = Tagged(icc::kDisplayP3, icc::SrgbTrc());
  const auto first = ScreenTableFor(p3);
  ASSERT_TRUE(first);
  EXPECT_EQ(ScreenTableFor(p3), first);
  EXPECT_FALSE(ScreenTableFor(ColourSpace()));
  SetScreenProfile(ScreenProfile(icc::kAdobeRgb, icc::GammaTrc(1.8)));
  const auto on_adobe = ScreenTableFor(p3);
  ASSERT_TRUE(on_adobe);
  EXPECT_NE(on_adobe, first);
  EXPECT_TRUE(ScreenTableFor(ColourSpace()));
}

// A part of a quarter megapixel and more goes through the table on the
// pass threads: the same pixels as the table gives row by row on one thread.
using ScreenColoursThreads = ScreenColoursTest;

TEST_F(ScreenColoursThreads, ALargePartIsConvertedAsRowByRow) {
  const ColourSpace p3 = Tagged(icc::kDisplayP3, icc::SrgbTrc());
  SetScreenProfile(ScreenProfile(icc::kAdobeRgb, icc::GammaTrc(1.8)));
  const std::shared_ptr<const ColourTable> table = ScreenTableFor(p3);
  ASSERT_TRUE(table);
  // Past 2^20 pixels the draw is threaded too; from 2^18 the conversion alone.
  struct Case {
    int width, height;
    double zoom;
  };
  for (const auto [view_w, view_h, zoom] :
       {Case{1100, 1000, 1.0}, Case{1100, 1000, 2.0}, Case{600, 450, 1.0}, Case{600, 450, 2.0}}) {
    const int w = int(view_w / zoom), h = int(view_h / zoom);
    auto picture = std::make_unique<TBitmap>();
    picture->SetPixelFormat(pf24bit);
    picture->SetSize(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        picture->Canvas()->SetPixels(x, y,
                                     RGBColor(std::uint8_t(x * 7 + y), std::uint8_t(y * 3 + x / 5),
                                              std::uint8_t((x ^ y) * 11)));
    image_->SetBounds(10, 20, view_w, view_h);
    image_->Picture()->Assign(picture.get());
    image_->SetPictureColours(p3);
    image_->SetZoom(zoom);
    const QImage shown = Shown(image_->Widget(), QRect(0, 0, view_w, view_h));
    std::vector<std::uint8_t> row(std::size_t(w) * 4);
    for (int y = 0; y < view_h; ++y) {
      if (y % int(zoom) == 0) table->Row(picture->ScanLine(int(y / zoom)), pf24bit, row.data(), w);
      for (int x = 0; x < view_w; ++x) {
        const std::uint8_t* want = row.data() + std::size_t(x / int(zoom)) * 4;
        ASSERT_EQ(shown.pixel(x, y), qRgb(want[2], want[1], want[0]))
            << x << "," << y << " at " << zoom;
      }
    }
  }
}

}  // namespace
