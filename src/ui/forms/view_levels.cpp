#include "ui/forms/view_levels.h"

#include <new>
#include <system_error>
#include <utility>

#include "ui/base/wake_up.h"

namespace {

LevelsStarter& Starter() {
  static LevelsStarter starter;
  return starter;
}

}  // namespace

LevelsStarter SetLevelsStarter(LevelsStarter starter) {
  std::swap(starter, Starter());
  return starter;
}

ViewLevels::~ViewLevels() {
  waiter_.reset();  // no wake-up after this
  build_.reset();
}

// Views whose pictures share the pixels share the levels: while one of them
// builds, the others wait on the same levels, and where that build stops
// (its view got another picture, or went) the next to need them goes on.
void ViewLevels::Need(const TBitmap& picture) {
  if (start_failed_) return;
  if (LevelsBuild::Wanted(picture)) {
    // Not from the paint: after the command whose paint found them missing.
    if (!std::exchange(start_due_, true)) PostWakeUp(&view_);
    return;
  }
  std::shared_ptr<const ReducedLevels> levels = picture.SharedLevels();
  if (!levels) return;
  if (!waiter_ || &waiter_->Levels() != levels.get())
    waiter_.emplace(levels, [view = &view_] { PostWakeUp(view); });
  // Woken at once should the build have stopped since Wanted looked.
  waiter_->WakeWhenReady(levels->ReadyCount() + 1);
}

void ViewLevels::Woken(TBitmap* picture, ReducedLevels::Channels kind) {
  if (!std::exchange(start_due_, false)) return;
  Follow(picture);
  if (picture) Start(*picture, kind);
}

void ViewLevels::Follow(const TBitmap* picture) {
  const ReducedLevels* now = picture ? picture->Levels() : nullptr;
  if (waiter_ && &waiter_->Levels() != now) waiter_.reset();
  if (build_ && build_->Levels() != now) build_.reset();
}

void ViewLevels::Start(TBitmap& picture, ReducedLevels::Channels kind) {
  if (!LevelsBuild::Wanted(picture)) return;
  build_.reset();  // one of ours that ended
  try {
    build_ = Starter() ? Starter()(picture, kind) : std::make_unique<LevelsBuild>(picture, kind);
  } catch (const std::bad_alloc&) {
    start_failed_ = true;
  } catch (const std::system_error&) {
    start_failed_ = true;
  }
}
