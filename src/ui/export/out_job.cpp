#include "ui/export/out_job.h"

#include <QEvent>
#include <QObject>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "graphics/bitmap.h"
#include "ui/base/wake_up.h"

namespace out_job_detail {

// Shared by the job (GUI thread) and its thread; the mutex guards `done`,
// `parts` and `receiver`, the atomics need none. `run` is the GUI thread's:
// the worker calls it and never lets it go.
struct State {
  std::atomic<bool> cancel{false};
  std::atomic<std::int64_t> rows_done{0};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool done = false;
  int parts = 0;
  QObject* receiver = nullptr;  // null once the job goes: nobody is woken
  std::function<void(const OutProgress&)> run;
  std::unique_ptr<QObject> receiver_owner;
  std::jthread thread;
};

}  // namespace out_job_detail

using out_job_detail::State;

namespace {

// Holds what runs when the work is over, on the GUI thread, so that nothing
// of it is made or let go on the job's thread.
class Receiver final : public QObject {
 public:
  Receiver(std::function<void()> finished, std::mutex& job_lock)
      : finished_(std::move(finished)), job_lock_(job_lock) {}
  // The job's wake-up. The work ended before its thread last let go of the
  // job's lock: taking the lock once makes all it wrote visible here, in a
  // way a thread checker sees too (Qt's hand-off of the event it cannot).
  void customEvent(QEvent*) override {
    { std::lock_guard lock(job_lock_); }
    if (finished_) finished_();
  }

 private:
  std::function<void()> finished_;
  std::mutex& job_lock_;
};

}  // namespace

OutProgress::OutProgress(State& state) : state_(state) {}

bool OutProgress::Cancelled() const { return state_.cancel.load(std::memory_order_relaxed); }

PngProgress OutProgress::ForWriter() const { return {&state_.cancel, &state_.rows_done}; }

void OutProgress::PartDone() const {
  std::lock_guard lock(state_.mutex);
  ++state_.parts;
  state_.changed.notify_all();
}

namespace out_job_detail {

Runner::Runner() : state_(std::make_unique<State>()) {}

Runner::~Runner() { Stop(); }

void Runner::Start(std::function<void(const OutProgress&)> run, std::function<void()> finished) {
  state_->run = std::move(run);
  state_->receiver_owner = std::make_unique<Receiver>(std::move(finished), state_->mutex);
  state_->receiver = state_->receiver_owner.get();
  state_->thread = std::jthread([state = state_.get()]() noexcept {
    state->run(OutProgress(*state));
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->changed.notify_all();
    if (state->receiver) PostWakeUp(state->receiver);
  });
}

void Runner::Stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver = nullptr;
  }
  state_->cancel = true;
  Finish();
  state_->receiver_owner.reset();
}

void Runner::Finish() {
  if (state_->thread.joinable()) state_->thread.join();
  state_->run = nullptr;  // here, on the GUI thread, with all it captures
}

void Runner::Cancel() { state_->cancel = true; }

bool Runner::Cancelled() const { return state_->cancel; }

bool Runner::Done() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void Runner::WaitForParts(int parts) const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->done || state_->parts >= parts; });
}

std::int64_t Runner::RowsDone() const { return state_->rows_done.load(std::memory_order_relaxed); }

}  // namespace out_job_detail

PictureAtRequest TakePicture(const TBitmap& picture,
                             const std::function<GrayLevels(const TBitmap&)>& levels) {
  auto copy = std::make_unique<TBitmap>();
  copy->Assign(&picture);
  const GrayLevels view = levels(*copy);
  return {std::move(copy), view};
}
