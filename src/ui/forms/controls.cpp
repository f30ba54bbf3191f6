#include "ui/forms/controls.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "ui/base/program_calls.h"
#include "ui/base/qt_glue.h"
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
  const Qt::KeyboardModifiers keys = event.modifiers();
  const Qt::MouseButtons held = event.buttons();
  TShiftState shift = 0;
  if (keys & Qt::ShiftModifier) shift |= ssShift;
  if (keys & Qt::AltModifier) shift |= ssAlt;
  if (keys & Qt::ControlModifier) shift |= ssCtrl;
  if (held & Qt::LeftButton) shift |= ssLeft;
  if (held & Qt::RightButton) shift |= ssRight;
  if (held & Qt::MiddleButton) shift |= ssMiddle;
  return shift;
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

class ImageWidget final : public ControlWidget {
 public:
  explicit ImageWidget(TImage& image) : ControlWidget(image), image_(image) {
    setMouseTracking(true);  // moves with no button held are events too
  }
  ~ImageWidget() override {
    if (capturing == this) capturing = nullptr;
  }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override { Press(*event); }
  // The second press of a double click is a press like any other.
  void mouseDoubleClickEvent(QMouseEvent* event) override { Press(*event); }
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Press(QMouseEvent& event);
  bool Reaches(const QMouseEvent& event, QPoint at);

  TImage& image_;
};

// The source pixels [first, end) that the target pixels [from, to) sample
// when a side of `source` pixels is stretched over one of `target`, with a
// pixel more on either side for the painter's own rounding.
struct Span {
  int first, end;
};
Span SampledSpan(int from, int to, int target, int source) {
  const std::int64_t first = std::int64_t(from) * source / target - 1;
  const std::int64_t end = (std::int64_t(to) * source + target - 1) / target + 1;
  return {int(std::max<std::int64_t>(first, 0)), int(std::min<std::int64_t>(end, source))};
}

// Draws the part `exposed` of the bitmap stretched over a view of `view`:
// only the band of the picture that part samples goes to Qt, drawn into the
// place the whole picture's stretch would give that band.
void DrawStretched(QPainter& painter, const TBitmap& bitmap, const QRect& exposed, QSize view) {
  if (exposed.isEmpty()) return;
  const Span columns =
      SampledSpan(exposed.left(), exposed.right() + 1, view.width(), bitmap.Width());
  const Span rows =
      SampledSpan(exposed.top(), exposed.bottom() + 1, view.height(), bitmap.Height());
  const QRect band(columns.first, rows.first, columns.end - columns.first, rows.end - rows.first);
  const auto scaled = [](int at, int side, int source) { return double(at) * side / source; };
  const QRectF target(scaled(band.left(), view.width(), bitmap.Width()),
                      scaled(band.top(), view.height(), bitmap.Height()),
                      scaled(band.width(), view.width(), bitmap.Width()),
                      scaled(band.height(), view.height(), bitmap.Height()));
  painter.setClipRect(exposed);  // the band's target reaches past it
  painter.drawImage(target, WrapBand(bitmap, band), QRectF(0, 0, band.width(), band.height()));
}

// Each exposed rectangle is drawn from the band of the picture it shows:
// scrolling a huge picture costs what the exposed part costs.
void ImageWidget::paintEvent(QPaintEvent* event) {
  TBitmap* bitmap = image_.Picture()->Graphic();
  if (!bitmap) return;
  bitmap->AcknowledgeChange();  // later changes ask for a repaint again
  if (bitmap->Empty()) return;
  const QRect picture(0, 0, bitmap->Width(), bitmap->Height());
  QPainter painter(this);
  for (const QRect& exposed : event->region()) {
    if (image_.Stretch()) {
      DrawStretched(painter, *bitmap, exposed & rect(), size());
      continue;
    }
    const QRect part = exposed & picture;  // at its own size, at the top-left
    if (!part.isEmpty()) painter.drawImage(part.topLeft(), WrapBand(*bitmap, part));
  }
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
  if (const TMouseEvent handler = image_.OnMouseDown)
    CallProgram([&] { handler(&image_, *button, ShiftOf(event), at.x(), at.y()); });
}

void ImageWidget::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  const QPoint at = PixelOf(*event);
  if (!Reaches(*event, at)) return;
  if (const TMouseMoveEvent handler = image_.OnMouseMove)
    CallProgram([&] { handler(&image_, ShiftOf(*event), at.x(), at.y()); });
}

void ImageWidget::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const std::optional<TMouseButton> button = ButtonOf(event->button());
  const QPoint at = PixelOf(*event);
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
  picture_.OnChange = [this] { ScheduleRepaint(Widget()); };
}

TImage::~TImage() { picture_.OnChange = nullptr; }

void TImage::SetStretch(bool stretch) {
  if (stretch == stretch_) return;
  stretch_ = stretch;
  if (Widget()) Widget()->update();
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
  SetBounds(Left(), Top(), metrics.horizontalAdvance(ToQString(caption_)), metrics.height());
  widget->update();
}
