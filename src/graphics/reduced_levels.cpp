/*
 * Shrinks a picture into a chain of halved levels, each made from the one before it, and wakes the
 * readers waiting for them. The constructor allocates the levels; a build then fills them in order
 * and raises ready_ after each, which is what lets other threads read its rows. The mutex guards
 * the hold on the build and the list of waits, while ready_ is atomic and read without it.
 * BuildHeld has to run between StartBuilding and StopBuilding: Build does all three in one call,
 * LevelsBuild spreads them over a background task.
 */
#include "graphics/reduced_levels.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

// The picture pixels that pixel i of a level `scale` = 2^k picture pixels
// wide covers along an axis of `length`: `scale`, or fewer at the far edge.
int Cover(std::int64_t i, std::int64_t scale, std::int64_t length) {
  // With scale 4 and length 10, pixels 0 and 1 cover 4 and pixel 2 covers min(4, 10 - 8) = 2.
  // Pixel i must start inside the axis, or the result is zero or negative.
  return int(std::min(scale, length - i * scale));
}

// The mean of four, rounded half to even, so that rounding over many levels
// drifts neither up nor down.
inline std::uint8_t Mean4(unsigned sum) { return std::uint8_t((sum + 1 + ((sum >> 2) & 1)) >> 2); }

// One row of a level from rows `src0` and `src1` of the level below
// (`src1` may equal `src0` at an odd bottom edge, where `weight1` is 0).
// Pixels are kStep bytes apart in the source, kChannels of them read; the
// level's pixels are kChannels bytes. Every output pixel but the last of an
// odd-width row has a full 2 x 2; the edges weigh their children by the
// picture pixels each covers (weights given by the caller).
template <int kStep, int kChannels>
void ReduceRow(const std::uint8_t* src0, const std::uint8_t* src1, int weight0, int weight1,
               int src_width, std::uint8_t* dst, int dst_width, int last_weight0,
               int last_weight1) noexcept {
  const bool full_rows = weight0 == weight1;
  // Columns with both children of full width.
  const int full = last_weight0 == last_weight1 ? dst_width : dst_width - 1;
  // Both loops share x: the second takes up the columns the first left, which is the whole row
  // when the two source rows weigh differently.
  int x = 0;
  if (full_rows) {
    for (; x < full; ++x) {
      const std::uint8_t* a = src0 + std::size_t(2 * x) * kStep;
      const std::uint8_t* b = src1 + std::size_t(2 * x) * kStep;
      for (int c = 0; c < kChannels; ++c)
        dst[std::size_t(x) * kChannels + c] =
            Mean4(unsigned(a[c]) + a[c + kStep] + b[c] + b[c + kStep]);
    }
  }
  for (; x < dst_width; ++x) {
    const int left = 2 * x;
    // False at the last column of an odd-width source. The right weight is then 0, and the test of
    // wr below keeps the loop from reading a pixel past the row's end.
    const bool has_right = left + 1 < src_width;
    // Just the ratio of the weights counts within a pixel, so inner columns, whose children cover
    // equally many picture pixels, weigh 1 and 1 whatever the level's scale.
    const int wl = x == dst_width - 1 ? last_weight0 : 1;
    const int wr = has_right ? (x == dst_width - 1 ? last_weight1 : 1) : 0;
    const std::uint8_t* a = src0 + std::size_t(left) * kStep;
    const std::uint8_t* b = src1 + std::size_t(left) * kStep;
    const unsigned total = unsigned((wl + wr) * (weight0 + weight1));
    for (int c = 0; c < kChannels; ++c) {
      unsigned sum = unsigned(wl * weight0) * a[c] + unsigned(wl * weight1) * b[c];
      if (wr) sum += unsigned(wr * weight0) * a[c + kStep] + unsigned(wr * weight1) * b[c + kStep];
      dst[std::size_t(x) * kChannels + c] = std::uint8_t((sum + total / 2) / total);
    }
  }
}

using RowReducer = void (*)(const std::uint8_t*, const std::uint8_t*, int, int, int, std::uint8_t*,
                            int, int, int) noexcept;

// Step and channels become template constants, so the loops over a row run with fixed strides.
// With three channels any step but 4 is taken as 3; with one, any step but 4 and 3 is taken as 1,
// the packed gray levels.
RowReducer ReducerFor(int step, int channels) {
  if (channels == 3) return step == 4 ? ReduceRow<4, 3> : ReduceRow<3, 3>;
  switch (step) {
    case 4:
      return ReduceRow<4, 1>;
    case 3:
      return ReduceRow<3, 1>;
    default:
      return ReduceRow<1, 1>;
  }
}

}  // namespace

// Negative sides count as 0. All the pixel memory is obtained here, so a build allocates no level
// and the addresses of the rows stay put. A 5 x 3 picture gets levels of 3 x 2, 2 x 1 and 1 x 1.
ReducedLevels::ReducedLevels(int width, int height, Channels channels)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), channels_(channels) {
  const int count = CountFor(width_, height_);
  levels_.reserve(std::size_t(count));
  for (int k = 1; k <= count; ++k) {
    const int w = int(HalvedLength(width_, k)), h = int(HalvedLength(height_, k));
    levels_.push_back(
        {w, h, FreshArray<std::uint8_t>(std::size_t(w) * std::size_t(h) * std::size_t(channels))});
  }
}

std::uint64_t ReducedLevels::Bytes(std::int64_t width, std::int64_t height, Channels channels) {
  return ReducedLevelBytes(width, height, int(channels));
}

int ReducedLevels::CountFor(std::int64_t width, std::int64_t height) {
  return ReducedLevelCount(width, height);
}

// Level 0 answers with the picture's own size, so that BuildHeld can ask for level k - 1 even when
// k is 1. Stride and Row have no such case and need k >= 1.
int ReducedLevels::LevelWidth(int k) const { return k == 0 ? width_ : levels_[k - 1].width; }
int ReducedLevels::LevelHeight(int k) const { return k == 0 ? height_ : levels_[k - 1].height; }

std::size_t ReducedLevels::Stride(int k) const {
  return std::size_t(levels_[k - 1].width) * std::size_t(channels_);
}

const std::uint8_t* ReducedLevels::Row(int k, int y) const {
  return levels_[k - 1].pixels.data() + std::size_t(y) * Stride(k);
}

bool ReducedLevels::Ready(int k) const { return k <= ReadyCount(); }

bool ReducedLevels::Build(const RowsToRead& picture, const std::atomic<bool>& cancel,
                          const std::function<void()>& level_ready, int threads) noexcept {
  if (!StartBuilding()) return false;
  const bool whole = BuildHeld(picture, cancel, level_ready, threads);
  StopBuilding();
  return whole;
}

// The caller must hold the build; this neither takes the hold nor lets it go, whichever way it
// returns.
bool ReducedLevels::BuildHeld(const RowsToRead& picture, const std::atomic<bool>& cancel,
                              const std::function<void()>& level_ready, int threads) noexcept {
  if (picture.Width() != width_ || picture.Height() != height_) return false;
  const int channels = int(channels_);
  // A relaxed load is enough: ready_ is stored by the holder of the build alone, and the mutex
  // orders one holder's stores before the next one's load.
  for (int k = ready_.load(std::memory_order_relaxed) + 1; k <= Count(); ++k) {
    if (cancel.load(std::memory_order_relaxed)) return false;
    Level& level = levels_[std::size_t(k - 1)];
    const std::int64_t below_scale = std::int64_t(1) << (k - 1);
    const int src_width = LevelWidth(k - 1), src_height = LevelHeight(k - 1);
    // Level 1 reads the picture in its own pixel format, later levels read the packed pixels of
    // the level below.
    const int step = k == 1 ? BytesPerPixel(picture.Format()) : channels;
    const RowReducer reduce = ReducerFor(step, channels);
    // The last column's two children and the last row's, by what they cover.
    const int last0 = Cover(2 * std::int64_t(level.width - 1), below_scale, width_);
    // A picture 7 wide has a level 1 of 4 pixels covering 2, 2, 2 and 1. For the last pixel of
    // level 2, last0 is then 2 and last1 is 1. At width 5, level 1 has 3 pixels, so that last
    // pixel has no right child and last1 is 0.
    const int last1 = 2 * level.width - 1 < src_width
                          ? Cover(2 * std::int64_t(level.width) - 1, below_scale, width_)
                          : 0;
    const auto src_row = [&](int y) {
      return k == 1 ? picture.Row(y)
                    : levels_[std::size_t(k - 2)].pixels.data() +
                          std::size_t(y) * std::size_t(src_width) * channels;
    };
    const std::size_t stride = Stride(k);
    const auto body = [&](std::int64_t first, std::int64_t end) noexcept {
      if (cancel.load(std::memory_order_relaxed)) return;
      for (std::int64_t y = first; y < end; ++y) {
        const int top = int(2 * y);
        const bool has_bottom = top + 1 < src_height;
        int w0 = 1, w1 = has_bottom ? 1 : 0;
        if (y == level.height - 1) {
          w0 = Cover(top, below_scale, height_);
          if (has_bottom) w1 = Cover(top + 1, below_scale, height_);
        }
        // Without a bottom row the top row is passed twice: the reducer still reads through its
        // second pointer, and w1 = 0 takes that row out of the mean.
        reduce(src_row(top), src_row(has_bottom ? top + 1 : top), w0, w1, src_width,
               level.pixels.data() + std::size_t(y) * stride, level.width, last0, last1);
      }
    };
    // Small levels are not worth a thread.
    const std::int64_t pixels = std::int64_t(level.width) * level.height;
    // A batch is about 2^18 pixels, 256 rows at a width of 1024, and at least one row for wider
    // levels. Its size also sets how soon a cancel is noticed.
    RowBatches batches(level.height, std::max<std::int64_t>(1, (1 << 18) / level.width),
                       level.pixels.Rows(stride));
    ForEachRowBatch(batches, pixels >= (1 << 20) ? threads : 1, body);
    // Batches that saw the cancel left their rows unwritten, so the level must not be published. A
    // later build starts it again from its first row.
    if (cancel.load(std::memory_order_relaxed)) return false;
    // Stored before the waiters are looked through, since WakeReady compares their levels with
    // this count; the other way round, a reader waiting for level k would sleep on.
    ready_.store(k, std::memory_order_release);
    {
      std::lock_guard lock(mutex_);
      WakeReady();
    }
    // Called after the lock is released, so the callback may itself ask the levels something that
    // takes the mutex.
    if (level_ready) level_ready();
  }
  return true;
}

bool ReducedLevels::Building() const {
  std::lock_guard lock(mutex_);
  return building_;
}

// The exchange returns the old value, so of several callers just the one that found building_
// false gets the hold.
bool ReducedLevels::StartBuilding() {
  std::lock_guard lock(mutex_);
  return !std::exchange(building_, true);
}

void ReducedLevels::StopBuilding() noexcept {
  std::lock_guard lock(mutex_);
  // Cleared before WakeReady, which wakes every waiter once no build runs, even those whose level
  // was never made.
  building_ = false;
  WakeReady();
}

// Each due wait is woken and erased in one pass, still under the mutex, which is not recursive: a
// wake that called Waiting or WakeWhenReady on these levels would lock it twice.
void ReducedLevels::WakeReady() const {
  const int ready = ReadyCount();
  std::erase_if(waits_, [&](const Wait& wait) {
    if (building_ && wait.level > ready) return false;
    wait.wake();
    return true;
  });
}

std::size_t ReducedLevels::Waiting() const {
  std::lock_guard lock(mutex_);
  return waits_.size();
}

ReducedLevels::Waiter::Waiter(std::shared_ptr<const ReducedLevels> levels,
                              std::function<void()> wake)
    : levels_(std::move(levels)), wake_(std::move(wake)) {
  // Ids are handed out under the lock and not reused, so a wait in the list belongs to one waiter.
  // Nothing is listed until WakeWhenReady.
  std::lock_guard lock(levels_->mutex_);
  id_ = levels_->waiters_++;
}

// The id moves along, so a wait already listed stays in force for the new object. The old one has
// null levels, and its destructor leaves that wait alone.
ReducedLevels::Waiter::Waiter(Waiter&& other) noexcept
    : levels_(std::move(other.levels_)), wake_(std::move(other.wake_)), id_(other.id_) {}

ReducedLevels::Waiter& ReducedLevels::Waiter::operator=(Waiter&& other) noexcept {
  if (this != &other) {
    // This waiter's own wait must leave the old levels' list first, while levels_ and id_ still
    // say where it is.
    if (levels_) StopWaking();
    levels_ = std::move(other.levels_);
    wake_ = std::move(other.wake_);
    id_ = other.id_;
  }
  return *this;
}

ReducedLevels::Waiter::~Waiter() {
  if (levels_) StopWaking();
}

void ReducedLevels::Waiter::WakeWhenReady(int level) {
  std::lock_guard lock(levels_->mutex_);
  std::vector<Wait>& waits = levels_->waits_;
  const auto it = std::find_if(waits.begin(), waits.end(),
                               [this](const Wait& wait) { return wait.waiter == id_; });
  if (it != waits.end())
    it->level = level;
  else
    waits.push_back({id_, wake_, level});
  // Covers a level already ready or a build already stopped: the new wait is then woken at once,
  // on this thread, instead of waiting for news that has passed.
  levels_->WakeReady();
}

void ReducedLevels::Waiter::StopWaking() {
  // Wakes run under this same mutex, so taking it waits out one in progress.
  std::lock_guard lock(levels_->mutex_);
  std::erase_if(levels_->waits_, [this](const Wait& wait) { return wait.waiter == id_; });
}

// The answer can be out of date at once, so the constructor still has to win StartBuilding. If a
// build completes between the two tests here, the next one finds no level left to make.
bool LevelsBuild::Wanted(const TBitmap& picture) {
  if (picture.Empty()) return false;
  const ReducedLevels* levels = picture.Levels();
  return !levels || !(levels->Whole() || levels->Building());
}

LevelsBuild::LevelsBuild(TBitmap& picture, ReducedLevels::Channels channels) {
  if (!Wanted(picture)) return;
  std::shared_ptr<ReducedLevels> levels = picture.SharedLevels();
  if (!levels) {
    // Made in full before it is attached, so a refused allocation leaves the picture without
    // levels.
    levels = std::make_shared<ReducedLevels>(picture.Width(), picture.Height(), channels);
    picture.AttachLevels(levels);
  }
  if (!levels->StartBuilding()) return;  // another build took them since
  levels_ = std::move(levels);
  // The task's own share of the pixels: a write to the picture meanwhile
  // copies them rather than changing what the task reads.
  TBitmap share;
  share.Assign(&picture);
  const RowsToRead rows = share.ReadRows();
  BitmapHandle pixels = share.ReleaseHandle();
  ReducedLevels* const built = levels_.get();
  try {
    task_.Start(
        [built, rows,
         pixels = std::move(pixels)](const std::atomic<bool>& cancel) mutable noexcept {
          built->BuildHeld(rows, cancel, {}, kPassThreads);
          pixels.reset();  // before the stop: a woken view may write at once
        },
        [built]() noexcept { built->StopBuilding(); });
  } catch (...) {
    // No task will run its stop callback, so the hold is given back here. Otherwise the attached
    // levels would count as building for good, and Wanted would refuse each later build.
    built->StopBuilding();
    throw;
  }
}
