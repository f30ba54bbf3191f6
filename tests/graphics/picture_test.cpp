/*
 * Checks that a picture keeps a bitmap of its own, apart from the caller's, and reports changes to
 * it through OnChange. The fixture counts those reports in `changes`, and tests set the count back
 * to zero after setup steps that may signal too. A bitmap signals its first drawing and then stays
 * quiet until AcknowledgeChange is called on it.
 */
#include "graphics/picture.h"

#include <gtest/gtest.h>

namespace {

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    picture.OnChange = [this] { ++changes; };
  }

  TPicture picture;
  int changes = 0;
};

TEST_F(PictureTest, BitmapGivesAnEmptyPictureAnEmptyBitmap) {
  EXPECT_EQ(picture.Graphic(), nullptr);
  TBitmap* bitmap = picture.Bitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(picture.Graphic(), bitmap);
  EXPECT_TRUE(bitmap->Empty());
  EXPECT_TRUE(picture.Empty());
  EXPECT_EQ(changes, 1);

  EXPECT_EQ(picture.Bitmap(), bitmap);  // the same one, and no new change
  EXPECT_EQ(changes, 1);
}

TEST_F(PictureTest, SetBitmapTakesItsOwnCopy) {
  TBitmap source;
  source.SetPixelFormat(pf32bit);
  source.SetSize(3, 2);
  source.Canvas()->SetPixels(2, 1, 0x00123456);

  picture.SetBitmap(&source);
  EXPECT_EQ(changes, 1);
  TBitmap* held = picture.Graphic();
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, &source);
  EXPECT_EQ(picture.Width(), 3);
  EXPECT_EQ(picture.Height(), 2);
  EXPECT_EQ(held->PixelFormat(), pf32bit);
  EXPECT_EQ(held->Canvas()->Pixels(2, 1), 0x00123456u);

  // Repainting and shrinking the source must leave the held pixel alone, which a shared pixel
  // buffer would not survive.
  source.Canvas()->SetPixels(2, 1, clWhite);
  source.SetSize(1, 1);
  EXPECT_EQ(held->Canvas()->Pixels(2, 1), 0x00123456u);

  picture.Assign(held);  // from its own bitmap: must copy before letting go
  EXPECT_EQ(picture.Graphic()->Canvas()->Pixels(2, 1), 0x00123456u);
}

TEST_F(PictureTest, AssignNothingEmpties) {
  picture.Bitmap()->SetSize(4, 4);
  changes = 0;
  picture.Assign(nullptr);
  EXPECT_EQ(picture.Graphic(), nullptr);
  EXPECT_TRUE(picture.Empty());
  EXPECT_EQ(picture.Width(), 0);
  EXPECT_EQ(picture.Height(), 0);
  EXPECT_EQ(changes, 1);
}

TEST_F(PictureTest, DrawingOnItsBitmapSignalsThePicture) {
  TBitmap* bitmap = picture.Bitmap();
  bitmap->SetSize(4, 4);
  changes = 0;
  // Acknowledging arms the signal again: the first pixel brings the count to 1, the second adds
  // nothing, and after the next acknowledgement the third makes it 2.
  bitmap->AcknowledgeChange();
  bitmap->Canvas()->SetPixels(0, 0, clWhite);
  bitmap->Canvas()->SetPixels(1, 0, clWhite);
  EXPECT_EQ(changes, 1);
  bitmap->AcknowledgeChange();
  bitmap->Canvas()->SetPixels(2, 0, clWhite);
  EXPECT_EQ(changes, 2);

  // A copied-in bitmap is watched as well.
  TBitmap source;
  source.SetSize(2, 2);
  picture.SetBitmap(&source);
  changes = 0;
  // No acknowledgement comes first: a fresh copy has to signal its very first drawing.
  picture.Graphic()->Canvas()->SetPixels(0, 0, clWhite);
  EXPECT_EQ(changes, 1);
}

}  // namespace
