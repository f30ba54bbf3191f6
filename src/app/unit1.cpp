#include "app/unit1.h"

#include <algorithm>
#include <string>

#include "app/gray_export.h"
#include "app/gray_row.h"
#include "app/unit2.h"
#include "graphics/memory_budget.h"
#include "graphics/page_memory.h"
#include "graphics/parallel_rows.h"
#include "ui/in/file_drop.h"
#include "ui/in/wait_cursor.h"

TForm1* Form1 = nullptr;
TBitmap* SourceBitmap = new TBitmap;  // never freed: lives for the whole run
std::int32_t PictureWidth = 0;
std::int32_t PictureHeight = 0;
FreshArray<double> IntensityPlane;
bool DragArmed = false;
std::string ResultSourceFile;
OpenStepObserver open_step_observer = nullptr;

namespace {

constexpr int kViewGap = 10;  // between the source view and the result view
constexpr int kLabelGap = 5;  // between the result view and the label
constexpr int kLoadingSize = 10000;
const char* const kAlgorithmCaption = " Algorithm: Gray color ";
// What each open creates besides the loaded pixels, so that an open the
// machine cannot hold fails before the window changes: the conversion to
// 24 bits, the result view's screen-format picture and the plane, and the
// reduced levels of both views built after it. The source view shares the
// loaded pixels.
constexpr LoadReserve kOpenReserve{.converts_to_24bit = true,
                                   .screen_bitmaps = 1,
                                   .bytes_per_pixel = sizeof(IntensityPlane[0]),
                                   .colour_levels = 1,
                                   .gray_levels = 1};

void Step(const char* name) {
  if (open_step_observer) open_step_observer(name);
}

}  // namespace

TForm1::TForm1(TComponent* owner) : TForm(owner) {
  LoadDescription("unit1.form", Published()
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
  IntensityPlane = FreshArray<double>(1);
  SetDoubleBuffered(true);
  DragArmed = false;
  // Beyond the menu: Ctrl+C and Ctrl+S take the gray result, and a file
  // dropped on the window opens. No context menu: a press on the result
  // view belongs to the tear-off.
  AddPictureCommands(
      *this,
      GrayExport([this] { return Image2->Picture()->Graphic(); }, [] { return ResultSourceFile; }),
      /*context_menu=*/false);
  AcceptFileDrops(*this, [](const std::string& path) { OpenPicture(path); });
}

void OpenPicture(const std::string& path) {
  TOpenPictureDialog& dialog = *Form1->OpenPictureDialog1;
  dialog.Answer(path);
  // Taken by the command's Execute; withdrawn should the command fail first.
  struct Withdraw {
    TOpenPictureDialog& dialog;
    ~Withdraw() { dialog.Answer(std::nullopt); }
  } withdraw{dialog};
  Form1->Bmp1->Click();
}

void TForm1::Bmp1Click(TComponent*) {
  WaitCursor wait_cursor;  // for a long load, from its start to the end of the command
  Step("refresh, filter, dialog");
  Form1->Refresh();
  OpenPictureDialog1->Filter = GraphicFilter<TBitmap>();
  if (OpenPictureDialog1->Execute()) {
    Step("release plane and source");
    IntensityPlane.reset();

    SourceBitmap->Dormant();
    SourceBitmap->FreeImage();
    BitmapHandle released = SourceBitmap->ReleaseHandle();
    released.reset();

    wait_cursor.ShowForOpenOf(OpenPictureDialog1->FileName);
    Step("LoadFromFile");
    SourceBitmap->LoadFromFile(OpenPictureDialog1->FileName, kOpenReserve);
    Step("PixelFormat = pf24bit");
    SourceBitmap->SetPixelFormat(pf24bit);

    // Empty and repaint both views first so that no remains of a larger
    // earlier picture survive the resize.
    Step("empty, refresh, enlarge views");  // frees the views' old pictures
    Image1->Picture()->Assign(nullptr);
    Image2->Picture()->Assign(nullptr);
    Image1->Refresh();
    Image2->Refresh();
    Image1->SetWidth(kLoadingSize);
    Image1->SetHeight(kLoadingSize);
    Image2->SetWidth(kLoadingSize);
    Image2->SetHeight(kLoadingSize);

    Step("copy into Image1, size views");
    Image1->Picture()->SetBitmap(SourceBitmap);
    PictureHeight = SourceBitmap->Height();
    PictureWidth = SourceBitmap->Width();
    Image1->SetWidth(PictureWidth);
    Image1->SetHeight(PictureHeight);
    Image2->SetWidth(PictureWidth);
    Image2->SetHeight(PictureHeight);

    Step("allocate plane");
    // Not initialised: every element is written by the conversion.
    IntensityPlane = FreshArray<double>(std::size_t(PictureWidth) * std::size_t(PictureHeight));
    Step("ConvertToGray");
    ConvertToGray();
    ResultSourceFile = OpenPictureDialog1->FileName;
  }

  Step("layout, caption, Form1->Refresh");  // the first paint of the visible part
  Image2->SetLeft(Image1->Left() + Image1->Width() + kViewGap);
  Label1->SetTop(Image2->Top() + Image2->Height() + kLabelGap);
  Label1->SetLeft(Image2->Left());
  Label1->SetCaption(kAlgorithmCaption);
  Form1->Refresh();
  Step(nullptr);
}

namespace {

// Rows a batch of the pass spans: about 4 MiB of the plane and 2 MiB of the
// view, so that few calls fault them in and a batch's zeroed pages are still
// in cache when the pass writes them (docs/performance.md, "Threads").
constexpr std::int64_t kBatchPixels = std::int64_t(1) << 19;

}  // namespace

int convert_threads = 0;

void ConvertToGray() {
  const int width = PictureWidth, height = PictureHeight;
  // The first pixel of all creates the view's picture (white, the view's
  // size); a picture without pixels leaves the view without one.
  if (width <= 0 || height <= 0) return;
  TBitmap& view = Form1->Image2->Canvas()->Bitmap();
  // Here, on this thread, before any worker starts: the view's rows made
  // writable and the change marked (which reaches Qt), the source's rows
  // made readable. The workers get these views and the plane, nothing else.
  const RowsToRead source = SourceBitmap->ReadRows();
  const RowsToOverwrite view_rows = view.PrepareForOverwrite(width, height);
  double* const plane = IntensityPlane.data();
  // The view is the picture's size; where it were smaller, the levels of
  // what it does not show are still recorded.
  const int view_width = std::min(width, view_rows.Width());
  const int view_height = std::min(height, view_rows.Height());
  const TPixelFormat view_format = view_rows.Format();

  const std::int64_t pixels = std::int64_t(width) * height;
  const int threads = convert_threads > 0                ? convert_threads
                      : pixels >= kThreadedConvertPixels ? kPassThreads
                                                         : 1;
  RowBatches batches(height, std::max<std::int64_t>(1, kBatchPixels / width),
                     IntensityPlane.Rows(std::size_t(width)), view_rows.Fresh());
  // Rows top to bottom: each pixel's level stored in the plane, and the
  // pixel painted from the plane's value.
  ForEachRowBatch(batches, threads, [&](std::int64_t first, std::int64_t end) noexcept {
    for (int row = int(first); row < int(end); ++row) {
      const std::uint8_t* src_bgr = source.Row(row);
      double* dst_plane = plane + std::size_t(width) * std::size_t(row);
      const int columns = row < view_height ? view_width : 0;
      if (columns > 0)
        GrayRowBgrToPlaneView(src_bgr, dst_plane, view_rows.RowBytes(row), view_format, columns);
      if (columns < width)
        GrayRowBgrToPlane(src_bgr + std::size_t(columns) * 3, dst_plane + columns, width - columns);
    }
  });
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
