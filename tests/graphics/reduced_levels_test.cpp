// Reduced levels: each level pixel the area mean of the picture pixels it
// covers, the levels' sizes and bytes, cancelling, and levels going with the
// pixels they were made from.
#include "graphics/reduced_levels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "graphics/memory_budget.h"
#include "support/area_reference.h"

namespace {

using Channels = ReducedLevels::Channels;

struct Case {
  int width, height;
  TPixelFormat format;
  Channels channels;
};

std::string Name(const Case& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) +
         (c.format == pf24bit ? " 24-bit" : " 32-bit") +
         (c.channels == Channels::kGray ? " gray" : " colour");
}

// Odd sides, single rows and columns, sides just past a power of two.
const Case kCases[] = {
    {1, 1, pf24bit, Channels::kColour},   {2, 1, pf24bit, Channels::kColour},
    {1, 9, pf24bit, Channels::kColour},   {37, 1, pf32bit, Channels::kColour},
    {7, 5, pf24bit, Channels::kColour},   {13, 9, pf32bit, Channels::kColour},
    {33, 17, pf24bit, Channels::kColour}, {64, 48, pf24bit, Channels::kColour},
    {7, 5, pf32bit, Channels::kGray},     {65, 31, pf32bit, Channels::kGray},
    {1, 23, pf32bit, Channels::kGray},    {29, 3, pf24bit, Channels::kGray},
};

std::unique_ptr<TBitmap> Fixture(const Case& c, unsigned seed = 7) {
  return MakePicture(c.width, c.height, c.format,
                     c.channels == Channels::kGray ? NoiseGrays(seed) : NoiseColours(seed));
}

void BuildAll(ReducedLevels& levels, const TBitmap& picture) {
  const std::atomic<bool> cancel{false};
  ASSERT_TRUE(levels.Build(picture.ReadRows(), cancel, {}, /*threads=*/1));
}

// Every pixel of every level against the exact mean of what it covers.
void ExpectAreaMeans(const ReducedLevels& levels, const TBitmap& picture) {
  const int channels = int(levels.Kind());
  for (int k = 1; k <= levels.Count(); ++k) {
    ASSERT_TRUE(levels.Ready(k));
    const double scale = std::ldexp(1.0, k);
    int worst = 0;
    for (int y = 0; y < levels.LevelHeight(k); ++y)
      for (int x = 0; x < levels.LevelWidth(k); ++x)
        for (int c = 0; c < channels; ++c) {
          const double expected =
              BoxMean(picture, x * scale, (x + 1) * scale, y * scale, (y + 1) * scale, c);
          const int got = levels.Row(k, y)[std::size_t(x) * channels + c];
          worst = std::max(worst, int(std::ceil(std::abs(got - expected) - 1e-9)));
        }
    EXPECT_LE(worst, 2) << "level " << k;
  }
}

TEST(ReducedLevels, EachLevelPixelIsTheMeanOfThePicturePixelsItCovers) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Name(c));
    const auto picture = Fixture(c);
    ReducedLevels levels(c.width, c.height, c.channels);
    BuildAll(levels, *picture);
    ExpectAreaMeans(levels, *picture);
  }
}

// Rounding at each level neither drifts up nor down: a picture of one
// level whose 2 x 2 sums fall half way keeps its mean through every level.
TEST(ReducedLevels, RoundingDoesNotDriftOverManyLevels) {
  // Columns 100, 101, 100, 101, ...: every 2 x 2 sums to 402, a half.
  const auto picture = MakePicture(1024, 1024, pf24bit, [](int x, int) {
    const std::uint8_t v = std::uint8_t(100 + (x & 1));
    return RGBColor(v, v, v);
  });
  ReducedLevels levels(1024, 1024, Channels::kColour);
  BuildAll(levels, *picture);
  ASSERT_EQ(levels.Count(), 10);
  EXPECT_EQ(levels.Row(10, 0)[0], 100);  // half to even
  ExpectAreaMeans(levels, *picture);
}

TEST(ReducedLevels, SizesAndBytes) {
  struct Size {
    int width, height, count;
    std::vector<int> widths, heights;
  };
  const Size sizes[] = {
      {1, 1, 0, {1}, {1}},
      {2, 1, 1, {2, 1}, {1, 1}},
      {5, 3, 3, {5, 3, 2, 1}, {3, 2, 1, 1}},
      {1, 9, 4, {1, 1, 1, 1, 1}, {9, 5, 3, 2, 1}},
      {1024,
       768,
       10,
       {1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1},
       {768, 384, 192, 96, 48, 24, 12, 6, 3, 2, 1}},
  };
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    ReducedLevels levels(s.width, s.height, Channels::kColour);
    ASSERT_EQ(levels.Count(), s.count);
    EXPECT_EQ(ReducedLevels::CountFor(s.width, s.height), s.count);
    std::uint64_t pixels = 0;
    for (int k = 0; k <= s.count; ++k) {
      EXPECT_EQ(levels.LevelWidth(k), s.widths[std::size_t(k)]) << k;
      EXPECT_EQ(levels.LevelHeight(k), s.heights[std::size_t(k)]) << k;
      if (k > 0) pixels += std::uint64_t(s.widths[std::size_t(k)]) * s.heights[std::size_t(k)];
    }
    EXPECT_EQ(ReducedLevels::Bytes(s.width, s.height, Channels::kColour), 3 * pixels);
    EXPECT_EQ(ReducedLevels::Bytes(s.width, s.height, Channels::kGray), pixels);
    EXPECT_EQ(levels.ReadyCount(), 0);
    EXPECT_TRUE(levels.Ready(0));
    EXPECT_FALSE(levels.Ready(1));
  }
  // A 605 MP picture's: a byte a pixel for colour, a third for gray.
  const double pixels = 24600.0 * 24600.0;
  EXPECT_NEAR(ReducedLevels::Bytes(24600, 24600, Channels::kColour) / pixels, 1.0, 0.001);
  EXPECT_NEAR(ReducedLevels::Bytes(24600, 24600, Channels::kGray) / pixels, 1.0 / 3, 0.001);
}

// The budget counts the levels an open declares.
TEST(ReducedLevels, TheMemoryBudgetCountsThem) {
  const LoadReserve none{};
  const LoadReserve both{.colour_levels = 1, .gray_levels = 2};
  EXPECT_EQ(LoadPeakBytes(400, 300, pf24bit, 0, both) - LoadPeakBytes(400, 300, pf24bit, 0, none),
            ReducedLevels::Bytes(400, 300, Channels::kColour) +
                2 * ReducedLevels::Bytes(400, 300, Channels::kGray));
}

TEST(ReducedLevels, ACancelledBuildStopsBetweenLevelsAndKeepsWhatIsReady) {
  const Case c{300, 200, pf24bit, Channels::kColour};
  const auto picture = Fixture(c);
  {
    ReducedLevels levels(c.width, c.height, c.channels);
    const std::atomic<bool> cancel{true};
    EXPECT_FALSE(levels.Build(picture->ReadRows(), cancel, {}, 1));
    EXPECT_EQ(levels.ReadyCount(), 0);
  }
  ReducedLevels levels(c.width, c.height, c.channels);
  std::atomic<bool> cancel{false};
  int calls = 0;
  EXPECT_FALSE(levels.Build(
      picture->ReadRows(), cancel,
      [&] {
        if (++calls == 2) cancel = true;
      },
      1));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(levels.ReadyCount(), 2);
  EXPECT_TRUE(levels.Ready(2));
  EXPECT_FALSE(levels.Ready(3));
  // Picked up where it stopped.
  cancel = false;
  EXPECT_TRUE(levels.Build(picture->ReadRows(), cancel, {}, 1));
  EXPECT_EQ(levels.ReadyCount(), levels.Count());
  ExpectAreaMeans(levels, *picture);
}

// Rows of another size than the levels' are not read.
TEST(ReducedLevels, ABuildFromAPictureOfAnotherSizeFails) {
  const auto picture = MakePicture(10, 10, pf24bit, NoiseColours(1));
  ReducedLevels levels(10, 11, Channels::kColour);
  const std::atomic<bool> cancel{false};
  EXPECT_FALSE(levels.Build(picture->ReadRows(), cancel, {}, 1));
  EXPECT_EQ(levels.ReadyCount(), 0);
}

struct Write {
  const char* name;
  std::function<void(TBitmap&)> apply;
};

// Every way the pixels of a bitmap change.
const Write kWrites[] = {
    {"SetPixels", [](TBitmap& b) { b.Canvas()->SetPixels(1, 1, clWhite); }},
    {"a row of pixels", [](TBitmap& b) { b.Canvas()->Row(2).SetPixel(0, clWhite); }},
    {"WritableScanLine", [](TBitmap& b) { b.WritableScanLine(0)[0] ^= 0xFF; }},
    {"FillRect", [](TBitmap& b) { b.Canvas()->FillRect(clWhite); }},
    {"PrepareForOverwrite", [](TBitmap& b) { b.PrepareForOverwrite(b.Width(), b.Height()); }},
    {"SetSize", [](TBitmap& b) { b.SetSize(3, 3); }},
    {"SetPixelFormat", [](TBitmap& b) { b.SetPixelFormat(pf32bit); }},
    {"Assign of another picture",
     [](TBitmap& b) {
       const auto other = MakePicture(4, 4, pf24bit, NoiseColours(3));
       b.Assign(other.get());
     }},
    {"Assign(nullptr)", [](TBitmap& b) { b.Assign(nullptr); }},
    {"LoadFromMemory of nothing",
     [](TBitmap& b) {
       try {
         b.LoadFromMemory({});
       } catch (...) {
       }
     }},
};

// Levels go with the pixels they were made from: a copy sharing the pixels
// shares them; any change to a bitmap's pixels drops them from that bitmap
// alone; the last bitmap to let the pixels go frees them.
TEST(ReducedLevels, AreDroppedWithThePicture) {
  for (const Write& write : kWrites)
    for (int written = 0; written < 2; ++written) {
      SCOPED_TRACE(std::string(write.name) + (written ? " on the copy" : " on the original"));
      auto original = MakePicture(8, 6, pf24bit, NoiseColours(5));
      auto levels = std::make_shared<ReducedLevels>(8, 6, Channels::kColour);
      BuildAll(*levels, *original);
      const ReducedLevels* const made = levels.get();
      std::weak_ptr<ReducedLevels> alive = levels;
      original->AttachLevels(std::move(levels));
      ASSERT_EQ(original->Levels(), made);
      TBitmap copy;
      copy.Assign(original.get());
      EXPECT_EQ(copy.Levels(), made);
      TBitmap* bitmaps[] = {original.get(), &copy};
      write.apply(*bitmaps[written]);
      EXPECT_EQ(bitmaps[written]->Levels(), nullptr);
      EXPECT_EQ(bitmaps[1 - written]->Levels(), made);
      EXPECT_FALSE(alive.expired());
      // Reading is no write.
      (void)bitmaps[1 - written]->ScanLine(0);
      (void)bitmaps[1 - written]->ReadRows();
      (void)bitmaps[1 - written]->Canvas()->Pixels(0, 0);
      EXPECT_EQ(bitmaps[1 - written]->Levels(), made);
      bitmaps[1 - written]->Assign(nullptr);
      EXPECT_TRUE(alive.expired());
    }
}

// Levels belong to the pixels, not to one bitmap: attached to either of
// two bitmaps sharing them, after the copy was made, both have them.
TEST(ReducedLevels, AttachedAfterACopyAreTheCopysToo) {
  for (int attached_to = 0; attached_to < 2; ++attached_to) {
    SCOPED_TRACE(attached_to ? "attached to the copy" : "attached to the original");
    auto original = MakePicture(8, 6, pf24bit, NoiseColours(4));
    TBitmap copy;
    copy.Assign(original.get());
    TBitmap* bitmaps[] = {original.get(), &copy};
    auto levels = std::make_shared<ReducedLevels>(8, 6, Channels::kColour);
    const ReducedLevels* const made = levels.get();
    bitmaps[attached_to]->AttachLevels(std::move(levels));
    EXPECT_EQ(original->Levels(), made);
    EXPECT_EQ(copy.Levels(), made);
    // A write still drops them from the writer alone, and keeps its bytes.
    bitmaps[1 - attached_to]->Canvas()->SetPixels(0, 0, clWhite);
    EXPECT_EQ(bitmaps[1 - attached_to]->Levels(), nullptr);
    EXPECT_EQ(bitmaps[attached_to]->Levels(), made);
    EXPECT_NE(bitmaps[attached_to]->Canvas()->Pixels(0, 0), clWhite);
    // Alone on them, a write in place drops them too.
    bitmaps[attached_to]->Canvas()->SetPixels(1, 0, clWhite);
    EXPECT_EQ(bitmaps[attached_to]->Levels(), nullptr);
  }
}

// Handing the pixels over hands the levels with them, and a bitmap that
// takes them back keeps them until it writes.
TEST(ReducedLevels, GoWithTheHandle) {
  TBitmap picture;
  picture.Assign(MakePicture(4, 4, pf24bit, NoiseColours(2)).get());
  auto levels = std::make_shared<ReducedLevels>(4, 4, Channels::kColour);
  const ReducedLevels* const made = levels.get();
  picture.AttachLevels(std::move(levels));
  BitmapHandle handle = picture.ReleaseHandle();
  EXPECT_EQ(picture.Levels(), nullptr);
  EXPECT_EQ(handle->Levels(), made);
  TBitmap back;
  back.Adopt(std::move(handle));
  EXPECT_EQ(back.Levels(), made);
  back.Canvas()->SetPixels(0, 0, clBlack);
  EXPECT_EQ(back.Levels(), nullptr);
  // An empty bitmap takes none.
  TBitmap empty;
  empty.AttachLevels(std::make_shared<ReducedLevels>(1, 1, Channels::kColour));
  EXPECT_EQ(empty.Levels(), nullptr);
}

// Every write changes the bytes (the levels went with them).
TEST(ReducedLevels, AWriteAfterAttachingIsStillAWrite) {
  auto picture = MakePicture(4, 4, pf24bit, [](int, int) { return clBlack; });
  picture->AttachLevels(std::make_shared<ReducedLevels>(4, 4, Channels::kColour));
  picture->Canvas()->SetPixels(2, 3, clWhite);
  EXPECT_EQ(picture->Canvas()->Pixels(2, 3), clWhite);
  EXPECT_EQ(picture->Canvas()->Pixels(1, 3), clBlack);
}

// A reader's wait, as a view's: each wake records how many levels were
// ready then. The record outlives the reader, to show that one gone is
// never woken.
struct Wakes {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> ready_at;
};

class Reader {
 public:
  explicit Reader(const std::shared_ptr<const ReducedLevels>& levels)
      : wakes_(std::make_shared<Wakes>()), waiter_(levels, [wakes = wakes_, levels = levels.get()] {
          std::lock_guard lock(wakes->mutex);
          wakes->ready_at.push_back(levels->ReadyCount());
          wakes->changed.notify_all();
        }) {}

  void WaitFor(int level) { waiter_.WakeWhenReady(level); }
  // Until woken `count` times in all (false after 20 s).
  bool WokenTimes(std::size_t count) const {
    std::unique_lock lock(wakes_->mutex);
    return wakes_->changed.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return wakes_->ready_at.size() >= count; });
  }
  std::vector<int> ReadyAt() const {
    std::lock_guard lock(wakes_->mutex);
    return wakes_->ready_at;
  }
  std::shared_ptr<const Wakes> Record() const { return wakes_; }

 private:
  std::shared_ptr<Wakes> wakes_;
  ReducedLevels::Waiter waiter_;
};

// A build on a thread of the test's that pauses after each level until it
// is let go on, so that each step can be looked at.
class PacedBuild {
 public:
  PacedBuild(ReducedLevels& levels, const TBitmap& picture)
      : thread_([this, &levels, rows = picture.ReadRows()] {
          levels.Build(
              rows, cancel_,
              [this] {
                std::unique_lock lock(mutex_);
                ++made_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return free_ || allowed_ >= made_; });
              },
              1);
        }) {}
  ~PacedBuild() { Finish(); }

  // Until level `k` is ready and the build waits after it.
  void WaitForLevel(int k) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return made_ >= k; });
  }
  void Next() {
    std::lock_guard lock(mutex_);
    ++allowed_;
    changed_.notify_all();
  }
  // Stops it at its next check and waits for it.
  void Cancel() {
    cancel_ = true;
    Finish();
  }
  // Lets it run to its end, and waits for it.
  void Finish() {
    {
      std::lock_guard lock(mutex_);
      free_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  int made_ = 0, allowed_ = 0;
  bool free_ = false;
  std::thread thread_;  // last
};

// Each waiter is woken once its level is ready, at once where it is ready
// already, and every waiter when the build stops; a newer wait replaces an
// older one, and a reader that goes is forgotten, never woken after.
TEST(ReducedLevelsThreads, AWaiterIsWokenAsItsLevelIsReadyAndWhenTheBuildStops) {
  const Case c{300, 200, pf24bit, Channels::kColour};
  const auto picture = Fixture(c);
  const auto levels = std::make_shared<ReducedLevels>(c.width, c.height, c.channels);
  const int count = levels->Count();
  ASSERT_GE(count, 6);
  PacedBuild build(*levels, *picture);
  build.WaitForLevel(1);
  EXPECT_TRUE(levels->Building());

  Reader ready_already(levels), next(levels), replaced(levels), at_the_stop(levels);
  auto gone = std::make_unique<Reader>(levels);
  const std::shared_ptr<const Wakes> gone_record = gone->Record();
  ready_already.WaitFor(1);
  EXPECT_EQ(ready_already.ReadyAt(), std::vector<int>{1});  // at once, on this thread
  next.WaitFor(2);
  replaced.WaitFor(3);
  replaced.WaitFor(5);             // replaces its wait for 3
  at_the_stop.WaitFor(count + 1);  // no such level: only the stop wakes it
  gone->WaitFor(3);
  EXPECT_EQ(levels->Waiting(), 4u);
  gone.reset();
  EXPECT_EQ(levels->Waiting(), 3u);

  build.Next();
  build.WaitForLevel(2);
  EXPECT_EQ(next.ReadyAt(), std::vector<int>{2});
  EXPECT_EQ(levels->Waiting(), 2u);
  next.WaitFor(3);  // woken, the reader waits again
  build.Next();
  build.WaitForLevel(3);
  EXPECT_EQ(next.ReadyAt(), (std::vector<int>{2, 3}));
  EXPECT_TRUE(replaced.ReadyAt().empty());
  build.Next();
  build.WaitForLevel(4);
  EXPECT_TRUE(replaced.ReadyAt().empty());
  build.Next();
  build.WaitForLevel(5);
  EXPECT_EQ(replaced.ReadyAt(), std::vector<int>{5});
  EXPECT_TRUE(at_the_stop.ReadyAt().empty());

  build.Finish();
  EXPECT_EQ(at_the_stop.ReadyAt(), std::vector<int>{count});
  EXPECT_FALSE(levels->Building());
  EXPECT_EQ(levels->Waiting(), 0u);
  EXPECT_TRUE(gone_record->ready_at.empty());
  // No build runs: a wait ends at once.
  at_the_stop.WaitFor(count + 1);
  EXPECT_EQ(at_the_stop.ReadyAt(), (std::vector<int>{count, count}));
  EXPECT_EQ(levels->Waiting(), 0u);
}

// A cancelled build stops with what is ready, and wakes everyone waiting;
// while one build holds the levels, another returns at once.
TEST(ReducedLevelsThreads, ACancelledBuildWakesEveryWaiterAndOneBuildHoldsThem) {
  const Case c{300, 200, pf24bit, Channels::kGray};
  const auto picture = Fixture(c);
  const auto levels = std::make_shared<ReducedLevels>(c.width, c.height, c.channels);
  PacedBuild build(*levels, *picture);
  build.Next();
  build.WaitForLevel(2);
  const std::atomic<bool> no_cancel{false};
  EXPECT_FALSE(levels->Build(picture->ReadRows(), no_cancel, {}, 1));
  EXPECT_EQ(levels->ReadyCount(), 2);
  Reader first(levels), second(levels);
  first.WaitFor(levels->Count());
  second.WaitFor(3);
  build.Cancel();
  EXPECT_EQ(first.ReadyAt(), std::vector<int>{2});
  EXPECT_EQ(second.ReadyAt(), std::vector<int>{2});
  EXPECT_FALSE(levels->Building());
  EXPECT_EQ(levels->ReadyCount(), 2);
}

// Until the build of `levels` has stopped, waiting as a view does: for the
// next level each time it is woken.
void WaitForTheStop(const std::shared_ptr<const ReducedLevels>& levels) {
  Reader reader(levels);
  for (std::size_t woken = 1; levels->Building(); ++woken) {
    reader.WaitFor(levels->ReadyCount() + 1);
    ASSERT_TRUE(reader.WokenTimes(woken));
  }
}

// Built in the background: the same levels as on this thread, attached at
// once, the task's share of the pixels let go before the stop wakes.
TEST(ReducedLevelsThreads, ABackgroundBuildMakesTheSameLevelsAndLetsThePixelsGo) {
  for (const Case& c :
       {Case{1500, 1100, pf24bit, Channels::kColour}, Case{1201, 999, pf32bit, Channels::kGray}}) {
    SCOPED_TRACE(Name(c));
    const auto picture = Fixture(c);
    ReducedLevels expected(c.width, c.height, c.channels);
    BuildAll(expected, *picture);
    LevelsBuild build(*picture, c.channels);
    ASSERT_NE(build.Levels(), nullptr);
    EXPECT_EQ(picture->Levels(), build.Levels());
    const std::shared_ptr<const ReducedLevels> shared = picture->SharedLevels();
    WaitForTheStop(shared);
    EXPECT_TRUE(build.Done());
    const ReducedLevels& levels = *build.Levels();
    ASSERT_EQ(levels.ReadyCount(), levels.Count());
    for (int k = 1; k <= levels.Count(); ++k)
      for (int y = 0; y < levels.LevelHeight(k); ++y)
        ASSERT_TRUE(
            std::equal(levels.Row(k, y), levels.Row(k, y) + levels.Stride(k), expected.Row(k, y)))
            << "level " << k << " row " << y;
    // The task's share is gone: a write takes no copy.
    const std::uint8_t* before = picture->ScanLine(0);
    picture->WritableScanLine(0)[0] ^= 1;
    EXPECT_EQ(picture->ScanLine(0), before);
    EXPECT_EQ(picture->Levels(), nullptr);
  }
}

// Built on several threads, the levels are those of one.
TEST(ReducedLevelsThreads, SeveralThreadsMakeTheLevelsOfOne) {
  const Case c{2048 + 3, 1100, pf24bit, Channels::kColour};
  const auto picture = Fixture(c, 11);
  ReducedLevels one(c.width, c.height, c.channels), two(c.width, c.height, c.channels);
  BuildAll(one, *picture);
  const std::atomic<bool> cancel{false};
  ASSERT_TRUE(two.Build(picture->ReadRows(), cancel, {}, 3));
  for (int k = 1; k <= one.Count(); ++k)
    for (int y = 0; y < one.LevelHeight(k); ++y)
      ASSERT_TRUE(std::equal(one.Row(k, y), one.Row(k, y) + one.Stride(k), two.Row(k, y)))
          << "level " << k << " row " << y;
}

// A write while the task reads copies the pixels: the task's levels are of
// the old pixels, and they are no longer the picture's. Destroying a build
// cancels it.
TEST(ReducedLevelsThreads, AWriteDuringTheBuildAndACancelledBuild) {
  const Case c{1600, 1200, pf24bit, Channels::kColour};
  const auto picture = Fixture(c);
  const auto unchanged = Fixture(c);
  {
    LevelsBuild build(*picture, c.channels);
    const std::shared_ptr<const ReducedLevels> levels = picture->SharedLevels();
    picture->Canvas()->SetPixels(0, 0, clWhite);
    EXPECT_EQ(picture->Levels(), nullptr);
    WaitForTheStop(levels);
    ExpectAreaMeans(*build.Levels(), *unchanged);
  }
  auto build = std::make_unique<LevelsBuild>(*picture, c.channels);
  const ReducedLevels* levels = build->Levels();
  build.reset();  // cancels; waits at most a batch of rows
  EXPECT_EQ(picture->Levels(), levels);
  EXPECT_LE(levels->ReadyCount(), levels->Count());
  EXPECT_FALSE(levels->Building());
}

// Levels a cancelled build left half made stay with the pixels, and a
// build of a copy sharing them goes on from there; while a build holds
// them, no other starts.
TEST(ReducedLevelsThreads, ABuildGoesOnFromTheLevelsAStoppedBuildLeft) {
  const Case c{1500, 1000, pf24bit, Channels::kGray};
  const auto picture = Fixture(c, 3);
  EXPECT_TRUE(LevelsBuild::Wanted(*picture));
  picture->AttachLevels(std::make_shared<ReducedLevels>(c.width, c.height, c.channels));
  const std::shared_ptr<ReducedLevels> levels = picture->SharedLevels();
  EXPECT_TRUE(LevelsBuild::Wanted(*picture));
  TBitmap copy;
  {
    // The first build pauses after its first level until it is cancelled.
    PacedBuild first(*levels, *picture);
    first.WaitForLevel(1);
    copy.Assign(picture.get());
    EXPECT_EQ(copy.Levels(), levels.get());
    EXPECT_TRUE(levels->Building());
    EXPECT_FALSE(LevelsBuild::Wanted(copy));
    {
      LevelsBuild meanwhile(copy, c.channels);
      EXPECT_EQ(meanwhile.Levels(), nullptr);
      EXPECT_TRUE(meanwhile.Done());
    }
    first.Cancel();
  }
  EXPECT_EQ(levels->ReadyCount(), 1);
  EXPECT_FALSE(levels->Building());
  // The original's view got another picture; the copy still shows this one.
  picture->Assign(nullptr);
  ASSERT_EQ(copy.Levels(), levels.get());
  EXPECT_TRUE(LevelsBuild::Wanted(copy));
  {
    LevelsBuild rest(copy, Channels::kColour);  // they keep their own channels
    EXPECT_EQ(rest.Levels(), levels.get());
    WaitForTheStop(levels);
  }
  EXPECT_TRUE(levels->Whole());
  EXPECT_EQ(levels->Kind(), Channels::kGray);
  EXPECT_FALSE(LevelsBuild::Wanted(copy));
  ExpectAreaMeans(*levels, *Fixture(c, 3));
}

}  // namespace
