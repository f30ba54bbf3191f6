// Long sessions in one process: hundreds of opens of every kind of file, and
// hundreds of tear-offs. Every view ends right after each step, and memory
// does not grow with the number of opens.
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "program_fixture.h"
#include "support/sanitizers.h"

namespace {

const char* const kCaption = " Algorithm: Gray color ";

// Resident memory in KiB, after giving freed heap pages back to the system.
long ResidentKiB() {
  ::malloc_trim(0);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

constexpr bool kResidentMemoryShowsLeaks = !kAddressSanitizer;

using Colour = std::function<std::uint32_t(int, int)>;

// Channels of 0 or 255 only, so every depth stores them exactly.
std::uint32_t Blocks(int x, int y) {
  static const std::uint32_t kEight[] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF,
                                         0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};
  return kEight[std::size_t((x / 7 + y / 5) % 8)];
}
std::uint32_t Gradient(int x, int y) {
  return std::uint32_t(x & 0xFF) << 16 | std::uint32_t(y & 0xFF) << 8 |
         std::uint32_t((x + y) & 0xFF);
}
std::uint32_t TwoColours(int x, int y) { return (x + y) % 3 ? 0xFFFFFFu : 0x000000u; }

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// One open of the session and what it must leave behind.
struct Step {
  std::string name;
  std::string path;
  int width = 0, height = 0;  // the picture's size (0 x 0: the empty file)
  Colour colour;              // the picture's colours; none: the open fails
  std::string message;        // the error box's text when it fails
};

class LongSessionTest : public ProgramTest {
 protected:
  // Ten kinds of file, each written once and opened again and again.
  std::vector<Step> Cycle() {
    const auto picture = [this](
                             std::string name, int width, int height, Colour colour,
                             const std::function<bmp::BmpFields(const bmp::TestPicture&)>& encode) {
      const bmp::TestPicture p = MakePicture(width, height, colour);
      return Step{name, Fixture(name + ".bmp", bmp::BuildBmp(encode(p))), width, height, colour,
                  ""};
    };
    const auto direct = [](int bits) {
      return [bits](const bmp::TestPicture& p) { return bmp::EncodeDirect(p, bits); };
    };
    const auto indexed = [](int bits) {
      return [bits](const bmp::TestPicture& p) { return bmp::EncodeIndexed(p, bits); };
    };
    return {
        picture("large 24-bit", 1000, 800, Gradient, direct(24)),
        picture("small 24-bit", 37, 23, Gradient, direct(24)),
        {"empty file", Fixture("empty.bmp", {}), 0, 0, [](int, int) { return 0u; }, ""},
        {"not a bitmap", Fixture("notes.bmp", {'n', 'o', 't', 'e', 's', ',', ' ', 'n', 'o', 't',
                                               ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}),
         0, 0, nullptr, "Bitmap image is not valid."},
        picture("8-bit palette", 120, 90, Blocks, indexed(8)),
        picture("RLE8", 80, 60, Blocks,
                [](const bmp::TestPicture& p) { return bmp::EncodeRle(p, 8); }),
        picture("1-bit", 64, 33, TwoColours, indexed(1)),
        picture("4-bit", 50, 50, Blocks, indexed(4)),
        {"header cut short",
         Fixture("cut.bmp", Cut(bmp::Bmp24(4, 4, std::vector<std::uint32_t>(16)), 30)), 0, 0,
         nullptr, "Stream read error."},
        picture("16-bit", 41, 17, Blocks, direct(16)),
    };
  }

  // Opens the step's file and checks the window it leaves.
  ::testing::AssertionResult Run(const Step& step) {
    const WindowState before = step.colour ? WindowState{} : State();
    const std::size_t messages = dialogs_->messages.size();
    Open(step.path);
    if (!step.colour) {
      if (dialogs_->messages.size() != messages + 1 || dialogs_->messages.back() != step.message)
        return ::testing::AssertionFailure() << "no error box with \"" << step.message << "\"";
      if (!(State() == before)) return ::testing::AssertionFailure() << "the window changed";
      return ::testing::AssertionSuccess();
    }
    if (dialogs_->messages.size() != messages)
      return ::testing::AssertionFailure() << "error box: " << dialogs_->messages.back();
    const int w = step.width, h = step.height;
    const WindowState now = State();
    if (now.image1 != std::array{56, 48, w, h} || now.image2 != std::array{66 + w, 48, w, h} ||
        now.label != std::array{66 + w, 53 + h} || now.caption != kCaption ||
        now.picture_width != w || now.picture_height != h)
      return ::testing::AssertionFailure() << "layout " << ::testing::PrintToString(now);
    if (w == 0) return ::testing::AssertionSuccess();
    // The last pixel of the plane, and the corners and the middle as painted.
    const std::size_t last = std::size_t(w) * std::size_t(h) - 1;
    if (IntensityPlane[last] != double(Level(step.colour(w - 1, h - 1))))
      return ::testing::AssertionFailure() << "last plane element " << IntensityPlane[last];
    const QImage gray = Shown(Form1->Image2->Widget());
    const QImage source = Shown(Form1->Image1->Widget());
    for (const QPoint p :
         {QPoint(0, 0), QPoint(w - 1, h - 1), QPoint(w / 2, h / 2), QPoint(w - 1, 0)}) {
      const std::uint32_t rgb = step.colour(p.x(), p.y());
      const int v = Level(rgb);
      if (gray.pixel(p) != qRgb(v, v, v) || (source.pixel(p) & 0xFFFFFF) != rgb)
        return ::testing::AssertionFailure() << "pixel " << p.x() << "," << p.y();
    }
    return ::testing::AssertionSuccess();
  }

  // Drags out of the result view; the new preview must have its size.
  ::testing::AssertionResult TearOff() {
    const std::size_t before = Previews().size();
    Press(PictureWidth / 2, PictureHeight / 2);
    Move(PictureWidth + 20, PictureHeight / 2);
    Release(PictureWidth + 20, PictureHeight / 2);
    const auto previews = Previews();
    if (previews.size() != before + 1) return ::testing::AssertionFailure() << "no new preview";
    if (previews.back()->ClientWidth() != PictureWidth ||
        previews.back()->ClientHeight() != PictureHeight)
      return ::testing::AssertionFailure() << "preview of the wrong size";
    return ::testing::AssertionSuccess();
  }

  // 100 opens: the cycle ten times, tearing off after every 25th.
  void Hundred(const std::vector<Step>& cycle) {
    for (int i = 0; i < 100; ++i) {
      const Step& step = cycle[std::size_t(i) % cycle.size()];
      ASSERT_TRUE(Run(step)) << "open " << i + 1 << ": " << step.name;
      if (i % 25 == 1) {
        ASSERT_TRUE(TearOff()) << "after open " << i + 1;
      }
    }
  }
};

TEST_F(LongSessionTest, TwoHundredOpensEndRightAndDoNotGrowMemory) {
  const std::vector<Step> cycle = Cycle();
  const long start = ResidentKiB();
  Hundred(cycle);
  if (HasFatalFailure()) return;
  const long after_first = ResidentKiB();
  Hundred(cycle);
  if (HasFatalFailure()) return;
  const long after_second = ResidentKiB();
  EXPECT_EQ(Previews().size(), 8u);

  std::ostringstream figures;
  figures << "resident memory: " << start << " KiB at the start, " << after_first
          << " KiB after 100 opens, " << after_second << " KiB after 200";
  RecordProperty("memory", figures.str());
  std::printf("%s\n", figures.str().c_str());
  if (!kResidentMemoryShowsLeaks) return;
  ASSERT_GT(start, 0);
  // The second hundred repeats the first: whatever it adds is growth per
  // open (the four small previews it tears off need well under 1 MiB).
  EXPECT_LT(after_second - after_first, 4 * 1024) << figures.str();
  // All that lives on is the last picture (41 x 17) and eight small
  // previews, well under 1 MiB; the rest is what the first opens set up once.
  EXPECT_LT(after_second - start, 8 * 1024) << figures.str();
}

TEST_F(LongSessionTest, ThreeHundredTearOffsEachKeepTheirPicture) {
  constexpr int kWindows = 300;
  // Picture i is gray level i % 256 (a gray keeps its level) at a size of its
  // own. Not much smaller: the preview's scroll bars (the empty design-time
  // view is 105 x 105) would leave its picture no room to paint in.
  const auto width = [](int i) { return 40 + i % 7; };
  const auto height = [](int i) { return 30 + i % 5; };
  for (int i = 0; i < kWindows; ++i) {
    const std::uint32_t v = std::uint32_t(i % 256);
    Open(Picture("tear" + std::to_string(i) + ".bmp",
                 MakePicture(width(i), height(i), [v](int, int) { return v * 0x010101u; })));
    ASSERT_TRUE(TearOff()) << "tear-off " << i + 1;
  }
  ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
  const auto previews = Previews();
  ASSERT_EQ(previews.size(), std::size_t(kWindows));
  EXPECT_EQ(Form2->Image1->Owner(), previews.back());
  int wrong = 0;
  for (int i = 0; i < kWindows; ++i) {
    TForm2* preview = previews[std::size_t(i)];
    const int w = width(i), h = height(i), v = i % 256;
    // The window as shown: its scroll bars cover the picture's far edges.
    const QImage shown = ShownWindow(preview);
    const QRect seen = ClientView(preview) & QRect(0, 0, w, h);
    const bool right = preview->Visible() && preview->Width() == w + TForm::kFrameWidth &&
                       preview->Height() == h + TForm::kFrameHeight && !seen.isEmpty() &&
                       shown.pixel(seen.topLeft()) == qRgb(v, v, v) &&
                       shown.pixel(seen.bottomRight()) == qRgb(v, v, v);
    if (!right) ADD_FAILURE() << "preview " << i + 1 << " does not show gray " << v;
    wrong += !right;
    if (wrong > 5) break;
  }
}

}  // namespace
