// TForm: a top-level window built from its form description. It has no Qt
// parent: an optional menu bar of fixed height over a scroll area whose
// content (ClientArea) holds the controls; client area = outer size less
// 10 x 35, less the menu bar on a form with a menu.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "graphics/color.h"
#include "ui/base/component.h"
#include "ui/forms/controls.h"

class TForm;
class TMainMenu;

// What a form tells its owner when the owner runs the windows (TApplication):
// a form knows nothing of the application above it.
class FormHost {
 public:
  virtual void FormClosed(TForm& form) = 0;     // closing the main form ends the loop
  virtual void FormDestroyed(TForm& form) = 0;  // a main form that goes stops being it

 protected:
  ~FormHost() = default;
};

enum TFormStyle { fsNormal, fsStayOnTop };

// A turn of the wheel over a form's client area: `wheel_delta` in eighths of
// a degree (120 a notch, positive away from the user), (x, y) the pointer in
// client-area coordinates. Returns true when it took the turn; else the form
// scrolls as usual.
using TMouseWheelEvent =
    std::function<bool(TComponent* sender, TShiftState shift, int wheel_delta, int x, int y)>;

struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = -11;  // negative: character height in pixels
  TColor Color = clWindowText;
};

// What a form class publishes to its description: component fields and
// event handlers, by name.
class Published {
 public:
  using Handler = std::variant<TNotifyEvent, TMouseEvent, TMouseMoveEvent>;

  template <class T>
  Published& Field(const std::string& name, T*& field) {
    fields_[name] = [&field](TComponent* c) {
      field = dynamic_cast<T*>(c);
      return field != nullptr;
    };
    return *this;
  }
  template <class Form>
  Published& Event(const std::string& name, Form* form, void (Form::*method)(TComponent*)) {
    handlers_[name] = TNotifyEvent([form, method](TComponent* s) { (form->*method)(s); });
    return *this;
  }
  template <class Form>
  Published& Event(const std::string& name, Form* form,
                   void (Form::*method)(TComponent*, TMouseButton, TShiftState, int, int)) {
    handlers_[name] =
        TMouseEvent([form, method](TComponent* s, TMouseButton b, TShiftState st, int x, int y) {
          (form->*method)(s, b, st, x, y);
        });
    return *this;
  }
  template <class Form>
  Published& Event(const std::string& name, Form* form,
                   void (Form::*method)(TComponent*, TShiftState, int, int)) {
    handlers_[name] = TMouseMoveEvent([form, method](TComponent* s, TShiftState st, int x, int y) {
      (form->*method)(s, st, x, y);
    });
    return *this;
  }

  // Assigns the component to the field published as `name`; false when there
  // is no such field or the component is of another class.
  bool BindField(const std::string& name, TComponent* component) const;
  const Handler* FindHandler(const std::string& name) const;

 private:
  std::map<std::string, std::function<bool(TComponent*)>> fields_;
  std::map<std::string, Handler> handlers_;
};

class TForm : public TComponent {
 public:
  // Layer metrics: the frame and caption take 10 x 35 pixels of the outer
  // size, and a menu bar takes kMenuBarHeight more of the height.
  static constexpr int kFrameWidth = 10;
  static constexpr int kFrameHeight = 35;
  static constexpr int kMenuBarHeight = 20;

  explicit TForm(TComponent* owner);
  ~TForm() override;

  // Outer geometry in screen pixels, as asked, and read back unchanged. The
  // native window is no larger than the available area of the screen at
  // (Left, Top) less the frame metrics, as no window outgrows what its
  // screen can show; a form asked to be larger scrolls its client area.
  // So a preview of a huge picture keeps its geometry, and Qt's backing
  // store stays a screen's size (X11 refuses windows past 32767 pixels).
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  void SetBounds(int left, int top, int width, int height);

  int ClientWidth() const;
  int ClientHeight() const;
  TRect ClientRect() const { return {0, 0, ClientWidth(), ClientHeight()}; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  TMainMenu* Menu() const { return menu_; }
  void SetMenu(TMainMenu* menu);
  TFormStyle FormStyle() const { return form_style_; }
  void SetFormStyle(TFormStyle style);
  bool DoubleBuffered() const { return double_buffered_; }
  void SetDoubleBuffered(bool on) { double_buffered_ = on; }

  // Show: make visible, activate, bring to the front. Closing a form that
  // is not the application's main form only hides it.
  void Show();
  void Hide();
  void Close();
  // A hidden form gives its native window back to the system, with the
  // pixels of its backing store (a window's worth) and the heap's free pages
  // after them, once the loop next runs (the window may be handling its own
  // close request now); a Show before then keeps it, one after makes a new one.
  void ReleaseNativeWindow();
  bool Visible() const;
  void Refresh();  // repaints the window and its controls at once

  TNotifyEvent OnPaint;
  // Runs once a Close (the close box's, the window manager's or the
  // program's) has hidden the window.
  TNotifyEvent OnClosed;
  // Runs after the window's size changed, by the program or the user.
  TNotifyEvent OnResize;
  // Runs first for every turn of the wheel over the client area. Not taken,
  // a turn scrolls: up and down, or sideways with Shift held. Arrow and Page
  // keys scroll too, the window passing them on when the scroller lacks the
  // focus.
  TMouseWheelEvent OnMouseWheel;

  // The part of the client area in view: its top-left is how far the window
  // is scrolled, its size the room it shows now (less any scroll bar).
  TRect VisibleClientRect() const;
  // The room the client area has with no scroll bar shown.
  int RoomWidth() const;
  int RoomHeight() const;
  // Scrolls so that (x, y) of the client area is the top-left in view, as
  // far as the scroll range allows (which follows the controls at once).
  void ScrollTo(int x, int y);

  // What a screen reader says of the window: its name, then its description.
  std::string AccessibleName() const;
  void SetAccessibleName(const std::string& name);
  std::string AccessibleDescription() const;
  void SetAccessibleDescription(const std::string& description);

  // The native window, and the widget that is its client area (controls'
  // parent; scrolls when they reach past it).
  QWidget* Window() const { return window_; }
  QWidget* ClientWidget() const;
  // The form whose native window `window` is; null for any other widget.
  static TForm* FormOf(const QWidget* window);

 protected:
  // Builds the form from its embedded description (":/forms/<resource>"):
  // the form's own properties, its components (created with this form as
  // owner and parent) and event bindings by name. An unknown class, property,
  // component or handler name throws an Exception naming file, line and name.
  // (Both are defined in form_builder.cpp, above what a description creates.)
  void LoadDescription(const std::string& resource, const Published& published);
  // The same from text at hand; `file_name` names it in errors.
  void LoadDescriptionText(std::string_view text, const std::string& file_name,
                           const Published& published);

 private:
  QSize NativeClientSize(int left, int top, int width, int height) const;

  class Impl;
  std::unique_ptr<Impl> impl_;
  QPointer<QWidget> window_;
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::string caption_;
  TColor color_ = clBtnFace;
  TFont font_;
  TMainMenu* menu_ = nullptr;
  TFormStyle form_style_ = fsNormal;
  bool double_buffered_ = false;
};
