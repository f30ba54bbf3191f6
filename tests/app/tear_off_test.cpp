// Tearing the gray result off into preview windows.
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QtGlobal>

#include "program_fixture.h"

// The embedded form descriptions taken away while one lives (the resource
// functions must be named from the global namespace).
struct WithoutFormDescriptions {
  WithoutFormDescriptions() { Q_CLEANUP_RESOURCE(forms); }
  ~WithoutFormDescriptions() { Q_INIT_RESOURCE(forms); }
};

namespace {

const char* const kCaption = " Algorithm: Gray color ";

class TearOffTest : public ProgramTest {
 protected:
  // Loads a width x height picture of one colour and returns its gray level.
  int Load(int width, int height, std::uint32_t rgb) {
    Open(Picture("picture" + std::to_string(++loads_) + ".bmp",
                 MakePicture(width, height, [rgb](int, int) { return rgb; })));
    return Level(rgb);
  }
  // Drags from inside the result view out of it.
  void TearOff() {
    Press(PictureWidth / 2, PictureHeight / 2);
    Move(PictureWidth + 20, PictureHeight / 2);
    Release(PictureWidth + 20, PictureHeight / 2);
  }

  int loads_ = 0;
};

TEST_F(TearOffTest, DraggingOutOpensAPreviewOfTheResult) {
  const int level = Load(200, 100, 0x3C7FC8);
  TearOff();
  const auto previews = Previews();
  ASSERT_EQ(previews.size(), 1u);
  TForm2* preview = previews[0];
  EXPECT_TRUE(preview->Visible());
  EXPECT_EQ(preview->Caption(), kCaption);
  EXPECT_EQ(preview->FormStyle(), fsStayOnTop);
  EXPECT_EQ(preview->Left(), 307);
  EXPECT_EQ(preview->Top(), 216);
  EXPECT_EQ(preview->Width(), 210);
  EXPECT_EQ(preview->Height(), 135);
  EXPECT_EQ(preview->ClientWidth(), 200);
  EXPECT_EQ(preview->ClientHeight(), 100);
  EXPECT_EQ(Form2->Image1->Owner(), preview);  // the newest view
  EXPECT_TRUE(ShowsGray(preview, 200, 100, level));
  EXPECT_FALSE(DragArmed);
}

// The preview's empty 105 x 105 design-time view lies under a smaller
// picture: the window scrolls, and its scroll bars cover part of the picture.
TEST_F(TearOffTest, ASmallPreviewShowsItsPictureUnderScrollBars) {
  const int level = Load(60, 40, 0x3C7FC8);
  TearOff();
  const auto previews = Previews();
  ASSERT_EQ(previews.size(), 1u);
  TForm2* preview = previews[0];
  EXPECT_EQ(preview->ClientWidth(), 60);
  EXPECT_EQ(preview->ClientHeight(), 40);
  QApplication::processEvents();
  const QRect view = ClientView(preview);
  EXPECT_EQ(view.topLeft(), QPoint(0, 0));
  EXPECT_LT(view.width(), 60);  // both scroll bars show
  EXPECT_LT(view.height(), 40);
  EXPECT_TRUE(ShowsGray(preview, 60, 40, level));
  // The bottom-right corner of the window belongs to the scroll bars.
  const QImage shown = ShownWindow(preview);
  ASSERT_EQ(shown.size(), QSize(60, 40));
  EXPECT_NE(shown.pixel(59, 39), qRgb(level, level, level));
}

// A picture larger than the screen: the preview keeps its designed size,
// its window is no larger than the screen can show, and the picture, at its
// own size, scrolls inside it.
TEST_F(TearOffTest, APreviewLargerThanTheScreenScrollsItsPictureAtItsOwnSize) {
  constexpr std::uint32_t kBody = 0x3C7FC8;
  constexpr std::uint32_t kCorner = 0xFFFFFF;  // the bottom-right 10 x 10
  Open(Picture("large.bmp", MakePicture(1000, 900, [](int x, int y) {
                 return x >= 990 && y >= 890 ? kCorner : kBody;
               })));
  TearOff();
  const auto previews = Previews();
  ASSERT_EQ(previews.size(), 1u);
  TForm2* preview = previews[0];
  EXPECT_EQ(preview->Width(), 1010);
  EXPECT_EQ(preview->Height(), 935);
  EXPECT_EQ(preview->ClientWidth(), 1000);
  EXPECT_EQ(preview->ClientHeight(), 900);
  EXPECT_EQ(Form2->Image1->BoundsRect(), (TRect{0, 0, 1000, 900}));
  const QSize screen = preview->Window()->screen()->availableSize();
  ASSERT_TRUE(screen.width() < 1010 || screen.height() < 935);
  EXPECT_LE(preview->Window()->width(), screen.width() - TForm::kFrameWidth);
  EXPECT_LE(preview->Window()->height(), screen.height() - TForm::kFrameHeight);

  const int body = Level(kBody);
  EXPECT_TRUE(ShowsGray(preview, 1000, 900, body));
  auto* scroll = preview->Window()->findChild<QScrollArea*>();
  scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  QApplication::processEvents();
  const QRect view = ClientView(preview);
  const QImage shown = ShownWindow(preview);
  const int corner = Level(kCorner);
  EXPECT_EQ(shown.pixel(view.bottomRight()), qRgb(corner, corner, corner));
  EXPECT_EQ(shown.pixel(view.bottomRight() - QPoint(10, 10)), qRgb(body, body, body));
}

TEST_F(TearOffTest, APreviewThatFailsToOpenLeavesTheGestureArmed) {
  Load(20, 10, 0x808080);
  Press(10, 5);
  {
    // The preview's description is gone: its construction throws.
    const WithoutFormDescriptions gone;
    Move(30, 5);
  }
  EXPECT_TRUE(DragArmed);
  EXPECT_TRUE(Previews().empty());
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_EQ(dialogs_->messages[0], "Cannot open file :/forms/unit2.form.");
  // Armed still (the error box took the capture): a move onto the border
  // tries again, and now opens one.
  Move(19, 5);
  EXPECT_EQ(Previews().size(), 1u);
  EXPECT_FALSE(DragArmed);
}

TEST_F(TearOffTest, BeforeAnyPictureAnyMoveAfterAPressOpensAnEmptyPreview) {
  Press(50, 50);
  EXPECT_TRUE(Previews().empty());
  Move(51, 51);
  const auto previews = Previews();
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0]->Caption(), "Label1");
  EXPECT_EQ(previews[0]->Width(), 115);
  EXPECT_EQ(previews[0]->Height(), 140);
  EXPECT_TRUE(Form2->Image1->Picture()->Empty());
}

TEST_F(TearOffTest, OnlyTheFirstMoveOutOfTheInteriorTearsOff) {
  Load(20, 10, 0xFFFFFF);
  struct Step {
    const char* what;
    void (*act)();
    std::size_t previews;
  };
  // The interior is 1..18 x 1..8; the one-pixel ring around it is outside.
  const Step steps[] = {
      {"press inside", [] { Press(10, 5); }, 0},
      {"move inside", [] { Move(1, 1); }, 0},
      {"move to the far corner of the interior", [] { Move(18, 8); }, 0},
      {"move onto the right border", [] { Move(19, 5); }, 1},
      {"move further out, still held", [] { Move(40, -7); }, 1},
      {"release outside", [] { Release(40, -7); }, 1},
      {"move outside with no button", [] { Move(-3, 2, Qt::NoButton); }, 1},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(Previews().size(), step.previews) << step.what;
  }
}

TEST_F(TearOffTest, APressOnTheBorderTearsOffAtTheFirstMove) {
  Load(20, 10, 0x000000);
  Press(0, 5);
  Move(0, 6);
  EXPECT_EQ(Previews().size(), 1u);
}

TEST_F(TearOffTest, NothingOpensWithoutAHeldPress) {
  Load(20, 10, 0x000000);
  // Releasing before leaving the interior disarms the gesture.
  Press(5, 5);
  Release(6, 5);
  Move(30, 30, Qt::NoButton);
  // Hovering across the view never tears off.
  for (int x = -2; x < 25; x += 3) Move(x, 0, Qt::NoButton);
  EXPECT_TRUE(Previews().empty());
  EXPECT_FALSE(DragArmed);
}

TEST_F(TearOffTest, ARightPressReleasedAwayLeavesTheGestureArmed) {
  Load(20, 10, 0x808080);
  Press(5, 5, Qt::RightButton);
  // Without a capture the release away from the view never reaches it.
  Release(60, 60, Qt::RightButton);
  EXPECT_TRUE(DragArmed);
  EXPECT_TRUE(Previews().empty());
  // A later hover over the border band opens a window.
  Move(10, 0, Qt::NoButton);
  EXPECT_EQ(Previews().size(), 1u);
}

TEST_F(TearOffTest, EveryPreviewKeepsItsOwnPicture) {
  const int first = Load(200, 100, 0xFF0000);
  TearOff();
  const int second = Load(120, 80, 0x0000FF);
  TearOff();
  const auto previews = Previews();
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[1]->Width(), 130);
  EXPECT_EQ(previews[1]->Height(), 115);
  EXPECT_EQ(previews[0]->Left(), previews[1]->Left());
  EXPECT_EQ(previews[0]->Top(), previews[1]->Top());

  // Repaint both, older first and then newer, and again the other way round.
  for (int round = 0; round < 2; ++round) {
    previews[round]->Refresh();
    previews[1 - round]->Refresh();
    EXPECT_TRUE(ShowsGray(previews[0], 200, 100, first));
    EXPECT_TRUE(ShowsGray(previews[1], 120, 80, second));
  }
  // A new picture in the main window reaches no preview.
  Load(50, 50, 0xFFFFFF);
  previews[0]->Refresh();
  previews[1]->Refresh();
  EXPECT_TRUE(ShowsGray(previews[0], 200, 100, first));
  EXPECT_TRUE(ShowsGray(previews[1], 120, 80, second));
}

TEST_F(TearOffTest, AClosedPreviewStaysClosedAndTheNextTearOffOpensANewOne) {
  Load(30, 30, 0x00FF00);
  TearOff();
  TForm2* closed = Previews().at(0);
  closed->Close();
  QApplication::processEvents();
  EXPECT_FALSE(closed->Visible());
  TearOff();
  const auto previews = Previews();
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_FALSE(previews[0]->Visible());
  EXPECT_TRUE(previews[1]->Visible());
  EXPECT_TRUE(Form1->Visible());
}

TEST_F(TearOffTest, ClosingTheMainWindowEndsTheLoopAndTakesThePreviewsAlong) {
  Load(30, 30, 0x00FF00);
  TearOff();
  TearOff();
  ASSERT_EQ(Previews().size(), 2u);
  QPointer<QWidget> preview_window = Previews()[0]->Window();
  ASSERT_EQ(Application->MainForm(), Form1);
  QTimer::singleShot(0, [] { Form1->Close(); });
  Application->Run();  // returns once the main window is closed
  EXPECT_FALSE(Form1->Visible());
  delete Form2;
  Form2 = nullptr;
  delete Form1;
  Form1 = nullptr;
  EXPECT_TRUE(preview_window.isNull());
}

}  // namespace
