// Zooming and panning the main window's views, the gesture and the tear-off
// at a zoom.
#include <QCursor>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QWheelEvent>
#include <cmath>

#include "app/gray_methods.h"
#include "graphics/reduced_levels.h"
#include "graphics/zoom_render.h"
#include "program_fixture.h"
#include "ui/base/qt_glue.h"

namespace {

const double kStep = std::exp2(1.0 / 3);

TEST(ZoomSteps, GoByAThirdOfADoublingUpToTheLargestAndDownToTheSmallestGiven) {
  EXPECT_DOUBLE_EQ(ZoomStepIn(1), kStep);
  EXPECT_DOUBLE_EQ(ZoomStepIn(ZoomStepIn(ZoomStepIn(1))), 2);
  EXPECT_DOUBLE_EQ(ZoomStepOut(1, 0.01), 1 / kStep);
  // From between two steps, to the next one, not a step past it.
  EXPECT_DOUBLE_EQ(ZoomStepIn(0.3), std::exp2(-5.0 / 3));
  EXPECT_DOUBLE_EQ(ZoomStepOut(0.3, 0.01), std::exp2(-6.0 / 3));
  EXPECT_DOUBLE_EQ(ZoomStepOut(0.3, 0.29), 0.29);
  // 100 % to 3200 % in fifteen steps, and no further.
  double zoom = 1;
  int steps = 0;
  for (; zoom < kMaxZoom && steps < 100; ++steps) zoom = ZoomStepIn(zoom);
  EXPECT_EQ(steps, 15);
  EXPECT_DOUBLE_EQ(zoom, 32);
  EXPECT_DOUBLE_EQ(ZoomStepIn(zoom), 32);
}

TEST(ZoomSteps, TheMenuSaysTheZoomInWholePercentsAndTenthsBelowTen) {
  EXPECT_EQ(ZoomCaption(1, false), "Zoom: 100 %");
  EXPECT_EQ(ZoomCaption(kStep, false), "Zoom: 126 %");
  EXPECT_EQ(ZoomCaption(32, false), "Zoom: 3200 %");
  EXPECT_EQ(ZoomCaption(0.25, true), "Zoom: 25 % (best fit)");
  EXPECT_EQ(ZoomCaption(0.0523, true), "Zoom: 5.2 % (best fit)");
}

// The fit of a layout like the main window's: the source view at (56, 48),
// a label of 120 x 13.
TEST(ZoomSteps, TheFitIsTheLargestZoomWhoseLayoutFitsTheRoom) {
  struct Case {
    int width, height, room_width, room_height;
    double at_most;
  };
  const Case cases[] = {
      {24000, 24000, 790, 545, 1},  // wide room: the height decides
      {4000, 100, 790, 545, 1},     // the two views side by side decide
      {10, 2000, 790, 545, 1},      // the label beside the narrow result decides
      {100, 50, 790, 545, 1},       // fits at 100 %: no more
      {100, 50, 790, 545, 32},      // unless more is allowed
      {5000, 5000, 50, 40, 1},      // no room: the smallest that shows a pixel
  };
  for (const Case& c : cases) {
    const ViewsLayout layout{56, 48, 120, 13, c.width, c.height};
    const double fit = FitZoom(layout, c.room_width, c.room_height, c.at_most);
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const TPoint extent = ExtentAt(layout, fit);
    const double smallest = 1.0 / std::max(c.width, c.height);
    if (fit > smallest) {
      EXPECT_LE(extent.X, c.room_width);
      EXPECT_LE(extent.Y, c.room_height);
    }
    EXPECT_LE(fit, c.at_most);
    if (fit < c.at_most && fit > smallest) {
      const TPoint larger = ExtentAt(layout, fit * 1.01);
      EXPECT_TRUE(larger.X > c.room_width || larger.Y > c.room_height) << "not the largest";
    }
  }
  EXPECT_DOUBLE_EQ(FitZoom({56, 48, 120, 13, 100, 50}, 790, 545, 1), 1);
  EXPECT_DOUBLE_EQ(FitZoom({56, 48, 120, 13, 5000, 5000}, 50, 40, 1), 1.0 / 5000);
}

// Views drawn shrunk past a half build reduced levels on a thread.
class ZoomThreads : public ProgramTest {
 protected:
  void Load(int width, int height, std::uint32_t (*colour)(int, int) = Plain) {
    Open(
        Picture("picture" + std::to_string(++loads_) + ".bmp", MakePicture(width, height, colour)));
    ASSERT_EQ(PictureWidth, width);
  }
  static std::uint32_t Plain(int, int) { return 0x3C7FC8; }

  static QScrollArea* Scroll() { return Form1->Window()->findChild<QScrollArea*>(); }
  static QPoint Scrolled() {
    return {Scroll()->horizontalScrollBar()->value(), Scroll()->verticalScrollBar()->value()};
  }
  static void Click(TMenuItem* item, int times = 1) {
    for (int i = 0; i < times; ++i) Application->Guard([item] { item->Click(); });
    QApplication::processEvents();
  }
  // A turn of the wheel over `widget` at its pixel (x, y). Sent, it does
  // not travel up from the view as the system's does: it goes to the
  // scroller's viewport, where the view's would arrive.
  static void Wheel(QWidget* widget, int x, int y, int delta, Qt::KeyboardModifiers keys) {
    QWidget* viewport = Scroll()->viewport();
    const QPointF at = widget->mapTo(viewport, QPointF(x, y));
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, keys,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
    QApplication::processEvents();
  }
  static std::array<int, 6> Layout() {
    return {Form1->Image1->Width(), Form1->Image1->Height(), Form1->Image2->Left(),
            Form1->Image2->Width(), Form1->Label1->Left(),   Form1->Label1->Top()};
  }

  int loads_ = 0;
};

// Each row: the commands chosen since the row before, the zoom they give,
// and the numbers of the open command's layout at it (Image1's width and
// height, Image2's Left and width, the label's Left and Top).
TEST_F(ZoomThreads, BothViewsAndTheLabelFollowTheZoomByTheOpenCommandsRule) {
  Load(1200, 600);
  struct Row {
    const char* commands;  // i: zoom in, o: zoom out, 1: 100 %
    double zoom;
    std::array<int, 6> layout;
  };
  const Row rows[] = {
      {"", 1, {1200, 600, 1266, 1200, 1266, 653}},
      {"i", kStep, {1512, 756, 1578, 1512, 1578, 809}},
      {"ii", 2, {2400, 1200, 2466, 2400, 2466, 1253}},
      {"i", 2 * kStep, {3024, 1512, 3090, 3024, 3090, 1565}},
      {"1", 1, {1200, 600, 1266, 1200, 1266, 653}},
      {"o", 1 / kStep, {952, 476, 1018, 952, 1018, 529}},
      {"oo", 0.5, {600, 300, 666, 600, 666, 353}},
      {"iii", 1, {1200, 600, 1266, 1200, 1266, 653}},
  };
  for (const Row& row : rows) {
    for (const char* c = row.commands; *c; ++c)
      Click(*c == 'i' ? Form1->ZoomIn1 : *c == 'o' ? Form1->ZoomOut1 : Form1->ActualSize1);
    SCOPED_TRACE(std::string("after \"") + row.commands + "\"");
    EXPECT_DOUBLE_EQ(Form1->ZoomFactor(), row.zoom);
    EXPECT_EQ(Layout(), row.layout);
    EXPECT_EQ(Form1->Image1->Left(), 56);
    EXPECT_EQ(Form1->Image1->Top(), 48);
    EXPECT_EQ(Form1->Image2->Top(), 48);
    EXPECT_EQ(Form1->Image2->Height(), Form1->Image1->Height());
    EXPECT_DOUBLE_EQ(Form1->Image1->Zoom(), row.zoom);
    EXPECT_DOUBLE_EQ(Form1->Image2->Zoom(), row.zoom);
  }
  // The client area reaches as far as the views: the scroll range says so.
  EXPECT_EQ(Form1->ClientWidget()->minimumWidth(), 1266 + 1200);
}

TEST_F(ZoomThreads, TheZoomShowsInTheViewMenuAndNowhereElse) {
  Load(1200, 600);
  ASSERT_NE(Form1->ZoomShown1, nullptr);
  EXPECT_EQ(Form1->ZoomShown1->Parent(), Form1->View1);
  EXPECT_FALSE(Form1->ZoomShown1->Enabled());
  EXPECT_EQ(Form1->ZoomShown1->Caption(), "Zoom: 100 %");
  Click(Form1->ZoomIn1);
  EXPECT_EQ(Form1->ZoomShown1->Caption(), "Zoom: 126 %");
  Click(Form1->BestFit1);
  EXPECT_EQ(Form1->ZoomShown1->Caption(), ZoomCaption(Form1->ZoomFactor(), true));
  EXPECT_EQ(Form1->Caption(), "Form1");
  EXPECT_EQ(Form1->Label1->Caption(), " Algorithm: Gray color ");
}

// Back at 100 % the window is the one the open command made, pixel for pixel.
TEST_F(ZoomThreads, OneHundredPercentGivesBackTheDesignedWindow) {
  Load(200, 100, [](int x, int y) { return std::uint32_t(x * 0x010203 + y * 0x030201); });
  const WindowState designed = State();
  EXPECT_EQ(designed.image2, (std::array<int, 4>{266, 48, 200, 100}));
  EXPECT_EQ(designed.label, (std::array<int, 2>{266, 153}));
  Click(Form1->ZoomIn1, 4);
  EXPECT_NE(State(), designed);
  Click(Form1->ActualSize1);
  EXPECT_EQ(State(), designed);
  Click(Form1->BestFit1);  // a small picture fits at 100 %: best fit is 100 %
  EXPECT_EQ(State(), designed);
}

TEST_F(ZoomThreads, BestFitShowsBothViewsAndTheLabelAndStaysForTheNextPicture) {
  Load(3000, 1000);
  Click(Form1->BestFit1);
  EXPECT_EQ(Form1->ZoomMode(), TForm1::Zooming::kBestFit);
  const auto fits = [] {
    const int right = std::max(Form1->Image2->Left() + Form1->Image2->Width(),
                               Form1->Label1->Left() + Form1->Label1->Width());
    const int bottom = Form1->Label1->Top() + Form1->Label1->Height();
    return right <= Form1->RoomWidth() && bottom <= Form1->RoomHeight() &&
           !Scroll()->horizontalScrollBar()->isVisible() &&
           !Scroll()->verticalScrollBar()->isVisible();
  };
  EXPECT_TRUE(fits());
  EXPECT_LT(Form1->ZoomFactor(), 0.5);
  // The largest zoom that fits: one percent more does not.
  EXPECT_GT(2 * ShownLength(3000, Form1->ZoomFactor() * 1.01) + 66, Form1->RoomWidth());

  Load(500, 2000);  // a tall picture next: fitted by its height
  EXPECT_EQ(Form1->ZoomMode(), TForm1::Zooming::kBestFit);
  EXPECT_EQ(Form1->ZoomShown1->Caption(), ZoomCaption(Form1->ZoomFactor(), true));
  EXPECT_TRUE(fits());
  EXPECT_EQ(Form1->Image1->Height(), ShownLength(2000, Form1->ZoomFactor()));
  EXPECT_GT(Form1->Label1->Top() + Form1->Label1->Height() + 2000 / 100, Form1->RoomHeight());

  // A zoom step leaves best fit; the next picture keeps that factor.
  Click(Form1->ZoomIn1);
  const double zoom = Form1->ZoomFactor();
  EXPECT_EQ(Form1->ZoomMode(), TForm1::Zooming::kFactor);
  Load(300, 200);
  EXPECT_DOUBLE_EQ(Form1->ZoomFactor(), zoom);
  EXPECT_EQ(Form1->Image1->Width(), ShownLength(300, zoom));
  EXPECT_EQ(Form1->Image2->Left(), 56 + ShownLength(300, zoom) + 10);
}

// Best fit follows the window's size; a chosen factor does not.
TEST_F(ZoomThreads, BestFitFollowsTheWindowsSize) {
  Load(3000, 1000);
  Click(Form1->BestFit1);
  const double wide = Form1->ZoomFactor();
  Form1->SetWidth(500);
  QApplication::processEvents();
  ASSERT_LT(Form1->RoomWidth(), 500);
  EXPECT_LT(Form1->ZoomFactor(), wide);
  EXPECT_LE(Form1->Image2->Left() + Form1->Image2->Width(), Form1->RoomWidth());
  EXPECT_EQ(Form1->ZoomMode(), TForm1::Zooming::kBestFit);
  Click(Form1->ZoomIn1);
  const double chosen = Form1->ZoomFactor();
  Form1->SetWidth(870);
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(Form1->ZoomFactor(), chosen);
}

TEST_F(ZoomThreads, AZoomChosenBeforeAnyPictureHoldsForTheFirst) {
  Click(Form1->ZoomIn1, 3);
  // The empty design-time views keep their size.
  EXPECT_EQ(Form1->Image1->Width(), 105);
  EXPECT_EQ(Form1->Image2->Left(), 176);
  Load(150, 80);
  EXPECT_EQ(Layout(), (std::array<int, 6>{300, 160, 366, 300, 366, 213}));
}

// The pointed picture pixel stays under the pointer, on either view.
TEST_F(ZoomThreads, CtrlWheelZoomsAboutThePointer) {
  Load(1200, 800);
  struct Case {
    bool result_view;
    int x, y;  // on the view
    int delta;
  };
  const Case cases[] = {{false, 300, 200, 120},
                        {false, 301, 199, 240},
                        {true, 150, 120, 120},
                        {true, 400, 300, -120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    TImage* view = c.result_view ? Form1->Image2 : Form1->Image1;
    // The point in the middle of what shows, with room to scroll either way.
    const QSize room = Scroll()->viewport()->size();
    Form1->ScrollTo(view->Left() + c.x - room.width() / 2, view->Top() + c.y - room.height() / 2);
    QApplication::processEvents();
    const double before = Form1->ZoomFactor();
    const QPoint in_viewport =
        view->Widget()->mapTo(Scroll()->viewport(), QPoint(c.x, c.y));  // stays put
    const double picture_x = c.x / before, picture_y = c.y / before;
    Wheel(view->Widget(), c.x, c.y, c.delta, Qt::ControlModifier);
    const double after = Form1->ZoomFactor();
    EXPECT_DOUBLE_EQ(
        after, c.delta > 0 ? (c.delta > 120 ? ZoomStepIn(ZoomStepIn(before)) : ZoomStepIn(before))
                           : ZoomStepOut(before, 0));
    const QPoint now = view->Widget()->mapFrom(Scroll()->viewport(), in_viewport);
    EXPECT_NEAR(now.x() / after, picture_x, 1.0);
    EXPECT_NEAR(now.y() / after, picture_y, 1.0);
  }
  // Without Ctrl the wheel scrolls down, with Shift across; no zoom.
  const double zoom = Form1->ZoomFactor();
  const QPoint scrolled = Scrolled();
  Wheel(Form1->Image1->Widget(), 10, 10, -120, Qt::NoModifier);
  EXPECT_GT(Scrolled().y(), scrolled.y());
  EXPECT_EQ(Scrolled().x(), scrolled.x());
  Wheel(Form1->Image1->Widget(), 10, 10, -120, Qt::ShiftModifier);
  EXPECT_GT(Scrolled().x(), scrolled.x());
  EXPECT_DOUBLE_EQ(Form1->ZoomFactor(), zoom);
}

TEST_F(ZoomThreads, DraggingTheSourceViewPansUnderAHandAndTheResultViewDoesNot) {
  Load(2000, 1200);
  QWidget* source = Form1->Image1->Widget();
  Mouse(source, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, 400, 300);
  EXPECT_EQ(source->cursor().shape(), Qt::ClosedHandCursor);
  Mouse(source, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, 350, 260);
  EXPECT_EQ(Scrolled(), QPoint(50, 40));
  // The view moved with the scroll: the pointer is at its old screen place.
  Mouse(source, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, 380, 290);
  EXPECT_EQ(Scrolled(), QPoint(70, 50));
  Mouse(source, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, 380, 290);
  EXPECT_NE(source->cursor().shape(), Qt::ClosedHandCursor);
  Mouse(source, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, 300, 200);
  EXPECT_EQ(Scrolled(), QPoint(70, 50));

  // A right-button drag does not pan; on the result view a press arms the
  // tear-off and a drag inside the interior moves nothing.
  Mouse(source, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, 300, 200);
  Mouse(source, QEvent::MouseMove, Qt::NoButton, Qt::RightButton, 200, 100);
  Mouse(source, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, 200, 100);
  EXPECT_EQ(Scrolled(), QPoint(70, 50));
  Press(300, 300);
  EXPECT_TRUE(DragArmed);
  Move(250, 250);
  Release(250, 250);
  EXPECT_EQ(Scrolled(), QPoint(70, 50));
  EXPECT_TRUE(Previews().empty());
}

TEST_F(ZoomThreads, ArrowAndPageKeysScroll) {
  Load(2000, 1200);
  const auto key = [](int code) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QApplication::sendEvent(Form1->Window(), &press);
    QApplication::processEvents();
  };
  key(Qt::Key_Right);
  EXPECT_GT(Scrolled().x(), 0);
  key(Qt::Key_Down);
  const int down = Scrolled().y();
  EXPECT_GT(down, 0);
  key(Qt::Key_PageDown);
  EXPECT_GE(Scrolled().y(), down + Scroll()->viewport()->height() / 2);
  key(Qt::Key_Left);
  EXPECT_EQ(Scrolled().x(), 0);
}

// The interior is the picture less a one-pixel border, whatever the zoom:
// each row puts the pointer on the last screen pixel that shows the
// interior, then on the first past it (the border), on the right and at
// the top of a 2000 x 1200 picture (interior columns 1..1998, rows 1..1198).
TEST_F(ZoomThreads, TheGesturesInteriorIsThePicturesWhateverTheZoom) {
  Load(2000, 1200);
  struct Row {
    const char* commands;
    double zoom;
    int inside_right, outside_right;  // screen columns
    int inside_top, outside_top;      // screen rows
  };
  const Row rows[] = {
      {"", 1, 1998, 1999, 1, 0},
      // At 400 % picture column 1998 covers screen columns 7992..7995.
      {"iiiiii", 4, 7995, 7996, 4, 3},
      // At 50 % screen column s shows picture column 2s + 1: the border ring
      // at 0 shows on no screen pixel, column 1999 at 999.
      {"1ooo", 0.5, 998, 999, 0, -1},
  };
  for (const Row& row : rows) {
    for (const char* c = row.commands; *c; ++c)
      Click(*c == 'i' ? Form1->ZoomIn1 : *c == 'o' ? Form1->ZoomOut1 : Form1->ActualSize1);
    SCOPED_TRACE(row.commands);
    ASSERT_DOUBLE_EQ(Form1->ZoomFactor(), row.zoom);
    const int middle_x = Form1->Image2->Width() / 2, middle_y = Form1->Image2->Height() / 2;
    for (const auto& [inside, outside] :
         {std::pair{QPoint(row.inside_right, middle_y), QPoint(row.outside_right, middle_y)},
          std::pair{QPoint(middle_x, row.inside_top), QPoint(middle_x, row.outside_top)}}) {
      const std::size_t before = Previews().size();
      Press(middle_x, middle_y);
      Move(inside.x(), inside.y());
      EXPECT_EQ(Previews().size(), before) << "at " << inside.x() << "," << inside.y();
      Move(outside.x(), outside.y());
      EXPECT_EQ(Previews().size(), before + 1) << "at " << outside.x() << "," << outside.y();
      Release(outside.x(), outside.y());
    }
  }
}

// At a zoom the preview has the result view's shown size (plus the frame);
// its snapshot is the whole picture, stretched over it.
TEST_F(ZoomThreads, ATearOffAtAZoomKeepsTheWholePictureAtTheShownSize) {
  Load(2000, 1200);
  Click(Form1->ZoomOut1, 3);
  ASSERT_DOUBLE_EQ(Form1->ZoomFactor(), 0.5);
  Press(500, 300);
  Move(-5, 300);
  Release(-5, 300);
  ASSERT_EQ(Previews().size(), 1u);
  TForm2* dragged = Previews()[0];
  EXPECT_EQ(dragged->Width(), 1000 + 10);
  EXPECT_EQ(dragged->Height(), 600 + 35);
  EXPECT_EQ(PreviewSnapshot->Width(), 2000);
  EXPECT_EQ(PreviewSnapshot->Height(), 1200);
  EXPECT_EQ(Form2->Image1->Width(), 1000);
  EXPECT_TRUE(Form2->Image1->Stretch());
  EXPECT_FALSE(DragArmed);

  // "Tear off" does what the gesture does.
  const std::vector<std::uint8_t> first_row(PreviewSnapshot->ScanLine(0),
                                            PreviewSnapshot->ScanLine(0) + 3 * 2000);
  DragArmed = true;
  Click(Form1->TearOff1);
  ASSERT_EQ(Previews().size(), 2u);
  TForm2* keyed = Previews()[1];
  EXPECT_TRUE(keyed->Visible());
  EXPECT_EQ(keyed->Caption(), dragged->Caption());
  EXPECT_EQ((std::array{keyed->Left(), keyed->Top(), keyed->Width(), keyed->Height()}),
            (std::array{dragged->Left(), dragged->Top(), dragged->Width(), dragged->Height()}));
  EXPECT_EQ(keyed->FormStyle(), fsStayOnTop);
  EXPECT_EQ(Form2->Image1->Owner(), keyed);
  EXPECT_EQ(std::vector<std::uint8_t>(PreviewSnapshot->ScanLine(0),
                                      PreviewSnapshot->ScanLine(0) + 3 * 2000),
            first_row);
  EXPECT_FALSE(DragArmed);
}

// For the tests that wait for the levels.
class ZoomLevelsThreads : public ZoomThreads {
 protected:
  // Until every view's picture has its reduced levels, all built, and the
  // views repainted from them. (A view starts them from the event loop.)
  static void WaitForLevels(std::initializer_list<TImage*> views) {
    const auto built = [&] {
      for (TImage* view : views) {
        const TBitmap* bitmap = view->Picture()->Graphic();
        const ReducedLevels* levels = bitmap ? bitmap->Levels() : nullptr;
        if (!levels || levels->ReadyCount() < levels->Count()) return false;
      }
      return true;
    };
    for (int i = 0; !built() && i < 20000; ++i) {
      QApplication::processEvents(QEventLoop::AllEvents, 1);
      QThread::msleep(1);
    }
    ASSERT_TRUE(built());
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
  }
  // The most and least level of the part `area` of what `form` shows.
  static std::pair<int, int> Spread(TForm* form, const QRect& area) {
    const QImage shown = ShownWindow(form);
    int lowest = 255, highest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        for (const int level :
             {qRed(shown.pixel(x, y)), qGreen(shown.pixel(x, y)), qBlue(shown.pixel(x, y))}) {
          lowest = std::min(lowest, level);
          highest = std::max(highest, level);
        }
    return {lowest, highest};
  }
  // The picture a preview shows (its newest view) is mid gray throughout.
  static void ExpectMidGray(TForm* preview) {
    const QRect client = ClientView(preview);
    const QRect picture(client.topLeft(),
                        QSize(std::min(client.width(), Form2->Image1->Width()),
                              std::min(client.height(), Form2->Image1->Height())));
    const auto [lowest, highest] = Spread(preview, picture);
    EXPECT_GE(lowest, 125);
    EXPECT_LE(highest, 130);
  }
};

// One-pixel black and white stripes shrunk are their mean, mid gray, in
// both views and in a shrunk preview: neither stripes nor moiré.
TEST_F(ZoomLevelsThreads, FineStripesShrunkShowAUniformMidGray) {
  Load(2400, 1600, [](int x, int) { return x % 2 ? 0xFFFFFFu : 0u; });
  Click(Form1->BestFit1);
  ASSERT_LT(Form1->ZoomFactor(), 0.25);
  WaitForLevels({Form1->Image1, Form1->Image2});
  const QPoint origin = ClientView(Form1).topLeft();
  for (TImage* view : {Form1->Image1, Form1->Image2}) {
    const QRect area(origin + QPoint(view->Left(), view->Top()),
                     QSize(view->Width(), view->Height()));
    const auto [lowest, highest] = Spread(Form1, area);
    EXPECT_GE(lowest, 125) << view->Name();
    EXPECT_LE(highest, 130) << view->Name();
  }
  Click(Form1->TearOff1);
  ASSERT_EQ(Previews().size(), 1u);
  TForm2* preview = Previews()[0];
  WaitForLevels({Form2->Image1});
  ExpectMidGray(preview);
}

// However far the views are shrunk or enlarged, a paint hands Qt no more
// pixels than the part of the window that shows.
TEST_F(ZoomLevelsThreads, APaintHandsQtNoMoreThanWhatShows) {
  Load(3000, 2000, [](int x, int y) { return std::uint32_t(x * 7 + y * 0x0500); });
  const std::int64_t room = std::int64_t(Form1->RoomWidth()) * Form1->RoomHeight();
  for (TMenuItem* command : {Form1->BestFit1, Form1->ZoomIn1, Form1->ActualSize1, Form1->ZoomIn1,
                             Form1->ZoomIn1, Form1->ZoomIn1, Form1->ZoomIn1}) {
    Click(command);
    WaitForLevels({Form1->Image1, Form1->Image2});
    TakeLargestWrap();
    Form1->Refresh();
    const std::int64_t refreshed = TakeLargestWrap();
    EXPECT_GT(refreshed, 0) << Form1->ZoomShown1->Caption();
    EXPECT_LE(refreshed, room) << Form1->ZoomShown1->Caption();
    Form1->ScrollTo(Form1->ClientWidget()->width() / 2, Form1->ClientWidget()->height() / 2);
    QApplication::processEvents();
    EXPECT_LE(TakeLargestWrap(), room) << Form1->ZoomShown1->Caption();
  }
}

// A change of gray method while the shrunk result view's levels are still
// being built rewrites the view where it is (the build lets go of its share
// of the pixels first), and the levels are then built for the new gray.
TEST_F(ZoomLevelsThreads, AChangeOfMethodWhileLevelsAreBuiltKeepsTheViewInPlace) {
  Load(3000, 3000, [](int x, int y) { return std::uint32_t(x * 0x010203 + y * 0x030201); });
  Click(Form1->BestFit1);
  ASSERT_LT(Form1->ZoomFactor(), 0.25);
  // The shrunk paint asks for levels; the loop then starts their build.
  Form1->Image2->Refresh();
  QApplication::processEvents();
  TBitmap* view = Form1->Image2->Picture()->Graphic();
  ASSERT_NE(view->Levels(), nullptr);
  ASSERT_FALSE(view->Levels()->Ready(view->Levels()->Count()));
  const std::uint8_t* pixels = view->ScanLine(0);
  Form1->ChooseGrayMethod(FindGrayMethod("value"));
  EXPECT_EQ(view->ScanLine(0), pixels);
  WaitForLevels({Form1->Image2});
  // The coarsest level (1 x 1) is the mean of the new gray, not of the old.
  const ReducedLevels* levels = view->Levels();
  ASSERT_NE(levels, nullptr);
  double sum = 0;
  for (std::size_t i = 0; i < IntensityPlane.size(); ++i) sum += IntensityPlane[i];
  const double mean = sum / double(IntensityPlane.size());
  EXPECT_NEAR(levels->Row(levels->Count(), 0)[0], mean, 2.0);
}

// A preview shares the result view's levels. Where the view lets go of
// them half made (a stopped build leaves them so; here none is ready yet)
// and takes another gray, the preview goes on building them itself.
TEST_F(ZoomLevelsThreads, APreviewFinishesTheLevelsTheResultViewLeftHalfMade) {
  Load(3000, 2000, [](int x, int) { return x % 2 ? 0xFFFFFFu : 0u; });
  // No paint until the views have let go: nobody has started a build.
  Application->Guard([] { Form1->BestFit1->Click(); });
  ASSERT_LT(Form1->ZoomFactor(), 0.25);
  TBitmap* view = Form1->Image2->Picture()->Graphic();
  view->AttachLevels(std::make_shared<ReducedLevels>(3000, 2000, ReducedLevels::Channels::kGray));
  const ReducedLevels* levels = view->Levels();
  Application->Guard([] { Form1->TearOff1->Click(); });
  ASSERT_EQ(Previews().size(), 1u);
  TForm2* preview = Previews()[0];
  ASSERT_EQ(PreviewSnapshot->Levels(), levels);  // its view takes the snapshot when painted
  Form1->ChooseGrayMethod(FindGrayMethod("value"));
  ASSERT_NE(view->Levels(), levels);
  WaitForLevels({Form2->Image1});
  EXPECT_EQ(Form2->Image1->Picture()->Graphic()->Levels(), levels);
  ExpectMidGray(preview);
}

// A tear-off before the result view has levels: the view and the preview
// show the same pixels, so one set of levels serves both, whichever view
// starts it (the preview's view takes the snapshot again at each paint).
TEST_F(ZoomLevelsThreads, APreviewTornOffBeforeTheLevelsSharesTheViewsLevels) {
  Load(3000, 2000, [](int x, int) { return x % 2 ? 0xFFFFFFu : 0u; });
  Application->Guard([] { Form1->BestFit1->Click(); });
  Application->Guard([] { Form1->TearOff1->Click(); });
  ASSERT_EQ(Previews().size(), 1u);
  TForm2* preview = Previews()[0];
  ASSERT_EQ(Form1->Image2->Picture()->Graphic()->Levels(), nullptr);
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  WaitForLevels({Form1->Image2, Form2->Image1});
  EXPECT_EQ(Form2->Image1->Picture()->Graphic()->Levels(),
            Form1->Image2->Picture()->Graphic()->Levels());
  ExpectMidGray(preview);
}

// The levels go with the picture: the next open drops them.
TEST_F(ZoomLevelsThreads, ANewPictureDropsTheLevelsOfTheOldOne) {
  Load(2400, 1600);
  Click(Form1->BestFit1);
  WaitForLevels({Form1->Image1, Form1->Image2});
  const TBitmap* before = Form1->Image2->Picture()->Graphic();
  ASSERT_NE(before->Levels(), nullptr);
  EXPECT_EQ(before->Levels()->Kind(), ReducedLevels::Channels::kGray);
  ASSERT_NE(Form1->Image1->Picture()->Graphic()->Levels(), nullptr);
  EXPECT_EQ(Form1->Image1->Picture()->Graphic()->Levels()->Kind(),
            ReducedLevels::Channels::kColour);
  Load(1800, 1000);
  const TBitmap* after = Form1->Image2->Picture()->Graphic();
  // Not yet painted shrunk since the open, or built anew for this picture.
  if (after->Levels()) {
    EXPECT_EQ(after->Levels()->Width(), 1800);
  }
  WaitForLevels({Form1->Image1, Form1->Image2});
  ASSERT_NE(after->Levels(), nullptr);
  EXPECT_EQ(after->Levels()->Width(), 1800);
}

}  // namespace
