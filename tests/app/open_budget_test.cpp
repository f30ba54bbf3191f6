// The memory budget of an open, through the program: an open the machine
// cannot hold is refused before the window changes, with the file, the
// picture's size, the memory needed and the memory available in the box.
#include "graphics/memory_budget.h"
#include "program_fixture.h"

namespace {

class OpenBudgetTest : public ProgramTest {
 protected:
  void TearDown() override {
    SetAvailableMemoryForTesting(std::nullopt);
    ProgramTest::TearDown();
  }
};

TEST_F(OpenBudgetTest, ARefusedOpenLeavesTheWindowAsItWas) {
  Open(Picture("shown.bmp", MakePicture(60, 40, [](int x, int y) {
                 return std::uint32_t(x * 4) << 16 | std::uint32_t(y * 6) << 8 | 0x40;
               })));
  ASSERT_TRUE(dialogs_->messages.empty());
  const WindowState before = State();

  // 400 x 300 at 24 bits: the picture, the result view, the plane and the
  // reduced levels of both views, as the program declares them, need 2.0 MB
  // (1960228 bytes).
  const std::string big = Picture("big.bmp", MakePicture(400, 300, [](int, int) { return 0xFFu; }));
  SetAvailableMemoryForTesting(1000000);
  Open(big);
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_EQ(dialogs_->messages[0], big +
                                       ": Not enough memory for a picture of 400 x 300 "
                                       "pixels: it needs 2.0 MB, 1.0 MB available.");
  EXPECT_EQ(State(), before);
  EXPECT_EQ(IntensityPlane.data(), nullptr);

  // With the memory there, the same file opens.
  SetAvailableMemoryForTesting(1960228);
  dialogs_->messages.clear();
  Open(big);
  EXPECT_TRUE(dialogs_->messages.empty());
  EXPECT_EQ(PictureWidth, 400);
}

// No bitmap has a cap of its own: a 24-bit picture whose 32-bit result view
// passes 2 GiB is weighed by the budget alone, all the program declares
// counted (1.7 GB of pixels, 2.3 GB of result view, 4.6 GB of plane, 0.8 GB
// of reduced levels).
TEST_F(OpenBudgetTest, APicturePastTheOldCapIsWeighedByTheBudgetAlone) {
  const WindowState before = State();
  bmp::BmpFields f;
  f.width = 24000;
  f.height = 24000;
  f.pixels = {1, 2, 3};
  const std::string path = Fixture("huge.bmp", bmp::BuildBmp(f));
  SetAvailableMemoryForTesting(9'408'001'135);
  Open(path);
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_EQ(dialogs_->messages[0], path +
                                       ": Not enough memory for a picture of 24000 x 24000 "
                                       "pixels: it needs 9.4 GB, 9.4 GB available.");
  EXPECT_EQ(State(), before);
  EXPECT_EQ(IntensityPlane.data(), nullptr);
}

}  // namespace
