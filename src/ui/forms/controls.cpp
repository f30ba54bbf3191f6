#include "ui/forms/controls.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "graphics/reduced_levels.h"
#include "graphics/zoom_render.h"
#include "ui/base/program_calls.h"
#include "ui/base/qt_glue.h"
#include "ui/base/screen_colours.h"
#include "ui/forms/client_area.h"
#include "ui/forms/forms.h"
#include "ui/forms/mouse_capture.h"
#include "ui/forms/view_display.h"
#include "ui/forms/view_levels.h"
#include "ui/forms/view_paint.h"
#include "ui/forms/view_pan.h"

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
// Returns whether it asked.
bool ScheduleRepaint(QWidget* view) {
  if (!view) return false;
  if (auto* area = dynamic_cast<ClientArea*>(view->parentWidget())) {
    const QRegion* painting = area->PaintingRegion();
    if (painting && painting->intersects(view->geometry())) return false;
  }
  view->update();
  return true;
}

}  // namespace

// A view: its paint, and the mouse by the capture rule. Panning and the
// levels are parts of their own.
class ImageWidget final : public ControlWidget {
 public:
  explicit ImageWidget(TImage& image)
      : ControlWidget(image), image_(image), display_(*this), levels_(*this) {
    setMouseTracking(true);  // moves with no button held are events too
  }

  ViewLevels& Levels() { return levels_; }
  DisplayCopy& Display() { return display_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent*) override { levels_.AskAgain(); }
  void mousePressEvent(QMouseEvent* event) override { Press(*event); }
  // The second press of a double click is a press like any other.
  void mouseDoubleClickEvent(QMouseEvent* event) override { Press(*event); }
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Woken: a frame asked for the levels' build, or a level is ready, or
  // their build stopped; or the display copy is asked for or made.
  void customEvent(QEvent*) override {
    levels_.Woken(image_.Picture()->Graphic(), LevelsKind());
    if (display_.Coming())
      display_.Woken(image_.Picture()->Graphic(), ScreenTableFor(image_.PictureColours()));
    update();
  }

 private:
  ReducedLevels::Channels LevelsKind() const {
    return image_.GrayPictures() ? ReducedLevels::Channels::kGray
                                 : ReducedLevels::Channels::kColour;
  }
  void Press(QMouseEvent& event);
  bool Reaches(const QMouseEvent& event, QPoint at);
  void Pan(const QMouseEvent& event);

  TImage& image_;
  ViewPainter painter_;
  DragPan pan_;
  // Its task is cancelled and joined before the object it wakes goes.
  DisplayCopy display_;
  // Last: its build is cancelled and joined, and its wait ended, before the
  // object they wake goes.
  ViewLevels levels_;
};

void ImageWidget::paintEvent(QPaintEvent* event) {
  TBitmap* bitmap = image_.Picture()->Graphic();
  levels_.Follow(bitmap);
  display_.Follow(bitmap);
  if (!bitmap) return;
  bitmap->AcknowledgeChange();  // later changes ask for a repaint again
  if (bitmap->Empty()) return;
  const bool stretch = image_.Stretch();
  const double zoom_x = stretch ? double(width()) / bitmap->Width() : image_.Zoom();
  const double zoom_y = stretch ? double(height()) / bitmap->Height() : image_.Zoom();
  const std::shared_ptr<const ColourTable> colours = ScreenTableFor(image_.PictureColours());
  // Colour views only: the gray views' and previews' pictures are written
  // again at every method and every preview's paint.
  const TBitmap* copy = nullptr;
  if (!colours || image_.GrayPictures())
    display_.Drop();
  else
    copy = display_.For(*bitmap, colours);
  QPainter painter(this);
  // The copy comes with its levels whole: its frames are final. Until it
  // comes, shrunk frames convert what the stored picture has, and ask for
  // no stored levels: the copy's replace them, and its wake-up repaints.
  if (copy)
    painter_.Paint(painter, *copy, zoom_x, zoom_y, event->region());
  else if (!painter_.Paint(painter, *bitmap, zoom_x, zoom_y, event->region(), colours.get(),
                           image_.GrayPictures()) &&
           !display_.Coming())
    levels_.Need(*bitmap);
}

void ImageWidget::Pan(const QMouseEvent& event) {
  TForm* form = image_.Parent();
  const std::optional<QPoint> to = pan_.ScrollFor(event.globalPosition().toPoint());
  if (to && form) form->ScrollTo(to->x(), to->y());
}

// Qt grabs the mouse on a press of any button; here only a left press
// captures it. Without that capture an event reaches the view only over it.
bool ImageWidget::Reaches(const QMouseEvent& event, QPoint at) {
  MouseCapture* capture = MouseCapture::Program();
  if (capture && capture->HeldBy(this)) {
    if (event.type() == QEvent::MouseButtonRelease && event.button() == Qt::LeftButton) {
      capture->Release();
      return true;
    }
    if (event.buttons() & Qt::LeftButton) return true;
    capture->Release();  // the release went elsewhere (a modal box took it)
  }
  return rect().contains(at);
}

void ImageWidget::Press(QMouseEvent& event) {
  event.accept();
  const std::optional<TMouseButton> button = ButtonOf(event.button());
  const QPoint at = PixelOf(event);
  if (!button || !Reaches(event, at)) return;
  if (*button == mbLeft)
    if (MouseCapture* capture = MouseCapture::Program()) capture->Take(this);
  if (*button == mbLeft && image_.DragScrolls() && image_.Parent()) {
    const TRect seen = image_.Parent()->VisibleClientRect();
    pan_.Begin(*this, event.globalPosition().toPoint(), QPoint(seen.Left, seen.Top));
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
  if (event->button() == Qt::LeftButton) pan_.End(*this);
  if (!Reaches(*event, at) || !button) return;
  if (const TMouseEvent handler = image_.OnMouseUp)
    CallProgram([&] { handler(&image_, *button, ShiftOf(*event), at.x(), at.y()); });
}

namespace {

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

TImage::TImage(TComponent* owner) : TImage(owner, new ImageWidget(*this)) {}

TImage::TImage(TComponent* owner, ImageWidget* view) : TControl(owner, view), view_(view) {
  picture_.OnChange = [this] {
    if (!view_) return;
    view_->Levels().Follow(picture_.Graphic());
    view_->Display().Follow(picture_.Graphic());
    // A change its own form's paint draws asks nothing new of the levels.
    if (ScheduleRepaint(view_)) view_->Levels().AskAgain();
  };
}

TImage::~TImage() { picture_.OnChange = nullptr; }

void TImage::StopLevels() {
  if (view_) view_->Levels().Stop();
}

void TImage::HoldDisplayCopy() {
  if (view_) view_->Display().Hold(picture_.Graphic());
}

void TImage::ResumeDisplayCopy() {
  if (!view_) return;
  view_->Display().Resume();
  view_->update();
}

DisplayCopy::State TImage::DisplayCopyState() const {
  return view_ ? view_->Display().Now() : DisplayCopy::State::kNone;
}

void TImage::SetStretch(bool stretch) {
  if (stretch == stretch_) return;
  stretch_ = stretch;
  Rescaled();
}

void TImage::SetPictureColours(const ColourSpace& space) {
  picture_colours_ = space;
  if (view_) view_->update();
}

void TImage::SetZoom(double zoom) {
  if (!(zoom > 0) || zoom == zoom_) return;
  zoom_ = zoom;
  Rescaled();
}

void TImage::Rescaled() {
  if (!view_) return;
  view_->Levels().AskAgain();
  view_->update();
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
  // A screen reader that keeps names hears the new caption.
  QAccessibleEvent renamed(widget, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&renamed);
}

int TLabel::WidthFor(const std::string& caption) const {
  const QWidget* widget = Widget();
  return widget ? QFontMetrics(widget->font()).horizontalAdvance(ToQString(caption)) : 0;
}
