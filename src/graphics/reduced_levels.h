// Reduced levels of a picture: its halvings, for drawing it shrunk from few
// pixels. Level k >= 1 is ceil(w / 2^k) x ceil(h / 2^k), each pixel the mean
// of the 2 x 2 pixels of the level below that it covers, weighted by the
// picture pixels each of them covers (so an odd edge is the mean of what it
// covers). Level 0 is the picture itself and is not held here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/page_memory.h"
#include "graphics/parallel_rows.h"

class ReducedLevels {
 public:
  // What a level pixel holds: B,G,R of a colour picture, or one byte of a
  // gray one (R = G = B, read from the picture's first byte of each pixel).
  enum class Channels : int { kColour = 3, kGray = 1 };

  // The memory of every level of a width x height picture, none of it ready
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
  // any thread while a build goes on.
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
  // them. `level_ready` (may be empty) runs after each level is ready, on
  // the building thread, and must not throw. Returns whether every level
  // was built. One build at a time.
  bool Build(const RowsToRead& picture, const std::atomic<bool>& cancel,
             const std::function<void()>& level_ready = {}, int threads = kPassThreads) noexcept;

  // Levels shared by several pictures' views are built by one of them at a
  // time, the one that holds them (LevelsBuild). Safe on any thread.
  bool Held() const { return held_.load(std::memory_order_acquire); }
  // Takes the hold; false where another has it.
  bool TryHold() { return !held_.exchange(true, std::memory_order_acq_rel); }
  void LetGo() { held_.store(false, std::memory_order_release); }

 private:
  struct Level {
    int width, height;
    FreshArray<std::uint8_t> pixels;
  };
  int width_, height_;
  Channels channels_;
  std::vector<Level> levels_;  // levels_[k - 1] is level k
  std::atomic<int> ready_{0};
  std::atomic<bool> held_{false};
};

// The levels of one picture built in the background, attached to the
// picture's pixel memory (TBitmap::Levels) from the start. Levels that a
// cancelled build left half made stay attached, for every copy sharing the
// pixels, and a later build of any of those copies goes on from them. A
// worker thread builds from its own share of the pixels, which it lets go
// when it ends. A write to the picture meanwhile copies its pixels (as for
// any shared copy) and drops the levels from it. Destroying the build
// cancels it and waits for the worker (at most one batch of rows). Until
// the worker ends it holds the pixels and the levels: destroy the build
// when the picture goes (before the next open weighs its memory), not only
// the picture.
class LevelsBuild {
 public:
  // Whether a build of `picture` has anything to do: it has pixels, and no
  // levels, or levels not whole that no build holds.
  static bool Wanted(const TBitmap& picture);

  // Attaches new levels of `channels` to a picture without levels, or goes
  // on with the levels it has (of their own channels). `level_ready` runs
  // on the worker thread after each level is ready and after the last (also
  // when cancelled): it must be thread-safe and not throw; it typically
  // posts a repaint. Throws std::bad_alloc where the levels' memory is
  // refused (nothing is attached then), std::system_error where no thread
  // can be started (new levels stay attached, for a later build). Where the
  // picture is not Wanted there is nothing to do: no levels, no thread.
  LevelsBuild(TBitmap& picture, ReducedLevels::Channels channels,
              std::function<void()> level_ready = {});
  ~LevelsBuild();
  LevelsBuild(const LevelsBuild&) = delete;
  LevelsBuild& operator=(const LevelsBuild&) = delete;

  // The levels being built (null where there was nothing to do).
  const ReducedLevels* Levels() const { return levels_.get(); }
  // Whether the worker has ended (every level built, or cancelled).
  bool Done() const { return done_.load(std::memory_order_acquire); }
  // Sets the cancel flag; the worker stops at its next batch.
  void Cancel() { cancel_.store(true, std::memory_order_relaxed); }

 private:
  std::shared_ptr<ReducedLevels> levels_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  std::jthread worker_;  // last: joined before the fields it uses go
};
