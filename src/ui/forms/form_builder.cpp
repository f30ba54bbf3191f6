// Builds forms from their descriptions: creates the components a description
// names, sets their properties and binds fields and handlers by name.
#include <QFile>
#include <limits>
#include <map>
#include <variant>

#include "graphics/exceptions.h"
#include "ui/base/qt_glue.h"
#include "ui/dialogs/dialogs.h"
#include "ui/forms/controls.h"
#include "ui/forms/form_description.h"
#include "ui/forms/forms.h"
#include "ui/forms/menus.h"
#include "ui/forms/text_controls.h"

// Turns a parsed form description into live components on an existing TForm. Text flows from
// LoadDescription to LoadDescriptionText, which parses it completely and hands the tree to a
// FormBuilder. The builder sets the form's own properties first, then creates components depth
// first, in the order written. Published is the bridge to the form class: its two maps tie names
// in the description to component fields and event handlers. A name or value that does not fit
// ends the build with an exception that carries its line.
bool Published::BindField(const std::string& name, TComponent* component) const {
  const auto found = fields_.find(name);
  return found != fields_.end() && found->second(component);
}

// The pointer refers to the entry inside handlers_, so it is good only while that entry stays in
// the map. Null means the name is not published.
const Published::Handler* Published::FindHandler(const std::string& name) const {
  const auto found = handlers_.find(name);
  return found == handlers_.end() ? nullptr : &found->second;
}

namespace {

// Builds a form from its parsed description. Every name is resolved here; an
// unknown one stops the build with the file, the line and the name.
class FormBuilder {
 public:
  FormBuilder(TForm& form, const std::string& file, const Published& published)
      : form_(form), file_(file), published_(published) {}

  // The order matters: the Menu property is only noted while the form's properties are applied,
  // because the component it names does not exist until the children have been created.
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
  // Checks the kind before anyone reads the value, since only the member matching the kind is
  // filled in. `what` completes the message: Left = "5" gives "property 'Left' needs an integer".
  const FormValue& Value(const FormProperty& p, FormValue::Kind kind, const char* what) const {
    if (p.value.kind != kind) Fail(p.line, "property '" + p.name + "' needs " + what);
    return p.value;
  }
  int Integer(const FormProperty& p) const {
    const std::int64_t value = Value(p, FormValue::Integer, "an integer").integer;
    // The parser accepts 64-bit integers, so the range is checked before narrowing. Left =
    // 3000000000 parses, but exceeds 2147483647 and is refused here instead of wrapping.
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
  // Only the bare lower-case words count: True is an unknown constant, and a quoted "true" fails
  // earlier, in Name, because it is a string.
  bool Boolean(const FormProperty& p) const {
    const std::string& name = Name(p);
    if (name == "true") return true;
    if (name == "false") return false;
    UnknownConstant(p);
  }
  TColor Color(const FormProperty& p) const {
    if (p.value.kind == FormValue::Integer) {
      // A numeric colour must fit in 24 bits: 16777215 (0xFFFFFF) passes, 16777216 and any
      // negative number do not. The description has to write it in decimal, as the lexer rejects
      // 0x forms.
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
  // Event is the exact type of the property being assigned. A published handler holds one of
  // several event types, so a known name can still fail: a TNotifyEvent handler cannot serve
  // OnMouseDown. OnMouseDown and OnMouseUp share TMouseEvent, so one handler may serve both.
  template <class Event>
  Event Handler(const FormProperty& p) const {
    const std::string& name = Name(p);
    const Published::Handler* handler = published_.FindHandler(name);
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
      // Each Font line changes one member of a copy of the current font and sets the whole font
      // again, so Font.Name followed by Font.Height keeps both.
      TFont font = form_.Font();
      if (n == "Font.Name") font.Name = String(p);
      if (n == "Font.Height") font.Height = Integer(p);
      if (n == "Font.Color") font.Color = Color(p);
      form_.SetFont(font);
    } else if (n == "Menu") {
      // Called only for its check that the value is a bare name; ResolveMenu later reads the text
      // without testing the kind.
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
    // The name may belong to any component of the form, so the cast tells a wrong class, such as a
    // TButton, from a missing name.
    auto* menu = dynamic_cast<TMainMenu*>(component);
    if (!menu) Fail(p.line, "component '" + name + "' is not a TMainMenu");
    form_.SetMenu(menu);
  }

  // Every component gets the form as its owner; visual controls also go through Placed to get it
  // as their parent. An unknown class returns null, because the line needed for the message is
  // known only to Create.
  TComponent* Make(const std::string& class_name) {
    if (class_name == "TImage") return Placed(new TImage(&form_));
    if (class_name == "TLabel") return Placed(new TLabel(&form_));
    if (class_name == "TMemo") return Placed(new TMemo(&form_));
    if (class_name == "TButton") return Placed(new TButton(&form_));
    if (class_name == "TMainMenu") return new TMainMenu(&form_);
    if (class_name == "TMenuItem") return new TMenuItem(&form_);
    if (class_name == "TOpenPictureDialog") return new TOpenPictureDialog(&form_);
    return nullptr;
  }
  TControl* Placed(TControl* control) {
    control->SetParent(&form_);
    return control;
  }

  // `menu` is the item that holds what is nested here, inside a menu.
  void Create(const FormObject& object, TMenuItem* menu) {
    // The parser already refuses a name repeated within one description, so this guards against a
    // component the form had before the build.
    if (form_.FindComponent(object.name))
      Fail(object.line, "duplicate component name '" + object.name + "'");
    TComponent* component = Make(object.class_name);
    if (!component) Fail(object.line, "unknown class '" + object.class_name + "'");
    component->SetName(object.name);
    auto* item = dynamic_cast<TMenuItem*>(component);
    if (item && !menu) Fail(object.line, "menu item '" + object.name + "' is outside a menu");
    if (!item && menu) Fail(object.line, "'" + object.name + "' cannot be inside a menu");
    if (item) menu->Add(item);
    // False covers two cases: no field has this name, or the field's binder refused the component.
    // Every component described therefore needs a published field.
    if (!published_.BindField(object.name, component))
      Fail(object.line,
           "component '" + object.name + "' is not published as a " + object.class_name);

    for (const FormProperty& property : object.properties) Apply(*component, property);

    // Decides where children go. With File1 inside MainMenu1 and Open1 inside File1, File1 is
    // added to MainMenu1's Items() and Open1 to File1. For other classes the holder stays null,
    // and a first child is an error.
    TMenuItem* holder = item;
    if (auto* main_menu = dynamic_cast<TMainMenu*>(component)) holder = main_menu->Items();
    if (!object.children.empty() && !holder)
      Fail(object.children.front().line, "'" + object.name + "' cannot hold components");
    for (const FormObject& child : object.children) Create(child, holder);
  }

  // Class-specific names are tried first, and what they leave falls through to the next matching
  // block: Left on a TImage is handled by the TControl block. The void(...) casts let an
  // assignment be returned from a void function.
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
    if (auto* memo = dynamic_cast<TMemo*>(&component)) {
      if (n == "Text") return memo->SetText(String(p));
    }
    if (auto* button = dynamic_cast<TButton*>(&component)) {
      if (n == "Caption") return button->SetCaption(String(p));
      if (n == "MarkedCaption") return button->SetMarkedCaption(String(p));
      if (n == "OnClick") return void(button->OnClick = Handler<TNotifyEvent>(p));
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
      // A caption whose '&' marks the item's mnemonic (SetMarkedCaption).
      if (n == "MarkedCaption") return item->SetMarkedCaption(String(p));
      if (n == "OnClick") return void(item->OnClick = Handler<TNotifyEvent>(p));
      if (n == "ShortCut") return item->SetShortCut(String(p));
      if (n == "Enabled") return item->SetEnabled(Boolean(p));
    }
    if (auto* dialog = dynamic_cast<TOpenPictureDialog*>(&component)) {
      if (n == "Filter") return void(dialog->Filter = String(p));
      if (n == "FileName") return void(dialog->FileName = String(p));
    }
    // Reached when no block that matches the component's class knows the name, as with Caption on
    // a TMemo.
    Unknown(p);
  }

  TForm& form_;
  const std::string& file_;
  const Published& published_;
  // Points into the parsed tree, which must outlive Build. Null means the description has no Menu
  // line.
  const FormProperty* menu_ = nullptr;
};

}  // namespace

// The form classes' members that read a description live here, above the
// controls, the menus and the dialog that a description can create.
void TForm::LoadDescription(const std::string& resource, const Published& published) {
  const std::string path = ":/forms/" + resource;
  QFile file(ToQString(path));
  if (!file.open(QIODevice::ReadOnly)) throw EFOpenError(path);
  const QByteArray text = file.readAll();
  // The view borrows the bytes of `text`, which lives until this call returns. Errors in the
  // description are reported under the short resource name, while a failed open reports the full
  // path.
  LoadDescriptionText(std::string_view(text.constData(), std::size_t(text.size())), resource,
                      published);
}

// The form classes' members that read a description live here, above the
// controls, the menus and the dialog that a description can create.
void TForm::LoadDescriptionText(std::string_view text, const std::string& file_name,
                                const Published& published) {
  // Parsing finishes before Build starts, so a syntax error leaves the form untouched. The
  // temporary tree lives to the end of this statement, which keeps the builder's menu_ pointer
  // valid throughout Build.
  FormBuilder(*this, file_name, published).Build(ParseFormDescription(text, file_name));
}
