#include "ui/forms/accessibility.h"

#include <QAccessibleWidget>
#include <QWidget>

#include "ui/base/qt_glue.h"
#include "ui/forms/controls.h"
#include "ui/forms/forms.h"

namespace {

// A name set for the screen reader wins; else the text the user sees.
QString NameOr(const QWidget& widget, const std::string& shown) {
  const QString set = widget.accessibleName();
  return set.isEmpty() ? ToQString(shown) : set;
}

// A form's window: a frame, named by its caption. The form is looked up at
// each question, so an answer never outlives the form it comes from.
class FormAccessible final : public QAccessibleWidget {
 public:
  explicit FormAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name)
      if (const TForm* form = TForm::FormOf(widget())) return NameOr(*widget(), form->Caption());
    return QAccessibleWidget::text(kind);
  }
};

// A label: its caption is what it says.
class LabelAccessible final : public QAccessibleWidget {
 public:
  explicit LabelAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name)
      if (const auto* label = dynamic_cast<const TLabel*>(&Control())) {
        return NameOr(*widget(), label->Caption());
      }
    return QAccessibleWidget::text(kind);
  }

 private:
  TControl& Control() const { return static_cast<const ControlWidget*>(widget())->Control(); }
};

}  // namespace

QAccessibleInterface* LayerAccessible(const QString&, QObject* object) {
  // Asked once an object (Qt keeps the answer), for each of its classes from
  // the most derived on: the widget itself tells which kind it is.
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  if (auto* control = dynamic_cast<ControlWidget*>(widget)) {
    if (dynamic_cast<TImage*>(&control->Control()))
      return new QAccessibleWidget(widget, QAccessible::Graphic);
    if (dynamic_cast<TLabel*>(&control->Control())) return new LabelAccessible(widget);
    return nullptr;
  }
  if (TForm::FormOf(widget)) return new FormAccessible(widget);
  return nullptr;
}

void InstallAccessibility() { QAccessible::installFactory(&LayerAccessible); }
