// Work the user starts on a picture going out (a save, the bytes of a copy or
// of a drag) runs on a background task, so that no window waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "graphics/background_task.h"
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
  OutProgress(out_job_detail::State& state, const std::atomic<bool>& cancel);

  bool Cancelled() const;
  PngProgress ForWriter() const;
  // The next part of the result is ready: who waits for it (WaitForParts)
  // may read it where the work put it for sharing.
  void PartDone() const;

 private:
  out_job_detail::State& state_;
  const std::atomic<bool>& cancel_;
};

namespace out_job_detail {

// What a job adds to its background task: the rows and parts the work marks,
// and the wake-up that brings the end of the work to the GUI thread. Made
// and let go on the GUI thread.
class Receiver {
 public:
  // `finished` runs on the GUI thread from the event loop once the work has
  // returned, unless Forget came first.
  explicit Receiver(std::function<void()> finished);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  OutProgress ProgressFor(const std::atomic<bool>& cancel) const;
  // On the task's thread, once the work has returned (and the task is
  // Done): wakes who waits for parts, and the GUI thread.
  void WorkEnded() noexcept;
  // Nothing is woken on the GUI thread from now on.
  void Forget();
  void WaitForParts(int parts, const BackgroundTask& task) const;
  std::int64_t RowsDone() const;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace out_job_detail

// One piece of work on a background task (BackgroundTask) over the picture
// copy the job owns. The work gets the copy's levels and its progress, and
// returns its result; the job hands that by value to the GUI thread. The
// copy and the work itself (with all it captures) are let go on the GUI
// thread, by the job, whatever the work holds.
template <class Result>
class OutJob {
 public:
  // Starts `work` at once (it must be noexcept). `finished`, if given, runs on
  // the GUI thread from the event loop with the result once the work has
  // returned, unless Take came first or the job is gone by then. It must not
  // delete the job (deleteLater may).
  template <class Work>
  OutJob(PictureAtRequest picture, Work work, std::function<void(Result)> finished = {})
      : picture_(std::move(picture)), finished_(std::move(finished)), receiver_([this] {
          if (!taken_ && finished_) finished_(Take());
        }) {
    static_assert(
        std::is_nothrow_invocable_r_v<Result, Work&, const GrayLevels&, const OutProgress&>,
        "the work runs on a thread of its own: it returns its result and throws nothing");
    task_.Start(
        [work = std::move(work), levels = picture_.levels, slot = &result_,
         receiver = &receiver_](const std::atomic<bool>& cancel) mutable noexcept {
          slot->emplace(work(levels, receiver->ProgressFor(cancel)));
        },
        [receiver = &receiver_]() noexcept { receiver->WorkEnded(); });
  }
  // Cancels the work and waits for it to return; `finished` does not run.
  ~OutJob() { receiver_.Forget(); }
  OutJob(const OutJob&) = delete;
  OutJob& operator=(const OutJob&) = delete;

  // Asks the work to stop; it sees the flag at its next check.
  void Cancel() { task_.Cancel(); }
  bool Cancelled() const { return task_.Cancelled(); }
  // The work has returned.
  bool Done() const { return task_.Done(); }
  std::int64_t RowsDone() const { return receiver_.RowsDone(); }
  // Blocks until the work has marked `parts` parts done (or returned).
  void WaitForParts(int parts) const { receiver_.WaitForParts(parts, task_); }
  // The picture's levels (their rows only while the copy lives).
  const GrayLevels& Levels() const { return picture_.levels; }

  // Waits for the work, lets it and the copy go and gives the result, once;
  // then `finished` does not run.
  Result Take() {
    task_.Join();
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
  out_job_detail::Receiver receiver_;
  BackgroundTask task_;  // last: cancelled and joined before the rest goes
};
