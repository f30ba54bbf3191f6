// TImage: what it paints, its drawing surface, when it repaints, and the
// mouse capture rule.
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <system_error>

#include "graphics/exceptions.h"
#include "graphics/reduced_levels.h"
#include "graphics/zoom_render.h"
#include "ui/base/qt_glue.h"
#include "ui/forms/application.h"
#include "ui/forms/controls.h"
#include "ui/forms/mouse_capture.h"
#include "ui/forms/view_levels.h"
#include "ui_fixture.h"

namespace {

constexpr TColor kBackground = clBtnFace;

// A shown form with one image at (10, 20) of 40 x 30.
class ImageTest : public OneViewTest {
 protected:
  void SetUp() override {
    OneViewTest::SetUp();
    ShowView({210, 185}, {10, 20, 40, 30});
  }
};

// A picture whose every pixel has its own colour.
TColor PatternAt(int x, int y) { return RGBColor(std::uint8_t(x * 7), std::uint8_t(y * 5), 200); }

std::unique_ptr<TBitmap> Pattern(int width, int height, TPixelFormat format) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap->Canvas()->SetPixels(x, y, PatternAt(x, y));
  return bitmap;
}

struct DrawCase {
  const char* name;
  TPixelFormat format;
  int width, height;  // of the picture; the view is 40 x 30
};

class ImageDrawing : public ImageTest, public ::testing::WithParamInterface<DrawCase> {};

// At its own size at the top-left, clipped; the form around it.
TEST_P(ImageDrawing, ShowsThePictureAtTheTopLeftClippedToTheView) {
  const DrawCase& c = GetParam();
  image_->Picture()->Assign(Pattern(c.width, c.height, c.format).get());
  const QImage shown = ShownImage();
  ASSERT_EQ(shown.size(), QSize(40, 30));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const TColor expected = x < c.width && y < c.height ? PatternAt(x, y) : kBackground;
      ASSERT_EQ(shown.pixel(x, y), QtRgb(expected)) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ImageDrawing,
                         ::testing::Values(DrawCase{"smaller_24", pf24bit, 13, 7},
                                           DrawCase{"smaller_32", pf32bit, 13, 7},
                                           DrawCase{"larger_24", pf24bit, 61, 45},
                                           DrawCase{"larger_32", pf32bit, 61, 45},
                                           DrawCase{"empty", pf24bit, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTest, StretchScalesThePictureToTheView) {
  // 2 x 3 picture: each pixel becomes a 20 x 10 block of the 40 x 30 view.
  image_->Picture()->Assign(Pattern(2, 3, pf24bit).get());
  image_->SetStretch(true);
  const QImage shown = ShownImage();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(shown.pixel(x * 20 + 1, y * 10 + 1), QtRgb(PatternAt(x, y)));
      EXPECT_EQ(shown.pixel(x * 20 + 18, y * 10 + 8), QtRgb(PatternAt(x, y)));
    }
}

// What view pixel v of a side of `view` pixels shows of a side of `picture`
// pixels stretched over it: enlarged, the picture pixel whose square holds
// the view pixel's centre; shrunk, every picture pixel the view pixel
// covers, weighted by how much of it it covers.
std::vector<std::pair<int, double>> Covered(int v, int view, int picture) {
  const double scale = double(view) / picture;
  if (scale >= 1) return {{int(std::floor((v + 0.5) / scale)), 1.0}};
  const double from = v / scale, to = (v + 1) / scale;
  std::vector<std::pair<int, double>> covered;
  for (int p = int(std::floor(from)); p < to && p < picture; ++p)
    covered.emplace_back(p, std::min<double>(to, p + 1) - std::max<double>(from, p));
  return covered;
}

// The reference for view pixel (x, y) of the pattern stretched from
// `picture` to `view`: the exact mean of what it covers.
QRgb ScaledPattern(QSize picture, QSize view, int x, int y) {
  double sum[3] = {0, 0, 0}, weights = 0;
  for (const auto& [py, wy] : Covered(y, view.height(), picture.height()))
    for (const auto& [px, wx] : Covered(x, view.width(), picture.width())) {
      const TColor c = PatternAt(px, py);
      sum[0] += wx * wy * RedOf(c);
      sum[1] += wx * wy * GreenOf(c);
      sum[2] += wx * wy * BlueOf(c);
      weights += wx * wy;
    }
  return qRgb(int(std::lround(sum[0] / weights)), int(std::lround(sum[1] / weights)),
              int(std::lround(sum[2] / weights)));
}

// Until the reduced levels of the view's picture, if it has any, are all
// built, and the view has repainted from them.
void WaitForLevels(TImage& image) {
  const TBitmap* bitmap = image.Picture()->Graphic();
  const ReducedLevels* levels = bitmap ? bitmap->Levels() : nullptr;
  for (int waited = 0; levels && levels->ReadyCount() < levels->Count() && waited < 10000; ++waited)
    PumpEvents(1);
  PumpEvents(5);
}

// Within `tolerance` levels in every channel of the reference.
::testing::AssertionResult Near(QRgb got, QRgb want, int tolerance) {
  if (std::abs(qRed(got) - qRed(want)) <= tolerance &&
      std::abs(qGreen(got) - qGreen(want)) <= tolerance &&
      std::abs(qBlue(got) - qBlue(want)) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << got << " is not within " << std::dec
                                       << tolerance << " of " << std::hex << want;
}

// Enlarged, picture pixels are squares exactly; shrunk to a half or more,
// the mean is fixed point and may be off by a little. Shrunk further it is
// taken from halvings, whose pixels a view pixel's edge may cut: on this
// pattern, whose red jumps from 255 to 0 every 37 pixels, that moves a mean
// by up to a few levels more.
int ToleranceOf(QSize picture, QSize view) {
  if (view.width() >= picture.width() && view.height() >= picture.height()) return 0;
  if (2 * view.width() >= picture.width() && 2 * view.height() >= picture.height()) return 2;
  return 12;
}

struct StretchCase {
  const char* name;
  TPixelFormat format;
  QSize picture, view;
};

void PrintTo(const StretchCase& c, std::ostream* os) { *os << c.name; }

// A shrink past a half is drawn from reduced levels, built on a thread.
class StretchBandsThreads : public ImageTest, public ::testing::WithParamInterface<StretchCase> {};

// Every part of the view a paint may be asked for: the whole, corners,
// single pixels, one column, one row, a part in the middle. Each shows the
// picture scaled to the whole view: squares enlarged, means shrunk.
TEST_P(StretchBandsThreads, EveryExposedPartShowsThePictureScaledToTheWholeView) {
  const StretchCase& c = GetParam();
  const auto picture = Pattern(c.picture.width(), c.picture.height(), c.format);
  image_->SetBounds(10, 20, c.view.width(), c.view.height());
  image_->SetStretch(true);
  image_->Picture()->Assign(picture.get());
  QApplication::processEvents();
  WaitForLevels(*image_);
  const int tolerance = ToleranceOf(c.picture, c.view);

  const int w = c.view.width();
  const int h = c.view.height();
  const QRect parts[] = {{0, 0, w, h},         {0, 0, 1, 1},
                         {w - 1, h - 1, 1, 1}, {5, 3, 11, 9},
                         {w - 7, h - 5, 7, 5}, {13, 0, 1, h},
                         {0, h / 2, w, 1},     {w / 3, h / 3, w / 3 + 1, h / 3 + 2}};
  const QImage whole = Shown(image_->Widget(), QRect(0, 0, w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_TRUE(Near(whole.pixel(x, y), ScaledPattern(c.picture, c.view, x, y), tolerance))
          << "view pixel " << x << "," << y;
  // A part is drawn as the whole draws it, pixel for pixel.
  for (const QRect& part : parts) {
    const QImage shown = Shown(image_->Widget(), part);
    ASSERT_EQ(shown.size(), part.size());
    for (int y = 0; y < part.height(); ++y)
      for (int x = 0; x < part.width(); ++x)
        ASSERT_EQ(shown.pixel(x, y), whole.pixel(part.x() + x, part.y() + y))
            << "view pixel " << part.x() + x << "," << part.y() + y << " of part " << part.x()
            << "," << part.y() << " " << part.width() << "x" << part.height();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, StretchBandsThreads,
    ::testing::Values(StretchCase{"same_size_24", pf24bit, {40, 30}, {40, 30}},
                      StretchCase{"whole_multiple_32", pf32bit, {2, 3}, {40, 30}},
                      StretchCase{"odd_enlargement_24", pf24bit, {7, 5}, {40, 30}},
                      StretchCase{"odd_enlargement_32", pf32bit, {13, 7}, {97, 61}},
                      StretchCase{"odd_reduction_24", pf24bit, {61, 45}, {40, 30}},
                      StretchCase{"odd_reduction_32", pf32bit, {100, 77}, {37, 23}},
                      StretchCase{"wider_taller_mixed_32", pf32bit, {90, 11}, {41, 53}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTest, AnEmptyViewsCanvasIsAWhiteScreenBitmapOfTheViewsSize) {
  ASSERT_EQ(image_->Picture()->Graphic(), nullptr);
  TCanvas* canvas = image_->Canvas();
  const TBitmap* bitmap = image_->Picture()->Graphic();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(&canvas->Bitmap(), bitmap);
  EXPECT_EQ(bitmap->Width(), 40);
  EXPECT_EQ(bitmap->Height(), 30);
  EXPECT_EQ(bitmap->PixelFormat(), pf32bit);
  for (const auto& [x, y] : {std::pair{0, 0}, {39, 0}, {0, 29}, {39, 29}, {20, 15}})
    EXPECT_EQ(canvas->Pixels(x, y), clWhite);
  EXPECT_EQ(image_->Canvas(), canvas);  // the same surface from now on
  EXPECT_EQ(ShownImage().pixel(39, 29), qRgb(255, 255, 255));
}

TEST_F(ImageTest, PixelWritesRepaintTheViewOnceWhenTheLoopRuns) {
  EventCounter paints(image_->Widget(), QEvent::Paint);
  TCanvas* canvas = image_->Canvas();
  PumpEvents(20);
  paints.count = 0;

  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) canvas->SetPixels(x, y, RGBColor(9, 8, 7));
  EXPECT_EQ(paints.count, 0);  // no repaint from the pixel setter itself
  PumpEvents(50);
  EXPECT_EQ(paints.count, 1);

  // The paint acknowledged the change: the next write asks again.
  canvas->SetPixels(0, 0, clBlack);
  PumpEvents(50);
  EXPECT_EQ(paints.count, 2);
  const QImage shown = ShownImage();
  EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(39, 29), qRgb(9, 8, 7));
}

TEST_F(ImageTest, RefreshPaintsTheViewBeforeItReturns) {
  EventCounter paints(image_->Widget(), QEvent::Paint);
  image_->Refresh();
  EXPECT_EQ(paints.count, 1);
}

// The mouse, from Qt events to the handlers.
class ImageMouse : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    image_->OnMouseDown = [this](TComponent* sender, TMouseButton b, TShiftState s, int x, int y) {
      Log(sender, "down " + Button(b), s, x, y);
    };
    image_->OnMouseMove = [this](TComponent* sender, TShiftState s, int x, int y) {
      Log(sender, "move", s, x, y);
    };
    image_->OnMouseUp = [this](TComponent* sender, TMouseButton b, TShiftState s, int x, int y) {
      Log(sender, "up " + Button(b), s, x, y);
    };
  }
  static std::string Button(TMouseButton b) { return b == mbLeft ? "L" : b == mbRight ? "R" : "M"; }
  void Log(TComponent* sender, const std::string& what, TShiftState s, int x, int y) {
    EXPECT_EQ(sender, image_);
    std::string keys;
    if (s & ssShift) keys += 's';
    if (s & ssCtrl) keys += 'c';
    if (s & ssAlt) keys += 'a';
    if (s & ssLeft) keys += 'L';
    if (s & ssRight) keys += 'R';
    if (s & ssMiddle) keys += 'M';
    log_.push_back(what + " " + std::to_string(x) + "," + std::to_string(y) + " " + keys);
  }

  std::vector<std::string> log_;
};

struct MouseStep {
  QEvent::Type type;
  Qt::MouseButton button;
  Qt::MouseButtons held;  // after the event, as Qt reports it
  double x, y;
  Qt::KeyboardModifiers keys = Qt::NoModifier;
};

struct MouseCase {
  const char* name;
  std::vector<MouseStep> steps;
  std::vector<std::string> delivered;
};

constexpr auto kPress = QEvent::MouseButtonPress;
constexpr auto kMove = QEvent::MouseMove;
constexpr auto kRelease = QEvent::MouseButtonRelease;
constexpr auto kDouble = QEvent::MouseButtonDblClick;
constexpr auto L = Qt::LeftButton;
constexpr auto R = Qt::RightButton;
constexpr auto M = Qt::MiddleButton;
constexpr auto None = Qt::NoButton;

const MouseCase kMouseCases[] = {
    {"left press captures until released",
     {{kPress, L, L, 5, 5},
      {kMove, None, L, -5, -7},
      {kMove, None, L, 100, 200},
      {kRelease, L, None, -1.5, 60},
      {kMove, None, None, -3, 4}},
     {"down L 5,5 L", "move -5,-7 L", "move 100,200 L", "up L -2,60 "}},
    {"right press does not capture",
     {{kPress, R, R, 5, 5},
      {kMove, None, R, 45, 5},
      {kMove, None, R, 39, 29},
      {kRelease, R, None, -1, 5}},
     {"down R 5,5 R", "move 39,29 R"}},
    {"right release over the view arrives",
     {{kPress, R, R, 5, 5}, {kRelease, R, None, 6, 6}},
     {"down R 5,5 R", "up R 6,6 "}},
    {"moves with no button arrive over the view only",
     {{kMove, None, None, 0, 0}, {kMove, None, None, 40, 0}, {kMove, None, None, 39, 30}},
     {"move 0,0 "}},
    {"a capture lost without its release ends",
     {{kPress, L, L, 5, 5}, {kMove, None, None, 50, 5}, {kMove, None, None, 6, 6}},
     {"down L 5,5 L", "move 6,6 "}},
    {"a right press during a left capture is delivered anywhere",
     {{kPress, L, L, 5, 5},
      {kPress, R, L | R, 50, 50},
      {kRelease, R, L, 50, 50},
      {kRelease, L, None, 50, 50}},
     {"down L 5,5 L", "down R 50,50 LR", "up R 50,50 L", "up L 50,50 "}},
    {"a press away from the view is dropped",
     {{kPress, M, M, 5, 5}, {kPress, L, M | L, 60, 5}, {kRelease, L, M, 60, 5}},
     {"down M 5,5 M"}},
    {"the second click of a double click is a press",
     {{kPress, L, L, 1, 1},
      {kRelease, L, None, 1, 1},
      {kDouble, L, L, 1, 1},
      {kRelease, L, None, 1, 1}},
     {"down L 1,1 L", "up L 1,1 ", "down L 1,1 L", "up L 1,1 "}},
    {"keys are in the shift state",
     {{kPress, L, L, 2, 3, Qt::ShiftModifier | Qt::ControlModifier},
      {kMove, None, L, 2, 4, Qt::AltModifier},
      {kRelease, L, None, 2, 4}},
     {"down L 2,3 scL", "move 2,4 aL", "up L 2,4 "}},
};

void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.name; }

class MouseCapture : public ImageMouse, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(MouseCapture, DeliversWhatTheRuleAllows) {
  EXPECT_TRUE(image_->Widget()->hasMouseTracking());
  QWidget* widget = image_->Widget();
  for (const MouseStep& step : GetParam().steps) {
    const QPointF local(step.x, step.y);
    QMouseEvent event(step.type, local, widget->mapToGlobal(local), step.button, step.held,
                      step.keys);
    QApplication::sendEvent(widget, &event);
  }
  EXPECT_EQ(log_, GetParam().delivered);
}

INSTANTIATE_TEST_SUITE_P(Cases, MouseCapture, ::testing::ValuesIn(kMouseCases));

TEST_F(ImageMouse, AnErrorBoxEndsTheCapture) {
  image_->OnMouseDown = [](TComponent*, TMouseButton, TShiftState, int, int) {};
  QWidget* widget = image_->Widget();
  const auto send = [widget](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
                             QPointF at) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  };
  send(kPress, L, L, {5, 5});
  Application->ShowException(Exception("interrupted"));
  EXPECT_EQ(dialogs_->messages, std::vector<std::string>{"interrupted."});
  send(kMove, None, L, {-20, 5});
  send(kMove, None, L, {20, 5});
  EXPECT_EQ(log_, std::vector<std::string>{"move 20,5 L"});
}

// The capture is the application's: a left press takes it, the release
// gives it back, and a view that goes while it holds it leaves none.
TEST_F(ImageMouse, TheCaptureIsTheApplicationsAndGoesWithItsView) {
  QWidget* widget = image_->Widget();
  const auto send = [widget](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held) {
    const QPointF at(5, 5);
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  };
  ::MouseCapture& capture = Application->Capture();
  EXPECT_EQ(::MouseCapture::Program(), &capture);
  send(kPress, R, R);
  EXPECT_EQ(capture.Holder(), nullptr);
  send(kRelease, R, None);
  send(kPress, L, L);
  EXPECT_TRUE(capture.HeldBy(widget));
  send(kRelease, L, None);
  EXPECT_EQ(capture.Holder(), nullptr);
  send(kPress, L, L);
  EXPECT_TRUE(capture.HeldBy(widget));
  delete image_;
  image_ = nullptr;
  EXPECT_EQ(capture.Holder(), nullptr);
}

// A 3000 x 2000 picture in a view inside a small scrolled form: a paint
// hands Qt no more of the picture than the part of the view that shows
// samples, and what shows is the right part.
struct BigCase {
  const char* name;
  TPixelFormat format;
  bool stretch;
  QSize view;  // the view's size; the picture is kBig
};

constexpr QSize kBig(3000, 2000);

void PrintTo(const BigCase& c, std::ostream* os) { *os << c.name; }

class BigPicture : public DialogsTest, public ::testing::WithParamInterface<BigCase> {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    form_.SetBounds(0, 0, 330, 265);
    image_ = new TImage(&form_);
    image_->SetBounds(10, 20, GetParam().view.width(), GetParam().view.height());
    image_->SetStretch(GetParam().stretch);
    image_->SetParent(&form_);
    image_->Picture()->Assign(Pattern(kBig.width(), kBig.height(), GetParam().format).get());
    form_.Show();
    PumpEvents(50);
  }

  // The most pixels a paint of what shows now may wrap: at its own size the
  // picture's pixels that show, plus the rounding on either side; scaled,
  // the screen pixels that show, drawn from the picture.
  std::int64_t MostWrapped() const {
    const QRect shows = image_->Widget()->visibleRegion().boundingRect();
    if (GetParam().stretch) return std::int64_t(shows.width()) * shows.height();
    return std::int64_t(shows.width() + 3) * (shows.height() + 3);
  }
  QScrollArea* Scroll() const { return form_.Window()->findChild<QScrollArea*>(); }

  // Compares pixels across the window's view of the client area with the
  // picture's pixels they show.
  void ExpectTheRightPixels() {
    const QImage shown = Shown(form_.Window());
    const QWidget* viewport = Scroll()->viewport();
    const QPoint origin = viewport->mapTo(form_.Window(), QPoint(0, 0));
    const QPoint scrolled(Scroll()->horizontalScrollBar()->value(),
                          Scroll()->verticalScrollBar()->value());
    const QSize view = GetParam().view;
    int checked = 0;
    for (int y = 0; y < viewport->height(); y += 7)
      for (int x = 0; x < viewport->width(); x += 5) {
        const QPoint at = QPoint(x, y) + scrolled - image_->Widget()->pos();
        if (!QRect(QPoint(0, 0), view).contains(at)) continue;
        const QRgb want = GetParam().stretch ? ScaledPattern(kBig, view, at.x(), at.y())
                                             : QtRgb(PatternAt(at.x(), at.y()));
        ASSERT_TRUE(Near(shown.pixel(origin + QPoint(x, y)), want, ToleranceOf(kBig, view)))
            << "view pixel " << at.x() << "," << at.y();
        ++checked;
      }
    EXPECT_GT(checked, 100);
  }

  TestForm form_;
  TImage* image_ = nullptr;
};

TEST_P(BigPicture, APaintWrapsOnlyWhatShows) {
  ASSERT_TRUE(Scroll()->horizontalScrollBar()->isVisible());
  TakeLargestWrap();
  image_->Refresh();
  const std::int64_t refreshed = TakeLargestWrap();
  EXPECT_GT(refreshed, 0);
  EXPECT_LE(refreshed, MostWrapped());
  ExpectTheRightPixels();
  EXPECT_LE(TakeLargestWrap(), MostWrapped());

  // Scrolled far into the picture: the newly exposed part is drawn.
  QScrollBar* across = Scroll()->horizontalScrollBar();
  QScrollBar* down = Scroll()->verticalScrollBar();
  for (const auto& [x, y] : {std::pair{2, 3}, {1, 1}, {3, 2}}) {
    across->setValue(across->maximum() * x / 3);
    down->setValue(down->maximum() * y / 3);
    PumpEvents(20);
    EXPECT_LE(TakeLargestWrap(), MostWrapped());
    ExpectTheRightPixels();
    EXPECT_LE(TakeLargestWrap(), MostWrapped());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Views, BigPicture,
    ::testing::Values(BigCase{"own_size_32", pf32bit, false, kBig},
                      BigCase{"own_size_24", pf24bit, false, kBig},
                      BigCase{"clipped_24", pf24bit, false, {2500, 1800}},
                      BigCase{"stretched_same_size_24", pf24bit, true, kBig},
                      BigCase{"stretched_twice_32", pf32bit, true, {6000, 4000}},
                      BigCase{"stretched_smaller_24", pf24bit, true, {2400, 1600}}),
    [](const auto& info) { return std::string(info.param.name); });

// Views shrunk far enough to need reduced levels: two on forms of their own
// show one picture (sharing its pixels, and so its levels). Builds start
// through a starter that counts them (and fails while told to).
class ViewLevelsThreads : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    previous_ = SetLevelsStarter([this](TBitmap& picture, ReducedLevels::Channels kind) {
      ++starts_;
      if (failing_)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::make_unique<LevelsBuild>(picture, kind);
    });
    for (int i = 0; i < 2; ++i) {
      forms_[i].SetBounds(0, 0, 200, 150);
      views_[i] = new TImage(&forms_[i]);
      views_[i]->SetBounds(10, 20, 60, 40);
      views_[i]->SetStretch(true);
      views_[i]->SetParent(&forms_[i]);
      forms_[i].Show();
    }
    PumpEvents(20);
  }
  void TearDown() override {
    SetLevelsStarter(std::move(previous_));
    DialogsTest::TearDown();
  }

  // Delivers what is posted (wake-ups, and the repaints they ask for) and
  // nothing a timer brings, until `done`; false after 20 s.
  static bool PostedOnlyUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
      QCoreApplication::sendPostedEvents();
      QThread::msleep(1);
    }
    QCoreApplication::sendPostedEvents();
    return done();
  }
  static const ReducedLevels* LevelsOf(TImage* view) {
    const TBitmap* bitmap = view->Picture()->Graphic();
    return bitmap ? bitmap->Levels() : nullptr;
  }
  static bool Whole(TImage* view) {
    const ReducedLevels* levels = LevelsOf(view);
    return levels && levels->Whole();
  }
  // The least and most level the view shows (a fresh paint).
  static std::pair<int, int> Spread(TImage* view) {
    const QImage shown = Shown(view->Widget());
    int lowest = 255, highest = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        lowest = std::min(lowest, qGreen(shown.pixel(x, y)));
        highest = std::max(highest, qGreen(shown.pixel(x, y)));
      }
    return {lowest, highest};
  }

  // Records, at each paint of a view, whether its levels were whole then.
  // The levels ready at the start of each paint of a view.
  class Paints : public QObject {
   public:
    explicit Paints(TImage* view) : view_(view) { view->Widget()->installEventFilter(this); }
    std::vector<int> ready;

   protected:
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) {
        const ReducedLevels* levels = LevelsOf(view_);
        ready.push_back(levels ? levels->ReadyCount() : 0);
      }
      return false;
    }

   private:
    TImage* view_;
  };
  // The level a frame of the stretched view reads once every level is
  // there: a frame is final from it on, and the view need paint no more
  // (the coarser levels may still be in the making then).
  static int NeededLevel(TImage* view) {
    const TBitmap& bitmap = *view->Picture()->Graphic();
    std::uint32_t pixel = 0;
    return DrawScaled(bitmap.ReadRows(), bitmap.Levels(), double(view->Width()) / bitmap.Width(),
                      double(view->Height()) / bitmap.Height(), 0, 0, 1, 1,
                      reinterpret_cast<std::uint8_t*>(&pixel), 4)
        .level;
  }
  // The levels are built and the view's last paint read the level its
  // frame needs: what shows is final.
  static bool ShowsFinal(TImage* view, const Paints& paints) {
    return Whole(view) && !paints.ready.empty() && paints.ready.back() >= NeededLevel(view);
  }

  std::unique_ptr<TBitmap> stripes_ = [] {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetSize(4000, 3000);
    for (int y = 0; y < 3000; ++y)
      for (int x = 1; x < 4000; x += 2) bitmap->Canvas()->SetPixels(x, y, clWhite);
    return bitmap;
  }();
  TestForm forms_[2];
  TImage* views_[2] = {nullptr, nullptr};
  int starts_ = 0;
  bool failing_ = false;
  LevelsStarter previous_;
};

// The first view starts the build; the second, which needs the same levels,
// waits on it, and is woken (posted wake-ups alone, no timer) at each level
// and at the stop, until its frame is final.
TEST_F(ViewLevelsThreads, ASecondViewWaitsOnAnothersBuildWithoutATimerAndFinishes) {
  TImage* const first = views_[0];
  TImage* const second = views_[1];
  for (TImage* view : views_) view->Picture()->Assign(stripes_.get());
  first->Refresh();  // not final: asks for the build, from the loop
  second->Refresh();
  QCoreApplication::sendPostedEvents(first->Widget(), QEvent::User);
  ASSERT_EQ(starts_, 1);
  ASSERT_NE(LevelsOf(first), nullptr);
  EXPECT_EQ(LevelsOf(second), LevelsOf(first));
  QCoreApplication::sendPostedEvents(second->Widget(), QEvent::User);
  EXPECT_EQ(starts_, 1) << "the second view builds nothing of its own";
  Paints paints(second);
  ASSERT_TRUE(PostedOnlyUntil([&] { return ShowsFinal(second, paints); }));
  EXPECT_EQ(starts_, 1);
  for (TImage* view : views_) {
    const auto [lowest, highest] = Spread(view);
    EXPECT_GE(lowest, 125) << view->Name();
    EXPECT_LE(highest, 130) << view->Name();
  }
}

// Where the build's view takes another picture, its build is cancelled and
// the view still waiting on those levels goes on with them itself.
TEST_F(ViewLevelsThreads, ABuildCancelledIsResumedByTheViewStillWaiting) {
  TImage* const first = views_[0];
  TImage* const second = views_[1];
  for (TImage* view : views_) view->Picture()->Assign(stripes_.get());
  first->Refresh();
  QCoreApplication::sendPostedEvents(first->Widget(), QEvent::User);
  ASSERT_EQ(starts_, 1);
  const ReducedLevels* const levels = LevelsOf(second);
  ASSERT_NE(levels, nullptr);
  second->Refresh();                                         // waits on the first view's build
  first->Picture()->Assign(Pattern(30, 20, pf24bit).get());  // cancels it
  ASSERT_FALSE(levels->Building());
  ASSERT_FALSE(levels->Whole()) << "the build ended before it could be cancelled";
  Paints paints(second);
  ASSERT_TRUE(PostedOnlyUntil([&] { return ShowsFinal(second, paints); }));
  EXPECT_EQ(starts_, 2);
  EXPECT_EQ(LevelsOf(second), levels) << "the same levels, gone on with";
  const auto [lowest, highest] = Spread(second);
  EXPECT_GE(lowest, 125);
  EXPECT_LE(highest, 130);
}

struct Change {
  const char* name;
  std::function<void(TImage&)> apply;
};

// A change of zoom, size or picture asks again; a repaint alone does not.
const Change kChanges[] = {
    {"size", [](TImage& view) { view.SetBounds(10, 20, view.Width() + 1, 40); }},
    {"zoom",
     [](TImage& view) {
       view.SetStretch(false);
       view.SetZoom(1.0 / (view.Zoom() == 1.0 / 63 ? 49 : 63));  // odd: stripes sampled
     }},
    {"picture",
     [](TImage& view) {
       auto other = std::make_unique<TBitmap>();
       other->Assign(view.Picture()->Graphic());
       other->Canvas()->SetPixels(0, 0, clBlack);  // pixels of its own
       view.Picture()->Assign(other.get());
     }},
};

// Where no build can start (no thread here; no memory is the same), frames
// stay point-sampled: nothing tries again, timers running or not, until a
// change of picture, zoom or size asks.
TEST_F(ViewLevelsThreads, ABuildThatCannotStartWaitsForTheNextChange) {
  TImage* const view = views_[0];
  view->Picture()->Assign(stripes_.get());
  failing_ = true;
  view->Refresh();
  PumpEvents(50);
  ASSERT_EQ(starts_, 1);
  EXPECT_EQ(LevelsOf(view), nullptr);
  int expected = 1;
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    view->Refresh();
    PumpEvents(100);
    EXPECT_EQ(starts_, expected) << "a repaint alone tries nothing";
    const auto [lowest, highest] = Spread(view);
    EXPECT_GT(highest - lowest, 100) << "point-sampled stripes";
    change.apply(*view);
    PumpEvents(50);
    EXPECT_EQ(starts_, ++expected);
  }
  failing_ = false;
  kChanges[0].apply(*view);
  ASSERT_TRUE(PostedOnlyUntil([&] { return Whole(view); }));
  EXPECT_EQ(starts_, expected + 1);
  const auto [lowest, highest] = Spread(view);
  EXPECT_GE(lowest, 125);
  EXPECT_LE(highest, 130);
}

// The preview-window pattern: an OnPaint that puts a picture into an image,
// on its own form and on another one.
class PaintLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    snapshot_ = Pattern(30, 20, pf24bit);
    for (TestForm* form : {&own_, &other_}) {
      form->SetBounds(0, 0, 110, 95);
      auto* image = new TImage(form);
      image->SetBounds(0, 0, 30, 20);
      image->SetParent(form);
      image->SetStretch(true);
    }
    own_.OnPaint = [this](TComponent*) {
      ++own_paints_;
      OwnImage()->Picture()->Bitmap()->Assign(snapshot_.get());
    };
    other_.OnPaint = [this](TComponent*) {
      ++other_paints_;
      OwnImage()->Picture()->Bitmap()->Assign(snapshot_.get());  // on the first form
    };
  }
  TImage* OwnImage() { return static_cast<TImage*>(own_.Components(0)); }

  std::unique_ptr<TBitmap> snapshot_;
  TestForm own_;
  TestForm other_;
  int own_paints_ = 0;
  int other_paints_ = 0;
};

TEST_F(PaintLoop, PaintsStopOnceTheWindowsAreDrawn) {
  EventCounter own_image_paints(OwnImage()->Widget(), QEvent::Paint);
  EventCounter other_area_paints(other_.ClientWidget(), QEvent::Paint);
  own_.Show();
  other_.Show();
  PumpEvents(200);
  EXPECT_GT(own_paints_, 0);
  EXPECT_GT(other_paints_, 0);
  EXPECT_EQ(Shown(own_.ClientWidget()).pixel(29, 19), QtRgb(PatternAt(29, 19)));

  own_paints_ = other_paints_ = 0;
  own_image_paints.count = other_area_paints.count = 0;
  PumpEvents(300);
  EXPECT_EQ(own_paints_, 0);
  EXPECT_EQ(other_paints_, 0);
  EXPECT_EQ(own_image_paints.count, 0);
  EXPECT_EQ(other_area_paints.count, 0);

  // A change from the other form's paint repaints the image once, and that
  // repaint's own OnPaint does not ask for another.
  other_.Refresh();
  PumpEvents(200);
  EXPECT_EQ(other_paints_, 1);
  EXPECT_EQ(own_image_paints.count, 1);
  EXPECT_EQ(own_paints_, 1);
}

}  // namespace
