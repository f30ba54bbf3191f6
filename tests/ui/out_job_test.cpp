// A job going out owns its picture copy, its work and its result: the result
// comes by value to the GUI thread, and the work with all it captures, and
// the copy, are let go there, whether the job ends, is taken early or goes
// while its work runs.
#include "ui/export/out_job.h"

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "graphics/bitmap.h"
#include "ui_fixture.h"

namespace {

// Records the thread that lets it go.
struct Witness {
  explicit Witness(std::shared_ptr<std::optional<std::thread::id>> gone_on)
      : gone_on_(std::move(gone_on)) {}
  Witness(const Witness&) = default;
  ~Witness() {
    if (gone_on_.use_count() == 2) *gone_on_ = std::this_thread::get_id();  // the last copy
  }
  std::shared_ptr<std::optional<std::thread::id>> gone_on_;
};

PictureAtRequest SmallPicture(TBitmap& picture) {
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(3, 2);
  return TakePicture(picture, [](const TBitmap& p) {
    return GrayLevels{p.ScanLine(0), std::ptrdiff_t(p.BytesPerLine()), 3, p.Width(), p.Height()};
  });
}

// Waits for `done` with the loop running; false after 5 s.
bool Pump(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 5000) PumpEvents(2);
  return done();
}

TEST(OutJobThreads, TheResultComesByValueAndTheCapturesGoOnTheGuiThread) {
  TBitmap picture;
  const auto gone_on = std::make_shared<std::optional<std::thread::id>>();
  std::optional<std::string> result;
  std::thread::id worker;
  OutJob<std::string> job(
      SmallPicture(picture),
      [witness = Witness(gone_on), &worker](const GrayLevels& levels, const OutProgress&) noexcept {
        worker = std::this_thread::get_id();
        return std::to_string(levels.width) + "x" + std::to_string(levels.height);
      },
      [&result](std::string made) { result = std::move(made); });
  EXPECT_EQ(job.Levels().width, 3);
  ASSERT_TRUE(Pump([&] { return result.has_value(); }));
  EXPECT_EQ(*result, "3x2");
  EXPECT_TRUE(job.Done());
  EXPECT_TRUE(job.Taken());
  EXPECT_NE(worker, std::this_thread::get_id());
  ASSERT_TRUE(gone_on->has_value()) << "the work is let go once its result is handed over";
  EXPECT_EQ(**gone_on, std::this_thread::get_id());
}

TEST(OutJobThreads, TakenBeforeTheLoopRunsFinishedDoesNotRun) {
  TBitmap picture;
  int finished = 0;
  OutJob<int> job(
      SmallPicture(picture),
      [](const GrayLevels& levels, const OutProgress&) noexcept {
        return levels.width * levels.height;
      },
      [&finished](int) { ++finished; });
  EXPECT_EQ(job.Take(), 6);
  PumpEvents(30);
  EXPECT_EQ(finished, 0);
}

// A job that goes while its work runs asks it to stop and waits for it:
// `finished` never runs, the captures go on the thread that let the job go.
TEST(OutJobThreads, AJobThatGoesCancelsItsWorkAndLetsItGoHere) {
  TBitmap picture;
  const auto gone_on = std::make_shared<std::optional<std::thread::id>>();
  std::atomic<bool> started{false};
  bool saw_cancel = false, finished = false;
  {
    OutJob<bool> job(
        SmallPicture(picture),
        [witness = Witness(gone_on), &started, &saw_cancel](const GrayLevels&,
                                                            const OutProgress& progress) noexcept {
          started = true;
          while (!progress.Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          saw_cancel = true;
          return true;
        },
        [&finished](bool) { finished = true; });
    while (!started) std::this_thread::yield();
    EXPECT_FALSE(job.Done());
  }
  EXPECT_TRUE(saw_cancel);
  ASSERT_TRUE(gone_on->has_value());
  EXPECT_EQ(**gone_on, std::this_thread::get_id());
  PumpEvents(30);
  EXPECT_FALSE(finished);
}

// A part marked done can be waited for while the work goes on.
TEST(OutJobThreads, APartDoneWakesWhoWaitsForItBeforeTheWorkEnds) {
  TBitmap picture;
  std::atomic<bool> go_on{false};
  std::atomic<int> first{0};
  OutJob<int> job(SmallPicture(picture),
                  [&go_on, &first](const GrayLevels&, const OutProgress& progress) noexcept {
                    first = 1;  // read only after the part's mark
                    progress.PartDone();
                    while (!go_on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return 2;
                  });
  job.WaitForParts(1);
  EXPECT_EQ(first.load(std::memory_order_relaxed), 1);
  EXPECT_FALSE(job.Done());
  go_on = true;
  EXPECT_EQ(job.Take(), 2);
  job.WaitForParts(5);  // returns: the work is over
}

}  // namespace
