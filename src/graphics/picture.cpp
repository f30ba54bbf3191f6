/*
 * Every change of bitmap goes through Attach, which links a new one's notices to the picture's
 * OnChange and then fires it.
 */
#include "graphics/picture.h"

TBitmap* TPicture::Bitmap() {
  if (!bitmap_) Attach(std::make_unique<TBitmap>());
  return bitmap_.get();
}

void TPicture::Assign(const TBitmap* source) {
  if (!source) {
    Attach(nullptr);
    return;
  }
  // Copied before the old bitmap goes: `source` may be that very bitmap.
  auto copy = std::make_unique<TBitmap>();
  copy->Assign(source);
  Attach(std::move(copy));
}

void TPicture::Attach(std::unique_ptr<TBitmap> bitmap) {
  bitmap_ = std::move(bitmap);
  if (bitmap_) {
    bitmap_->OnChange = [this] {
      if (OnChange) OnChange();
    };
    bitmap_->AcknowledgeChange();
  }
  if (OnChange) OnChange();
}
