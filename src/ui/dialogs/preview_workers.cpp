#include "ui/dialogs/preview_workers.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Not Qt's global pool: Qt paints and scales images on that one, and a slow
// file must never hold up a paint. Plain std threads, not a QThreadPool:
// ThreadSanitizer cannot see the hand-off inside Qt's pool (its locks are not
// instrumented), but it sees this one.
class PreviewWorkers : public QObject {
 public:
  explicit PreviewWorkers(QObject* parent) : QObject(parent) {
    for (auto& thread : threads_) thread = std::jthread([this] { Loop(); });
  }
  // Runs what is queued, then the jthreads join.
  ~PreviewWorkers() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }
  void Start(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }
  void WaitForDone() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
  }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
      lock.unlock();
      job();
      job = nullptr;  // its captures go before the job counts as done
      lock.lock();
      --running_;
      if (jobs_.empty() && running_ == 0) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  int running_ = 0;
  bool stopping_ = false;
  std::array<std::jthread, 2> threads_;  // last: they start once the rest exists
};

PreviewWorkers& Pool() {
  static QPointer<PreviewWorkers> pool;
  if (!pool)
    pool =
        new PreviewWorkers(QCoreApplication::instance());  // waited for when the application goes
  return *pool;
}

}  // namespace

void StartPreviewJob(std::function<void()> job) { Pool().Start(std::move(job)); }

void WaitForPreviewWorkers() { Pool().WaitForDone(); }
