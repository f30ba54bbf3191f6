// Work the user starts on a picture going out (a save, the bytes of a copy or
// of a drag) runs on a thread of its own, so that no window waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "graphics/png_writer.h"

class QObject;
class TBitmap;

// What the work sees of its job: the flag that asks it to stop, and the
// count of rows it has done. Nothing else of the job is shared.
struct OutProgress {
  const std::atomic<bool>& cancel;
  std::atomic<std::int64_t>& rows_done;

  PngProgress ForWriter(int threads) const { return {&cancel, &rows_done, threads}; }
};

// One piece of work on a std::thread of its own (ThreadSanitizer sees its
// hand-offs, which it cannot in Qt's pools). The work must be noexcept and
// touch only what it was handed; the GUI thread reads what it left once Done
// says so (the job's mutex orders the two).
class OutJob {
 public:
  // Starts `work` at once. `finished`, if given, runs on the GUI thread from
  // the event loop once the work has returned, unless the job is gone by then.
  OutJob(std::function<void(const OutProgress&)> work, std::function<void()> finished);
  // Cancels the work and waits for it to return; `finished` does not run.
  ~OutJob();
  OutJob(const OutJob&) = delete;
  OutJob& operator=(const OutJob&) = delete;

  // Asks the work to stop; it sees the flag at its next check.
  void Cancel();
  bool Cancelled() const;
  // The work has returned: what it left may be read.
  bool Done() const;
  // Blocks until the work has returned.
  void Wait() const;
  std::int64_t RowsDone() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<QObject> receiver_;  // where the wake-up for `finished` goes
};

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
