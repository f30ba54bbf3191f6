#include "ui/forms/controls.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "graphics/parallel_rows.h"
#include "graphics/reduced_levels.h"
#include "graphics/zoom_render.h"
#include "ui/base/program_calls.h"
#include "ui/base/qt_glue.h"
#include "ui/base/wake_up.h"
#include "ui/forms/client_area.h"
#include "ui/forms/forms.h"

namespace {

void UpdateExtentOf(QWidget* area) {
  if (auto* client = dynamic_cast<ClientArea*>(area)) client->UpdateExtent();
}

void Place(QWidget& widget, int left, int top, int width, int height) {
  widget.setGeometry(left, top, std::max(width, 0), std::max(height, 0));
}

std::optional<TMouseButton> ButtonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return mbLeft;
    case Qt::RightButton:
      return mbRight;
    case Qt::MiddleButton:
      return mbMiddle;
    default:
      return std::nullopt;  // buttons the program has no name for
  }
}

TShiftState ShiftOf(const QMouseEvent& event) {
  return ShiftOf(event.modifiers(), event.buttons());
}

// The pixel under the pointer; floor, not round, so that -0.5 is -1.
QPoint PixelOf(const QMouseEvent& event) {
  const QPointF at = event.position();
  return {int(std::floor(at.x())), int(std::floor(at.y()))};
}

// A picture change asks for one repaint of its view. A change made by the
// view's own form in its OnPaint, while that paint covers the view, is drawn
// in the same pass: asking again would run OnPaint again, for ever.
void ScheduleRepaint(QWidget* view) {
  if (!view) return;
  if (auto* area = dynamic_cast<ClientArea*>(view->parentWidget())) {
    const QRegion* painting = area->PaintingRegion();
    if (painting && painting->intersects(view->geometry())) return;
  }
  view->update();
}

class ImageWidget;
// The view holding the mouse since a left-button press on it. One pointer,
// so at most one capture.
ImageWidget* capturing = nullptr;

// How soon a view that showed a coarse frame looks again where another
// view builds its levels, or they could not be started.
constexpr int kLevelsPollMs = 40;

class ImageWidget final : public ControlWidget {
 public:
  explicit ImageWidget(TImage& image) : ControlWidget(image), image_(image) {
    setMouseTracking(true);  // moves with no button held are events too
  }
  ~ImageWidget() override {
    if (capturing == this) capturing = nullptr;
  }

  // Lets go of levels that are no longer the picture's (a new picture, or
  // its pixels written): their build is cancelled and its memory goes.
  void DropStaleLevels() {
    const TBitmap* bitmap = image_.Picture()->Graphic();
    if (levels_ && (!bitmap || bitmap->Levels() != levels_->Levels())) levels_.reset();
  }
  // Cancels the build of the levels, if one runs, and waits for it: it lets
  // go of its share of the picture's pixels.
  void StopLevels() { levels_.reset(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override { Press(*event); }
  // The second press of a double click is a press like any other.
  void mouseDoubleClickEvent(QMouseEvent* event) override { Press(*event); }
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Woken: levels are wanted (by a paint), or the worker made one ready.
  void customEvent(QEvent*) override {
    if (std::exchange(levels_wanted_, false)) StartLevels();
    update();
  }

 private:
  void Press(QMouseEvent& event);
  bool Reaches(const QMouseEvent& event, QPoint at);
  void Pan(const QMouseEvent& event);
  bool DrawScaledPart(QPainter& painter, const TBitmap& bitmap, double zoom_x, double zoom_y,
                      const QRect& part);
  void NeedLevels(const TBitmap& bitmap);
  void StartLevels();

  TImage& image_;
  // While a drag scrolls the form: where the pointer was pressed (screen)
  // and how far the form was scrolled then.
  std::optional<QPoint> pan_from_;
  QPoint pan_scroll_;
  // The screen rows a scaled part is drawn into, kept for the next paint.
  std::vector<std::uint32_t> frame_;
  bool levels_wanted_ = false;  // a wake-up to start them is on its way
  bool polling_ = false;        // a look again is due
  bool start_failed_ = false;   // no memory or thread for them: not before the look
  // Last: cancelled and joined before the widget its worker wakes goes.
  std::unique_ptr<LevelsBuild> levels_;
};

// The most pixels one scaled draw goes through: about a screen's worth.
constexpr std::int64_t kStripPixels = std::int64_t(1) << 21;
// A part this large is drawn by the pass threads; below it a thread's
// start costs more than it saves.
constexpr std::int64_t kThreadedPaintPixels = std::int64_t(1) << 20;

// Draws `part` of the view (inside what the picture shows) from the picture
// scaled by zoom_x x zoom_y into rows of the part's size alone, and those to
// the screen. False when the frame is not final (levels not ready yet).
bool ImageWidget::DrawScaledPart(QPainter& painter, const TBitmap& bitmap, double zoom_x,
                                 double zoom_y, const QRect& part) {
  const std::size_t pixels = std::size_t(part.width()) * std::size_t(part.height());
  if (frame_.size() < pixels) frame_.resize(pixels);
  const std::ptrdiff_t stride = std::ptrdiff_t(part.width()) * 4;
  auto* rows = reinterpret_cast<std::uint8_t*>(frame_.data());
  const int threads = std::int64_t(pixels) >= kThreadedPaintPixels ? kPassThreads : 1;
  const ZoomedFrame drawn =
      DrawScaled(bitmap.ReadRows(), bitmap.Levels(), zoom_x, zoom_y, part.left(), part.top(),
                 part.width(), part.height(), rows, stride, threads);
  if (drawn.pixels_read > 0)
    painter.drawImage(part.topLeft(),
                      WrapRows(rows, part.width(), part.height(), std::size_t(stride), pf32bit));
  return drawn.final;
}

// Each exposed rectangle is drawn from the part of the picture it shows:
// scrolling a huge picture costs what the exposed part costs. At its own
// size the picture's rows go to Qt as they are; scaled, the part is drawn
// into rows of its own size, from the reduced level nearest the zoom.
void ImageWidget::paintEvent(QPaintEvent* event) {
  TBitmap* bitmap = image_.Picture()->Graphic();
  if (!bitmap) return;
  bitmap->AcknowledgeChange();  // later changes ask for a repaint again
  if (bitmap->Empty()) return;
  const bool stretch = image_.Stretch();
  const double zoom_x = stretch ? double(width()) / bitmap->Width() : image_.Zoom();
  const double zoom_y = stretch ? double(height()) / bitmap->Height() : image_.Zoom();
  const bool exact = zoom_x == 1.0 && zoom_y == 1.0;
  const QRect picture(0, 0, ShownLength(bitmap->Width(), zoom_x),
                      ShownLength(bitmap->Height(), zoom_y));
  QPainter painter(this);
  bool final = true;
  for (const QRect& exposed : event->region()) {
    const QRect part = exposed & picture;  // at the top-left
    if (part.isEmpty()) continue;
    if (exact) {
      painter.drawImage(part.topLeft(), WrapBand(*bitmap, part));
      continue;
    }
    // Qt asks for what shows; a grab of the whole view may ask for more,
    // which is drawn a strip at a time.
    const int strip = int(std::clamp<std::int64_t>(kStripPixels / part.width(), 1, part.height()));
    for (int top = part.top(); top <= part.bottom(); top += strip) {
      const QRect rows(part.left(), top, part.width(), std::min(strip, part.bottom() + 1 - top));
      if (!DrawScaledPart(painter, *bitmap, zoom_x, zoom_y, rows)) final = false;
    }
  }
  if (!final) NeedLevels(*bitmap);
}

// Levels are built once a shrunk frame needs them, for the view that showed
// it, off the GUI thread, started from the event loop (after the command
// whose paint found them missing); each level ready wakes the view. Views
// whose pictures share the pixels share the levels: while one of them
// builds, the others look again a moment later, and where that build was
// stopped (its view got another picture, or went), the next to need them
// goes on with them.
void ImageWidget::NeedLevels(const TBitmap& bitmap) {
  if (levels_ && !levels_->Done()) return;  // ours: the worker wakes us
  if (LevelsBuild::Wanted(bitmap) && !start_failed_) {
    if (!levels_wanted_) PostWakeUp(this);
    levels_wanted_ = true;
    return;
  }
  if (std::exchange(polling_, true)) return;
  QTimer::singleShot(kLevelsPollMs, this, [this] {
    polling_ = false;
    start_failed_ = false;
    update();
  });
}

void ImageWidget::StartLevels() {
  DropStaleLevels();
  TBitmap* bitmap = image_.Picture()->Graphic();
  if (!bitmap || !LevelsBuild::Wanted(*bitmap)) return;
  const auto kind =
      image_.GrayPictures() ? ReducedLevels::Channels::kGray : ReducedLevels::Channels::kColour;
  levels_.reset();  // a build of ours that ended
  try {
    levels_ = std::make_unique<LevelsBuild>(*bitmap, kind, [this] { PostWakeUp(this); });
  } catch (const std::bad_alloc&) {
    start_failed_ = true;  // frames stay point-sampled; a paint a moment later tries again
  } catch (const std::system_error&) {
    start_failed_ = true;  // no thread for now: the same
  }
}

void ImageWidget::Pan(const QMouseEvent& event) {
  TForm* form = image_.Parent();
  if (!pan_from_ || !form) return;
  const QPoint moved = event.globalPosition().toPoint() - *pan_from_;
  form->ScrollTo(pan_scroll_.x() - moved.x(), pan_scroll_.y() - moved.y());
}

// Qt grabs the mouse on a press of any button; here only a left press
// captures it. Without that capture an event reaches the view only over it.
bool ImageWidget::Reaches(const QMouseEvent& event, QPoint at) {
  if (capturing == this) {
    if (event.type() == QEvent::MouseButtonRelease && event.button() == Qt::LeftButton) {
      capturing = nullptr;
      return true;
    }
    if (event.buttons() & Qt::LeftButton) return true;
    capturing = nullptr;  // the release went elsewhere (a modal box took it)
  }
  return rect().contains(at);
}

void ImageWidget::Press(QMouseEvent& event) {
  event.accept();
  const std::optional<TMouseButton> button = ButtonOf(event.button());
  const QPoint at = PixelOf(event);
  if (!button || !Reaches(event, at)) return;
  if (*button == mbLeft) capturing = this;
  if (*button == mbLeft && image_.DragScrolls() && image_.Parent()) {
    const TRect seen = image_.Parent()->VisibleClientRect();
    pan_from_ = event.globalPosition().toPoint();
    pan_scroll_ = QPoint(seen.Left, seen.Top);
    setCursor(Qt::ClosedHandCursor);
  }
  if (const TMouseEvent handler = image_.OnMouseDown)
    CallProgram([&] { handler(&image_, *button, ShiftOf(event), at.x(), at.y()); });
}

void ImageWidget::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  const QPoint at = PixelOf(*event);
  if (!Reaches(*event, at)) return;
  if (event->buttons() & Qt::LeftButton) Pan(*event);
  if (const TMouseMoveEvent handler = image_.OnMouseMove)
    CallProgram([&] { handler(&image_, ShiftOf(*event), at.x(), at.y()); });
}

void ImageWidget::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const std::optional<TMouseButton> button = ButtonOf(event->button());
  const QPoint at = PixelOf(*event);
  if (pan_from_ && event->button() == Qt::LeftButton) {
    pan_from_.reset();
    unsetCursor();
  }
  if (!Reaches(*event, at) || !button) return;
  if (const TMouseEvent handler = image_.OnMouseUp)
    CallProgram([&] { handler(&image_, *button, ShiftOf(*event), at.x(), at.y()); });
}

class LabelWidget final : public ControlWidget {
 public:
  explicit LabelWidget(TLabel& label) : ControlWidget(label), label_(label) {}

 protected:
  // No background: the form shows through around the letters.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     ToQString(label_.Caption()));
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) label_.SetCaption(label_.Caption());  // refit
  }

 private:
  TLabel& label_;
};

}  // namespace

void CancelMouseCapture() { capturing = nullptr; }

TControl::TControl(TComponent* owner, QWidget* widget) : TComponent(owner), widget_(widget) {}

TControl::~TControl() {
  const QPointer<QWidget> area = widget_ ? widget_->parentWidget() : nullptr;
  delete widget_.data();
  UpdateExtentOf(area);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (!widget_) return;
  Place(*widget_, left, top, width, height);
  UpdateExtentOf(widget_->parentWidget());
}

void TControl::SetParent(TForm* parent) {
  if (parent == parent_) return;
  parent_ = parent;
  if (!widget_) return;
  QWidget* old_area = widget_->parentWidget();
  widget_->setParent(parent ? parent->ClientWidget() : nullptr);  // leaves it hidden
  Place(*widget_, left_, top_, width_, height_);
  if (parent && visible_) widget_->show();
  UpdateExtentOf(old_area);
  UpdateExtentOf(widget_->parentWidget());
}

std::string TControl::AccessibleName() const {
  return widget_ ? widget_->accessibleName().toStdString() : std::string();
}

void TControl::SetAccessibleName(const std::string& name) {
  if (widget_) widget_->setAccessibleName(ToQString(name));
}

std::string TControl::AccessibleDescription() const {
  return widget_ ? widget_->accessibleDescription().toStdString() : std::string();
}

void TControl::SetAccessibleDescription(const std::string& description) {
  if (widget_) widget_->setAccessibleDescription(ToQString(description));
}

void TControl::SetVisible(bool visible) {
  visible_ = visible;
  if (!widget_ || !parent_) return;
  widget_->setVisible(visible);
  UpdateExtentOf(widget_->parentWidget());
}

void TControl::Refresh() {
  if (widget_) widget_->repaint();
}

TImage::TImage(TComponent* owner) : TControl(owner, new ImageWidget(*this)) {
  picture_.OnChange = [this] {
    if (auto* view = static_cast<ImageWidget*>(Widget())) view->DropStaleLevels();
    ScheduleRepaint(Widget());
  };
}

TImage::~TImage() { picture_.OnChange = nullptr; }

void TImage::StopLevels() {
  if (auto* view = static_cast<ImageWidget*>(Widget())) view->StopLevels();
}

void TImage::SetStretch(bool stretch) {
  if (stretch == stretch_) return;
  stretch_ = stretch;
  if (Widget()) Widget()->update();
}

void TImage::SetZoom(double zoom) {
  if (!(zoom > 0) || zoom == zoom_) return;
  zoom_ = zoom;
  if (Widget()) Widget()->update();
}

int TImage::ShownWidth(int width) const { return ShownLength(width, zoom_); }

int TImage::ShownHeight(int height) const { return ShownLength(height, zoom_); }

TPoint TImage::PictureAt(int x, int y) const {
  return {::PictureAt(x, zoom_), ::PictureAt(y, zoom_)};
}

TCanvas* TImage::CreateCanvas() {
  TBitmap* bitmap = picture_.Bitmap();
  bitmap->SetPixelFormat(pfScreen);  // before the size: nothing to convert
  bitmap->SetSize(Width(), Height());
  bitmap->Canvas()->FillRect(clWhite);
  return bitmap->Canvas();
}

TLabel::TLabel(TComponent* owner) : TControl(owner, new LabelWidget(*this)) {}

void TLabel::SetCaption(const std::string& caption) {
  caption_ = caption;
  QWidget* widget = Widget();
  if (!widget) return;
  const QFontMetrics metrics(widget->font());
  SetBounds(Left(), Top(), WidthFor(caption_), metrics.height());
  widget->update();
}

int TLabel::WidthFor(const std::string& caption) const {
  const QWidget* widget = Widget();
  return widget ? QFontMetrics(widget->font()).horizontalAdvance(ToQString(caption)) : 0;
}
