// The conversion shared out over threads must give exactly what one thread
// gives: every level of the plane and every pixel of the result view, on
// shapes that put rows, row batches and the kernel's pixel blocks at odd
// places.
#include <QImage>
#include <cstring>
#include <vector>

#include "program_fixture.h"

namespace {

struct Shape {
  int width, height;
};

void PrintTo(const Shape& s, std::ostream* out) { *out << s.width << " x " << s.height; }

// What the open left: the plane and the result view's bytes.
struct Converted {
  std::vector<double> plane;
  std::vector<std::uint8_t> view;  // rows of the view's picture, padding left out
  int view_width = -1, view_height = -1;
};

class ThreadedConvertTest : public ProgramTest, public ::testing::WithParamInterface<Shape> {
 protected:
  void TearDown() override { ProgramTest::TearDown(); }

  Converted OpenWith(int threads, const std::string& path) {
    Form1->SetConvertThreads(threads);
    Open(path);
    Form1->SetConvertThreads(0);
    EXPECT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
    Converted c;
    c.plane.assign(IntensityPlane.data(),
                   IntensityPlane.data() + std::size_t(PictureWidth) * std::size_t(PictureHeight));
    const TBitmap* view = Form1->Image2->Picture()->Graphic();
    if (!view) return c;
    c.view_width = view->Width();
    c.view_height = view->Height();
    const std::size_t row_bytes = std::size_t(view->Width()) * BytesPerPixel(view->PixelFormat());
    for (int y = 0; y < view->Height(); ++y)
      c.view.insert(c.view.end(), view->ScanLine(y), view->ScanLine(y) + row_bytes);
    return c;
  }
};

// Levels over the whole range (none white, the view's fill, in a row),
// different in every pixel of a small picture.
std::uint32_t Busy(int x, int y) {
  std::uint32_t i = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u;
  i ^= i >> 13;
  return (i * 0x9E3779B1u) >> 8;
}

using ConvertThreads = ThreadedConvertTest;  // the suffix: under ThreadSanitizer too

TEST_P(ConvertThreads, GivesExactlyTheOneThreadPlaneAndPixels) {
  const Shape shape = GetParam();
  const bmp::TestPicture picture = MakePicture(shape.width, shape.height, Busy);
  const std::string path = Picture("busy.bmp", picture);

  const Converted one = OpenWith(1, path);
  ASSERT_EQ(one.view_width, shape.width);
  ASSERT_EQ(one.view_height, shape.height);
  // The one-thread path itself, against the formula.
  int wrong = 0;
  for (std::size_t i = 0; i < one.plane.size(); ++i) {
    const int level = Level(picture.rgb[i]);
    const std::uint8_t* px = &one.view[4 * i];
    wrong += one.plane[i] != double(level);
    wrong += px[0] != level || px[1] != level || px[2] != level;
  }
  EXPECT_EQ(wrong, 0);

  for (int threads : {2, 3}) {
    const Converted many = OpenWith(threads, path);
    EXPECT_EQ(many.view_width, one.view_width) << threads << " threads";
    EXPECT_EQ(many.view_height, one.view_height) << threads << " threads";
    EXPECT_TRUE(many.plane == one.plane) << threads << " threads: the planes differ";
    EXPECT_TRUE(many.view == one.view) << threads << " threads: the pictures differ";
  }
  // And shown as such once the window repaints.
  const QImage gray = Shown(Form1->Image2->Widget());
  ASSERT_EQ(gray.size(), QSize(shape.width, shape.height));
  const int x = shape.width - 1, y = shape.height - 1;
  const int level = Level(picture.rgb.back());
  EXPECT_EQ(gray.pixel(x, y), qRgb(level, level, level));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ConvertThreads,
    ::testing::Values(Shape{1, 1}, Shape{1, 2}, Shape{2, 1}, Shape{1, 1031}, Shape{1031, 1},
                      Shape{3, 5}, Shape{1023, 7}, Shape{1025, 3}, Shape{2049, 259},
                      // Several row batches (a batch is about 2^19 pixels), the last short.
                      Shape{1, 600001}, Shape{7, 80001},
                      // A plane and a view big enough for their page size to be
                      // chosen by probing (FreshPages).
                      Shape{2000, 1700}));

}  // namespace
