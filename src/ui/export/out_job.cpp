#include "ui/export/out_job.h"

#include <QEvent>
#include <QObject>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "graphics/bitmap.h"
#include "ui/base/wake_up.h"

namespace {

// Runs what the job does once the work is over, on the GUI thread, so that
// nothing of it is made or let go on the task's thread.
class Wakee final : public QObject {
 public:
  Wakee(std::function<void()> finished, std::mutex& job_lock)
      : finished_(std::move(finished)), job_lock_(job_lock) {}
  // The job's wake-up. The work ended before the task last let go of the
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

namespace out_job_detail {

// Shared by the job (GUI thread) and its task; the mutex guards `parts` and
// `wakee`, the counter needs none.
struct State {
  std::atomic<std::int64_t> rows_done{0};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  int parts = 0;
  QObject* wakee = nullptr;  // null once the job forgets it: nobody is woken
  std::unique_ptr<QObject> wakee_owner;
};

Receiver::Receiver(std::function<void()> finished) : state_(std::make_unique<State>()) {
  state_->wakee_owner = std::make_unique<Wakee>(std::move(finished), state_->mutex);
  state_->wakee = state_->wakee_owner.get();
}

Receiver::~Receiver() = default;

OutProgress Receiver::ProgressFor(const std::atomic<bool>& cancel) const {
  return OutProgress(*state_, cancel);
}

void Receiver::WorkEnded() noexcept {
  std::lock_guard lock(state_->mutex);
  state_->changed.notify_all();
  if (state_->wakee) PostWakeUp(state_->wakee);
}

void Receiver::Forget() {
  std::lock_guard lock(state_->mutex);
  state_->wakee = nullptr;
}

void Receiver::WaitForParts(int parts, const BackgroundTask& task) const {
  std::unique_lock lock(state_->mutex);
  // The task is Done before WorkEnded takes the lock to wake us.
  state_->changed.wait(lock, [&] { return task.Done() || state_->parts >= parts; });
}

std::int64_t Receiver::RowsDone() const {
  return state_->rows_done.load(std::memory_order_relaxed);
}

}  // namespace out_job_detail

using out_job_detail::State;

OutProgress::OutProgress(State& state, const std::atomic<bool>& cancel)
    : state_(state), cancel_(cancel) {}

bool OutProgress::Cancelled() const { return cancel_.load(std::memory_order_relaxed); }

PngProgress OutProgress::ForWriter() const { return {&cancel_, &state_.rows_done}; }

void OutProgress::PartDone() const {
  std::lock_guard lock(state_.mutex);
  ++state_.parts;
  state_.changed.notify_all();
}

PictureAtRequest TakePicture(const TBitmap& picture,
                             const std::function<GrayLevels(const TBitmap&)>& levels) {
  auto copy = std::make_unique<TBitmap>();
  copy->Assign(&picture);
  const GrayLevels view = levels(*copy);
  return {std::move(copy), view};
}
