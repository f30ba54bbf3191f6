// An open's work off the GUI thread: a BackgroundTask whose end the GUI
// thread hears from the event loop, so that no window waits for a decode.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "graphics/background_task.h"

class QObject;

class OpenJob {
 public:
  // Starts `work(cancel)` at once (it must be noexcept). `ended` runs on the
  // GUI thread from the event loop once the work has returned, the task
  // joined first (so all the work wrote is there to read), unless the job
  // was cancelled or is gone by then. It may delete the job.
  template <class Work>
  OpenJob(Work work, std::function<void()> ended) : ended_(std::move(ended)) {
    static_assert(std::is_nothrow_invocable_v<Work&, const std::atomic<bool>&>,
                  "the work runs on a thread of its own: it must be noexcept");
    MakeWakee();
    task_.Start(std::move(work), [this]() noexcept { WorkEnded(); });
  }
  // Cancels the work and waits for it; `ended` does not run.
  ~OpenJob();
  OpenJob(const OpenJob&) = delete;
  OpenJob& operator=(const OpenJob&) = delete;

  // Asks the work to stop, waits for it to return and forgets its end.
  void CancelAndJoin();
  bool Done() const { return task_.Done(); }

 private:
  void MakeWakee();
  void WorkEnded() noexcept;  // on the task's thread
  void Woken();               // on the GUI thread

  std::function<void()> ended_;
  std::mutex lock_;
  QObject* wakee_ = nullptr;  // guarded by lock_: null once nobody is to be woken
  std::unique_ptr<QObject> wakee_owner_;
  BackgroundTask task_;  // last: cancelled and joined before the rest goes
};
