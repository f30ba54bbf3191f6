// The JPEG XL decoder over files libjxl's encoder writes at test time:
// lossless to exact pixels, lossy to libjxl's own decode, the eight turns,
// the profile, and cut, damaged and lying files with their reasons.
#include "graphics/jxl_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/picture_formats.h"
#include "support/decoded_checks.h"
#include "support/jxl_writer.h"

namespace {

using decoded::Bytes;
using decoded::Outcome;
using decoded::RgbRows;
using jxl_files::JxlPicture;

Outcome Decode(const Bytes& file, const LoadBudget& budget = decoded::kBudget) {
  return decoded::Run(DecodeJxlPicture, file, budget);
}

JxlPicture Picture(int w, int h, int channels, int bits, bool lossless) {
  JxlPicture p;
  p.width = w;
  p.height = h;
  p.channels = channels;
  p.bits = bits;
  p.lossless = lossless;
  const int top = (1 << bits) - 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        p.samples.push_back(std::uint16_t((x * 977 + y * 331 + c * 1013) * 37 % (top + 1)));
  return p;
}

// What the picture must show: 16-bit samples by the one rule, gray on all three.
Bytes Expected(const JxlPicture& p) {
  Bytes rgb;
  for (std::size_t i = 0; i < p.samples.size(); i += p.channels)
    for (int c = 0; c < 3; ++c) {
      const std::uint16_t v = p.samples[i + (p.channels == 3 ? c : 0)];
      rgb.push_back(p.bits > 8 ? std::uint8_t((v * 255u + 32767u) / 65535u) : std::uint8_t(v));
    }
  return rgb;
}

TEST(JxlDecoderTest, LosslessKindsDecodeToTheirExactPixels) {
  struct Case {
    int channels, bits;
    const char* kind;
  };
  for (const Case& c :
       {Case{3, 8, "JPEG XL, lossless, 8-bit"}, Case{3, 16, "JPEG XL, lossless, 16-bit"},
        Case{1, 8, "JPEG XL, lossless, 8-bit gray"},
        Case{1, 16, "JPEG XL, lossless, 16-bit gray"}}) {
    SCOPED_TRACE(c.kind);
    const JxlPicture picture = Picture(37, 19, c.channels, c.bits, true);
    const Bytes file = jxl_files::EncodeJxl(picture);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(FormatOfContent(file), &PictureFormatOf(PictureFormatId::kJxl));
    const Outcome out = Decode(file);
    ASSERT_TRUE(out.picture) << out.message;
    EXPECT_EQ(out.picture->kind, c.kind);
    EXPECT_EQ(out.picture->bits_per_sample, c.bits);
    EXPECT_FALSE(out.picture->cut_short);
    EXPECT_TRUE(out.picture->colour.Empty());  // sRGB, named: as untagged
    EXPECT_EQ(RgbRows(*out.picture->pixels), Expected(picture));
  }
}

TEST(JxlDecoderTest, LossyEqualsLibjxlsOwnDecode) {
  JxlPicture picture = Picture(70, 40, 3, 8, false);
  for (std::size_t i = 0; i < picture.samples.size(); ++i)
    picture.samples[i] = std::uint16_t(i % 3 * 60 + i / 3 % 70);
  const Bytes file = jxl_files::EncodeJxl(picture);
  ASSERT_FALSE(file.empty());
  const Outcome out = Decode(file);
  ASSERT_TRUE(out.picture) << out.message;
  EXPECT_EQ(out.picture->kind, "JPEG XL, lossy, 8-bit");
  const Bytes rows = RgbRows(*out.picture->pixels);
  EXPECT_EQ(rows, jxl_files::DecodeWithLibjxl(file));
  EXPECT_LE(decoded::MostDifference(rows, Expected(picture)), 24);
}

TEST(JxlDecoderTest, TheHeadersOrientationTurnsThePictureOnce) {
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    JxlPicture p = Picture(3, 2, 3, 8, true);
    const Bytes letters = decoded::LetterPicture(1);
    p.samples.assign(letters.begin(), letters.end());
    p.orientation = o;
    const Outcome out = Decode(jxl_files::EncodeJxl(p));
    ASSERT_TRUE(out.picture) << out.message;
    EXPECT_EQ(decoded::Letters(*out.picture->pixels, 1), decoded::kShownFor[o]);
    EXPECT_EQ(out.picture->orientation, Orientation(o));
    EXPECT_EQ(out.picture->stored_width, 3);
    EXPECT_EQ(out.picture->stored_height, 2);
  }
}

TEST(JxlDecoderTest, AFileCutShortKeepsWhatWasDecodedOrGivesItsReason) {
  // 600 x 300 lossless: groups of 256 x 256, so a cut leaves some whole.
  JxlPicture p = Picture(600, 300, 3, 8, true);
  const Bytes file = jxl_files::EncodeJxl(p);
  const Bytes expected = Expected(p);
  for (const double part : {0.02, 0.5, 0.9}) {
    SCOPED_TRACE(part);
    const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() * part));
    testing::internal::CaptureStderr();
    const Outcome out = Decode(cut);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Cut in the header, or after it before any group came (a black
    // picture would pass for one).
    if (!out.picture) {
      const bool before_pixels = out.reason == ErrorReason::kDamaged &&
                                 out.message.find("ends before its pixels") != std::string::npos;
      EXPECT_TRUE(out.reason == ErrorReason::kStreamRead || before_pixels) << out.message;
      continue;
    }
    EXPECT_TRUE(out.picture->cut_short);
    // Every pixel is what was written or black.
    const Bytes rows = RgbRows(*out.picture->pixels);
    ASSERT_EQ(rows.size(), expected.size());
    std::size_t black = 0;
    for (std::size_t i = 0; i < rows.size(); i += 3) {
      const bool same = std::equal(rows.begin() + i, rows.begin() + i + 3, expected.begin() + i);
      const bool none = rows[i] == 0 && rows[i + 1] == 0 && rows[i + 2] == 0;
      ASSERT_TRUE(same || none) << i;
      black += none && !same;
    }
    EXPECT_GT(black, 0u);
  }
}

TEST(JxlDecoderTest, BadFilesGiveTheirReasons) {
  const Bytes good = jxl_files::EncodeJxl(Picture(300, 300, 3, 8, true));
  struct Case {
    const char* name;
    Bytes file;
    ErrorReason reason;
  };
  Bytes garbage = good;
  // The header kept, the groups' data noise.
  for (std::size_t i = garbage.size() / 4; i < garbage.size(); ++i)
    garbage[i] = std::uint8_t(i * 131);
  const std::vector<Case> cases = {
      {"the signature alone", {0xFF, 0x0A}, ErrorReason::kStreamRead},
      {"a container signature alone",
       {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A},
       ErrorReason::kStreamRead},
      {"noise in the pixels' data", garbage, ErrorReason::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // (Debian's libjxl 0.7 prints a trace line for each failure inside it,
    // and has no call to stop it: not checked here.)
    testing::internal::CaptureStderr();
    const Outcome out = Decode(c.file);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(out.picture);
    EXPECT_EQ(out.reason, c.reason) << out.message;
  }
}

TEST(JxlDecoderTest, AGiantHeaderIsRefusedByTheBudget) {
  // A real header of 100000 x 100000, with no pixels after it.
  JxlPicture p = Picture(1, 1, 3, 8, true);
  const Bytes small = jxl_files::EncodeJxl(p);
  // Encoding a giant is not possible here: write its header by hand.
  // SizeHeader: small=0, ysize_div8? no: U32 forms; 100000 needs the
  // 30-bit form: selector 3 (2 bits) then 30 bits, for height then width.
  std::vector<bool> bits;
  const auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bits.push_back((v >> i) & 1);
  };
  put(0, 1);  // not small
  put(3, 2);  // height: 30-bit form
  put(100000 - 1, 30);
  put(0, 3);  // ratio 0: width follows
  put(3, 2);
  put(100000 - 1, 30);
  put(1, 1);  // ImageMetadata: all default
  Bytes file = {0xFF, 0x0A};
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    std::uint8_t b = 0;
    for (std::size_t j = 0; j < 8 && i + j < bits.size(); ++j) b |= std::uint8_t(bits[i + j]) << j;
    file.push_back(b);
  }
  file.insert(file.end(), 64, 0);
  ASSERT_FALSE(small.empty());
  const Outcome out = Decode(file, LoadBudget{{}, std::uint64_t(256) << 20});
  EXPECT_FALSE(out.picture);
  EXPECT_EQ(out.reason, ErrorReason::kOverBudget) << out.message;
}

}  // namespace
