// The preview window: an always-on-top copy of the gray result as it was when
// the window was torn off. Each construction copies the result view into
// PreviewSnapshot and stores its new view in the template's Image1; each
// paint copies the snapshot into that newest view, unless its window was
// closed. A closed preview lets go of its share of the pixels (and of the
// levels, with the last share) and of its native window, so that a long look
// at one picture with tear-offs closed again holds no more than one without
// (bench/preview_soak.py; docs/performance.md, "Memory: a long look at one
// picture, with tear-offs closed again").
#pragma once

#include "graphics/bitmap.h"
#include "ui/forms/controls.h"
#include "ui/forms/forms.h"

class TForm2 : public TForm {
 public:
  explicit TForm2(TComponent* owner);

  // In the template Form2: the picture view of the newest preview window.
  TImage* Image1 = nullptr;

  void FormPaint(TComponent* sender);

 private:
  // Closed, the window is never shown again (it stays, as every torn-off
  // window does, until the main window goes): its picture is let go, and
  // its native window with the window's worth of pixels behind it.
  void ReleaseAfterClose(TComponent* sender);

  TImage* preview_image_ = nullptr;  // this window's own newest view, when made
  bool closed_ = false;
};

// The hidden template, created at start-up and never shown.
extern TForm2* Form2;

// The result as it was at the latest tear-off; copied into the newest preview
// window's picture when that window paints. Lives as long as the process.
extern TBitmap* PreviewSnapshot;
