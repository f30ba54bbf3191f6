// Reduced levels of a picture: its halvings, for drawing it shrunk from few
// pixels. Level k >= 1 is ceil(w / 2^k) x ceil(h / 2^k), each pixel the mean
// of the 2 x 2 pixels of the level below that it covers, weighted by the
// picture pixels each of them covers (so an odd edge is the mean of what it
// covers), rounded half to even so that many levels do not drift. Level 0 is
// the picture itself and is not held here. The levels go with the pixel
// memory (PixelBuffer), so every copy sharing the pixels has them and any
// write drops them; the open's budget counts them (LoadReserve).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "graphics/background_task.h"
#include "graphics/bitmap.h"
#include "graphics/page_memory.h"
#include "graphics/parallel_rows.h"

class ReducedLevels {
 public:
  // What a level pixel holds: B,G,R of a colour picture, or one byte of a
  // gray one (R = G = B, read from the picture's first byte of each pixel).
  enum class Channels : int { kColour = 3, kGray = 1 };

  // The memory of every level of a width x height picture (a FreshArray a
  // level, faulted in by the pass that writes it), none of it ready
  // and none of it touched yet. Throws std::bad_alloc where the system
  // refuses it.
  ReducedLevels(int width, int height, Channels channels);
  ReducedLevels(const ReducedLevels&) = delete;
  ReducedLevels& operator=(const ReducedLevels&) = delete;

  // The bytes that the levels of a width x height picture hold (the memory
  // budget counts them): about 1 a pixel for colour, 1/3 for gray.
  static std::uint64_t Bytes(std::int64_t width, std::int64_t height, Channels channels);
  // The levels below the picture, down to 1 x 1 (0 for a 1 x 1 picture).
  static int CountFor(std::int64_t width, std::int64_t height);

  int Width() const { return width_; }    // of the picture (level 0)
  int Height() const { return height_; }  // of the picture (level 0)
  Channels Kind() const { return channels_; }
  int Count() const { return int(levels_.size()); }  // levels 1..Count()
  // Level k's size, 0 <= k <= Count() (level 0 is the picture's).
  int LevelWidth(int k) const;
  int LevelHeight(int k) const;
  // Row y of level k, 1 <= k <= Count(), LevelWidth(k) pixels of
  // int(Kind()) bytes each, packed. Read only once Ready(k).
  const std::uint8_t* Row(int k, int y) const;
  std::size_t Stride(int k) const;
  // Whether level k is built, 0 <= k <= Count(); level 0 always is. Levels
  // become ready in order, 1 first: Ready(k) implies Ready(k - 1). Safe on
  // any thread while a build goes on: a level is published by a release
  // store once its rows are written.
  bool Ready(int k) const;
  // The number of levels built (0..Count()).
  int ReadyCount() const { return ready_.load(std::memory_order_acquire); }

  // Whether every level is built.
  bool Whole() const { return ReadyCount() == Count(); }

  // Builds the levels from `picture` (the rows of the picture of the given
  // size, in either pixel format), from the first not ready on, each made
  // ready as soon as it is whole, shared among `threads` threads (joined
  // before it returns). Stops between batches of rows once `cancel` is set;
  // the levels ready by then stay usable, and a later build goes on from
  // them. After each level is ready its waiters are woken, then
  // `level_ready` (may be empty) runs, on the building thread, and must not
  // throw; when the build stops, every waiter is woken. Returns whether
  // every level was built; false at once where another build holds them.
  bool Build(const RowsToRead& picture, const std::atomic<bool>& cancel,
             const std::function<void()>& level_ready = {}, int threads = kPassThreads) noexcept;

  // Whether a build holds them: levels shared by several pictures' views
  // are built by one of them at a time (LevelsBuild). Safe on any thread.
  bool Building() const;

  // One reader's wait for the levels, its own among any number of others:
  // each is woken and forgotten alone, so that one reader going leaves the
  // others waiting. It keeps the levels it waits on, and its wait ends with
  // it: once StopWaking (or the destructor) returns, it is not woken again.
  class Waiter {
   public:
    // `wake` runs on the thread that makes a level ready or stops the build
    // (or on this one), under the levels' lock: it must only pass the news
    // on (post a wake-up), throw nothing and not call the levels.
    Waiter(std::shared_ptr<const ReducedLevels> levels, std::function<void()> wake);
    Waiter(Waiter&& other) noexcept;
    Waiter& operator=(Waiter&& other) noexcept;
    ~Waiter();

    const ReducedLevels& Levels() const { return *levels_; }
    // Wakes once level `level` is ready or the build that runs stops (the
    // levels whole, or cancelled): at once where the level is ready already
    // or no build runs. Woken once, then forgotten; a newer wait replaces
    // this waiter's older one.
    void WakeWhenReady(int level);
    void StopWaking();

   private:
    std::shared_ptr<const ReducedLevels> levels_;  // null once moved from
    std::function<void()> wake_;
    std::uint64_t id_;
  };
  // How many waiters wait now.
  std::size_t Waiting() const;

 private:
  struct Level {
    int width, height;
    FreshArray<std::uint8_t> pixels;
  };
  int width_, height_;
  Channels channels_;
  friend class LevelsBuild;
  // Build, by the holder of the build.
  bool BuildHeld(const RowsToRead& picture, const std::atomic<bool>& cancel,
                 const std::function<void()>& level_ready, int threads) noexcept;
  // The one build's hold; false where another build has it.
  bool StartBuilding();
  // The build has stopped: it lets go, and every waiter is woken.
  void StopBuilding() noexcept;
  // Wakes the waiters whose level is ready, or all once no build runs.
  void WakeReady() const;  // lock held

  std::vector<Level> levels_;  // levels_[k - 1] is level k
  std::atomic<int> ready_{0};
  // Who builds the levels and who waits for them is none of their value.
  struct Wait {
    std::uint64_t waiter;
    std::function<void()> wake;
    int level;  // the level that wakes it
  };
  mutable std::mutex mutex_;
  bool building_ = false;
  mutable std::vector<Wait> waits_;
  mutable std::uint64_t waiters_ = 0;  // waiters made so far, for their ids
};

// The levels of one picture built in the background, attached to the
// picture's pixel memory (TBitmap::Levels) from the start. Each level ready,
// and the build's stop, wakes the levels' waiters (ReducedLevels::Waiter).
// Levels that a cancelled build left half made stay attached, for every copy
// sharing the pixels, and a later build of any of those copies goes on from
// them. The task builds from its own share of the pixels, which it lets go
// before it stops. A write to the picture meanwhile copies its pixels (as
// for any shared copy) and drops the levels from it. Destroying the build
// cancels it and waits for the task (at most one batch of rows). Until the
// task ends it holds the pixels and the levels: destroy the build when the
// picture goes (before the next open weighs its memory), not only the
// picture.
class LevelsBuild {
 public:
  // Whether a build of `picture` has anything to do: it has pixels, and no
  // levels, or levels not whole that no build holds.
  static bool Wanted(const TBitmap& picture);

  // Made on the thread that owns the picture. The task builds from a
  // PixelBuffer::Share of the pixels, so a write meanwhile copies them
  // instead of changing what it reads.
  // Attaches new levels of `channels` to a picture without levels, or goes
  // on with the levels it has (of their own channels). Throws
  // std::bad_alloc where the levels' memory is refused (nothing is attached
  // then), std::system_error where no thread can be started (new levels
  // stay attached, for a later build). Where the picture is not Wanted
  // there is nothing to do: no levels, no thread.
  LevelsBuild(TBitmap& picture, ReducedLevels::Channels channels);
  LevelsBuild(const LevelsBuild&) = delete;
  LevelsBuild& operator=(const LevelsBuild&) = delete;

  // The levels being built (null where there was nothing to do).
  const ReducedLevels* Levels() const { return levels_.get(); }
  // Whether the task has ended (every level built, or cancelled); it is so
  // before the stop wakes the waiters.
  bool Done() const { return task_.Done(); }
  // The task stops at its next batch of rows.
  void Cancel() { task_.Cancel(); }

 private:
  std::shared_ptr<ReducedLevels> levels_;
  BackgroundTask task_;  // last: cancelled and joined before the levels go
};
