// The GIF decoder: the first frame on its screen to exact pixels (global and
// local palettes, interlaced, a transparency index, a frame inside a larger
// screen or past its edges, a second frame, indices past the palette, a
// screen of no area); cut at every length; damaged and giant files with their
// reasons. Fixtures are written by giflib's encoder at test time, or by code.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/exceptions.h"
#include "graphics/picture_formats.h"
#include "support/picture_files.h"

namespace {

using pictures::Bytes;
using pictures::DecodeBytes;
using pictures::GifFrameSpec;
using pictures::GifSpec;
using pictures::Rgb;

// n colours, none black and no two alike.
std::vector<Rgb> Colours(int n, int seed) {
  std::vector<Rgb> palette;
  for (int i = 0; i < n; ++i)
    palette.push_back({std::uint8_t(40 + (i * 37 + seed) % 200), std::uint8_t(1 + i % 250),
                       std::uint8_t(255 - (i * 11 + seed) % 100)});
  return palette;
}

// Indices that barely compress, each below n.
Bytes Indices(int width, int height, int n) {
  Bytes indices;
  for (int i = 0; i < width * height; ++i)
    indices.push_back(std::uint8_t((std::uint32_t(i) * 2654435761u >> 11) % std::uint32_t(n)));
  return indices;
}

GifFrameSpec Frame(int left, int top, int width, int height, int colours) {
  GifFrameSpec f;
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  f.indices = Indices(width, height, colours);
  return f;
}

std::uint32_t RgbAt(const std::vector<Rgb>& palette, int index) {
  if (index >= int(palette.size())) return 0;
  const Rgb& c = palette[std::size_t(index)];
  return std::uint32_t(c[0]) << 16 | std::uint32_t(c[1]) << 8 | c[2];
}

// What the first frame on its screen must look like, worked out here from
// the format's rules alone: the frame's indices through its palette (local, else
// global; past its end black), the global background entry around it (black
// without one), a screen of no area being the frame's own size.
struct Shown {
  int width, height;
  std::vector<std::uint32_t> rgb;
};
Shown Expected(const GifSpec& s) {
  const GifFrameSpec& f = s.frames.at(0);
  const bool own = s.width == 0 || s.height == 0;
  Shown shown{own ? f.width : s.width, own ? f.height : s.height, {}};
  const int left = own ? 0 : f.left, top = own ? 0 : f.top;
  const std::vector<Rgb>& palette = f.palette.empty() ? s.palette : f.palette;
  const std::uint32_t background = RgbAt(s.palette, s.background);
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x) {
      const int fx = x - left, fy = y - top;
      const bool inside = fx >= 0 && fx < f.width && fy >= 0 && fy < f.height;
      shown.rgb.push_back(inside ? RgbAt(palette, f.indices[std::size_t(fy * f.width + fx)])
                                 : background);
    }
  return shown;
}

struct Case {
  const char* name;
  GifSpec made;
  const char* kind;  // the picture's kind, whole
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const auto add = [&cases](const char* name, GifSpec s, const char* kind) {
    cases.push_back({name, std::move(s), kind});
  };
  GifSpec s;
  s.width = 9;
  s.height = 7;
  s.palette = Colours(16, 0);
  s.frames = {Frame(0, 0, 9, 7, 16)};
  add("global palette", s, "GIF, 87a, global palette of 16 colours");
  {
    GifSpec t = s;
    t.frames[0].palette = Colours(256, 5);
    t.frames[0].indices = Indices(9, 7, 256);
    add("local palette over a global one", t, "GIF, 87a, local palette of 256 colours");
    t.palette.clear();
    add("local palette alone", t, "GIF, 87a, local palette of 256 colours");
  }
  {
    // 11 rows: every pass of the interlace has rows, and its last a short one.
    GifSpec t = s;
    t.height = 11;
    t.frames = {Frame(0, 0, 9, 11, 16)};
    t.frames[0].interlaced = true;
    add("interlaced", t, "GIF, 87a, global palette of 16 colours, interlaced");
    t.frames[0].palette = Colours(4, 9);
    t.frames[0].indices = Indices(9, 11, 4);
    add("interlaced, local palette", t, "GIF, 87a, local palette of 4 colours, interlaced");
  }
  {
    GifSpec t = s;
    t.frames[0].transparent = 3;  // shown as its palette entry, as stored
    add("transparency index", t, "GIF, 89a, global palette of 16 colours, transparency index 3");
  }
  {
    GifSpec t = s;
    t.width = 20;
    t.height = 15;
    t.background = 5;
    t.frames = {Frame(6, 4, 9, 7, 16)};
    add("frame inside a larger screen", t, "GIF, 87a, global palette of 16 colours");
    t.frames[0].interlaced = true;
    add("interlaced frame inside a larger screen", t,
        "GIF, 87a, global palette of 16 colours, interlaced");
    t.background = 16;  // past the global palette
    add("background past the palette", t, "GIF, 87a, global palette of 16 colours, interlaced");
  }
  {
    GifSpec t;
    t.width = 12;
    t.height = 8;
    t.frames = {Frame(3, 2, 5, 4, 8)};
    t.frames[0].palette = Colours(8, 3);
    add("frame on a screen without a palette", t, "GIF, 87a, local palette of 8 colours");
  }
  {
    GifSpec t = s;
    t.frames = {Frame(5, 3, 9, 7, 16)};  // past the right and bottom edges
    add("frame past the screen's edges", t, "GIF, 87a, global palette of 16 colours");
    t.frames[0].interlaced = true;
    add("interlaced frame past the screen's edges", t,
        "GIF, 87a, global palette of 16 colours, interlaced");
    t.frames = {Frame(12, 0, 4, 7, 16)};  // wholly right of the screen
    add("frame beside the screen", t, "GIF, 87a, global palette of 16 colours");
  }
  {
    GifSpec t = s;
    GifFrameSpec second = Frame(0, 0, 9, 7, 16);
    second.indices.assign(second.indices.size(), 1);
    second.transparent = 1;
    t.frames.push_back(second);
    add("two frames: the first shown", t, "GIF, 89a, global palette of 16 colours");
  }
  {
    // giflib's code size is at least 2 bits: indices 2 and 3 of a 2-colour
    // palette are in the file, past the palette.
    GifSpec t = s;
    t.palette = Colours(2, 1);
    t.frames = {Frame(0, 0, 9, 7, 4)};
    add("indices past the palette", t, "GIF, 87a, global palette of 2 colours");
  }
  {
    GifSpec t = s;
    t.width = t.height = 0;
    t.frames = {Frame(4, 2, 6, 5, 16)};
    add("screen of 0 x 0: the frame's size", t, "GIF, 87a, global palette of 16 colours");
    t.width = 30;  // 0 high alone is no area either
    add("screen 0 high: the frame's size", t, "GIF, 87a, global palette of 16 colours");
  }
  return cases;
}

TEST(GifDecoderTest, TheFirstFrameOnItsScreenDecodesToExactPixels) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = pictures::WriteGif(c.made);
    ASSERT_EQ(FormatOfContent(file), &PictureFormatOf(PictureFormatId::kGif));
    const pictures::Outcome out = DecodeBytes(file);
    ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
    const DecodedPicture& p = out.picture;
    ASSERT_TRUE(p.pixels);
    const Shown want = Expected(c.made);
    EXPECT_EQ(p.format, PictureFormatId::kGif);
    EXPECT_EQ(p.pixels->Format(), pf24bit);
    EXPECT_EQ(p.pixels->Width(), want.width);
    EXPECT_EQ(p.pixels->Height(), want.height);
    EXPECT_EQ(p.stored_width, want.width);
    EXPECT_EQ(p.stored_height, want.height);
    EXPECT_EQ(p.orientation, Orientation::kAsStored);
    EXPECT_EQ(p.bits_per_sample, 8);
    EXPECT_FALSE(p.cut_short);
    EXPECT_TRUE(p.colour.Empty());
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(pictures::RgbOf(*p.pixels), want.rgb);
  }
}

TEST(GifDecoderTest, OnlyGifsSignaturesAreGifs) {
  const auto head = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  EXPECT_EQ(FormatOfContent(head("GIF87a")), &PictureFormatOf(PictureFormatId::kGif));
  EXPECT_EQ(FormatOfContent(head("GIF89a")), &PictureFormatOf(PictureFormatId::kGif));
  for (const char* other : {"GIF8", "GIF88a", "GIF89b", "GIF90a", "gif89a"})
    EXPECT_EQ(FormatOfContent(head(other)), nullptr) << other;
}

TEST(GifDecoderTest, AnEmbeddedProfileIsHandedOverWhole) {
  GifSpec s;
  s.width = s.height = 2;
  s.palette = Colours(2, 0);
  s.frames = {Frame(0, 0, 2, 2, 2)};
  s.icc = pictures::TestIccProfile(1000);  // four blocks of 255 and a short one
  const pictures::Outcome out = DecodeBytes(pictures::WriteGif(s));
  ASSERT_EQ(out.reason, ErrorReason::kOther) << out.message;
  EXPECT_EQ(out.picture.colour.icc, s.icc);
  EXPECT_EQ(pictures::RgbOf(*out.picture.pixels), Expected(s).rgb);
}

// Where the first frame's LZW code size byte stands: after the screen, its
// palette, the extensions and the image descriptor with its palette.
std::size_t CodeSizeAt(const Bytes& file) {
  const auto table = [&file](std::size_t flags_at) {
    return file[flags_at] & 0x80 ? std::size_t(3) << ((file[flags_at] & 7) + 1) : 0;
  };
  std::size_t at = 13 + table(10);
  while (file.at(at) == 0x21) {
    at += 2;
    while (file.at(at) != 0) at += 1 + file[at];
    ++at;
  }
  EXPECT_EQ(file.at(at), 0x2C);
  return at + 10 + table(at + 9);
}

// The cut file's picture: rows above the frame in the background, then the
// frame's rows (in the file's order) each whole or black, those read before
// any black one. The rows read, -1 for a picture not like this.
int RowsRead(const std::vector<std::uint32_t>& rgb, const Shown& whole, int top,
             const std::vector<int>& order) {
  const auto row_is = [&](int y, bool black) {
    for (int x = 0; x < whole.width; ++x) {
      const std::size_t i = std::size_t(y * whole.width + x);
      if (rgb[i] != (black ? 0 : whole.rgb[i])) return false;
    }
    return true;
  };
  for (int y = 0; y < top; ++y)
    if (!row_is(y, false)) return -1;
  int read = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int y = top + order[i];
    if (read == int(i) && row_is(y, false)) {
      ++read;
    } else if (!row_is(y, true)) {
      return -1;
    }
  }
  // Below the frame: the background once the frame is whole, else black.
  const bool frame_whole = read == int(order.size());
  for (int y = top + int(order.size()); y < whole.height; ++y)
    if (!row_is(y, !frame_whole)) return -1;
  return read;
}

// Every prefix of a file gives the rows read so far and the rest black, or
// the damaged reason before the frame's pixels: never another error, a
// crash or a read past the bytes; a longer prefix never shows fewer rows.
TEST(GifDecoderTest, ACutFileShowsTheRowsReadAndTheRestBlack) {
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "sequential");
    GifSpec s;
    s.width = 12;
    s.height = 13;
    s.palette = Colours(256, 2);
    s.background = 7;
    s.frames = {Frame(0, 2, 12, 9, 256)};
    s.frames[0].interlaced = interlaced;
    const Bytes file = pictures::WriteGif(s);
    const Shown whole = Expected(s);
    const std::vector<int> order = pictures::GifRowOrder(9, interlaced);
    const std::size_t pixels_at = CodeSizeAt(file) + 1;
    int last = 0;
    for (std::size_t n = 0; n <= file.size(); ++n) {
      const pictures::Outcome out =
          DecodeBytes(Bytes(file.begin(), file.begin() + std::ptrdiff_t(n)));
      if (n < 6) {
        EXPECT_EQ(out.reason, ErrorReason::kNotAPicture) << n;
        continue;
      }
      if (n < pixels_at) {
        EXPECT_EQ(out.reason, ErrorReason::kDamaged) << n;
        EXPECT_NE(out.message.find("The GIF picture is damaged: the file ends before its pixels"),
                  std::string::npos)
            << n << ": " << out.message;
        continue;
      }
      ASSERT_EQ(out.reason, ErrorReason::kOther) << n << ": " << out.message;
      ASSERT_TRUE(out.picture.pixels) << n;
      ASSERT_EQ(out.picture.pixels->Width(), whole.width);
      ASSERT_EQ(out.picture.pixels->Height(), whole.height);
      const int read = RowsRead(pictures::RgbOf(*out.picture.pixels), whole, 2, order);
      ASSERT_GE(read, last) << n;
      last = read;
      // The trailer is never read: without it the picture is whole.
      EXPECT_EQ(out.picture.cut_short, n + 1 < file.size()) << n;
      if (n + 1 >= file.size()) {
        EXPECT_EQ(read, int(order.size())) << n;
      }
    }
    EXPECT_EQ(last, 9);
  }
}

TEST(GifDecoderTest, DamagedFilesGiveTheirReasons) {
  GifSpec s;
  s.width = 6;
  s.height = 4;
  s.palette = Colours(4, 0);
  s.frames = {Frame(0, 0, 6, 4, 4)};
  const Bytes good = pictures::WriteGif(s);
  const std::size_t code_size = CodeSizeAt(good);
  Bytes wide_codes = good;
  wide_codes[code_size] = 12;
  Bytes no_blocks = good;
  no_blocks[code_size + 1] = 0;  // the pixels' blocks end before a code
  Bytes unknown_record = good;
  unknown_record[13 + 12] = 0x99;  // where the image descriptor begins
  Bytes no_frame(good.begin(), good.begin() + 13 + 12);
  no_frame.push_back(0x3B);
  // Written by hand: a 2 x 2 frame whose codes (3 bits: clear, 0, end)
  // end after its first pixel.
  const Bytes early_end = {'G', 'I', 'F', '8', '9', 'a', 2, 0,    2,    0, 0x80, 0,
                           0,   255, 0,   0,   0,   255, 0, 0x2C, 0,    0, 0,    0,
                           2,   0,   2,   0,   0,   2,   2, 0x44, 0x01, 0, 0x3B};
  struct Damaged {
    const char* name;
    Bytes file;
    const char* words;  // after "The GIF picture is damaged: "
  };
  const std::vector<Damaged> cases = {
      {"signature alone", Bytes(good.begin(), good.begin() + 6), "the file ends before its pixels"},
      {"screen alone", Bytes(good.begin(), good.begin() + 13), "the file ends before its pixels"},
      {"code size past 8 bits", wide_codes, "its pixels' code size is past 8 bits"},
      {"no blocks of pixels", no_blocks, "its compressed pixels are broken"},
      {"a record of no type", unknown_record, "it holds a block of a type GIF does not have"},
      {"no frame", no_frame, "it holds no frame"},
      {"codes end early", early_end, "its compressed pixels end before its frame does"},
  };
  for (const Damaged& c : cases) {
    const pictures::Outcome out = DecodeBytes(c.file);
    EXPECT_EQ(out.reason, ErrorReason::kDamaged) << c.name << ": " << out.message;
    EXPECT_EQ(out.message, std::string("The GIF picture is damaged: ") + c.words) << c.name;
    EXPECT_TRUE(NamesPath(out.reason));
  }
}

TEST(GifDecoderTest, AGiantScreenIsRefusedByTheBudgetBeforeAnyPixels) {
  GifSpec s;
  s.width = s.height = 2;
  s.palette = Colours(2, 0);
  s.frames = {Frame(0, 0, 2, 2, 2)};
  const Bytes small = pictures::WriteGif(s);
  Bytes giant = small;
  for (const std::size_t at : {6, 8}) giant[at] = giant[at + 1] = 0xFF;
  // The header alone, no frame after it: refused from the screen's size.
  Bytes header(giant.begin(), giant.begin() + 13 + 6);
  header.push_back(0x3B);
  // A screen of no area: the frame's giant size is weighed.
  Bytes giant_frame = small;
  giant_frame[6] = giant_frame[7] = 0;
  const std::size_t descriptor = 13 + 6;
  for (const std::size_t at : {descriptor + 5, descriptor + 7})
    giant_frame[at] = giant_frame[at + 1] = 0xFF;
  for (const Bytes& file : {giant, header, giant_frame}) {
    const pictures::Outcome out = DecodeBytes(file);
    EXPECT_EQ(out.reason, ErrorReason::kOverBudget) << out.message;
    EXPECT_NE(out.message.find("65535 x 65535 pixels"), std::string::npos) << out.message;
  }
}

}  // namespace
