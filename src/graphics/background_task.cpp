#include "graphics/background_task.h"

void BackgroundTask::Launch(std::unique_ptr<Run> run) {
  Join();  // a task is started once; should it be again, the last work ends first
  run_ = std::move(run);
  done_.store(false, std::memory_order_relaxed);
  try {
    thread_ = std::jthread([this]() noexcept {
      run_->Call(cancel_);
      done_.store(true, std::memory_order_release);
      run_->After();
    });
  } catch (...) {
    done_.store(true, std::memory_order_relaxed);
    run_.reset();
    throw;
  }
}

void BackgroundTask::Join() noexcept {
  if (thread_.joinable()) thread_.join();
  run_.reset();
}
