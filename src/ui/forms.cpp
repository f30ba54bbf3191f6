/*
 * Runs a form as a Qt window and builds forms from text descriptions. The window holds a menu bar
 * above a scroll area, whose client widget carries the controls and calls OnPaint. The form stores
 * its outer geometry itself: SetBounds pushes it to the window, and changes made by the user or
 * the window manager come back through the window's events. LoadDescription reads a resource, the
 * parser turns it into a tree, and FormBuilder walks that tree, setting properties, creating
 * components and tying them to published fields and handlers. The menu is attached last, once its
 * component exists.
 */
#include "ui/forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "graphics/exceptions.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/form_description.h"
#include "ui/menus.h"
#include "ui/qt_glue.h"

// False both for a name that was never published and for a component the field's binder turns
// down. FormBuilder reports the two alike.
bool TPublished::BindField(const std::string& name, TComponent* component) const {
  const auto found = fields_.find(name);
  return found != fields_.end() && found->second(component);
}

// The pointer leads into handlers_ and is good while that entry stands; null means the name is
// unknown.
const TPublished::Handler* TPublished::FindHandler(const std::string& name) const {
  const auto found = handlers_.find(name);
  return found == handlers_.end() ? nullptr : &found->second;
}

ClientArea::ClientArea(TForm& form, QScrollArea& scroll) : form_(form), scroll_(scroll) {
  setAutoFillBackground(true);  // the form's Color, drawn before OnPaint
}

// Makes the client area just large enough for its controls. QRect::right() is the last column
// inside, hence the + 1: a control at 10 with width 50 has right() 59 and needs 60 columns. With
// no controls shown the minimum falls to 0 by 0.
void ClientArea::UpdateExtent() {
  int right = 0;
  int bottom = 0;
  for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // isHidden, not !isVisible: in a form that is not on screen yet no control is visible, but
    // those not hidden still need their room.
    if (child->isHidden()) continue;
    right = std::max(right, child->geometry().right() + 1);
    bottom = std::max(bottom, child->geometry().bottom() + 1);
  }
  // The scroll area keeps this widget at least this large and shows scroll
  // bars only when the viewport is smaller.
  setMinimumSize(right, bottom);
  // sendEvent is handled before it returns, so the scroll area adjusts now and not at some later
  // turn of the event loop.
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(&scroll_, &request);
}

void ClientArea::paintEvent(QPaintEvent* event) {
  // A copy, so a handler that assigns OnPaint does not replace the one being run.
  const TNotifyEvent handler = form_.OnPaint;
  if (!handler) return;
  // painting_ is true just while the handler runs, and region_ is set before the call so that it
  // already describes this pass.
  painting_ = true;
  region_ = event->region();
  CallProgramInPaint([&] { handler(&form_); });
  painting_ = false;
}

// The form's Qt widgets. Menu bar and scroll area are children of the window, and the client
// belongs to the scroll area, so deleting the window deletes all four. Impl itself deletes
// nothing.
class TForm::Impl {
 public:
  class Window;
  explicit Impl(TForm& form);
  void Layout();

  Window* window;  // no Qt parent: deleted by the form, after its controls
  QMenuBar* menu_bar;
  QScrollArea* scroll;
  ClientArea* client;
};

class TForm::Impl::Window final : public QWidget {
 public:
  explicit Window(TForm& form) : form_(form) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the form decides: the main form ends the loop, others hide
    form_.Close();
  }
  // What the user or the window manager does to the window shows in the
  // form's outer geometry.
  void resizeEvent(QResizeEvent* event) override {
    // impl_ is still null while Impl's constructor runs, and a resize in that time has nothing to
    // lay out.
    if (form_.impl_) form_.impl_->Layout();
    // Spontaneous events come from the window system. Those caused by SetBounds stop here, since
    // it has stored its own numbers: a width below kFrameWidth gives a window of width 0, and
    // reading that back would turn the stored width into kFrameWidth.
    if (!event->spontaneous()) return;
    form_.width_ = width() + kFrameWidth;
    form_.height_ = height() + kFrameHeight;
  }
  void moveEvent(QMoveEvent* event) override {
    if (!event->spontaneous()) return;
    form_.left_ = x();
    form_.top_ = y();
  }

 private:
  TForm& form_;
};

// The window is made first because the next two take it as parent. The members are initialized in
// the order they are declared, so window must stay at the top of the class.
TForm::Impl::Impl(TForm& form)
    : window(new Window(form)),
      menu_bar(new QMenuBar(window)),
      scroll(new QScrollArea(window)),
      client(new ClientArea(form, *scroll)) {
  // Keeps the bar inside the window on platforms with a global menu bar; Layout reserves its
  // height there.
  menu_bar->setNativeMenuBar(false);
  menu_bar->hide();
  scroll->setFrameShape(QFrame::NoFrame);
  // The client grows with the viewport but never below the minimum size that UpdateExtent sets.
  scroll->setWidgetResizable(true);
  scroll->setWidget(client);
}

// Places bar and scroll area by hand, as the window has no Qt layout. It must run after each
// change of the window's size or of the bar's visibility. isHidden is asked because a bar in a
// window not yet shown is not visible, yet needs its height.
void TForm::Impl::Layout() {
  const int bar = menu_bar->isHidden() ? 0 : kMenuBarHeight;
  menu_bar->setGeometry(0, 0, window->width(), bar);
  scroll->setGeometry(0, bar, window->width(), std::max(window->height() - bar, 0));
}

TForm::TForm(TComponent* owner) : TComponent(owner), impl_(std::make_unique<Impl>(*this)) {
  window_ = impl_->window;
  // The members already hold these defaults; the setters carry them over to the client's palette
  // and font.
  SetColor(color_);
  SetFont(font_);
}

TForm::~TForm() {
  // Owned components go first, while the window and its widgets still exist.
  DestroyOwnedComponents(*this);
  // Controls owned elsewhere keep their widgets: take them out of the window
  // before it goes, or Qt would delete them with it.
  for (ControlWidget* widget :
       impl_->client->findChildren<ControlWidget*>(Qt::FindDirectChildrenOnly))
    widget->Control().SetParent(nullptr);
  // A menu owned elsewhere lives on, so its links to this form and its bar are cut.
  SetMenu(nullptr);
  if (Application && Application->main_form_ == this) Application->main_form_ = nullptr;
  delete window_.data();
}

// Width and height are the outer ones, frame included, and are stored as given; just the size
// handed to Qt is kept from going below zero.
void TForm::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // On a top-level window, move() places the frame; the size is the client's.
  window_->move(left, top);
  window_->resize(std::max(width - kFrameWidth, 0), std::max(height - kFrameHeight, 0));
  // Qt puts off the resize event of a hidden window until it is shown, so the parts are placed
  // here as well.
  impl_->Layout();
}

int TForm::ClientWidth() const { return std::max(width_ - kFrameWidth, 0); }

// Reckoned from the stored outer height, not from the widget, so it holds before the form is
// shown. Attaching a menu takes kMenuBarHeight from the client and leaves the outer height alone.
int TForm::ClientHeight() const {
  return std::max(height_ - kFrameHeight - (menu_ ? kMenuBarHeight : 0), 0);
}

void TForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  window_->setWindowTitle(ToQString(caption));
}

namespace {

QColor QtColor(TColor color) { return QColor(RedOf(color), GreenOf(color), BlueOf(color)); }

QFont QtFont(const TFont& font) {
  // Starting from the application's font keeps its weight, style and the rest wherever the form's
  // font says nothing.
  QFont qt = QApplication::font();
  // The design-time face stands for the desktop's sans-serif.
  if (font.Name.empty() || font.Name == "MS Sans Serif") {
    qt.setFamily(QStringLiteral("Sans Serif"));
    qt.setStyleHint(QFont::SansSerif);
  } else {
    qt.setFamily(ToQString(font.Name));
  }
  // The sign is dropped: -11 and 11 both give 11 pixels. Zero keeps the application's size.
  if (font.Height != 0) qt.setPixelSize(std::abs(font.Height));
  return qt;
}

}  // namespace

void TForm::SetColor(TColor color) {
  color_ = color;
  // The current palette is copied and one role changed, so the text colour that SetFont puts into
  // the same palette survives, and the other way round.
  QPalette palette = impl_->client->palette();
  palette.setColor(QPalette::Window, QtColor(color));
  impl_->client->setPalette(palette);
}

void TForm::SetFont(const TFont& font) {
  font_ = font;
  QPalette palette = impl_->client->palette();
  // A QFont has no colour, so the font's colour travels in the palette.
  palette.setColor(QPalette::WindowText, QtColor(font.Color));
  impl_->client->setPalette(palette);
  impl_->client->setFont(QtFont(font));  // the controls inherit it
}

// Form and menu point at each other, and the menu's root also points at the bar; these links are
// changed together. The old menu is let go first, then the new one is taken from any other form,
// then linked here. Null just detaches.
void TForm::SetMenu(TMainMenu* menu) {
  if (menu == menu_) return;
  QMenuBar* bar = impl_->menu_bar;
  if (menu_) {
    menu_->form_ = nullptr;
    menu_->root_.menu_bar_ = nullptr;
    bar->clear();
  }
  // Must run before form_ is set below: the other form's SetMenu clears form_ and the root's bar,
  // and would wipe out the new links.
  if (menu && menu->form_) menu->form_->SetMenu(nullptr);  // one bar per menu
  menu_ = menu;
  if (menu_) {
    menu_->form_ = this;
    menu_->root_.menu_bar_ = bar;
    for (const TMenuItem* item : menu_->root_.items_) bar->addAction(item->action_);
  }
  // Comes before Layout, which reads the bar's visibility to decide on its height.
  bar->setVisible(menu_ != nullptr);
  impl_->Layout();
}

void TForm::SetFormStyle(TFormStyle style) {
  form_style_ = style;
  const bool shown = window_->isVisible();
  window_->setWindowFlag(Qt::WindowStaysOnTopHint, style == fsStayOnTop);
  if (shown) window_->show();  // a change of flags hides the window
}

void TForm::Show() {
  window_->show();
  // The offscreen platform has no stacking order and warns at every raise.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) window_->raise();
  window_->activateWindow();
}

void TForm::Hide() { window_->hide(); }

// Hides the form without destroying it, so it can be shown again. Closing the main form also ends
// the application. The window's close button comes through here too.
void TForm::Close() {
  Hide();
  if (Application && Application->MainForm() == this) Application->Terminate();
}

bool TForm::Visible() const { return window_ && window_->isVisible(); }

// Qt repaints no opaque child for its parent's sake, so the client area is
// repainted itself; its controls, not opaque, follow in the same pass.
void TForm::Refresh() { impl_->client->repaint(); }

QWidget* TForm::ClientWidget() const { return impl_->client; }

namespace {

// Builds a form from its parsed description. Every name is resolved here; an
// unknown one stops the build with the file, the line and the name.
class FormBuilder {
 public:
  FormBuilder(TForm& form, const std::string& file, const TPublished& published)
      : form_(form), file_(file), published_(published) {}

  // The form's own properties come first, then its components in the order described. A failure
  // throws from the middle: what was set stays set, and components already made remain with the
  // form as their owner.
  void Build(const FormObject& top) {
    form_.SetName(top.name);
    for (const FormProperty& property : top.properties) ApplyForm(property);
    for (const FormObject& child : top.children) Create(child, nullptr);
    if (menu_) ResolveMenu(*menu_);
  }

 private:
  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw Exception(file_ + ":" + std::to_string(line) + ": " + what);
  }
  [[noreturn]] void Unknown(const FormProperty& p) const {
    Fail(p.line, "unknown property '" + p.name + "'");
  }
  // Checks the kind before anything reads the value. `what` ends the message, as in "property
  // 'Left' needs an integer". The reference leads into the parsed tree.
  const FormValue& Value(const FormProperty& p, FormValue::Kind kind, const char* what) const {
    if (p.value.kind != kind) Fail(p.line, "property '" + p.name + "' needs " + what);
    return p.value;
  }
  int Integer(const FormProperty& p) const {
    // Held in 64 bits until the range is checked, so 3000000000 is refused and not wrapped where
    // int has 32 bits.
    const std::int64_t value = Value(p, FormValue::Integer, "an integer").integer;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
      Fail(p.line, "value of '" + p.name + "' is out of range");
    return int(value);
  }
  const std::string& String(const FormProperty& p) const {
    return Value(p, FormValue::String, "a string").text;
  }
  const std::string& Name(const FormProperty& p) const {
    return Value(p, FormValue::Identifier, "a name").text;
  }
  [[noreturn]] void UnknownConstant(const FormProperty& p) const {
    Fail(p.line, "unknown constant '" + p.value.text + "'");
  }
  // The spelling must match exactly: "True" is an unknown constant. UnknownConstant does not
  // return, so no value is needed after it.
  bool Boolean(const FormProperty& p) const {
    const std::string& name = Name(p);
    if (name == "true") return true;
    if (name == "false") return false;
    UnknownConstant(p);
  }
  // Takes a number from 0 to 0xFFFFFF or one of the names below. 16777216 is one too many and
  // fails.
  TColor Color(const FormProperty& p) const {
    if (p.value.kind == FormValue::Integer) {
      if (p.value.integer < 0 || p.value.integer > 0xFFFFFF)
        Fail(p.line, "value of '" + p.name + "' is out of range");
      return TColor(p.value.integer);
    }
    static const std::map<std::string, TColor> kColors = {
        {"clBlack", clBlack},
        {"clWhite", clWhite},
        {"clBtnFace", clBtnFace},
        {"clWindowText", clWindowText},
    };
    const auto found = kColors.find(Name(p));
    if (found == kColors.end()) UnknownConstant(p);
    return found->second;
  }
  TFormStyle Style(const FormProperty& p) const {
    const std::string& name = Name(p);
    if (name == "fsNormal") return fsNormal;
    if (name == "fsStayOnTop") return fsStayOnTop;
    UnknownConstant(p);
  }
  // Finds a published handler and checks that it has the event's own type. A mouse handler named
  // for OnPaint exists, but get_if gives null for it, and the build stops with the "does not fit"
  // message.
  template <class Event>
  Event Handler(const FormProperty& p) const {
    const std::string& name = Name(p);
    const TPublished::Handler* handler = published_.FindHandler(name);
    if (!handler) Fail(p.line, "unknown handler '" + name + "'");
    const Event* event = std::get_if<Event>(handler);
    if (!event) Fail(p.line, "handler '" + name + "' does not fit " + p.name);
    return *event;
  }

  void ApplyForm(const FormProperty& p) {
    const std::string& n = p.name;
    if (n == "Left") {
      form_.SetLeft(Integer(p));
    } else if (n == "Top") {
      form_.SetTop(Integer(p));
    } else if (n == "Width") {
      form_.SetWidth(Integer(p));
    } else if (n == "Height") {
      form_.SetHeight(Integer(p));
    } else if (n == "Caption") {
      form_.SetCaption(String(p));
    } else if (n == "Color") {
      form_.SetColor(Color(p));
    } else if (n == "Font.Name" || n == "Font.Height" || n == "Font.Color") {
      // Each font property changes one part of the current font, so the three may come in any
      // order and none undoes another.
      TFont font = form_.Font();
      if (n == "Font.Name") font.Name = String(p);
      if (n == "Font.Height") font.Height = Integer(p);
      if (n == "Font.Color") font.Color = Color(p);
      form_.SetFont(font);
    } else if (n == "Menu") {
      // Called for its check alone: ResolveMenu later reads the text without asking for its kind.
      Name(p);
      menu_ = &p;  // the menu is made later in the description
    } else if (n == "FormStyle") {
      form_.SetFormStyle(Style(p));
    } else if (n == "OnPaint") {
      form_.OnPaint = Handler<TNotifyEvent>(p);
    } else if (n == "DoubleBuffered") {
      form_.SetDoubleBuffered(Boolean(p));
    } else if (n == "PixelsPerInch" || n == "TextHeight") {
      Integer(p);  // design-time metrics: checked, no effect
    } else {
      Unknown(p);
    }
  }

  void ResolveMenu(const FormProperty& p) {
    const std::string& name = p.value.text;
    TComponent* component = form_.FindComponent(name);
    if (!component) Fail(p.line, "unknown component '" + name + "'");
    auto* menu = dynamic_cast<TMainMenu*>(component);
    if (!menu) Fail(p.line, "component '" + name + "' is not a TMainMenu");
    form_.SetMenu(menu);
  }

  // The classes a description may use. The form is passed as owner, so the raw pointers are not
  // lost if a later step throws. A class added here also needs its properties in Apply. Null means
  // an unknown class.
  TComponent* Make(const std::string& class_name) {
    if (class_name == "TImage") return Placed(new TImage(&form_));
    if (class_name == "TLabel") return Placed(new TLabel(&form_));
    if (class_name == "TMainMenu") return new TMainMenu(&form_);
    if (class_name == "TMenuItem") return new TMenuItem(&form_);
    if (class_name == "TOpenPictureDialog") return new TOpenPictureDialog(&form_);
    return nullptr;
  }
  // Controls need the form as parent to appear in its client area; the menu and dialog classes are
  // made without this step.
  TControl* Placed(TControl* control) {
    control->SetParent(&form_);
    return control;
  }

  // `menu` is the item that holds what is nested here, inside a menu.
  void Create(const FormObject& object, TMenuItem* menu) {
    // Checked before anything is made. Nested menu items have the form as owner too, so a name
    // must be unique in the whole description, not just among its neighbours.
    if (form_.FindComponent(object.name))
      Fail(object.line, "duplicate component name '" + object.name + "'");
    TComponent* component = Make(object.class_name);
    if (!component) Fail(object.line, "unknown class '" + object.class_name + "'");
    component->SetName(object.name);
    auto* item = dynamic_cast<TMenuItem*>(component);
    // Here item and menu must be both set or both null. The two checks let menu->Add below run
    // without a null test.
    if (item && !menu) Fail(object.line, "menu item '" + object.name + "' is outside a menu");
    if (!item && menu) Fail(object.line, "'" + object.name + "' cannot be inside a menu");
    if (item) menu->Add(item);
    // A component without a fitting published field stops the build, even if the program never
    // uses it.
    if (!published_.BindField(object.name, component))
      Fail(object.line,
           "component '" + object.name + "' is not published as a " + object.class_name);

    for (const FormProperty& property : object.properties) Apply(*component, property);

    // What may hold children: a menu item holds its submenu, and a main menu holds items through
    // its root. For other classes holder stays null, and the error names the line of the first
    // child.
    TMenuItem* holder = item;
    if (auto* main_menu = dynamic_cast<TMainMenu*>(component)) holder = main_menu->Items();
    if (!object.children.empty() && !holder)
      Fail(object.children.front().line, "'" + object.name + "' cannot hold components");
    // Children are added in the order described, which gives the order of items in a menu.
    for (const FormObject& child : object.children) Create(child, holder);
  }

  // Tries the component's own class first and then TControl, falling through where a name does not
  // match. "Left" on a TImage passes the image block and is set as a control's; "Caption" on a
  // TImage matches nowhere and ends in Unknown. Each match returns, so a new property needs its
  // own return as well.
  void Apply(TComponent& component, const FormProperty& p) {
    const std::string& n = p.name;
    if (auto* image = dynamic_cast<TImage*>(&component)) {
      if (n == "Stretch") return image->SetStretch(Boolean(p));
      if (n == "OnMouseDown") return void(image->OnMouseDown = Handler<TMouseEvent>(p));
      if (n == "OnMouseMove") return void(image->OnMouseMove = Handler<TMouseMoveEvent>(p));
      if (n == "OnMouseUp") return void(image->OnMouseUp = Handler<TMouseEvent>(p));
    }
    if (auto* label = dynamic_cast<TLabel*>(&component)) {
      if (n == "Caption") return label->SetCaption(String(p));
    }
    if (auto* control = dynamic_cast<TControl*>(&component)) {
      if (n == "Left") return control->SetLeft(Integer(p));
      if (n == "Top") return control->SetTop(Integer(p));
      if (n == "Width") return control->SetWidth(Integer(p));
      if (n == "Height") return control->SetHeight(Integer(p));
      if (n == "Visible") return control->SetVisible(Boolean(p));
    }
    if (auto* item = dynamic_cast<TMenuItem*>(&component)) {
      if (n == "Caption") return item->SetCaption(String(p));
      if (n == "OnClick") return void(item->OnClick = Handler<TNotifyEvent>(p));
    }
    if (auto* dialog = dynamic_cast<TOpenPictureDialog*>(&component)) {
      if (n == "Filter") return void(dialog->Filter = String(p));
      if (n == "FileName") return void(dialog->FileName = String(p));
    }
    Unknown(p);
  }

  TForm& form_;
  // References to the caller's objects, so a builder must not outlive the call that made it.
  const std::string& file_;
  const TPublished& published_;
  // Points into the parsed tree and is used before Build returns; null when the description names
  // no menu.
  const FormProperty* menu_ = nullptr;
};

}  // namespace

// Resource "main" is read from ":/forms/main". A failed open reports that full path, while errors
// in the text name just the resource.
void TForm::LoadDescription(const std::string& resource, const TPublished& published) {
  const std::string path = ":/forms/" + resource;
  QFile file(ToQString(path));
  if (!file.open(QIODevice::ReadOnly)) throw EFOpenError(path);
  const QByteArray text = file.readAll();
  // The view does not own the bytes; `text` keeps them until the call returns.
  LoadDescriptionText(std::string_view(text.constData(), std::size_t(text.size())), resource,
                      published);
}

void TForm::LoadDescriptionText(std::string_view text, const std::string& file_name,
                                const TPublished& published) {
  // Builder and parsed tree are temporaries that last until Build returns, as long as the
  // builder's pointers into the tree are needed. Parsing is done before Build touches the form, so
  // if the parser throws, the form is unchanged.
  FormBuilder(*this, file_name, published).Build(ParseFormDescription(text, file_name));
}
