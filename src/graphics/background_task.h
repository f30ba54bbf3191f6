// One piece of work off the GUI thread: started once, asked to stop by a
// flag the work reads between its steps, and joined. The levels' build and
// the pictures going out run on it; so should any later background work.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

class BackgroundTask {
 public:
  // Nothing after the work (the default `ended`).
  struct NothingMore {
    void operator()() const noexcept {}
  };

  BackgroundTask() = default;  // runs nothing: Done
  // Cancels the work and waits for it.
  ~BackgroundTask() {
    Cancel();
    Join();
  }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  // Runs `work(cancel)` on a std::jthread of its own (ThreadSanitizer sees
  // its start and its join), then `ended()` there, once Done() is true: the
  // place to wake whoever waits for the work. `cancel` is the flag Cancel
  // sets. The work and `ended` are kept here and let go by Join, on the
  // joining thread, never on the worker, with all they capture. Throws
  // std::system_error where no thread can be started (both are let go then,
  // nothing runs and the task stays Done). Once a task.
  template <class Work, class Ended = NothingMore>
  void Start(Work work, Ended ended = {}) {
    static_assert(std::is_nothrow_invocable_v<Work&, const std::atomic<bool>&>,
                  "the work runs on a thread of its own: it must be noexcept");
    static_assert(std::is_nothrow_invocable_v<Ended&>, "so must what runs after it");
    Launch(std::make_unique<Body<Work, Ended>>(std::move(work), std::move(ended)));
  }

  // Asks the work to stop; it sees the flag at its next check.
  void Cancel() noexcept { cancel_.store(true, std::memory_order_relaxed); }
  bool Cancelled() const noexcept { return cancel_.load(std::memory_order_relaxed); }
  // The work has returned (a task not started is done).
  bool Done() const noexcept { return done_.load(std::memory_order_acquire); }
  // Waits for the work and `ended` to return and lets them go, here. Never
  // from the work itself.
  void Join() noexcept;

 private:
  struct Run {
    virtual ~Run() = default;
    virtual void Call(const std::atomic<bool>& cancel) noexcept = 0;
    virtual void After() noexcept = 0;
  };
  template <class Work, class Ended>
  struct Body final : Run {
    Body(Work w, Ended e) : work(std::move(w)), ended(std::move(e)) {}
    void Call(const std::atomic<bool>& cancel) noexcept override { work(cancel); }
    void After() noexcept override { ended(); }
    Work work;
    Ended ended;
  };
  void Launch(std::unique_ptr<Run> run);

  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{true};
  std::unique_ptr<Run> run_;
  std::jthread thread_;  // last: joined before the fields it uses go
};
