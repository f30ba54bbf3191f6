#include "ui/import/open_job.h"

#include <QEvent>
#include <QObject>

#include "ui/base/program_calls.h"
#include "ui/base/wake_up.h"

namespace {

class Wakee final : public QObject {
 public:
  explicit Wakee(std::function<void()> woken) : woken_(std::move(woken)) {}
  void customEvent(QEvent*) override {
    CallProgram([this] { woken_(); });
  }

 private:
  std::function<void()> woken_;
};

}  // namespace

void OpenJob::MakeWakee() {
  wakee_owner_ = std::make_unique<Wakee>([this] { Woken(); });
  wakee_ = wakee_owner_.get();
}

OpenJob::~OpenJob() { CancelAndJoin(); }

void OpenJob::CancelAndJoin() {
  {
    std::lock_guard lock(lock_);
    wakee_ = nullptr;
  }
  task_.Cancel();
  task_.Join();
}

void OpenJob::WorkEnded() noexcept {
  std::lock_guard lock(lock_);
  if (wakee_) PostWakeUp(wakee_);
}

void OpenJob::Woken() {
  {
    std::lock_guard lock(lock_);
    if (!wakee_) return;  // cancelled since the wake-up was posted
    wakee_ = nullptr;
  }
  task_.Join();  // what the work wrote is this thread's from here on
  // The wakee runs this: it goes from the loop, the job may go at once.
  wakee_owner_.release()->deleteLater();
  // Last: it may delete this job.
  const std::function<void()> ended = std::move(ended_);
  ended();
}
