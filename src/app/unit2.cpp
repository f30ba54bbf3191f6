#include "app/unit2.h"

#include "app/gray_export.h"
#include "app/unit1.h"
#include "ui/export/drag_out.h"

TForm2* Form2 = nullptr;
TBitmap* PreviewSnapshot = new TBitmap;  // never freed: lives for the whole run

TForm2::TForm2(TComponent* owner) : TForm(owner) {
  LoadDescription("unit2.form",
                  Published().Field("Image1", Image1).Event("FormPaint", this, &TForm2::FormPaint));
  SetDoubleBuffered(true);
  SetCaption(Form1->Label1->Caption());
  // The result view plus the frame and caption: the picture fills the client area.
  SetWidth(Form1->Image2->Width() + kFrameWidth);
  SetHeight(Form1->Image2->Height() + kFrameHeight);

  PreviewSnapshot->SetPixelFormat(pf24bit);
  PreviewSnapshot->Assign(Form1->Image2->Picture()->Bitmap());

  // The new view goes into the template's field: whichever preview window
  // paints next fills the newest view from the snapshot.
  Form2->Image1 = new TImage(this);
  TImage* newest = Form2->Image1;
  newest->SetParent(this);
  newest->SetStretch(true);
  newest->SetGrayPictures(true);
  newest->SetBoundsRect(ClientRect());
  newest->SetWidth(Form1->Image2->Width());
  newest->SetHeight(Form1->Image2->Height());
  // What a screen reader says: the window (named by its caption) and its
  // picture as torn off.
  SetAccessibleDescription("The gray picture as it was when this window was torn off");
  newest->SetAccessibleName(Form1->Image2->AccessibleName());
  newest->SetAccessibleDescription(Form1->Image2->AccessibleDescription());

  // Ctrl+C, Ctrl+S and a context menu with both take this window's own
  // picture.
  const PictureSource picture = GrayExport([newest] { return newest->Picture()->Graphic(); },
                                           [origin = Form1->ResultSourceFile()] { return origin; },
                                           [method = Form1->ShownGrayMethod()] { return method; });
  AddPictureCommands(*this, picture, /*context_menu=*/true);
  // ... and the picture can be dragged out into another program.
  AddPictureDrag(*newest, picture);
  preview_image_ = newest;
  OnClosed = [this](TComponent* sender) { ReleaseAfterClose(sender); };
}

void TForm2::FormPaint(TComponent*) {
  TImage* newest = Form2->Image1;
  // A closed window's picture stays let go: nothing shows it again.
  if (const auto* window = dynamic_cast<const TForm2*>(newest->Owner()); window && window->closed_)
    return;
  newest->Picture()->Bitmap()->Assign(PreviewSnapshot);
}

void TForm2::ReleaseAfterClose(TComponent*) {
  closed_ = true;
  // Its share of the pixels goes, and with the last share the levels made
  // from them; a build of them for this view is stopped.
  preview_image_->Picture()->Assign(nullptr);
  ReleaseNativeWindow();
}
