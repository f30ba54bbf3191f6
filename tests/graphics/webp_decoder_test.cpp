// The WebP decoder over files libwebp's encoder and muxer write at test
// time: lossless to exact pixels (alpha not applied), lossy to libwebp's own
// decode, an animation's first frame, the EXIF turns, the profile, and cut,
// damaged and lying files with their reasons.
#include "graphics/webp_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "graphics/exceptions.h"
#include "graphics/picture_formats.h"
#include "support/decoded_checks.h"
#include "support/webp_writer.h"

namespace {

using decoded::Bytes;
using decoded::Outcome;
using decoded::RgbRows;
using webp_files::WebpFrame;

// The tests go through this wrapper and read a failure from the Outcome's reason and message, so a
// refused file is a value to compare. The budget can be replaced by a test that needs another one.
Outcome Decode(const Bytes& file, const LoadBudget& budget = decoded::kBudget) {
  return decoded::Run(DecodeWebpPicture, file, budget);
}

// R,G,B,A of a w x h picture whose colours all differ; alpha 0 on every
// third pixel when `alpha`.
WebpFrame Frame(int w, int h, bool lossless, bool alpha) {
  WebpFrame f;
  f.width = w;
  f.height = h;
  f.lossless = lossless;
  // Pixels go in row by row, four bytes each, and the casts wrap at 256: at x = 36, y = 20 red is
  // 344 - 256 = 88. A transparent pixel keeps its colour, which lets a test see whether alpha was
  // applied.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f.rgba.insert(f.rgba.end(), {std::uint8_t(x * 9 + y), std::uint8_t(200 - y * 5),
                                   std::uint8_t(x * 3 + y * 7),
                                   std::uint8_t(alpha && (x + y) % 3 == 0 ? 0 : 255)});
  return f;
}

// Drops each fourth byte, the alpha, without multiplying by it, so the result lines up with the
// three bytes a pixel of RgbRows.
Bytes Rgb(const WebpFrame& f) {
  Bytes rgb;
  for (std::size_t i = 0; i < f.rgba.size(); i += 4)
    rgb.insert(rgb.end(), {f.rgba[i], f.rgba[i + 1], f.rgba[i + 2]});
  return rgb;
}

TEST(WebpDecoderTest, EveryKindDecodesAsLibwebpDecodesIt) {
  struct Case {
    const char* name;
    bool lossless, alpha;
    const char* kind;
  };
  for (const Case& c : {Case{"lossless", true, false, "WebP, lossless"},
                        Case{"lossless with alpha", true, true, "WebP, lossless, alpha"},
                        Case{"lossy", false, false, "WebP, lossy"},
                        Case{"lossy with alpha", false, true, "WebP, lossy, alpha"}}) {
    SCOPED_TRACE(c.name);
    // Both sides are odd, so the halved chroma planes of a lossy file end in a column and a row
    // that are only partly covered: 37 pixels need 19 chroma samples.
    const WebpFrame frame = Frame(37, 21, c.lossless, c.alpha);
    const Bytes file = webp_files::EncodeWebp(frame);
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(IsWebp(file));
    const Outcome out = Decode(file);
    // This has to be an ASSERT: the next line dereferences the picture, which is empty when the
    // decode failed.
    ASSERT_TRUE(out.picture) << out.message;
    const DecodedPicture& p = *out.picture;
    EXPECT_EQ(p.format, PictureFormatId::kWebp);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.pixels->Width(), 37);
    EXPECT_EQ(p.pixels->Height(), 21);
    EXPECT_FALSE(p.cut_short);
    EXPECT_TRUE(p.colour.Empty());
    const Bytes reference = webp_files::DecodeWithLibwebp(file);
    EXPECT_EQ(RgbRows(*p.pixels), reference);
    // Lossless: the colour as written, under transparent pixels too.
    if (c.lossless) {
      // Pixel (0, 0) of the alpha case is 0,200,0 with alpha 0. Applying the alpha would turn it
      // into 0,0,0 and fail here. Lossy files can't be held to this, as encoding changes their
      // colours.
      EXPECT_EQ(RgbRows(*p.pixels), Rgb(frame));
    }
  }
}

TEST(WebpDecoderTest, AnAnimationGivesItsFirstFrameOnItsCanvas) {
  WebpFrame first = Frame(4, 2, true, false);
  // The offsets are even because WebP stores a frame's position in units of two pixels.
  first.x = 2;
  first.y = 2;
  WebpFrame second = Frame(8, 6, true, false);
  // The second frame covers the whole canvas in white, so showing it, or drawing it over the
  // first, would leave 255 where the loop below expects a colour or black.
  for (std::uint8_t& b : second.rgba) b = 255;
  const Bytes file = webp_files::EncodeAnimation(8, 6, {first, second});
  ASSERT_FALSE(file.empty());
  const Outcome out = Decode(file);
  ASSERT_TRUE(out.picture) << out.message;
  EXPECT_EQ(out.picture->kind, "WebP, lossless, animated");
  const Bytes rows = RgbRows(*out.picture->pixels);
  ASSERT_EQ(rows.size(), std::size_t(8 * 6 * 3));
  const Bytes colours = Rgb(first);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c) {
        const bool inside = x >= 2 && x < 6 && y >= 2 && y < 4;
        // Moves from canvas to frame coordinates: canvas pixel (3, 2) is frame pixel (1, 0), whose
        // colours start at byte (0 * 4 + 1) * 3 = 3. Canvas outside the frame must come out black.
        const std::uint8_t expected = inside ? colours[((y - 2) * 4 + (x - 2)) * 3 + c] : 0;
        ASSERT_EQ(rows[(y * 8 + x) * 3 + c], expected) << x << "," << y;
      }
}

TEST(WebpDecoderTest, TheExifOrientationTurnsThePicture) {
  WebpFrame f = Frame(3, 2, true, false);
  // Replaces the pixels Frame made and keeps its 3 x 2 size and lossless setting, so the letter
  // picture must hold six pixels. Lossless matters, as Letters has to recognise the colours
  // afterwards.
  f.rgba = webp_files::Opaque(decoded::LetterPicture(1));
  const Bytes plain = webp_files::EncodeWebp(f);
  for (std::uint16_t o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const Bytes file = webp_files::WithChunks(plain, decoded::ExifWithOrientation(o), {});
    ASSERT_FALSE(file.empty());
    const Outcome out = Decode(file);
    ASSERT_TRUE(out.picture) << out.message;
    EXPECT_EQ(decoded::Letters(*out.picture->pixels, 1), decoded::kShownFor[o]);
    EXPECT_EQ(out.picture->orientation, Orientation(o));
    // The stored width stays 3 for all eight values, though orientations 5 to 8 swap the sides and
    // show a picture 2 wide and 3 high.
    EXPECT_EQ(out.picture->stored_width, 3);
  }
}

TEST(WebpDecoderTest, TheIccProfileIsHandedOver) {
  // Far shorter than the 128-byte header of a real ICC profile: the test asks for the same bytes
  // back, not for a usable profile.
  const Bytes icc = {0, 0, 0, 12, 'a', 'c', 's', 'p', 9, 8, 7, 6};
  const Bytes file =
      webp_files::WithChunks(webp_files::EncodeWebp(Frame(4, 4, true, false)), {}, icc);
  const Outcome out = Decode(file);
  ASSERT_TRUE(out.picture) << out.message;
  EXPECT_EQ(out.picture->colour.icc, icc);
}

TEST(WebpDecoderTest, AFileCutShortKeepsTheRowsDecodedBeforeTheCut) {
  for (const bool lossless : {true, false}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    WebpFrame f = Frame(64, 64, lossless, false);
    // Noise, so that every row takes bytes of its own.
    std::uint32_t seed = 1;
    // A fixed seed gives the same file on each run; the first byte is 1103527590 >> 24 = 65. The
    // top byte is taken because the low bits of such a generator repeat quickly. Index 3 of each
    // pixel is skipped to keep it opaque.
    for (std::size_t i = 0; i < f.rgba.size(); ++i)
      if (i % 4 != 3) f.rgba[i] = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    const Bytes file = webp_files::EncodeWebp(f);
    const Bytes whole = webp_files::DecodeWithLibwebp(file);
    // The RIFF header still states the full size, which is how the file shows that it was cut.
    // Multiplying before dividing keeps the integer arithmetic from giving 0.
    const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() * 6 / 10));
    testing::internal::CaptureStderr();
    const Outcome out = Decode(cut);
    // Ends the capture and requires silence on stderr. It stands before the ASSERT below, so a
    // failed decode can't return with the capture still running.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(out.picture) << out.message;
    EXPECT_TRUE(out.picture->cut_short);
    const Bytes rows = RgbRows(*out.picture->pixels);
    const std::size_t row_bytes = 64 * 3;
    std::size_t kept = 0;
    // Counts the leading rows that equal the full decode. The bound is tested first, so the
    // iterators never pass the last row.
    while (kept < 64 &&
           std::equal(rows.begin() + kept * row_bytes, rows.begin() + (kept + 1) * row_bytes,
                      whole.begin() + kept * row_bytes))
      ++kept;
    EXPECT_GE(kept, 8u);
    EXPECT_LT(kept, 64u);
    // From the first differing row on, all bytes must be 0, so a row left half decoded fails the
    // test too.
    for (std::size_t i = kept * row_bytes; i < rows.size(); ++i) ASSERT_EQ(rows[i], 0) << i;
  }
}

// A VP8X header of a canvas of width x height and nothing after it.
Bytes Vp8x(std::uint32_t width, std::uint32_t height) {
  // The RIFF size 22 counts the form tag (4), the chunk header (8) and the chunk's 10 bytes: four
  // zero bytes here and six for the sides below. The whole file is 30 bytes.
  Bytes f = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P',
             'V', 'P', '8', 'X', 10, 0, 0, 0, 0,   0,   0,   0};
  // Each side is stored less one, in three bytes, lowest first: 60000 becomes 59999, or 5F EA 00.
  // A side of 0 would wrap round to the largest value, so both must be at least 1.
  for (const std::uint32_t side : {width - 1, height - 1})
    f.insert(f.end(), {std::uint8_t(side), std::uint8_t(side >> 8), std::uint8_t(side >> 16)});
  return f;
}

TEST(WebpDecoderTest, BadFilesGiveTheirReasons) {
  struct Case {
    const char* name;
    std::function<Bytes()> file;
    ErrorReason reason;
    // Looked for inside the full message, not compared with it, so a case may give just the
    // beginning.
    const char* message;
  };
  // The first two cases differ only in the RIFF size. Bytes 0,1,0,0 say 256, so a 12-byte file was
  // cut short; 4 covers just the form tag, so nothing is missing and the header itself is at
  // fault.
  const std::vector<Case> cases = {
      {"the RIFF header alone, of a longer file",
       [] { return Bytes{'R', 'I', 'F', 'F', 0, 1, 0, 0, 'W', 'E', 'B', 'P'}; },
       ErrorReason::kDamaged, "The WebP picture is damaged: the file ends inside its header"},
      {"a RIFF header that says there is nothing more",
       [] { return Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}; },
       ErrorReason::kDamaged, "The WebP picture is damaged: its header cannot be decoded"},
      {"a chunk that is no picture",
       [] {
         // Size 20 is 4 + 8 + 8, so this file is complete and its one chunk is well formed; what
         // it lacks is an image.
         return Bytes{'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'E', 'B', 'P', 'J', 'U',
                      'N', 'K', 8,   0,   0,  0, 1, 2, 3,   4,   5,   6,   7,   8};
       },
       ErrorReason::kDamaged, "The WebP picture is damaged: its header cannot be decoded"},
      {"a lossless stream whose signature is wrong",
       [] {
         Bytes f = webp_files::EncodeWebp(Frame(8, 8, true, false));
         // Offset 20 is the first byte of the chunk's data, after 12 bytes of RIFF header and 8 of
         // chunk header. That holds as long as the image chunk comes first in the file.
         f[20] = 0x00;  // VP8L's signature byte
         return f;
       },
       ErrorReason::kDamaged, "The WebP picture is damaged"},
      {"a VP8X canvas with no frame", [] { return Vp8x(16, 16); }, ErrorReason::kDamaged,
       "The WebP picture is damaged: its chunks cannot be read"},
      {"a VP8X canvas cut before its frame",
       [] {
         Bytes f = Vp8x(16, 16);
         // The size goes from 22 to 278 while the file stays at 30 bytes, which turns the previous
         // case's unreadable chunks into a file that ends too early.
         f[5] = 1;  // the RIFF size: 256 more bytes
         return f;
       },
       ErrorReason::kDamaged, "The WebP picture is damaged: the file ends before its first frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const Outcome out = Decode(c.file());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(out.picture);
    EXPECT_EQ(out.reason, c.reason) << out.message;
    EXPECT_NE(out.message.find(c.message), std::string::npos) << out.message;
  }
}

TEST(WebpDecoderTest, AGiantCanvasIsRefusedByTheBudget) {
  // 3.6 billion pixels claimed by 30 bytes. The same file at 16 x 16 is reported as damaged, so
  // the budget has to be checked on the header's sides before the missing frame is noticed.
  const Outcome out = Decode(Vp8x(60000, 60000));
  EXPECT_FALSE(out.picture);
  EXPECT_EQ(out.reason, ErrorReason::kOverBudget) << out.message;
}

// A lossless picture of noise over 1 MiB: its file is one chunk, read on a
// thread of its own while it decodes.
Bytes NoiseFile(int w, int h) {
  // At 700 x 600 this makes 1,260,000 noise bytes, which hardly compress, so the file stays above
  // 1 MiB (1,048,576).
  WebpFrame f = Frame(w, h, true, false);
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < f.rgba.size(); ++i)
    if (i % 4 != 3) f.rgba[i] = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  return webp_files::EncodeWebp(f);
}

// The bytes of a file, but every read from `fail_at` on fails.
class FailingSource final : public ByteSource {
 public:
  FailingSource(std::span<const std::uint8_t> bytes, std::uint64_t fail_at)
      : inner_(bytes), fail_at_(fail_at) {}
  std::uint64_t Size() const override { return inner_.Size(); }
  std::uint64_t ReadInto(std::uint64_t offset,
                         std::span<const std::span<std::uint8_t>> buffers) override {
    // Only the start of a read is compared: one that begins below the limit is passed on whole,
    // even if it runs past it.
    if (offset >= fail_at_) throw EReadError();
    return inner_.ReadInto(offset, buffers);
  }

 private:
  MemorySource inner_;
  std::uint64_t fail_at_;
};

TEST(WebpDecoderThreads, AFileReadWhileItDecodesGivesLibwebpsPicture) {
  const Bytes file = NoiseFile(700, 600);
  ASSERT_GT(file.size(), std::size_t(1) << 20);
  // The image chunk must directly follow the 12-byte RIFF header, with no VP8X chunk before it,
  // for the file to be the single chunk this test is about.
  ASSERT_EQ(std::memcmp(file.data() + 12, "VP8L", 4), 0);
  const Bytes whole = webp_files::DecodeWithLibwebp(file);
  const Outcome out = Decode(file);
  ASSERT_TRUE(out.picture) << out.message;
  EXPECT_EQ(RgbRows(*out.picture->pixels), whole);
  EXPECT_FALSE(out.picture->cut_short);
  EXPECT_EQ(out.picture->kind, "WebP, lossless");

  // Cut: the rows decoded before the cut, the rest black.
  const std::size_t row_bytes = 700 * 3;
  for (const std::size_t tenths : {3u, 8u}) {
    SCOPED_TRACE(tenths);
    const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() * tenths / 10));
    const Outcome c = Decode(cut);
    ASSERT_TRUE(c.picture) << c.message;
    EXPECT_TRUE(c.picture->cut_short);
    const Bytes rows = RgbRows(*c.picture->pixels);
    std::size_t kept = 0;
    while (kept < 600 &&
           std::equal(rows.begin() + kept * row_bytes, rows.begin() + (kept + 1) * row_bytes,
                      whole.begin() + kept * row_bytes))
      ++kept;
    // Noise costs about the same number of bytes in each row, so the rows kept follow the share of
    // the file, with a tenth allowed as slack: at least 120 of 600 for 3 tenths and 420 for 8.
    EXPECT_GE(kept, 600 * (tenths - 1) / 10);
    EXPECT_LT(kept, 600u);
    for (std::size_t i = kept * row_bytes; i < rows.size(); ++i) ASSERT_EQ(rows[i], 0) << i;
  }

  // A read that fails part of the way is the read's error, not a cut.
  for (const std::uint64_t fail_at : {std::uint64_t(0), std::uint64_t(file.size() / 2)}) {
    SCOPED_TRACE(fail_at);
    // The limit is raised to at least 64, so the case traced as 0 still lets reads that start in
    // the first 64 bytes succeed, and fails after them.
    FailingSource failing(file, std::max<std::uint64_t>(fail_at, 64));
    const Outcome f = decoded::RunOn(DecodeWebpPicture, failing);
    // Half a file given as a cut would yield its first rows; a failed read must yield no picture,
    // so that an I/O error isn't taken for a short file.
    EXPECT_FALSE(f.picture);
    EXPECT_EQ(f.reason, ErrorReason::kStreamRead) << f.message;
  }
}

TEST(WebpDecoderTest, TheDispatchFindsWebpByContent) {
  const Bytes file = webp_files::EncodeWebp(Frame(2, 2, true, false));
  // Compares addresses, so the dispatch must return the very entry that PictureFormatOf refers to.
  EXPECT_EQ(FormatOfContent(file), &PictureFormatOf(PictureFormatId::kWebp));
  // Shares the RIFF tag with WebP and differs in the form tag at bytes 8 to 11, so matching on
  // RIFF alone would fail here.
  const Bytes wave = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
  EXPECT_EQ(FormatOfContent(wave), nullptr);
}

}  // namespace
