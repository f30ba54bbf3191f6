// Cut and damaged files of every format through the roads by content: each
// gives the rows that were there (the rest black) where its decoder can, else
// one box that names the file and the reason in the program's words, the
// window as it was. The described "Open" > "*.Bmp" keeps its own texts.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "support/bmp_rare.h"
#include "support/heif_writer.h"
#include "support/jxl_writer.h"
#include "support/picture_files.h"
#include "support/tiff_writer.h"
#include "support/webp_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 48, kHeight = 40;

std::uint32_t Colours(int x, int y) {
  return std::uint32_t(x * 5) << 16 | std::uint32_t(y * 6) << 8 | std::uint32_t((x ^ y) * 3);
}

const bmp::TestPicture& Written() {
  static const bmp::TestPicture picture = MakePicture(kWidth, kHeight, Colours);
  return picture;
}

// R,G,B bytes, top row first.
Bytes Rgb() {
  Bytes rgb;
  for (const std::uint32_t c : Written().rgb)
    rgb.insert(rgb.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
  return rgb;
}

Bytes Pnm() {
  const std::string header =
      "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  Bytes file(header.begin(), header.end());
  const Bytes rgb = Rgb();
  file.insert(file.end(), rgb.begin(), rgb.end());
  return file;
}

Bytes Gif() {
  pictures::GifSpec gif;
  gif.width = kWidth;
  gif.height = kHeight;
  for (int i = 0; i < 256; ++i)
    gif.palette.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
  pictures::GifFrameSpec frame;
  frame.width = kWidth;
  frame.height = kHeight;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) frame.indices.push_back(std::uint8_t(x * 3 + y * 17));
  gif.frames.push_back(frame);
  return pictures::WriteGif(gif);
}

Bytes Tiff(bool directory_first) {
  tiff_files::TiffFields f;
  f.width = kWidth;
  f.height = kHeight;
  f.compression = 5;  // LZW
  f.rows_per_strip = 4;
  f.samples = Rgb();
  f.directory_first = directory_first;
  return tiff_files::WriteTiff(f);
}

Bytes Webp() {
  webp_files::WebpFrame frame;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.rgba = webp_files::Opaque(Rgb());
  return webp_files::EncodeWebp(frame);
}

Bytes Heif(bool av1) {
  heif_files::HeifPicture p;
  p.av1 = av1;
  p.width = kWidth;
  p.height = kHeight;
  for (const std::uint8_t v : Rgb()) p.rgb.push_back(v);
  return heif_files::EncodeHeif(p);
}

Bytes Jxl() {
  jxl_files::JxlPicture p;
  p.width = kWidth;
  p.height = kHeight;
  for (const std::uint8_t v : Rgb()) p.samples.push_back(v);
  return jxl_files::EncodeJxl(p);
}

struct Format {
  const char* name;  // as the reasons name it
  const char* file_name;
  std::function<Bytes()> write;
  // Whether a file cut at two thirds shows the rows before the cut (the
  // decoder reads rows in order); else it may give a box.
  bool rows_before_a_cut;
};

const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"BMP", "picture.bmp", [] { return bmp::Bmp24(kWidth, kHeight, Written().rgb); }, true},
      {"PNG", "picture.png", [] { return bmp::PngStream(Written()); }, true},
      {"JPEG", "picture.jpg", [] { return bmp::JpegStream(Written(), 90); }, true},
      {"PNM", "picture.ppm", Pnm, true},
      {"GIF", "picture.gif", Gif, true},
      // libtiff writes the directory after the pixels: a cut file has none.
      {"TIFF", "picture.tif", [] { return Tiff(false); }, false},
      {"TIFF", "directory first.tif", [] { return Tiff(true); }, true},
      {"WebP", "picture.webp", Webp, false},
      // libheif decodes a picture whole: a cut one is a box.
      {"HEIF", "picture.heic", [] { return Heif(false); }, false},
      {"AVIF", "picture.avif", [] { return Heif(true); }, false},
      {"JPEG XL", "picture.jxl", Jxl, false},
  };
  return formats;
}

struct Damage {
  const char* name;
  std::function<Bytes(const Bytes&)> apply;
};

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages = {
      // Past every format's signature (kMagicBytes), inside its header.
      {"cut after 16 bytes", [](const Bytes& f) { return Bytes(f.begin(), f.begin() + 16); }},
      {"cut at a third",
       [](const Bytes& f) { return Bytes(f.begin(), f.begin() + std::ptrdiff_t(f.size() / 3)); }},
      {"cut at two thirds",
       [](const Bytes& f) {
         return Bytes(f.begin(), f.begin() + std::ptrdiff_t(f.size() * 2 / 3));
       }},
      {"cut one byte short", [](const Bytes& f) { return Bytes(f.begin(), f.end() - 1); }},
      {"noise from a quarter on",
       [](const Bytes& f) {
         Bytes d = f;
         for (std::size_t i = d.size() / 4; i < d.size(); ++i) d[i] = std::uint8_t(i * 131 + 7);
         return d;
       }},
  };
  return damages;
}

class BadPicturesThreads : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    Open(Picture("shown.bmp", MakePicture(20, 10, [](int x, int) { return x * 0x0A0A0Au; })));
    ASSERT_TRUE(dialogs_->messages.empty());
  }

  // "Picture" > "Open picture…", answered with `path`.
  void OpenByContent(const std::string& path) {
    dialogs_->messages.clear();
    dialogs_->answers.push_back(path);
    Application->Guard([] { Form1->OpenPicture1->Click(); });
    EXPECT_TRUE(AwaitOpen());
  }
};

TEST_F(BadPicturesThreads, EveryFormatCutOrDamagedShowsItsRowsOrABoxNamingTheFile) {
  for (const Format& format : Formats()) {
    const Bytes good = format.write();
    if (good.empty()) {  // the encoder is missing from this system
      ADD_FAILURE() << "no " << format.name << " file could be written";
      continue;
    }
    for (const Damage& damage : Damages()) {
      SCOPED_TRACE(std::string(format.file_name) + ", " + damage.name);
      const std::string path = Fixture(format.file_name, damage.apply(good));
      const WindowState before = State();
      OpenByContent(path);
      if (dialogs_->messages.empty()) {
        // The picture, at its size: what the file held, the rest black.
        EXPECT_EQ(PictureWidth, kWidth);
        EXPECT_EQ(PictureHeight, kHeight);
        continue;
      }
      ASSERT_EQ(dialogs_->messages.size(), 1u);
      const std::string& text = dialogs_->messages[0];
      EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << text;  // the file, first
      const std::string reason = text.substr(std::min(text.size(), path.size() + 2));
      if (std::string_view(format.name) != "BMP") {
        // The format's own name, in the program's words.
        EXPECT_NE(reason.find(std::string(format.name) + " picture"), std::string::npos) << text;
        EXPECT_EQ(reason.find("Stream read error"), std::string::npos) << text;
      }
      if (format.rows_before_a_cut && std::string_view(damage.name) == "cut at two thirds")
        ADD_FAILURE() << "a box instead of the rows before the cut: " << text;
      EXPECT_TRUE(State() == before);
    }
  }
}

// A cut BMP keeps the described text on the described road, and by content
// names the file in front of the same words.
TEST_F(BadPicturesThreads, ACutBmpsStreamReadErrorNamesTheFileOnlyByContent) {
  const Bytes whole = bmp::Bmp24(kWidth, kHeight, Written().rgb);
  const std::string path = Fixture("cut.bmp", Bytes(whole.begin(), whole.begin() + 30));
  dialogs_->messages.clear();
  Open(path);
  EXPECT_EQ(dialogs_->messages, std::vector<std::string>{"Stream read error."});
  OpenByContent(path);
  EXPECT_EQ(dialogs_->messages, std::vector<std::string>{path + ": Stream read error."});
}

}  // namespace
