// The program's views in the screen's colours: a picture opened by content
// and the "*.Bmp" open (its header's colour fields) show in their own space;
// the pixels held stay as stored; the gray view and a
// preview torn off go through the screen's profile; nothing held changes.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "graphics/icc_writer.h"
#include "program_fixture.h"
#include "support/bmp_rare.h"
#include "support/picture_files.h"
#include "ui/base/screen_colours.h"

namespace {

using Rgb = std::array<int, 3>;

class ScreenColoursWindowThreads : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    SetScreenProfile({});
  }
  void TearDown() override {
    SetScreenProfile({});
    ProgramTest::TearDown();
  }

  void OpenByContent(const std::string& path) {
    dialogs_->answers.push_back(path);
    Application->Guard([] { Form1->OpenPicture1->Click(); });
    ASSERT_TRUE(AwaitOpen());
    ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages.back();
  }

  static Rgb Channels(std::uint32_t rgb) {
    return {int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)};
  }
  static Rgb ChannelsOf(QRgb p) { return {qRed(p), qGreen(p), qBlue(p)}; }

  // The worst channel difference between what `view` shows and `want` of
  // each picture pixel, in order.
  static int Worst(TImage* view, const std::vector<Rgb>& want) {
    const QImage shown = Shown(view->Widget());
    int worst = 0;
    for (int y = 0; y < picture_.height; ++y)
      for (int x = 0; x < picture_.width; ++x) {
        const Rgb got = ChannelsOf(shown.pixel(x, y));
        const Rgb& w = want[std::size_t(y * picture_.width + x)];
        for (std::size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - w[c]));
      }
    return worst;
  }

  static std::vector<Rgb> Stored() {
    std::vector<Rgb> out;
    for (std::uint32_t rgb : picture_.rgb) out.push_back(Channels(rgb));
    return out;
  }
  // The described gray levels, as stored in the result view.
  static std::vector<Rgb> Grays() {
    std::vector<Rgb> out;
    for (std::uint32_t rgb : picture_.rgb) {
      const int level = Level(rgb);
      out.push_back({level, level, level});
    }
    return out;
  }
  static std::vector<Rgb> OnScreen(const std::vector<Rgb>& colours, const icc::Primaries& from,
                                   const icc::Trc& trc, const icc::Primaries& to,
                                   const icc::Trc& to_trc) {
    std::vector<Rgb> out;
    for (const Rgb& c : colours) out.push_back(icc::Convert(from, {trc, trc, trc}, to, to_trc, c));
    return out;
  }

  std::string P3Png() {
    pictures::PngSpec made;
    made.width = picture_.width;
    made.height = picture_.height;
    for (std::uint32_t rgb : picture_.rgb)
      for (int c : Channels(rgb)) made.samples.push_back(std::uint16_t(c));
    made.icc = icc::BuildIcc(icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "Display P3"));
    return Fixture("p3.png", pictures::WritePng(made));
  }
  // The same picture as a BMP V4 calibrated with Display P3's endpoints
  // and gamma kBmpGamma.
  static constexpr std::uint32_t kBmpGamma = 144179;  // 2.2 in 16.16
  std::string P3Bmp() {
    bmp::BmpFields f = bmp::EncodeDirect(picture_, 24);
    f.header_size = 108;
    std::vector<std::uint8_t> bytes = bmp::BuildBmp(f);
    icc::SetBmpCalibrated(bytes, icc::kDisplayP3, kBmpGamma);
    return Fixture("p3.bmp", bytes);
  }

  static TForm2* TearOff() {
    Application->Guard([] { TearOffPreview(); });
    QApplication::processEvents();
    return Previews().back();
  }

  static inline const bmp::TestPicture picture_ = MakePicture(48, 20, [](int x, int y) {
    return std::uint32_t((x * 37 + y * 11) % 256) << 16 |
           std::uint32_t((x * 13 + y * 53) % 256) << 8 | std::uint32_t((x * 7 + y * 91 + 40) % 256);
  });
};

TEST_F(ScreenColoursWindowThreads, ATaggedPictureShowsInItsColoursTheGrayAndThePixelsAsStored) {
  const std::vector<Rgb> stored = Stored();
  const std::vector<Rgb> p3_on_srgb =
      OnScreen(stored, icc::kDisplayP3, icc::SrgbTrc(), icc::kSrgb, icc::SrgbTrc());
  OpenByContent(P3Png());
  EXPECT_FALSE(Form1->Image1->PictureColours().srgb);
  EXPECT_LE(Worst(Form1->Image1, p3_on_srgb), 2);
  EXPECT_GT(Worst(Form1->Image1, stored), 2) << "the test sees the conversion";
  EXPECT_EQ(Worst(Form1->Image2, Grays()), 0);
  // The source keeps the file's bytes.
  for (int y = 0; y < picture_.height; ++y)
    for (int x = 0; x < picture_.width; ++x) {
      const std::uint8_t* p = SourceBitmap->ScanLine(y) + x * 3;
      ASSERT_EQ((Rgb{p[2], p[1], p[0]}), stored[std::size_t(y * picture_.width + x)]);
    }

  // A BMP calibrated in P3 shows in its colours by either road (the "*.Bmp"
  // load keeps its bytes; its header's colour fields are read apart).
  const std::string bmp_path = P3Bmp();
  const std::vector<Rgb> bmp_on_screen = OnScreen(
      stored, icc::kDisplayP3, icc::GammaTrc(kBmpGamma / 65536.0), icc::kSrgb, icc::SrgbTrc());
  Open(bmp_path);
  ASSERT_TRUE(dialogs_->messages.empty());
  EXPECT_FALSE(Form1->Image1->PictureColours().srgb);
  EXPECT_LE(Worst(Form1->Image1, bmp_on_screen), 2);
  EXPECT_GT(Worst(Form1->Image1, stored), 2) << "the test sees the conversion";
  OpenByContent(bmp_path);
  EXPECT_LE(Worst(Form1->Image1, bmp_on_screen), 2);
  // An untagged picture on the sRGB screen: its bytes again.
  Open(Fixture("plain.bmp", bmp::Bmp24(picture_.width, picture_.height, picture_.rgb)));
  EXPECT_EQ(Worst(Form1->Image1, stored), 0);
}

TEST_F(ScreenColoursWindowThreads, OnAScreenWithAProfileTheGrayAndItsPreviewGoThroughIt) {
  const icc::Trc screen_trc = icc::GammaTrc(1.8);
  SetScreenProfile(icc::BuildIcc(icc::MatrixProfile(icc::kAdobeRgb, screen_trc, "screen")));
  OpenByContent(P3Png());
  const std::vector<Rgb> stored = Stored();
  EXPECT_LE(Worst(Form1->Image1,
                  OnScreen(stored, icc::kDisplayP3, icc::SrgbTrc(), icc::kAdobeRgb, screen_trc)),
            2);
  const std::vector<Rgb> gray_on_screen =
      OnScreen(Grays(), icc::kSrgb, icc::SrgbTrc(), icc::kAdobeRgb, screen_trc);
  EXPECT_LE(Worst(Form1->Image2, gray_on_screen), 2);
  EXPECT_GT(Worst(Form1->Image2, Grays()), 2) << "the test sees the conversion";
  TForm2* preview = TearOff();
  QApplication::processEvents();
  EXPECT_LE(Worst(Form2->Image1, gray_on_screen), 2);
  // What goes out holds the stored levels.
  const TBitmap& gray = *Form1->Image2->Picture()->Graphic();
  for (int x = 0; x < picture_.width; ++x)
    ASSERT_EQ(gray.ScanLine(0)[x * 4], Grays()[std::size_t(x)][0]);
  preview->Close();
  QApplication::processEvents();
}

}  // namespace
