// TPicture: what an image view shows; holds at most one bitmap.
#pragma once

#include <functional>
#include <memory>

#include "graphics/bitmap.h"

class TPicture {
 public:
  TPicture() = default;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // The picture's bitmap; an empty picture first gets a new empty bitmap.
  TBitmap* Bitmap();
  // The picture takes its own copy of `source` (nullptr empties it).
  void SetBitmap(const TBitmap* source) { Assign(source); }
  void Assign(const TBitmap* source);

  // The bitmap if there is one, without creating it.
  TBitmap* Graphic() const { return bitmap_.get(); }
  bool Empty() const { return !bitmap_ || bitmap_->Empty(); }
  int Width() const { return bitmap_ ? bitmap_->Width() : 0; }
  int Height() const { return bitmap_ ? bitmap_->Height() : 0; }

  // Runs when the picture or its bitmap changes (coalesced like TBitmap's).
  std::function<void()> OnChange;

 private:
  void Attach(std::unique_ptr<TBitmap> bitmap);
  std::unique_ptr<TBitmap> bitmap_;
};
