// A closed preview window stays (nothing shows it again) but lets go of its
// picture; the windows still open keep showing their own.
#include <memory>

#include "graphics/reduced_levels.h"
#include "program_fixture.h"

namespace {

class ClosedPreviewTest : public ProgramTest {
 protected:
  // Loads a width x height picture of one colour; returns its gray level.
  int Load(int width, int height, std::uint32_t rgb) {
    Open(Picture("picture" + std::to_string(++loads_) + ".bmp",
                 MakePicture(width, height, [rgb](int, int) { return rgb; })));
    return Level(rgb);
  }
  // Ctrl+T's command; returns the new window.
  TForm2* TearOff() {
    Application->Guard([] { TearOffPreview(); });
    QApplication::processEvents();
    return Previews().back();
  }
  static void Close(TForm2* preview) {
    preview->Close();
    QApplication::processEvents();
  }
  // The view each construction makes (the window's own Image1 is the empty
  // design-time one under it).
  static TImage* PreviewImage(TForm2* preview) {
    for (int i = 0; i < preview->ComponentCount(); ++i)
      if (auto* image = dynamic_cast<TImage*>(preview->Components(i)); image && image->Stretch())
        return image;
    return nullptr;
  }
  // Something that lives exactly as long as the pixel memory `bitmap` shows:
  // levels attached to that memory (none are built; at its own size a view
  // never reads them).
  static std::weak_ptr<ReducedLevels> WatchMemory(TBitmap& bitmap) {
    auto levels = std::make_shared<ReducedLevels>(bitmap.Width(), bitmap.Height(),
                                                  ReducedLevels::Channels::kGray);
    bitmap.AttachLevels(levels);
    return levels;
  }

  int loads_ = 0;
};

TEST_F(ClosedPreviewTest, AnOlderPreviewClosedLetsGoOfItsPixelsAndTheNewerKeepsItsOwn) {
  const int red = Load(200, 120, 0xFF0000);
  TForm2* older = TearOff();
  const int blue = Load(150, 110, 0x0000FF);
  TForm2* newer = TearOff();
  ASSERT_TRUE(ShowsGray(older, 200, 120, red));
  ASSERT_TRUE(ShowsGray(newer, 150, 110, blue));
  // The older window's pixels are its own now: the result view and the
  // snapshot moved on to the blue picture.
  TBitmap* pixels = PreviewImage(older)->Picture()->Graphic();
  ASSERT_NE(pixels, nullptr);
  const std::weak_ptr<ReducedLevels> memory = WatchMemory(*pixels);
  ASSERT_FALSE(memory.expired());

  Close(older);
  EXPECT_EQ(Previews().size(), 2u);  // the window object stays
  EXPECT_FALSE(older->Visible());
  EXPECT_EQ(PreviewImage(older)->Picture()->Graphic(), nullptr);
  EXPECT_TRUE(memory.expired()) << "the closed window's pixels are still held";
  // So is its native window, and the window's worth of pixels behind it.
  EXPECT_EQ(older->Window()->windowHandle(), nullptr);
  EXPECT_NE(newer->Window()->windowHandle(), nullptr);
  // Repainted, the newer one shows its own picture, and the closed one stays
  // empty.
  newer->Refresh();
  EXPECT_TRUE(ShowsGray(newer, 150, 110, blue));
  EXPECT_EQ(PreviewImage(older)->Picture()->Graphic(), nullptr);
}

// Every preview's paint fills the newest preview's view from the snapshot: a
// closed newest one is left empty, and the next tear-off is the newest then.
TEST_F(ClosedPreviewTest, TheNewestPreviewClosedStaysEmptyWhileOthersPaint) {
  const int red = Load(200, 120, 0xFF0000);
  TForm2* open = TearOff();
  Load(150, 110, 0x0000FF);
  TForm2* closed = TearOff();
  ASSERT_EQ(Form2->Image1, PreviewImage(closed));
  Close(closed);
  EXPECT_EQ(PreviewImage(closed)->Picture()->Graphic(), nullptr);
  for (int round = 0; round < 2; ++round) {
    open->Refresh();
    EXPECT_TRUE(ShowsGray(open, 200, 120, red));
    EXPECT_EQ(PreviewImage(closed)->Picture()->Graphic(), nullptr) << "round " << round;
  }

  const int green = Load(130, 120, 0x00FF00);
  TForm2* next = TearOff();
  EXPECT_NE(next, closed);
  EXPECT_FALSE(closed->Visible());
  for (int round = 0; round < 2; ++round) {
    (round == 0 ? open : next)->Refresh();
    (round == 0 ? next : open)->Refresh();
    EXPECT_TRUE(ShowsGray(open, 200, 120, red));
    EXPECT_TRUE(ShowsGray(next, 130, 120, green));
    EXPECT_EQ(PreviewImage(closed)->Picture()->Graphic(), nullptr);
  }
}

// The round of a long look at one picture (a change of method, a tear-off,
// the window closed again): what stays held is the result view's pixels and
// the snapshot's, however many rounds.
TEST_F(ClosedPreviewTest, RoundsOfTearOffsClosedAgainHoldNoPixelsOfTheirOwn) {
  Load(200, 120, 0x3C7FC8);
  std::vector<std::weak_ptr<ReducedLevels>> torn_off;
  for (int round = 0; round < 4; ++round) {
    Form1->ChooseGrayMethod(round % 2 == 0 ? 1 : 0);
    TForm2* preview = TearOff();
    QApplication::processEvents();
    ASSERT_EQ(ShownWindow(preview).pixel(10, 10), Shown(Form1->Image2->Widget()).pixel(10, 10));
    torn_off.push_back(WatchMemory(*PreviewImage(preview)->Picture()->Graphic()));
    Close(preview);
  }
  // The last one's pixels are the snapshot's (and the result view's, no
  // method having changed since); every earlier one's are gone.
  for (std::size_t i = 0; i + 1 < torn_off.size(); ++i)
    EXPECT_TRUE(torn_off[i].expired()) << "round " << i;
  EXPECT_FALSE(torn_off.back().expired());
  Form1->ChooseGrayMethod(2);               // the result view takes its own copy
  EXPECT_FALSE(torn_off.back().expired());  // the snapshot's, for the next paint
}

}  // namespace
