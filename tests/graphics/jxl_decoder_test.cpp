// The JPEG XL decoder over files libjxl's encoder writes at test time:
// lossless to exact pixels, lossy to libjxl's own decode, the eight turns,
// the profile, and cut, damaged and lying files with their reasons.
#include "graphics/jxl_decoder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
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
      EXPECT_EQ(out.reason, ErrorReason::kDamaged);
      EXPECT_TRUE(out.message.find("the file ends inside its header") != std::string::npos ||
                  out.message.find("the file ends before its pixels") != std::string::npos)
          << out.message;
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

TEST(JxlDecoderTest, BadFilesGiveTheirReasonsAndNothingOnTheTerminal) {
  const Bytes good = jxl_files::EncodeJxl(Picture(300, 300, 3, 8, true));
  struct Case {
    const char* name;
    Bytes file;
    const char* message;  // a part of it
  };
  Bytes garbage = good;
  // The header kept, the groups' data noise.
  for (std::size_t i = garbage.size() / 4; i < garbage.size(); ++i)
    garbage[i] = std::uint8_t(i * 131);
  Bytes brand = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A,
                 0, 0, 0, 20, 'f', 't', 'y', 'p', 'j',  'x',  'x',  ' '};
  brand.insert(brand.end(), 8, 0);
  const std::vector<Case> cases = {
      {"the signature alone", {0xFF, 0x0A}, "the file ends inside its header"},
      {"a container signature alone",
       {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A},
       "the file ends inside its header"},
      // libjxl's own words follow ours, without its source file and line.
      {"noise in the pixels' data", garbage, "its pixels cannot be decoded ("},
      {"a container of another brand", brand, "its header cannot be read (file type box"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Debian's libjxl 0.7 prints a line for each failure inside it: kept
    // for the reason, never on the terminal.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const Outcome out = Decode(c.file);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(out.picture);
    EXPECT_EQ(out.reason, ErrorReason::kDamaged) << out.message;
    EXPECT_NE(out.message.find(c.message), std::string::npos) << out.message;
    EXPECT_EQ(out.message.find(".cc:"), std::string::npos) << out.message;
  }
  // Printing outside a decode still reaches the terminal, through the same
  // entries of the C library.
  testing::internal::CaptureStderr();
  std::fprintf(stderr, "%s %d\n", "after", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "after 1\n");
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

// A decode keeps what libjxl prints on its own thread alone: the GUI thread
// prints to the terminal while a thumbnail's decode is inside libjxl.
TEST(JxlDecoderThreads, ADecodeOnAWorkerKeepsOnlyItsOwnThreadsPrinting) {
  Bytes damaged = jxl_files::EncodeJxl(Picture(300, 300, 3, 8, true));
  for (std::size_t i = damaged.size() / 4; i < damaged.size(); ++i)
    damaged[i] = std::uint8_t(i * 131);

  // Holds the decode's first read until the other thread has printed.
  class HeldSource final : public ByteSource {
   public:
    explicit HeldSource(const Bytes& bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.Size(); }
    std::uint64_t ReadInto(std::uint64_t offset,
                           std::span<const std::span<std::uint8_t>> buffers) override {
      std::unique_lock lock(mutex);
      inside = true;
      changed.notify_all();
      changed.wait(lock, [this] { return printed; });
      return bytes_.ReadInto(offset, buffers);
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, printed = false;

   private:
    MemorySource bytes_;
  } source(damaged);

  testing::internal::CaptureStderr();
  ErrorReason reason = ErrorReason::kOther;
  std::string message;
  std::thread worker([&] {
    try {
      DecodeJxlPicture(source, decoded::kBudget);
    } catch (const Exception& e) {
      reason = e.Reason();
      message = e.Message();
    }
  });
  {
    std::unique_lock lock(source.mutex);
    source.changed.wait(lock, [&] { return source.inside; });
    std::fprintf(stderr, "the GUI thread, %d\n", 1);
    source.printed = true;
    source.changed.notify_all();
  }
  worker.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "the GUI thread, 1\n");
  EXPECT_EQ(reason, ErrorReason::kDamaged) << message;
  EXPECT_NE(message.find("its pixels cannot be decoded ("), std::string::npos) << message;
}

}  // namespace
