// The background task: its work runs on a thread of its own and sees the
// cancel flag; what runs after the work sees it done; the work and all it
// captures go on the thread that joins; destroying a task cancels and joins.
#include "graphics/background_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

// Records the thread that lets its last copy go.
struct Witness {
  explicit Witness(std::shared_ptr<std::optional<std::thread::id>> gone_on)
      : gone_on_(std::move(gone_on)) {}
  Witness(Witness&&) = default;
  ~Witness() {
    if (gone_on_ && gone_on_.use_count() == 2) *gone_on_ = std::this_thread::get_id();
  }
  std::shared_ptr<std::optional<std::thread::id>> gone_on_;
};

TEST(BackgroundTaskThreads, RunsTheWorkElsewhereThenWhatFollowsAndLetsThemGoOnTheJoiner) {
  const auto gone_on = std::make_shared<std::optional<std::thread::id>>();
  std::thread::id worker, after;
  bool done_after = false;
  BackgroundTask task;
  EXPECT_TRUE(task.Done());  // nothing started
  task.Start(
      [witness = Witness(gone_on), &worker](const std::atomic<bool>& cancel) noexcept {
        worker = std::this_thread::get_id();
        EXPECT_FALSE(cancel.load());
      },
      [&]() noexcept {
        after = std::this_thread::get_id();
        done_after = task.Done();
      });
  task.Join();
  EXPECT_TRUE(task.Done());
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(after, worker);
  EXPECT_TRUE(done_after) << "what follows the work sees it done";
  ASSERT_TRUE(gone_on->has_value()) << "Join lets the work go";
  EXPECT_EQ(**gone_on, std::this_thread::get_id());
  EXPECT_FALSE(task.Cancelled());
}

// A task that goes while its work runs asks it to stop and waits for it;
// the work (held, not copied) goes on the thread that let the task go.
TEST(BackgroundTaskThreads, ATaskThatGoesCancelsItsWorkAndWaitsForIt) {
  const auto gone_on = std::make_shared<std::optional<std::thread::id>>();
  std::atomic<bool> started{false};
  bool saw_cancel = false, ended = false;
  {
    BackgroundTask task;
    task.Start(
        [witness = Witness(gone_on), &started,
         &saw_cancel](const std::atomic<bool>& cancel) noexcept {
          started = true;
          while (!cancel.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          saw_cancel = true;
        },
        [&ended]() noexcept { ended = true; });
    while (!started) std::this_thread::yield();
    EXPECT_FALSE(task.Done());
  }
  EXPECT_TRUE(saw_cancel);
  EXPECT_TRUE(ended);
  ASSERT_TRUE(gone_on->has_value());
  EXPECT_EQ(**gone_on, std::this_thread::get_id());
}

// Cancel is a request the work reads; Cancelled says it was made.
TEST(BackgroundTaskThreads, CancelIsSeenByTheWorkAndJoinTwiceIsHarmless) {
  std::atomic<bool> go{false};
  std::atomic<int> seen{-1};
  BackgroundTask task;
  task.Start([&](const std::atomic<bool>& cancel) noexcept {
    while (!go) std::this_thread::yield();
    seen = cancel.load() ? 1 : 0;
  });
  task.Cancel();
  EXPECT_TRUE(task.Cancelled());
  go = true;
  task.Join();
  task.Join();
  EXPECT_EQ(seen.load(), 1);
  EXPECT_TRUE(task.Done());
}

}  // namespace
