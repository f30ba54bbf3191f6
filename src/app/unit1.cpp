#include "app/unit1.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/gray_export.h"
#include "app/gray_methods.h"
#include "app/gray_outputs.h"
#include "app/picture_load.h"
#include "app/unit2.h"
#include "app/unit3.h"
#include "graphics/bmp_decoder.h"
#include "graphics/colour_space.h"
#include "graphics/memory_budget.h"
#include "graphics/page_memory.h"
#include "graphics/parallel_rows.h"
#include "graphics/picture_file.h"
#include "graphics/zoom_render.h"
#include "ui/import/file_drop.h"
#include "ui/import/open_job.h"
#include "ui/import/wait_cursor.h"

TForm1* Form1 = nullptr;
TBitmap* SourceBitmap = new TBitmap;  // never freed: lives for the whole run
std::int32_t PictureWidth = 0;
std::int32_t PictureHeight = 0;
FreshArray<double> IntensityPlane;
bool DragArmed = false;

namespace {

constexpr int kViewGap = 10;  // between the source view and the result view
constexpr int kLabelGap = 5;  // between the result view and the label
constexpr int kLoadingSize = 10000;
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

}  // namespace

void TForm1::Step(const char* name) const {
  if (open_step_observer_) open_step_observer_(name);
}

// The open by content between its dialog and its picture shown: the load
// writes `result`, which the GUI thread reads once the job has joined it.
struct TForm1::PendingOpen {
  WaitCursor cursor;  // busy, not frozen: the windows still answer
  LoadedPicture result;
  std::unique_ptr<OpenJob> job;  // last: joined before `result` goes
};

TForm1::~TForm1() { CancelOpen(); }

void TForm1::CancelOpen() {
  if (!pending_) return;
  pending_->job->CancelAndJoin();
  pending_.reset();
  Image1->ResumeDisplayCopy();  // the picture shown stays
}

void TForm1::NameResultView() {
  const GrayMethod& shown = GrayMethods()[std::size_t(shown_method_)];
  Image2->SetAccessibleName(std::string("Gray picture, ") + shown.name);
  Image2->SetAccessibleDescription(std::string("The picture made gray by ") + shown.name + ": " +
                                   shown.purpose);
}

TForm1::TForm1(TComponent* owner) : TForm(owner) {
  LoadDescription("unit1.form",
                  Published()
                      .Field("Image1", Image1)
                      .Field("Image2", Image2)
                      .Field("Label1", Label1)
                      .Field("MainMenu1", MainMenu1)
                      .Field("Open1", Open1)
                      .Field("Bmp1", Bmp1)
                      .Field("OpenPictureDialog1", OpenPictureDialog1)
                      .Event("Bmp1Click", this, &TForm1::Bmp1Click)
                      .Field("Picture1", Picture1)
                      .Field("OpenPicture1", OpenPicture1)
                      .Field("PictureInformation1", PictureInformation1)
                      .Event("OpenPicture1Click", this, &TForm1::OpenPicture1Click)
                      .Event("PictureInformation1Click", this, &TForm1::PictureInformation1Click)
                      .Event("Image2MouseDown", this, &TForm1::Image2MouseDown)
                      .Event("Image2MouseMove", this, &TForm1::Image2MouseMove)
                      .Event("Image2MouseUp", this, &TForm1::Image2MouseUp)
                      .Field("View1", View1)
                      .Field("ZoomIn1", ZoomIn1)
                      .Field("ZoomOut1", ZoomOut1)
                      .Field("BestFit1", BestFit1)
                      .Field("ActualSize1", ActualSize1)
                      .Field("TearOff1", TearOff1)
                      .Field("ZoomShown1", ZoomShown1)
                      .Event("ZoomIn1Click", this, &TForm1::ZoomIn1Click)
                      .Event("ZoomOut1Click", this, &TForm1::ZoomOut1Click)
                      .Event("BestFit1Click", this, &TForm1::BestFit1Click)
                      .Event("ActualSize1Click", this, &TForm1::ActualSize1Click)
                      .Event("TearOff1Click", this, &TForm1::TearOff1Click));
  IntensityPlane = FreshArray<double>(1);
  SetDoubleBuffered(true);
  DragArmed = false;
  // The methods' menu, after every menu the form has, and names a screen
  // reader speaks.
  Algorithm1 = new TMenuItem(this);
  Algorithm1->SetMarkedCaption("&Algorithm");
  MainMenu1->Items()->Add(Algorithm1);
  for (const GrayMethod& method : GrayMethods()) {
    TMenuItem* item = new TMenuItem(this);
    item->SetMarkedCaption(method.menu_caption);
    item->SetRadioItem(true);
    item->OnClick = [this](TComponent* sender) { AlgorithmClick(sender); };
    Algorithm1->Add(item);
    AlgorithmItems.push_back(item);
  }
  Image1->SetAccessibleName("Picture");
  Image1->SetAccessibleDescription("The opened picture");
  StartWithGrayMethod(0);
  // Beyond the menu: Ctrl+C and Ctrl+S take the gray result (shown in the
  // "Picture" menu too), and a file dropped on the window opens. No context
  // menu: a press on the result view belongs to the tear-off.
  const PictureCommands commands = AddPictureCommands(
      *this,
      GrayExport([this] { return Image2->Picture()->Graphic(); },
                 [this] { return result_source_file_; }, [this] { return shown_method_; }),
      /*context_menu=*/false);
  Picture1->AddCommand(commands.save, "&Save gray picture…");
  Picture1->AddCommand(commands.copy, "&Copy gray picture");
  AcceptFileDrops(*this, [](const std::string& path) { OpenPicture(path); });
  OnClosed = [this](TComponent*) { CancelOpen(); };
  // Ctrl+wheel zooms; a drag on the source view pans (on the result view a
  // press belongs to the tear-off).
  OnMouseWheel = [this](TComponent* sender, TShiftState shift, int delta, int x, int y) {
    return FormMouseWheel(sender, shift, delta, x, y);
  };
  OnResize = [this](TComponent* sender) { FormResize(sender); };
  Image1->SetDragScrolls(true);
  Image2->SetGrayPictures(true);
}

void OpenPicture(const std::string& path) {
  TOpenPictureDialog& dialog = *Form1->OpenPictureDialog1;
  dialog.Answer(path);
  // Taken by the command's Execute; withdrawn should the command fail first.
  struct Withdraw {
    TOpenPictureDialog& dialog;
    ~Withdraw() { dialog.Answer(std::nullopt); }
  } withdraw{dialog};
  Form1->OpenPicture1->Click();
}

void TForm1::Bmp1Click(TComponent*) {
  CancelOpen();  // a load by content under way shows nothing
  RunOpenCommand(GraphicFilter<TBitmap>(), "LoadFromFile", [this](const std::string& path) {
    SourceBitmap->LoadFromFile(path, kOpenReserve);
    // The bitmap's load reads the pixels alone: the format and the size are
    // what is known of the file. Its colour fields are read apart, after the
    // load and whatever it did, for luminance and L* in the picture's space
    // (the other methods are on the stored values); unreadable ones are sRGB.
    ColourInfo colour = ReadBmpColourInfo(path);
    const ColourSpace space = ColourSpaceOf(colour);
    picture_gray_ = PictureGray(space);
    opened_colours_ = space;
    OpenedPicture opened{path, 0, {}, /*facts_read=*/false, space.description};
    opened.facts.colour = std::move(colour);
    opened.colours_read = true;
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (!error) opened.file_bytes = bytes;
    opened.facts.format = PictureFormatId::kBmp;
    opened.facts.stored_width = SourceBitmap->Width();
    opened.facts.stored_height = SourceBitmap->Height();
    last_opened_ = std::move(opened);
  });
}

void TForm1::OpenPicture1Click(TComponent*) {
  CancelOpen();  // the open under way shows nothing
  Step("refresh, filter, dialog");
  Form1->Refresh();
  OpenPictureDialog1->Filter = AllPicturesFilter();
  if (!OpenPictureDialog1->Execute()) {
    EndOpenCommand();
    return;
  }
  const std::string path = OpenPictureDialog1->FileName;
  // The source view's copy in the screen's colours would share the memory
  // with the picture being loaded; frames convert at the paint meanwhile.
  Image1->HoldDisplayCopy();
  Step("DecodePicture");
  // Turned as the file says, decoded and made gray by the method chosen now
  // while the loop runs; the old picture stays until this one is ready.
  auto pending = std::make_unique<PendingOpen>();
  pending->cursor.ShowBusy();
  pending->job = std::make_unique<OpenJob>(
      [result = &pending->result, source = open_source_, path,
       method = chosen_method_](const std::atomic<bool>& cancel) noexcept {
        *result = LoadPicture(source, path, LoadBudget{kOpenReserve, std::nullopt}, method, cancel,
                              kPassThreads + 1);
      },
      [this] { OpenEnded(); });
  pending_ = std::move(pending);
}

void TForm1::OpenEnded() {
  LoadedPicture loaded = std::move(pending_->result);
  pending_.reset();  // joined already; the cursor goes
  if (loaded.cancelled) return;
  // The window as it was, and the box naming the file and the reason.
  if (loaded.error) {
    Image1->ResumeDisplayCopy();
    std::rethrow_exception(loaded.error);
  }
  Step("release plane and source");
  ReleasePicture();
  SourceBitmap->Adopt(std::move(loaded.picture.pixels));
  picture_gray_ = std::move(loaded.gray);
  opened_colours_ = loaded.space;
  last_opened_ = OpenedPicture{loaded.path, loaded.file_bytes, std::move(loaded.picture), true,
                               loaded.space.description};
  ShowPicture(loaded.path, &loaded);
  EndOpenCommand();
}

void TForm1::RunOpenCommand(const std::string& filter, const char* load_step,
                            const std::function<void(const std::string& path)>& load) {
  WaitCursor wait_cursor;  // for a long load, from its start to the end of the command
  Step("refresh, filter, dialog");
  Form1->Refresh();
  OpenPictureDialog1->Filter = filter;
  if (OpenPictureDialog1->Execute()) {
    Step("release plane and source");
    ReleasePicture();
    wait_cursor.ShowForOpenOf(OpenPictureDialog1->FileName);
    Step(load_step);
    load(OpenPictureDialog1->FileName);
    ShowPicture(OpenPictureDialog1->FileName, nullptr);
  }
  EndOpenCommand();
}

void TForm1::ReleasePicture() {
  IntensityPlane.reset();
  Image1->HoldDisplayCopy();  // the view's share stays until the next is shown

  SourceBitmap->Dormant();
  SourceBitmap->FreeImage();
  BitmapHandle released = SourceBitmap->ReleaseHandle();
  released.reset();
}

void TForm1::ShowPicture(const std::string& path, LoadedPicture* made) {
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
  Image1->SetPictureColours(opened_colours_);  // shown in its colours; the pixels stay
  PictureHeight = SourceBitmap->Height();
  PictureWidth = SourceBitmap->Width();
  Image1->SetWidth(PictureWidth);
  Image1->SetHeight(PictureHeight);
  Image2->SetWidth(PictureWidth);
  Image2->SetHeight(PictureHeight);

  if (made && made->view && made->method == chosen_method_) {
    // Made beside the decode: taken over, not copied.
    Step("adopt plane and gray view");
    IntensityPlane = std::move(made->plane);
    Image2->Picture()->Bitmap()->Adopt(std::move(made->view));
    shown_method_ = made->method;
  } else {
    // The described steps; by content, also where another method was
    // chosen while the picture loaded.
    Step("allocate plane");
    // Not initialised: every element is written by the conversion.
    IntensityPlane = FreshArray<double>(std::size_t(PictureWidth) * std::size_t(PictureHeight));
    Step("ConvertToGray");
    ConvertToGray();
  }
  NameResultView();
  result_source_file_ = path;
  // The views were sized to the picture for the conversion; shown at a
  // zoom, they take its shown size (and best fit fits the new picture).
  views_sized_ = true;
  if (zoom_mode_ == Zooming::kBestFit || zoom_ != 1.0) {
    Step("zoom views");
    if (zoom_mode_ == Zooming::kBestFit) zoom_ = FitToRoom(true);
    ZoomViews();
  }
}

void TForm1::EndOpenCommand() {
  Step("layout, caption, Form1->Refresh");  // the first paint of the visible part
  LayOut();
  Label1->SetCaption(AlgorithmCaption(chosen_method_));
  label_names_method_ = true;
  Form1->Refresh();
  Step(nullptr);
  // An information window up follows the picture shown.
  if (information_ && information_->Visible()) ShowInformation();
}

TForm* TForm1::InformationWindow() const { return information_; }

void TForm1::PictureInformation1Click(TComponent*) {
  if (!information_) information_ = new TForm3(this);
  ShowInformation();
  information_->Show();
  information_->Memo1->SetFocus();  // Ctrl+C there copies it
}

void TForm1::ShowInformation() {
  information_->ShowInformation(last_opened_ ? PictureInformation(*last_opened_)
                                             : "No picture has been opened yet.\n");
}

std::string AlgorithmCaption(int method) {
  return std::string(" Algorithm: ") + GrayMethods()[std::size_t(method)].name + " ";
}

void TForm1::AlgorithmClick(TComponent* sender) {
  const auto item = std::find(AlgorithmItems.begin(), AlgorithmItems.end(), sender);
  if (item != AlgorithmItems.end()) ChooseGrayMethod(int(item - AlgorithmItems.begin()));
}

void TForm1::StartWithGrayMethod(int method) {
  chosen_method_ = shown_method_ = method;
  AlgorithmItems[std::size_t(method)]->SetChecked(true);
  NameResultView();
}

void TForm1::ChooseGrayMethod(int method) {
  chosen_method_ = method;
  AlgorithmItems[std::size_t(method)]->SetChecked(true);
  // The gray can be made again while the plane and the source still match
  // the picture shown: not after an open that failed, which left the views
  // as they were and no source behind them.
  const std::size_t pixels = std::size_t(PictureWidth) * std::size_t(PictureHeight);
  const bool source_there = SourceBitmap->Width() == PictureWidth &&
                            SourceBitmap->Height() == PictureHeight &&
                            IntensityPlane.size() >= pixels;
  if (!source_there) return;
  {
    WaitCursor wait_cursor;
    Image2->StopLevels();  // else its share of the view would be copied
    ConvertToGray();       // in place: the plane and the view keep their memory
  }
  NameResultView();
  if (label_names_method_) Label1->SetCaption(AlgorithmCaption(method));
  Refresh();
}

void TForm1::LayOut() {
  Image2->SetLeft(Image1->Left() + Image1->Width() + kViewGap);
  Label1->SetTop(Image2->Top() + Image2->Height() + kLabelGap);
  Label1->SetLeft(Image2->Left());
}

void ConvertToGray() {
  const int width = PictureWidth, height = PictureHeight;
  const GrayMethod& method = GrayMethods()[std::size_t(Form1->chosen_method_)];
  const PictureGray& colours = Form1->picture_gray_;
  Form1->shown_method_ = Form1->chosen_method_;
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
  const int convert_threads = Form1->convert_threads_;
  const int threads = convert_threads > 0                ? convert_threads
                      : pixels >= kThreadedConvertPixels ? kPassThreads
                                                         : 1;
  RowBatches batches(height, std::max<std::int64_t>(1, kGrayBatchPixels / width),
                     IntensityPlane.Rows(std::size_t(width)), view_rows.Fresh());
  // Rows top to bottom: each pixel's level stored in the plane, and the
  // pixel painted from the plane's value.
  ForEachRowBatch(batches, threads, [&](std::int64_t first, std::int64_t end) noexcept {
    for (int row = int(first); row < int(end); ++row) {
      const std::uint8_t* src_bgr = source.Row(row);
      double* dst_plane = plane + std::size_t(width) * std::size_t(row);
      const int columns = row < view_height ? view_width : 0;
      if (columns > 0)
        GrayRow(method, colours, src_bgr, dst_plane, view_rows.RowBytes(row), view_format, columns);
      if (columns < width)
        GrayRow(method, colours, src_bgr + std::size_t(columns) * 3, dst_plane + columns, nullptr,
                view_format, width - columns);
    }
  });
}

void TForm1::Image2MouseDown(TComponent*, TMouseButton, TShiftState, int, int) { DragArmed = true; }

void TForm1::Image2MouseUp(TComponent*, TMouseButton, TShiftState, int, int) { DragArmed = false; }

void TForm1::Image2MouseMove(TComponent*, TShiftState, int x, int y) {
  // The interior is the picture less a one-pixel border; the border ring and
  // everything around the picture count as outside. Tested on the picture's
  // pixel under the pointer, so that at any zoom it is the same border.
  const TPoint at = Image2->PictureAt(x, y);
  const bool inside =
      at.X >= 1 && at.X <= PictureWidth - 2 && at.Y >= 1 && at.Y <= PictureHeight - 2;
  if (inside || !DragArmed) return;
  TearOffPreview();
}

void TearOffPreview() {
  TForm2* preview = new TForm2(Form1);
  preview->Show();
  DragArmed = false;
  Form1->Show();
}

// The zoom commands.

namespace {

constexpr double kStepsPerDoubling = 3;
// Zooms this close to a step count as that step.
constexpr double kStepSlack = 1e-6;

double StepZoom(double step) { return std::exp2(step / kStepsPerDoubling); }
double StepOf(double zoom) { return std::log2(zoom) * kStepsPerDoubling; }

}  // namespace

double ZoomStepIn(double zoom) {
  return std::min(kMaxZoom, StepZoom(std::floor(StepOf(zoom) + kStepSlack) + 1));
}

double ZoomStepOut(double zoom, double smallest) {
  return std::max(smallest, StepZoom(std::ceil(StepOf(zoom) - kStepSlack) - 1));
}

std::string ZoomCaption(double zoom, bool best_fit) {
  const double percent = zoom * 100;
  char text[64];
  // Below 10 % a tenth still tells two zooms apart.
  if (percent >= 9.95)
    std::snprintf(text, sizeof text, "Zoom: %.0f %%", percent);
  else
    std::snprintf(text, sizeof text, "Zoom: %.1f %%", percent);
  return std::string(text) + (best_fit ? " (best fit)" : "");
}

TPoint ExtentAt(const ViewsLayout& layout, double zoom) {
  const int width = ShownLength(layout.picture_width, zoom);
  const int height = ShownLength(layout.picture_height, zoom);
  const int result_left = layout.left + width + kViewGap;
  return {std::max(result_left + width, result_left + layout.label_width),
          layout.top + height + kLabelGap + layout.label_height};
}

double FitZoom(const ViewsLayout& layout, int room_width, int room_height, double at_most) {
  const auto fits = [&](double zoom) {
    const TPoint extent = ExtentAt(layout, zoom);
    return extent.X <= room_width && extent.Y <= room_height;
  };
  if (layout.picture_width <= 0 || layout.picture_height <= 0 || fits(at_most)) return at_most;
  // The bound each side gives, then down past the shown sizes' rounding.
  const double across = std::min(
      double(room_width - layout.left - kViewGap) / (2.0 * layout.picture_width),
      double(room_width - layout.left - kViewGap - layout.label_width) / layout.picture_width);
  const double down =
      double(room_height - layout.top - kLabelGap - layout.label_height) / layout.picture_height;
  const double smallest = 1.0 / std::max(layout.picture_width, layout.picture_height);
  double zoom = std::clamp(std::min(across, down), smallest, at_most);
  for (int i = 0; i < 64 && zoom > smallest && !fits(zoom); ++i)
    zoom = std::max(smallest, zoom * (1 - 1.0 / 4096));
  return zoom;
}

double TForm1::FitToRoom(bool at_most_actual) const {
  // The label as the open command captions it, under any method: a fit
  // chosen before the caption changes holds after it, and a change of method
  // leaves the layout as it is.
  int label_width = Label1->Width();
  for (int method = 0; method < int(GrayMethods().size()); ++method)
    label_width = std::max(label_width, Label1->WidthFor(AlgorithmCaption(method)));
  const ViewsLayout layout{Image1->Left(),   Image1->Top(), label_width,
                           Label1->Height(), PictureWidth,  PictureHeight};
  return FitZoom(layout, RoomWidth(), RoomHeight(), at_most_actual ? 1.0 : kMaxZoom);
}

void TForm1::ZoomViews() {
  ZoomShown1->SetCaption(ZoomCaption(zoom_, zoom_mode_ == Zooming::kBestFit));
  Image1->SetZoom(zoom_);
  Image2->SetZoom(zoom_);
  if (!views_sized_) return;  // the empty design-time views keep their size
  const int width = ShownLength(PictureWidth, zoom_), height = ShownLength(PictureHeight, zoom_);
  Image1->SetWidth(width);
  Image1->SetHeight(height);
  Image2->SetWidth(width);
  Image2->SetHeight(height);
}

void TForm1::ZoomTo(Zooming mode, double zoom, std::optional<TPoint> anchor) {
  const TRect seen = VisibleClientRect();
  const TPoint at =
      anchor.value_or(TPoint{(seen.Left + seen.Right) / 2, (seen.Top + seen.Bottom) / 2});
  // The point of the picture under the anchor, on the view it is over (the
  // result view from its left edge on).
  TImage* view = at.X >= Image2->Left() ? Image2 : Image1;
  const double picture_x = (at.X - view->Left()) / zoom_;
  const double picture_y = (at.Y - view->Top()) / zoom_;

  zoom_mode_ = mode;
  zoom_ = std::clamp(zoom, 1.0 / (1 << 20), kMaxZoom);
  ZoomViews();
  if (views_sized_) LayOut();  // as the open command laid them out
  const double x = view->Left() + picture_x * zoom_, y = view->Top() + picture_y * zoom_;
  ScrollTo(int(std::lround(x)) - (at.X - seen.Left), int(std::lround(y)) - (at.Y - seen.Top));
}

void TForm1::ZoomIn1Click(TComponent*) { ZoomTo(Zooming::kFactor, ZoomStepIn(zoom_)); }

double TForm1::ZoomedOut(double zoom) const {
  // Down to the zoom that shows the whole picture, or 100 % where that is
  // less; never up.
  const double smallest = views_sized_ ? std::min(1.0, FitToRoom(false)) : 1.0;
  return ZoomStepOut(zoom, std::min(smallest, zoom));
}

void TForm1::ZoomOut1Click(TComponent*) { ZoomTo(Zooming::kFactor, ZoomedOut(zoom_)); }

void TForm1::BestFit1Click(TComponent*) {
  ZoomTo(Zooming::kBestFit, views_sized_ ? FitToRoom(true) : zoom_);
  ScrollTo(0, 0);
}

void TForm1::ActualSize1Click(TComponent*) { ZoomTo(Zooming::kFactor, 1.0); }

void TForm1::TearOff1Click(TComponent*) { TearOffPreview(); }

bool TForm1::FormMouseWheel(TComponent*, TShiftState shift, int wheel_delta, int x, int y) {
  if (!(shift & ssCtrl)) return false;
  // A notch is 120; finer wheels add up to one. One zoom for the notches
  // of this turn, about where the pointer is now.
  wheel_eighths_ += wheel_delta;
  double zoom = zoom_;
  for (; wheel_eighths_ >= 120; wheel_eighths_ -= 120) zoom = ZoomStepIn(zoom);
  for (; wheel_eighths_ <= -120; wheel_eighths_ += 120) zoom = ZoomedOut(zoom);
  if (zoom != zoom_) ZoomTo(Zooming::kFactor, zoom, TPoint{x, y});
  return true;
}

void TForm1::FormResize(TComponent*) {
  if (zoom_mode_ != Zooming::kBestFit || !views_sized_) return;
  if (const double fit = FitToRoom(true); fit != zoom_) ZoomTo(Zooming::kBestFit, fit);
}
