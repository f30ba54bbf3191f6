#include "ui/out/out_job.h"

#include <QEvent>
#include <QObject>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "graphics/bitmap.h"
#include "ui/base/wake_up.h"

// Shared by the job (GUI thread) and its thread; the mutex guards `done` and
// `receiver`, the atomics need none.
struct OutJob::State {
  std::atomic<bool> cancel{false};
  std::atomic<std::int64_t> rows_done{0};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  QObject* receiver = nullptr;  // null once the job goes: nobody is woken
  std::jthread thread;
};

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

OutJob::OutJob(std::function<void(const OutProgress&)> work, std::function<void()> finished)
    : state_(std::make_shared<State>()),
      receiver_(std::make_unique<Receiver>(std::move(finished), state_->mutex)) {
  state_->receiver = receiver_.get();
  state_->thread = std::jthread([state = state_.get(), work = std::move(work)]() mutable noexcept {
    work(OutProgress{state->cancel, state->rows_done});
    work = nullptr;  // its captures go before the job counts as done
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->finished.notify_all();
    if (state->receiver) PostWakeUp(state->receiver);
  });
}

OutJob::~OutJob() {
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver = nullptr;
  }
  state_->cancel = true;
  if (state_->thread.joinable()) state_->thread.join();
}

void OutJob::Cancel() { state_->cancel = true; }

bool OutJob::Cancelled() const { return state_->cancel; }

std::int64_t OutJob::RowsDone() const { return state_->rows_done.load(std::memory_order_relaxed); }

bool OutJob::Done() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void OutJob::Wait() const {
  std::unique_lock lock(state_->mutex);
  state_->finished.wait(lock, [this] { return state_->done; });
}

PictureAtRequest TakePicture(const TBitmap& picture,
                             const std::function<GrayLevels(const TBitmap&)>& levels) {
  auto copy = std::make_unique<TBitmap>();
  copy->Assign(&picture);
  const GrayLevels view = levels(*copy);
  return {std::move(copy), view};
}
