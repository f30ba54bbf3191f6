// The main window: start-up, the open command, the gray result as painted.
#include <QColor>
#include <QCursor>
#include <QGuiApplication>
#include <new>
#include <string>

#include "graphics/memory_budget.h"
#include "program_fixture.h"
#include "ui/import/wait_cursor.h"

namespace {

struct Geometry {
  int left, top, width, height;
};
// The values go in by position, so their order must match the fields of Geometry: left, top,
// width, height.
Geometry Of(TControl* c) { return {c->Left(), c->Top(), c->Width(), c->Height()}; }
bool operator==(const Geometry& a, const Geometry& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}
// GoogleTest finds this by argument lookup when a comparison fails. Without it the report would
// show the raw bytes of the struct.
void PrintTo(const Geometry& g, std::ostream* os) {
  *os << "(" << g.left << ", " << g.top << ") " << g.width << " x " << g.height;
}

// Colour blocks, so that positions and channels both matter.
std::uint32_t Blocks(int x, int y) {
  // The squares are 25 pixels wide and high. One square to the right moves one place on in the
  // table, one square down moves three, so neighbours differ. For example x = 60, y = 30 gives 2 +
  // 3 * 1 = 5, which is 0x808080.
  static const std::uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                                           0x000000, 0x808080, 0x1E140A, 0x3C7FC8};
  return kColours[(x / 25 + 3 * (y / 25)) % 8];
}

// The blanks at both ends are part of the text. The label reads "Label1" until the open command
// has run once, and even a cancelled run sets this caption.
const char* const kCaption = " Algorithm: Gray color ";

using MainWindowTest = ProgramTest;

TEST_F(MainWindowTest, StartsWithEmptyViewsTheLabelAndTheMenu) {
  EXPECT_EQ(Form1->Caption(), "Form1");
  EXPECT_EQ((Geometry{Form1->Left(), Form1->Top(), Form1->Width(), Form1->Height()}),
            (Geometry{384, 170, 870, 640}));
  // These are the start-up places of the views. They do not follow the spacing that the open
  // command applies later, so the result view moves from 176 to 171 on the first run even if no
  // picture comes in.
  EXPECT_EQ(Of(Form1->Image1), (Geometry{56, 48, 105, 105}));
  EXPECT_EQ(Of(Form1->Image2), (Geometry{176, 48, 105, 105}));
  EXPECT_TRUE(Form1->Image1->Picture()->Empty());
  EXPECT_TRUE(Form1->Image2->Picture()->Empty());
  EXPECT_EQ(Form1->Label1->Caption(), "Label1");
  EXPECT_EQ(Form1->Label1->Left(), 176);
  EXPECT_EQ(Form1->Label1->Top(), 160);

  ASSERT_EQ(Form1->Menu(), Form1->MainMenu1);
  TMenuItem* bar = Form1->MainMenu1->Items();
  // "Open" first; the menus beyond it follow: "Picture", "View", then the
  // methods'.
  ASSERT_EQ(bar->Count(), 4);
  EXPECT_EQ(bar->Items(0), Form1->Open1);
  EXPECT_EQ(bar->Items(1), Form1->Picture1);
  EXPECT_EQ(bar->Items(2), Form1->View1);
  EXPECT_EQ(bar->Items(3), Form1->Algorithm1);
  EXPECT_EQ(Form1->Open1->Caption(), "Open");
  ASSERT_EQ(Form1->Open1->Count(), 1);
  EXPECT_EQ(Form1->Open1->Items(0), Form1->Bmp1);
  EXPECT_EQ(Form1->Bmp1->Caption(), "*.Bmp");

  EXPECT_EQ(PictureWidth, 0);
  EXPECT_EQ(PictureHeight, 0);
  EXPECT_FALSE(DragArmed);
  // The plane has storage from the start although the picture size is still 0 x 0. A null pointer
  // is what an open that failed leaves behind.
  EXPECT_NE(IntensityPlane.data(), nullptr);
  EXPECT_TRUE(Form1->DoubleBuffered());
  // The template preview exists from the start and stays hidden.
  ASSERT_NE(Form2, nullptr);
  EXPECT_FALSE(Form2->Visible());
}

// With no file chosen the views keep their 105 x 105 size, but the layout still runs. The result
// view goes 10 to the right of the source view, 56 + 105 + 10 = 171, and the label 5 below it, 48
// + 105 + 5 = 158.
TEST_F(MainWindowTest, CancellingStillLaysOutAndLabels) {
  Open(std::nullopt);
  ASSERT_EQ(dialogs_->requests.size(), 1u);
  EXPECT_EQ(dialogs_->requests[0].filter, "Bitmaps (*.bmp)|*.bmp");
  EXPECT_EQ(Of(Form1->Image2), (Geometry{171, 48, 105, 105}));
  EXPECT_EQ(Form1->Label1->Left(), 171);
  EXPECT_EQ(Form1->Label1->Top(), 158);
  EXPECT_EQ(Form1->Label1->Caption(), kCaption);
  EXPECT_TRUE(Form1->Image1->Picture()->Empty());
  EXPECT_TRUE(Form1->Image2->Picture()->Empty());
  EXPECT_TRUE(dialogs_->messages.empty());
}

// The layout follows the picture's size: the result view starts at 56 + 200 + 10 = 266 and the
// label at 48 + 100 + 5 = 153. The pixels are then checked in three places: the plane, the painted
// gray and the painted source.
TEST_F(MainWindowTest, OpeningAPictureShowsItBesideItsGrayVersion) {
  const bmp::TestPicture picture = MakePicture(200, 100, Blocks);
  Open(Picture("blocks.bmp", picture));
  ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];

  EXPECT_EQ(Of(Form1->Image1), (Geometry{56, 48, 200, 100}));
  EXPECT_EQ(Of(Form1->Image2), (Geometry{266, 48, 200, 100}));
  EXPECT_EQ(Form1->Label1->Left(), 266);
  EXPECT_EQ(Form1->Label1->Top(), 153);
  EXPECT_EQ(Form1->Label1->Caption(), kCaption);
  EXPECT_EQ(PictureWidth, 200);
  EXPECT_EQ(PictureHeight, 100);
  EXPECT_EQ(SourceBitmap->PixelFormat(), pf24bit);

  const QImage source = Shown(Form1->Image1->Widget());
  const QImage gray = Shown(Form1->Image2->Widget());
  ASSERT_EQ(gray.size(), QSize(200, 100));
  // Mismatches are counted and compared once at the end, because a check per pixel could print up
  // to 60000 failures for one broken conversion.
  int wrong = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      const std::uint32_t rgb = picture.rgb[std::size_t(y) * 200 + std::size_t(x)];
      const int level = Level(rgb);
      // The plane is stored row by row with no padding, so pixel (x, y) is element y * 200 + x.
      // Its values are doubles but must be whole levels, hence the exact comparison.
      wrong += IntensityPlane[std::size_t(y) * 200 + std::size_t(x)] != double(level);
      wrong += gray.pixel(x, y) != qRgb(level, level, level);
      // QImage::pixel puts alpha in the top byte. The mask drops it, since the test colours hold
      // red, green and blue only.
      wrong += (source.pixel(x, y) & 0xFFFFFF) != rgb;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The source view's copy shares the loaded picture's pixels, and the
// conversion's reading of every row must not make either take its own copy.
TEST_F(MainWindowTest, TheConversionReadsTheSourceWithoutCopyingIt) {
  Open(Picture("blocks.bmp", MakePicture(60, 40, Blocks)));
  ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
  const TBitmap* shown = Form1->Image1->Picture()->Graphic();
  ASSERT_NE(shown, nullptr);
  // Row addresses are compared, not colours: a private copy would show the same picture but keep
  // its rows elsewhere. Rows 0 and 39 are the first and the last.
  for (int y : {0, 39}) EXPECT_EQ(shown->ScanLine(y), SourceBitmap->ScanLine(y)) << y;
}

TEST_F(MainWindowTest, ReferenceLevelsArePaintedAsGrays) {
  // Blue, green, red bytes and the level each must give.
  struct Case {
    std::uint32_t rgb;
    int level;
  };
  // Mixed colours need entries of their own. Pure red, green and blue give 76 + 150 + 27 = 253,
  // yet white must give 255, so a level cannot be had by adding up the single channels.
  const std::vector<Case> cases = {
      {0xFF0000, 76},  {0x00FF00, 150}, {0x0000FF, 27}, {0x000000, 0},
      {0xFFFFFF, 255}, {0x808080, 128}, {0x1E140A, 21}};  // bytes b 10, g 20, r 30: not 18
  // One row with one pixel per case, so the column, the plane element and the index into the cases
  // are the same number.
  const bmp::TestPicture picture =
      MakePicture(int(cases.size()), 1, [&](int x, int) { return cases[std::size_t(x)].rgb; });
  Open(Picture("levels.bmp", picture));
  const QImage gray = Shown(Form1->Image2->Widget());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int v = cases[i].level;
    EXPECT_EQ(gray.pixel(int(i), 0), qRgb(v, v, v)) << "colour " << std::hex << cases[i].rgb;
    EXPECT_EQ(IntensityPlane[i], double(v));
  }
}

// The smallest picture still gets the full layout: 56 + 1 + 10 = 67.
TEST_F(MainWindowTest, OnePixelPictureGivesOneGrayPixel) {
  Open(Picture("one.bmp", MakePicture(1, 1, [](int, int) { return 0x00FF00u; })));
  EXPECT_EQ(Of(Form1->Image2), (Geometry{67, 48, 1, 1}));
  EXPECT_EQ(IntensityPlane[0], 150.0);
  EXPECT_EQ(Shown(Form1->Image2->Widget()).pixel(0, 0), qRgb(150, 150, 150));
}

// The first picture covers x 56 to 355 and, as a result, 366 to 665. The second covers only 56 to
// 95 and 106 to 145, so anything still painted outside those ranges is left over from the first.
TEST_F(MainWindowTest, ASmallerPictureAfterALargerLeavesNoRemains) {
  Open(Picture("large.bmp", MakePicture(300, 200, [](int, int) { return 0xFF0000u; })));
  Open(Picture("small.bmp", MakePicture(40, 30, [](int, int) { return 0x0000FFu; })));
  EXPECT_EQ(Of(Form1->Image1), (Geometry{56, 48, 40, 30}));
  EXPECT_EQ(Of(Form1->Image2), (Geometry{106, 48, 40, 30}));
  EXPECT_EQ(Form1->Image1->Picture()->Width(), 40);
  EXPECT_EQ(Form1->Image2->Picture()->Height(), 30);

  // Where the large picture was, the window shows its own background again.
  const QImage client = Shown(Form1->ClientWidget());
  // This point lies above and to the left of both views, so neither picture has ever covered it.
  const QRgb background = client.pixel(5, 5);
  // The points lie in the old source view, in the same view right of the new result, just below
  // the new source (its last row is 48 + 29 = 77, the point is at 79), and in the old result view.
  for (const QPoint p : {QPoint(56 + 100, 48 + 100), QPoint(106 + 200, 48 + 10),
                         QPoint(56 + 39, 48 + 31), QPoint(356 + 20, 60)}) {
    EXPECT_EQ(client.pixel(p), background) << p.x() << "," << p.y();
  }
  EXPECT_EQ(client.pixel(56 + 5, 48 + 5), qRgb(0, 0, 255));
  EXPECT_EQ(client.pixel(106 + 5, 48 + 5), qRgb(27, 27, 27));
}

// The width of 37 does not fill whole bytes at the low depths: at 1 bit a row takes four bytes and
// 5 bits of a fifth, at 4 bits it ends on half a byte. A decoder that mishandles the row's end
// shows up in the last columns.
TEST_F(MainWindowTest, EveryStoredDepthGivesTheGrayOfThe24BitFile) {
  // Colours that every depth stores exactly (channels 0 or 255), in blocks.
  const bmp::TestPicture picture = MakePicture(37, 11, [](int x, int y) {
    static const std::uint32_t kEight[] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF,
                                           0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};
    // Colours change after three columns and on each row. For example x = 10, y = 2 gives 3 + 2 =
    // 5, which is 0x00FFFF.
    return kEight[std::size_t((x / 3 + y) % 8)];
  });
  // A 1-bit file has room for two colours only, so it needs a picture of its own.
  const bmp::TestPicture two =
      MakePicture(37, 11, [](int x, int y) { return (x + y) % 3 ? 0xFFFFFFu : 0x000000u; });
  struct Case {
    const char* name;
    // Points to one of the two pictures above, which must outlive the cases.
    const bmp::TestPicture* picture;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"1-bit", &two, bmp::BuildBmp(bmp::EncodeIndexed(two, 1))},
      {"4-bit", &picture, bmp::BuildBmp(bmp::EncodeIndexed(picture, 4))},
      {"8-bit", &picture, bmp::BuildBmp(bmp::EncodeIndexed(picture, 8))},
      {"8-bit RLE", &picture, bmp::BuildBmp(bmp::EncodeRle(picture, 8))},
      {"16-bit 5-5-5", &picture, bmp::BuildBmp(bmp::EncodeDirect(picture, 16))},
      {"16-bit 5-6-5", &picture, bmp::BuildBmp(bmp::EncodeDirect(picture, 16, bmp::kMasks565))},
      {"32-bit", &picture, bmp::BuildBmp(bmp::EncodeDirect(picture, 32))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference is opened again for each depth, so the expected images come from the same
    // window just before the stored file replaces them.
    Open(Picture("reference.bmp", *c.picture));
    const QImage expected_source = Shown(Form1->Image1->Widget());
    const QImage expected = Shown(Form1->Image2->Widget());
    Open(Fixture("stored.bmp", c.bytes));
    ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
    // Whatever depth the file had, the source is held as 24-bit after the open.
    EXPECT_EQ(SourceBitmap->PixelFormat(), pf24bit);
    EXPECT_EQ(Shown(Form1->Image1->Widget()), expected_source);
    EXPECT_EQ(Shown(Form1->Image2->Widget()), expected);
  }
}

TEST_F(MainWindowTest, AFailedOpenLeavesTheWindowAsItWas) {
  const bmp::TestPicture picture = MakePicture(200, 100, Blocks);
  Open(Picture("good.bmp", picture));
  const QImage before = Shown(Form1->ClientWidget());

  // Sixteen bytes are enough for the 14-byte file header of a bitmap, so the open fails on what
  // the bytes say and not on a stream that ends too early.
  const std::string not_bitmap = Fixture("notes.bmp", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r',
                                                       'l', 'd', '!', '!', '!', '!', '!'});
  // Nothing is written at this path. The message must quote it in full.
  const std::string missing = dir_.filePath("missing.bmp").toStdString();
  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c : {Case{not_bitmap, "Bitmap image is not valid."},
                        Case{missing, "Cannot open file " + missing + "."}}) {
    SCOPED_TRACE(c.path);
    // The checks below read the first message, so the one from the previous pass has to go.
    dialogs_->messages.clear();
    Open(c.path);
    ASSERT_EQ(dialogs_->messages.size(), 1u);
    EXPECT_EQ(dialogs_->messages[0], c.message);
    EXPECT_EQ(dialogs_->titles[0], Application->Title());
    // The size still describes the picture on screen while the plane is already gone. Code that
    // reads the plane after a failed open must therefore look at the pointer, because a size above
    // zero does not prove that there is a plane.
    EXPECT_EQ(PictureWidth, 200);
    EXPECT_EQ(PictureHeight, 100);
    EXPECT_EQ(IntensityPlane.data(), nullptr);  // let go before the load
    EXPECT_EQ(Of(Form1->Image2), (Geometry{266, 48, 200, 100}));
    EXPECT_EQ(Form1->Label1->Top(), 153);
    EXPECT_EQ(Shown(Form1->ClientWidget()), before);
  }
  // The next open starts afresh.
  dialogs_->messages.clear();
  Open(Picture("again.bmp", MakePicture(10, 10, [](int, int) { return 0xFFFFFFu; })));
  EXPECT_TRUE(dialogs_->messages.empty());
  EXPECT_EQ(PictureWidth, 10);
  // Element 99 is the last one of a 10 x 10 picture, so the plane was allocated and filled to its
  // end again.
  EXPECT_EQ(IntensityPlane[99], 255.0);
}

// Makes the open command's step `failing` throw as it begins.
class FailingStep {
 public:
  // The observer captures nothing and reads the step's name from a static member. Use one object
  // at a time: a second would overwrite the name, and the first to be destroyed removes the
  // observer for both.
  explicit FailingStep(const char* step) {
    failing_ = step;
    Form1->SetOpenStepObserver([](const char* current) {
      // The null test must come first, since a std::string cannot be built from a null pointer.
      // The observer is called with null when the command ends.
      if (current && std::string(current) == failing_) throw std::bad_alloc();
    });
  }
  // Later opens run normally again once the object leaves its scope.
  ~FailingStep() { Form1->SetOpenStepObserver(nullptr); }

 private:
  static inline std::string failing_;
};

// The plane is allocated after the source view has its copy and its size, so a failure there comes
// too late to keep the old picture. The window ends up half renewed, unlike after a failed load,
// which changes nothing on screen.
TEST_F(MainWindowTest, WithoutMemoryForThePlaneTheSourceShowsAndTheResultStaysEmpty) {
  Open(Picture("first.bmp", MakePicture(30, 30, [](int, int) { return 0xFFFFFFu; })));
  const bmp::TestPicture picture = MakePicture(80, 60, Blocks);
  {
    const FailingStep no_plane("allocate plane");
    Open(Picture("second.bmp", picture));
  }
  // The exception thrown inside the command must end as one error box and not escape from Open.
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_NE(dialogs_->messages[0].find("Not enough memory"), std::string::npos)
      << dialogs_->messages[0];
  EXPECT_EQ(IntensityPlane.data(), nullptr);
  EXPECT_EQ(PictureWidth, 80);
  EXPECT_EQ(PictureHeight, 60);
  // The source view shows the new picture; the result view is empty.
  EXPECT_EQ(Of(Form1->Image1), (Geometry{56, 48, 80, 60}));
  const QImage source = Shown(Form1->Image1->Widget());
  int wrong = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      const std::uint32_t rgb = Blocks(x, y);
      // The shift by 8 leaves red above green, so only green needs the mask. Blue is the lowest
      // byte.
      wrong += source.pixel(x, y) != qRgb(int(rgb >> 16), int(rgb >> 8) & 0xFF, int(rgb & 0xFF));
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(Form1->Image2->Picture()->Empty());
}

// An empty file counts as a picture of 0 x 0 and not as an error. Unlike after a cancelled dialog,
// the views shrink to nothing, so the result view goes to 56 + 0 + 10 = 66 and the label to 48 + 0
// + 5 = 53.
TEST_F(MainWindowTest, AnEmptyFileEmptiesBothViews) {
  Open(Picture("first.bmp", MakePicture(20, 20, [](int, int) { return 0xFF0000u; })));
  Open(Fixture("empty.bmp", {}));
  EXPECT_TRUE(dialogs_->messages.empty());
  EXPECT_EQ(Of(Form1->Image1), (Geometry{56, 48, 0, 0}));
  EXPECT_EQ(Of(Form1->Image2), (Geometry{66, 48, 0, 0}));
  EXPECT_EQ(Form1->Label1->Left(), 66);
  EXPECT_EQ(Form1->Label1->Top(), 53);
  EXPECT_TRUE(Form1->Image2->Picture()->Empty());
  EXPECT_EQ(PictureWidth, 0);
}

// The whole client area is compared, so a shift in layout or a trace of the first run would show
// as well as a wrong pixel.
TEST_F(MainWindowTest, OpeningTheSameFileTwiceGivesTheSameViews) {
  const std::string path = Picture("twice.bmp", MakePicture(64, 48, Blocks));
  Open(path);
  const QImage once = Shown(Form1->ClientWidget());
  Open(path);
  EXPECT_EQ(Shown(Form1->ClientWidget()), once);
}

// The wait cursor over the windows during a long open: which steps of the
// command see it, and that none is left once the command is over.
struct CursorCase {
  const char* name;
  int width, height;                 // of the picture opened
  std::uint64_t memory;              // what the open may use (0: the system's)
  bool cancelled;                    // the dialog is cancelled
  std::vector<std::string> waiting;  // the steps that begin under the wait cursor
  std::vector<std::string> not_waiting;
  // True if the open must end with exactly one error box; otherwise there must be none.
  bool fails;
};

void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

// These names must match, letter for letter, the ones the open command reports to its observer. A
// cancelled dialog never reaches the second step.
const std::vector<std::string> kBeforeTheLoad = {"refresh, filter, dialog",
                                                 "release plane and source"};
// "(end)" is the tests' own word for the null step. The wait cursor is still up at that moment and
// must be gone when Open returns.
const std::vector<std::string> kFromTheLoad = {"LoadFromFile",
                                               "PixelFormat = pf24bit",
                                               "empty, refresh, enlarge views",
                                               "copy into Image1, size views",
                                               "allocate plane",
                                               "ConvertToGray",
                                               "layout, caption, Form1->Refresh",
                                               "(end)"};
// The first list is taken by value, so the shared constants stay as they are.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Long means more than 10000 pixels here.
const CursorCase kCursorCases[] = {
    {"long_open", 200, 100, 0, false, kFromTheLoad, kBeforeTheLoad, false},
    {"short_open", 100, 100, 0, false, {}, Join(kBeforeTheLoad, kFromTheLoad), false},
    {"long_open_that_fails", 200, 100, 1000, false, {"LoadFromFile"}, kBeforeTheLoad, true},
    {"cancelled",
     200,
     100,
     0,
     true,
     {},
     {"refresh, filter, dialog", "layout, caption, Form1->Refresh", "(end)"},
     false},
};

// Records, for each step of the open command, whether the wait cursor is up as the step begins.
// The observer only notes this; the test compares the notes afterwards.
class OpenCursor : public ProgramTest, public ::testing::WithParamInterface<CursorCase> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // With this limit 200 x 100 = 20000 pixels is a long open, while 100 x 100 = 10000 lies
    // exactly on the limit and is still short. The old value is kept for TearDown.
    previous_ = SetLongOpenPixels(10000);
    // The list is static and outlives each test, so it still holds the steps of the case before.
    seen().clear();
    Form1->SetOpenStepObserver([](const char* step) {
      const QCursor* cursor = QGuiApplication::overrideCursor();
      seen().emplace_back(step ? step : "(end)", cursor && cursor->shape() == Qt::WaitCursor);
    });
  }
  // The memory figure and the pixel limit are set outside the fixture object, so they are put back
  // here or they would reach the tests that follow.
  void TearDown() override {
    Form1->SetOpenStepObserver(nullptr);
    SetAvailableMemoryForTesting(std::nullopt);
    SetLongOpenPixels(previous_);
    ProgramTest::TearDown();
  }
  // Each step as it began: its name, and whether the wait cursor showed.
  static std::vector<std::pair<std::string, bool>>& seen() {
    static std::vector<std::pair<std::string, bool>> steps;
    return steps;
  }

  std::int64_t previous_ = 0;
};

TEST_P(OpenCursor, ShowsFromTheLoadToTheEndOfTheCommandAndNeverAfter) {
  const CursorCase& c = GetParam();
  const std::string path =
      Picture("cursor.bmp", MakePicture(c.width, c.height, [](int, int) { return 0x3C7FC8u; }));
  // Set after the picture file is written, so that only the open runs short of memory.
  if (c.memory) SetAvailableMemoryForTesting(c.memory);
  Open(c.cancelled ? std::nullopt : std::optional<std::string>(path));

  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(dialogs_->messages.size(), c.fails ? 1u : 0u);
  // Gives nothing for a step that never began. That equals neither true nor false, so a missing
  // step fails in both loops below.
  const auto shown_at = [](const std::string& step) -> std::optional<bool> {
    for (const auto& [name, waiting] : seen())
      if (name == step) return waiting;
    return std::nullopt;
  };
  for (const std::string& step : c.waiting) EXPECT_EQ(shown_at(step), true) << step;
  for (const std::string& step : c.not_waiting) EXPECT_EQ(shown_at(step), false) << step;
  // Catches steps that neither list names, and steps that ran twice. The long open must report 8 +
  // 2 = 10 steps, the cancelled one 3, and the failed load also 3, as it stops before "(end)".
  EXPECT_EQ(seen().size(), c.waiting.size() + c.not_waiting.size());
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Opens, OpenCursor, ::testing::ValuesIn(kCursorCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
