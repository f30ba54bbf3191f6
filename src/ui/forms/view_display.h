// A view's picture already in the screen's colours: a copy of its pixels
// through the view's colour table, and the copy's own reduced levels, made
// once on a task of its own after the picture is shown, so that later
// frames at any zoom go to Qt as the pixels of an untagged picture do, with
// nothing converted at the paint. Until it is made, where the budget has no
// room for it (DisplayCopyFits) or where no thread or memory can be had, the
// view converts what it paints as before. The copy is made by the same
// table the paints use, so a frame at its own size or enlarged shows the
// same pixels either way. Shrunk, the copy's levels average converted
// pixels where a paint without it converts averaged ones (a few levels
// apart on smooth tones, more on sharp edges), so while the copy comes the
// view builds no stored levels: its point-sampled frames are not final, and
// the copy's frames replace them as filtered frames replace point-sampled
// ones on an untagged picture.
//
// It holds a share of the picture's pixels from the paint that asks for it
// until it is dropped: a write to the picture then copies them, so the
// share's memory names the pixels the copy was made from. A new picture, a
// write, a new table (another space, a new screen profile) drops it, and so
// does an open (Hold), whose picture is then in memory beside it. GUI
// thread only; the task touches the share's rows, the table and a bitmap
// of its own, and wakes the view with a bare wake-up (its customEvent calls
// Woken).
#pragma once

#include <QObject>
#include <memory>

#include "graphics/background_task.h"
#include "graphics/bitmap.h"
#include "graphics/colour_table.h"

class DisplayCopy {
 public:
  // `view` gets the wake-ups; it outlives this part.
  explicit DisplayCopy(QObject& view) : view_(view) {}
  // Cancels the task, if one runs, and waits for it.
  ~DisplayCopy() { Drop(); }
  DisplayCopy(const DisplayCopy&) = delete;
  DisplayCopy& operator=(const DisplayCopy&) = delete;

  // The copy of `picture` through `table` where it is made; else null, and
  // where none was asked for this pair, it is asked for from the loop.
  const TBitmap* For(const TBitmap& picture, const std::shared_ptr<const ColourTable>& table);
  // The view's wake-up: starts the copy a paint asked for (if `picture` and
  // `table` are still what it was asked for), or takes the one made.
  void Woken(const TBitmap* picture, const std::shared_ptr<const ColourTable>& table);
  // Drops the copy (and its task) unless it is of `picture`'s pixels.
  void Follow(const TBitmap* picture);
  // Cancels and joins the task and lets go of the copy and the share.
  void Drop();
  // Drops the copy and asks for none of `picture` (the view's now) until
  // the view shows another or Resume: an open under way needs the memory.
  void Hold(const TBitmap* picture);
  // Ends a Hold: the next paint asks again.
  void Resume() {
    if (state_ == State::kHeld) Drop();
  }
  // Whether a copy is asked for or being made: its frames will replace the
  // ones converted at the paint.
  bool Coming() const { return state_ == State::kAsked || state_ == State::kMaking; }

  enum class State { kNone, kAsked, kMaking, kReady, kSkipped, kHeld };
  State Now() const { return state_; }

 private:
  bool Of(const TBitmap& picture) const;
  void Start();
  void Skip();

  struct Made {
    TBitmap copy;  // the task's alone until it is done
    bool whole = false;
  };

  QObject& view_;
  State state_ = State::kNone;
  TBitmap source_;  // the share of the pixels the copy is made from
  std::shared_ptr<const ColourTable> table_;
  std::unique_ptr<Made> made_;
  std::unique_ptr<BackgroundTask> task_;  // cancelled and joined before made_ goes
};
