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
#include "graphics/memory_budget.h"
#include "graphics/page_memory.h"
#include "ui/file_drop.h"
#include "ui/picture_commands.h"
#include "ui/wait_cursor.h"

TForm1* Form1 = nullptr;
TBitmap* SourceBitmap = new TBitmap;  // never freed: lives for the whole run
std::int32_t PictureWidth = 0;
std::int32_t PictureHeight = 0;
std::unique_ptr<double[]> IntensityPlane;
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
  // Beyond the menu: Ctrl+C and Ctrl+S take the gray result, and a file
  // dropped on the window opens. No context menu: a press on the result
  // view belongs to the tear-off.
  AddPictureCommands(*this,
                     {.picture = [this] { return Image2->Picture()->Graphic(); },
                      .origin = [] { return ResultSourceFile; }},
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
    // Default-initialised: every element is written by the conversion.
    IntensityPlane.reset(new double[std::size_t(PictureWidth) * std::size_t(PictureHeight)]);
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

// One row, pixel by pixel: the level into the plane, then the pixel painted
// from the plane. One loop rather than a kernel per block and a second loop:
// each pixel's source, level and colour pass once through registers.
void ConvertRow(const std::uint8_t* src_bgr, double* plane_row, const PixelRow& pixels,
                int width) noexcept {
  pixels.SetPixelsInOrder(width, [src_bgr, plane_row](int col) noexcept {
    const std::uint8_t* bgr = src_bgr + 3 * std::size_t(col);
    const double level = GrayValue(bgr[0], bgr[1], bgr[2]);
    plane_row[col] = level;
    // The painted colour is the plane's value (the double just stored, kept
    // in a register rather than loaded back).
    const TColor v = TColor(int(level) & 0xFF);
    return v + v * 256 + v * 65536;
  });
}

// Rows handed out a few at a time, so that a thread slowed by other work on
// the machine takes fewer of them. A batch spans about 4 MiB of the plane
// and 2 MiB of the view: few calls to fault them in, and the batch's zeroed
// pages are still in cache when the pass writes them.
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

// What a thread of the pass is given: the source's rows to read, the plane
// (each thread writes its own rows of it) and the view's rows to store into.
struct ConvertPass {
  RowsToRead source;
  double* plane;
  const FreshPages* plane_pages;
  RowsToOverwrite view;
  int width;
};

void ConvertRows(const ConvertPass& pass, RowDealer& dealer) noexcept {
  for (auto [first, end] = dealer.Take(); first < end; std::tie(first, end) = dealer.Take()) {
    // The batch's fresh plane and view memory in two calls rather than a
    // page fault per page (most of a first open's time otherwise).
    pass.plane_pages->Populate(pass.plane + std::size_t(pass.width) * std::size_t(first),
                               sizeof(double) * std::size_t(pass.width) * std::size_t(end - first));
    pass.view.PopulateRows(first, end);
    for (int row = first; row < end; ++row)
      ConvertRow(pass.source.Row(row), pass.plane + std::size_t(pass.width) * std::size_t(row),
                 pass.view.Row(row), pass.width);
  }
}

// This thread and threads - 1 workers share the rows out; the workers are
// joined before it returns.
void ConvertOnThreads(const ConvertPass& pass, int height, int threads) {
  RowDealer dealer(0, height, pass.width);
  std::vector<std::jthread> workers;
  try {
    for (int i = 1; i < threads; ++i)
      workers.emplace_back([&pass, &dealer]() noexcept { ConvertRows(pass, dealer); });
  } catch (const std::system_error&) {
    // No thread to be had: the rows left are this thread's.
  }
  ConvertRows(pass, dealer);
  // The jthreads join as they go out of scope: before the conversion returns.
}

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
  // made readable. The workers get these views and nothing else.
  const std::int64_t pixels = std::int64_t(width) * height;
  // The plane is untouched until the pass: its page size is chosen now.
  FreshPages plane_pages;
  plane_pages.Choose(IntensityPlane.get(), sizeof(double) * std::size_t(pixels));
  const ConvertPass pass{SourceBitmap->ReadRows(), IntensityPlane.get(), &plane_pages,
                         view.PrepareForOverwrite(width, height), width};
  const int threads = convert_threads > 0                ? convert_threads
                      : pixels >= kThreadedConvertPixels ? kPassThreads
                                                         : 1;
  ConvertOnThreads(pass, height, threads);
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
