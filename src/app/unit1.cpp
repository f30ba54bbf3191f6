#include "app/unit1.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/gray.h"
#include "app/unit2.h"

TForm1* Form1 = nullptr;
TBitmap* SourceBitmap = new TBitmap;  // never freed: lives for the whole run
std::int32_t PictureWidth = 0;
std::int32_t PictureHeight = 0;
std::unique_ptr<double[]> IntensityPlane;
bool DragArmed = false;
OpenStepObserver open_step_observer = nullptr;

namespace {

constexpr int kViewGap = 10;  // between the source view and the result view
constexpr int kLabelGap = 5;  // between the result view and the label
constexpr int kLoadingSize = 10000;
const char* const kAlgorithmCaption = " Algorithm: Gray color ";
// What each open creates besides the loaded pixels, so that an open the
// machine cannot hold fails before the window changes: the conversion to
// 24 bits, the result view's screen-format picture and the plane. The
// source view shares the loaded pixels.
constexpr LoadReserve kOpenReserve{
    .converts_to_24bit = true, .screen_bitmaps = 1, .bytes_per_pixel = sizeof(IntensityPlane[0])};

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
  IntensityPlane.reset(new double[1]);
  SetDoubleBuffered(true);
  DragArmed = false;
}

void TForm1::Bmp1Click(TComponent*) {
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
    // Default-initialised: every element is written by the conversion.
    IntensityPlane.reset(new double[std::size_t(PictureWidth) * std::size_t(PictureHeight)]);
    Step("ConvertToGray");
    ConvertToGray();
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

// Pixels a row is worked on at a time: the block's levels stay in L1 between
// the kernel that writes them and the loop that paints them.
constexpr int kBlockPixels = 1024;

// One row: each block's levels into the plane, then painted from the plane,
// pixel by pixel, into the view's row. `canvas_of` gives the view's canvas:
// asked for at the row's first pixel, or the one a worker was given.
template <class CanvasOf>
void ConvertRow(const std::uint8_t* src_bgr, double* plane_row, int row, int width,
                CanvasOf&& canvas_of) {
  PixelRow pixels;
  for (int first = 0; first < width; first += kBlockPixels) {
    const int end = std::min(width, first + kBlockPixels);
    GrayRow(src_bgr + std::size_t(first) * 3, plane_row + first, end - first);
    // The view's first pixel of all creates its picture.
    if (first == 0) pixels = canvas_of()->Row(row);
    for (int col = first; col < end; ++col) {
      // The painted colour comes from the plane, not from the fresh level.
      const TColor v = TColor(int(plane_row[col]) & 0xFF);
      pixels.SetPixel(col, v + v * 256 + v * 65536);
    }
  }
}

// Rows handed out a few at a time, so that a thread slowed by other work on
// the machine takes fewer of them. A batch spans about 4 MiB of the plane
// and 2 MiB of the view, so the two threads seldom fault in the same huge
// page (where one would wait for the other).
class RowDealer {
 public:
  RowDealer(int first, int end, int width)
      : next_(first), end_(end), step_(std::max(1, (1 << 19) / std::max(width, 1))) {}
  // The next rows [first, end) to convert; empty when none are left.
  std::pair<int, int> Take() {
    const int first = next_.fetch_add(step_, std::memory_order_relaxed);
    if (first >= end_) return {end_, end_};
    return {first, std::min(end_, first + step_)};
  }

 private:
  std::atomic<int> next_;
  const int end_;
  const int step_;
};

void ConvertOnOneThread(int width, int height) {
  for (int row = 0; row < height; ++row) {
    double* plane_row = IntensityPlane.get() + std::size_t(width) * std::size_t(row);
    // Asked for at each row's first pixel, which is where the first pixel of
    // all creates the view's picture; the rest of the row uses the same one.
    ConvertRow(SourceBitmap->ScanLine(row), plane_row, row, width,
               [] { return Form1->Image2->Canvas(); });
  }
}

// Row 0 on this thread as above: it creates the view's picture and marks it
// changed (which reaches Qt). Then the rows are made writable here, once, and
// the rest are shared out. From then on the threads only read the source,
// the bitmap's fields and `canvas`, and each writes its own rows of the plane
// and of the view: Row on a writable row of a bitmap whose change is already
// marked changes no shared state (and nothing can acknowledge the change,
// since no message runs until the workers are joined).
void ConvertOnThreads(int width, int height, int threads) {
  TCanvas* canvas = nullptr;
  ConvertRow(SourceBitmap->ScanLine(0), IntensityPlane.get(), 0, width,
             [&canvas] { return canvas = Form1->Image2->Canvas(); });
  canvas->Bitmap().PrepareForOverwrite();
  // ScanLine(0) above has done any deferred work on the source's rows, so
  // reading them changes nothing now.
  const TBitmap& source = *SourceBitmap;
  double* plane = IntensityPlane.get();
  RowDealer dealer(1, height, width);
  const auto work = [&] {
    for (auto [first, end] = dealer.Take(); first < end; std::tie(first, end) = dealer.Take())
      for (int row = first; row < end; ++row)
        ConvertRow(source.ScanLine(row), plane + std::size_t(width) * std::size_t(row), row, width,
                   [canvas] { return canvas; });
  };
  std::vector<std::jthread> workers;
  try {
    for (int i = 1; i < threads; ++i) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // No thread to be had: the rows left are this thread's.
  }
  // Nothing in `work` throws: the rows are in range and writable.
  work();
  // The jthreads join as they go out of scope: before the conversion returns.
}

}  // namespace

int convert_threads = 0;

void ConvertToGray() {
  const int width = PictureWidth, height = PictureHeight;
  // The plane is fresh and untouched here: its first touch in 2 MiB pages
  // costs a fraction of what 4 KiB pages cost.
  AdviseHugePages(IntensityPlane.get(), sizeof(double) * std::size_t(width) * std::size_t(height));
  const std::int64_t pixels = std::int64_t(width) * height;
  const int threads = convert_threads > 0                ? convert_threads
                      : pixels >= kThreadedConvertPixels ? 2
                                                         : 1;
  if (threads > 1 && width > 0 && height > 1)
    ConvertOnThreads(width, height, threads);
  else
    ConvertOnOneThread(width, height);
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
