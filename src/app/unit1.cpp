#include "app/unit1.h"

#include <string>
#include <utility>

#include "app/gray.h"
#include "app/unit2.h"
#include "graphics/memory_budget.h"

TForm1* Form1 = nullptr;
TBitmap* SourceBitmap = new TBitmap;  // never freed: lives for the whole run
std::int32_t PictureWidth = 0;
std::int32_t PictureHeight = 0;
std::unique_ptr<double[]> IntensityPlane;
bool DragArmed = false;

namespace {

constexpr int kViewGap = 10;  // between the source view and the result view
constexpr int kLabelGap = 5;  // between the result view and the label
constexpr int kLoadingSize = 10000;
const char* const kAlgorithmCaption = " Algorithm: Gray color ";

}  // namespace

TForm1::TForm1(TComponent* owner) : TForm(owner) {
  LoadDescription("unit1.form", TPublished()
                                    .Field("Image1", Image1)
                                    .Field("Image2", Image2)
                                    .Field("Label1", Label1)
                                    .Field("MainMenu1", MainMenu1)
                                    .Field("Open1", Open1)
                                    .Field("Bmp1", Bmp1)
                                    .Field("OpenPictureDialog1", OpenPictureDialog1)
                                    .Event("Bmp1Click", this, &TForm1::Bmp1Click)
                                    .Event("Image2MouseDown", this, &TForm1::Image2MouseDown)
                                    .Event("Image2MouseMove", this, &TForm1::Image2MouseMove)
                                    .Event("Image2MouseUp", this, &TForm1::Image2MouseUp));
  IntensityPlane.reset(new double[1]);
  // What each open creates besides the loaded pixels, so that an open the
  // machine cannot hold fails before the window changes: the conversion to
  // 24 bits, the result view's screen-format picture and the plane. The
  // source view shares the loaded pixels.
  SetLoadReserve({.converts_to_24bit = true,
                  .screen_bitmaps = 1,
                  .bytes_per_pixel = sizeof(IntensityPlane[0])});
  SetDoubleBuffered(true);
  DragArmed = false;
}

void TForm1::Bmp1Click(TComponent*) {
  Form1->Refresh();
  OpenPictureDialog1->Filter = GraphicFilter<TBitmap>();
  if (OpenPictureDialog1->Execute()) {
    IntensityPlane.reset();

    SourceBitmap->Dormant();
    SourceBitmap->FreeImage();
    TBitmapHandle released = SourceBitmap->ReleaseHandle();
    released.reset();

    SourceBitmap->LoadFromFile(OpenPictureDialog1->FileName);
    SourceBitmap->SetPixelFormat(pf24bit);

    // Empty and repaint both views first so that no remains of a larger
    // earlier picture survive the resize.
    Image1->Picture()->Assign(nullptr);
    Image2->Picture()->Assign(nullptr);
    Image1->Refresh();
    Image2->Refresh();
    Image1->SetWidth(kLoadingSize);
    Image1->SetHeight(kLoadingSize);
    Image2->SetWidth(kLoadingSize);
    Image2->SetHeight(kLoadingSize);

    Image1->Picture()->SetBitmap(SourceBitmap);
    PictureHeight = SourceBitmap->Height();
    PictureWidth = SourceBitmap->Width();
    Image1->SetWidth(PictureWidth);
    Image1->SetHeight(PictureHeight);
    Image2->SetWidth(PictureWidth);
    Image2->SetHeight(PictureHeight);

    // Default-initialised: every element is written by the conversion.
    IntensityPlane.reset(new double[std::size_t(PictureWidth) * std::size_t(PictureHeight)]);
    ConvertToGray();
  }

  Image2->SetLeft(Image1->Left() + Image1->Width() + kViewGap);
  Label1->SetTop(Image2->Top() + Image2->Height() + kLabelGap);
  Label1->SetLeft(Image2->Left());
  Label1->SetCaption(kAlgorithmCaption);
  Form1->Refresh();
}

void ConvertToGray() {
  const int width = PictureWidth, height = PictureHeight;
  // The plane is fresh and untouched here: its first touch in 2 MiB pages
  // costs a fraction of what 4 KiB pages cost.
  AdviseHugePages(IntensityPlane.get(), sizeof(double) * std::size_t(width) * std::size_t(height));
  for (int row = 0; row < height; ++row) {
    // Read-only rows: the source view shares these pixels, and a writable
    // row would make the source take its own copy first.
    const std::uint8_t* src_bgr = std::as_const(*SourceBitmap).ScanLine(row);
    double* plane_row = IntensityPlane.get() + std::size_t(width) * std::size_t(row);
    // Asked for at each row's first pixel, which is where the first pixel of
    // all creates the view's picture; the rest of the row uses the same one.
    TCanvas* canvas = nullptr;
    for (int col = 0; col < width; ++col) {
      const std::uint8_t* px = src_bgr + 3 * std::size_t(col);
      plane_row[col] = GrayValue(px[0], px[1], px[2]);
      // The painted colour comes from the plane, not from the fresh level.
      const TColor v = TColor(int(plane_row[col]) & 0xFF);
      if (!canvas) canvas = Form1->Image2->Canvas();
      canvas->SetPixels(col, row, v + v * 256 + v * 65536);
    }
  }
}

void TForm1::Image2MouseDown(TComponent*, TMouseButton, TShiftState, int, int) { DragArmed = true; }

void TForm1::Image2MouseUp(TComponent*, TMouseButton, TShiftState, int, int) { DragArmed = false; }

void TForm1::Image2MouseMove(TComponent*, TShiftState, int x, int y) {
  // The interior is the picture less a one-pixel border; the border ring and
  // everything around the picture count as outside.
  const bool inside = x >= 1 && x <= PictureWidth - 2 && y >= 1 && y <= PictureHeight - 2;
  if (inside || !DragArmed) return;

  TForm2* preview = new TForm2(Form1);
  preview->Show();
  DragArmed = false;
  Form1->Show();
}
