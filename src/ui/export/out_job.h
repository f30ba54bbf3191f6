// Work the user starts on a picture going out (a save, the bytes of a copy or
// of a drag) runs on a thread of its own, so that no window waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "graphics/png_writer.h"

class TBitmap;

// The picture at the moment the user asked, for work on another thread: a
// copy sharing the picture's pixel memory (Assign; whoever writes first
// copies), and where its levels lie. Made, read and let go on the GUI thread;
// the work gets only `levels`, const rows valid while the copy lives.
struct PictureAtRequest {
  std::unique_ptr<TBitmap> copy;
  GrayLevels levels;
};
PictureAtRequest TakePicture(const TBitmap& picture,
                             const std::function<GrayLevels(const TBitmap&)>& levels);

namespace out_job_detail {
struct State;
}

// What the work sees of its job: the flag that asks it to stop, the count of
// rows it has done, and a mark for each part of its result that is ready.
class OutProgress {
 public:
  explicit OutProgress(out_job_detail::State& state);

  bool Cancelled() const;
  PngProgress ForWriter() const;
  // The next part of the result is ready: who waits for it (WaitForParts)
  // may read it where the work put it for sharing.
  void PartDone() const;

 private:
  out_job_detail::State& state_;
};

namespace out_job_detail {

// The thread, its flags and its wake-up, whatever the result. The run
// function is kept here and let go on the GUI thread, never on the worker.
class Runner {
 public:
  Runner();
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // `finished` runs on the GUI thread from the event loop once `run` has
  // returned, unless Stop came first.
  void Start(std::function<void(const OutProgress&)> run, std::function<void()> finished);
  // Cancels, waits for the work to return and lets the run function go.
  void Stop();
  // Waits for the work to return and lets the run function go.
  void Finish();
  void Cancel();
  bool Cancelled() const;
  bool Done() const;
  void WaitForParts(int parts) const;
  std::int64_t RowsDone() const;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace out_job_detail

// One piece of work on a std::thread of its own (ThreadSanitizer sees its
// hand-offs, which it cannot in Qt's pools), over the picture copy the job
// owns. The work gets the copy's levels and its progress, and returns its
// result; the job hands that by value to the GUI thread. The copy and the
// work itself (with all it captures) are let go on the GUI thread, by the
// job, whatever the work holds.
template <class Result>
class OutJob {
 public:
  // Starts `work` at once (it must be noexcept). `finished`, if given, runs on
  // the GUI thread from the event loop with the result once the work has
  // returned, unless Take came first or the job is gone by then. It must not
  // delete the job (deleteLater may).
  template <class Work>
  OutJob(PictureAtRequest picture, Work work, std::function<void(Result)> finished = {})
      : picture_(std::move(picture)), finished_(std::move(finished)) {
    static_assert(
        std::is_nothrow_invocable_r_v<Result, Work&, const GrayLevels&, const OutProgress&>,
        "the work runs on a thread of its own: it returns its result and throws nothing");
    runner_.Start(
        [work = std::move(work), levels = picture_.levels,
         slot = &result_](const OutProgress& progress) mutable noexcept {
          slot->emplace(work(levels, progress));
        },
        [this] {
          if (!taken_ && finished_) finished_(Take());
        });
  }
  // Cancels the work and waits for it to return; `finished` does not run.
  ~OutJob() { runner_.Stop(); }
  OutJob(const OutJob&) = delete;
  OutJob& operator=(const OutJob&) = delete;

  // Asks the work to stop; it sees the flag at its next check.
  void Cancel() { runner_.Cancel(); }
  bool Cancelled() const { return runner_.Cancelled(); }
  // The work has returned.
  bool Done() const { return runner_.Done(); }
  std::int64_t RowsDone() const { return runner_.RowsDone(); }
  // Blocks until the work has marked `parts` parts done (or returned).
  void WaitForParts(int parts) const { runner_.WaitForParts(parts); }
  // The picture's levels (their rows only while the copy lives).
  const GrayLevels& Levels() const { return picture_.levels; }

  // Waits for the work, lets the copy go and gives the result, once; then
  // `finished` does not run.
  Result Take() {
    runner_.Finish();
    picture_.copy.reset();
    taken_ = true;
    return std::move(*result_);
  }
  bool Taken() const { return taken_; }

 private:
  PictureAtRequest picture_;
  std::function<void(Result)> finished_;
  std::optional<Result> result_;  // the work's until it returns
  bool taken_ = false;
  out_job_detail::Runner runner_;
};
