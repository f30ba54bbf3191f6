// Visual controls on Qt widgets: TControl geometry, TImage, TLabel.
// Each control owns its QWidget (deleted with the control); Qt's parent link
// only places it on screen.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "graphics/colour_space.h"
#include "graphics/picture.h"
#include "ui/base/component.h"
#include "ui/forms/view_display.h"

class TForm;
class ImageWidget;

struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};

class TControl : public TComponent {
 public:
  ~TControl() override;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  virtual void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
  void SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }

  // The form whose client area shows this control (nullptr: not shown).
  TForm* Parent() const { return parent_; }
  void SetParent(TForm* parent);

  // A visible control shows when it has a parent form (true by default).
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  // Repaints the control at once, before returning.
  virtual void Refresh();

  // What a screen reader says of the control: its name, then its description.
  std::string AccessibleName() const;
  void SetAccessibleName(const std::string& name);
  std::string AccessibleDescription() const;
  void SetAccessibleDescription(const std::string& description);

  QWidget* Widget() const { return widget_; }

 protected:
  TControl(TComponent* owner, QWidget* widget);

 private:
  QPointer<QWidget> widget_;
  TForm* parent_ = nullptr;
  bool visible_ = true;
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
};

class TImage : public TControl {
 public:
  explicit TImage(TComponent* owner);
  ~TImage() override;

  TPicture* Picture() { return &picture_; }

  // The picture's drawing surface. A view without a picture first gets a new
  // bitmap of its own Width x Height in the screen format, filled white.
  TCanvas* Canvas() {
    if (TBitmap* b = picture_.Graphic()) return b->Canvas();
    return CreateCanvas();
  }

  bool Stretch() const { return stretch_; }
  void SetStretch(bool stretch);

  // The factor the picture is drawn at (1: its own size), at the view's
  // top-left and clipped to the view like the picture at its own size.
  // Shrunk, each screen pixel is the mean of the picture pixels it covers;
  // enlarged, each picture pixel is a square. Stretch, when on, wins.
  double Zoom() const { return zoom_; }
  void SetZoom(double zoom);
  // The size the picture of `width` x `height` shows at the zoom.
  int ShownWidth(int width) const;
  int ShownHeight(int height) const;
  // The picture pixel under the view's pixel (x, y) at the zoom; outside the
  // picture where (x, y) is outside what it shows, negative ones included.
  TPoint PictureAt(int x, int y) const;

  // Stops building the picture's reduced levels, if this view's build runs,
  // and waits for it: the build reads a share of the pixels, so a pass about
  // to rewrite them in place would otherwise copy them first. A later shrunk
  // paint builds them again.
  void StopLevels();

  // The colour space the view's pictures are in: each shows converted from
  // it to the screen's (screen_colours.h). sRGB by default, the space of
  // every gray picture; setting it repaints the view.
  const ColourSpace& PictureColours() const { return picture_colours_; }
  void SetPictureColours(const ColourSpace& space);

  // How far the view's copy of its picture in the screen's colours is
  // (view_display.h): kReady once its frames come from it.
  DisplayCopy::State DisplayCopyState() const;
  // An open is under way: the copy goes, and none is made of this picture
  // until the view shows another or ResumeDisplayCopy (the open failed or
  // was cancelled).
  void HoldDisplayCopy();
  void ResumeDisplayCopy();

  // The view's pictures are gray (R = G = B): their reduced levels keep one
  // byte a pixel. Off by default.
  bool GrayPictures() const { return gray_pictures_; }
  void SetGrayPictures(bool gray) { gray_pictures_ = gray; }

  // A left-button drag on the view scrolls its form, the picture following
  // the pointer, under a hand cursor. Off by default.
  bool DragScrolls() const { return drag_scrolls_; }
  void SetDragScrolls(bool on) { drag_scrolls_ = on; }

  // A left-button press captures the mouse until that button is released;
  // other buttons do not: moves and the release then arrive only over the view.
  // Moves with no button held are delivered too.
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;

 private:
  TImage(TComponent* owner, ImageWidget* view);
  TCanvas* CreateCanvas();
  void Rescaled();  // a new zoom or stretch

  QPointer<ImageWidget> view_;  // owned by TControl, as its widget
  TPicture picture_;
  bool stretch_ = false;
  bool drag_scrolls_ = false;
  bool gray_pictures_ = false;
  double zoom_ = 1.0;
  ColourSpace picture_colours_;
};

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* owner);

  // Setting the caption resizes the label to fit it.
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  // The width the label takes with `caption`, in its font.
  int WidthFor(const std::string& caption) const;

 private:
  std::string caption_;
};
