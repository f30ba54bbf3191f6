// The preview window: an always-on-top copy of the gray result as it was when
// the window was torn off.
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
