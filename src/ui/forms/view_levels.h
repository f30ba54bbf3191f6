// The levels' part of a view: the reduced levels a shrunk frame needs, asked
// for when a frame was not final. Each level ready and the build's stop wake
// the view (a bare wake-up to its object, whose customEvent calls Woken and
// repaints); where nobody builds the levels, the view starts the build, or
// goes on with levels a stopped build left, itself, from the event loop.
// Where a build cannot start (no memory, no thread), frames stay
// point-sampled until the next change of picture, zoom or size asks again
// (AskAgain). No timer, no retry. The build starts from the loop, after the
// command whose paint found the levels missing, so an open's steps and time
// are untouched; its task touches only the levels and its own share of the
// pixels, and the wake-up carries no data. A view of gray pictures
// (TImage::SetGrayPictures: the result view, the previews) builds gray levels.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "graphics/bitmap.h"
#include "graphics/reduced_levels.h"

class ViewLevels {
 public:
  // `view` gets the wake-ups; it outlives this part.
  explicit ViewLevels(QObject& view) : view_(view) {}
  // Stops waiting, then cancels the build of its own and waits for it.
  ~ViewLevels();
  ViewLevels(const ViewLevels&) = delete;
  ViewLevels& operator=(const ViewLevels&) = delete;

  // A frame of `picture` (the view's) was not final: wait for the next
  // level, or have the build started from the loop where nobody builds them.
  void Need(const TBitmap& picture);
  // The view's wake-up: starts the build a frame asked for, of levels of
  // `kind` where the picture has none yet.
  void Woken(TBitmap* picture, ReducedLevels::Channels kind);
  // Lets go of the build and the wait that are not of the levels `picture`
  // has now (a new picture, or its pixels written): the build is cancelled
  // and joined.
  void Follow(const TBitmap* picture);
  // A change of picture, zoom or size: a build that could not start may be
  // tried again by the next frame that needs one.
  void AskAgain() { start_failed_ = false; }
  // Cancels the build of its own, if one runs, and waits for it.
  void Stop() { build_.reset(); }

 private:
  void Start(TBitmap& picture, ReducedLevels::Channels kind);

  QObject& view_;
  std::unique_ptr<LevelsBuild> build_;  // the view's own, running or ended
  std::optional<ReducedLevels::Waiter> waiter_;
  bool start_due_ = false;     // a wake-up to start the build is on its way
  bool start_failed_ = false;  // no memory or thread for it: not before AskAgain
};

// How a view starts a build: LevelsBuild's constructor, or for a test one
// that fails as the system may (std::bad_alloc, std::system_error). Returns
// the one it replaces; an empty one puts the real one back.
using LevelsStarter =
    std::function<std::unique_ptr<LevelsBuild>(TBitmap& picture, ReducedLevels::Channels kind)>;
LevelsStarter SetLevelsStarter(LevelsStarter starter);
