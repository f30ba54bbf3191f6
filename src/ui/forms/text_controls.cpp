/*
 * Wraps two Qt widgets as controls: a read-only text view and a push button. The text view answers
 * the copy key itself, while TMemo reads and writes its text from outside. A button's click goes
 * through CallProgram to Click, which runs OnClick. After construction, a null widget is allowed
 * for: its step is skipped, or the text comes back empty.
 */
#include "ui/forms/text_controls.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/base/program_calls.h"
#include "ui/base/qt_glue.h"

namespace {

class MemoWidget final : public QPlainTextEdit {
 public:
  MemoWidget() {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
  }

  // The selection, or everything where nothing is selected.
  void CopySelectionOrAll() const {
    const QString selected = textCursor().selectedText();
    // A selection across lines holds U+2029 where the lines break.
    QString text = selected.isEmpty() ? toPlainText() : selected;
    text.replace(QChar(0x2029), QLatin1Char('\n'));
    QGuiApplication::clipboard()->setText(text);
  }

 protected:
  bool event(QEvent* e) override {
    // Ctrl+C is the memo's own, before any window-wide key.
    if (e->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(e)->matches(QKeySequence::Copy)) {
      // Accepting the override makes Qt deliver the keys as an ordinary key press, which
      // keyPressEvent then handles, instead of firing a shortcut.
      e->accept();
      return true;
    }
    return QPlainTextEdit::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    // The base class copies only a selection, so the case with none has to be handled here.
    if (e->matches(QKeySequence::Copy)) {
      CopySelectionOrAll();
      e->accept();
      return;
    }
    QPlainTextEdit::keyPressEvent(e);
  }
};

}  // namespace

TMemo::TMemo(TComponent* owner) : TControl(owner, new MemoWidget) {}

std::string TMemo::Text() const {
  const auto* memo = static_cast<const MemoWidget*>(Widget());
  return memo ? memo->toPlainText().toStdString() : std::string();
}

void TMemo::SetText(const std::string& text) {
  if (auto* memo = static_cast<MemoWidget*>(Widget())) memo->setPlainText(ToQString(text));
}

std::string TMemo::SelectedText() const {
  const auto* memo = static_cast<const MemoWidget*>(Widget());
  if (!memo) return {};
  return memo->textCursor().selectedText().replace(QChar(0x2029), QLatin1Char('\n')).toStdString();
}

void TMemo::CopyToClipboard() const { QGuiApplication::clipboard()->setText(ToQString(Text())); }

void TMemo::SetFocus() {
  if (QWidget* memo = Widget()) memo->setFocus(Qt::OtherFocusReason);
}

TButton::TButton(TComponent* owner) : TControl(owner, new QPushButton) {
  auto* button = static_cast<QPushButton*>(Widget());
  QObject::connect(button, &QPushButton::clicked, button,
                   [this] { CallProgram([this] { Click(); }); });
}

void TButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  // Qt would take a single '&' as a mnemonic mark, so "A&B" is set as "A&&B" and shows as "A&B".
  if (auto* button = static_cast<QPushButton*>(Widget()))
    button->setText(ToQString(caption).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

void TButton::SetMarkedCaption(const std::string& marked) {
  QString text = ToQString(marked);
  // The button gets the marked text first, because the replacements below change `text` in place.
  if (auto* button = static_cast<QPushButton*>(Widget())) button->setText(text);
  // "Save && &Quit" turns into "Save \x01 &Quit", then "Save \x01 Quit", and ends as "Save &
  // Quit".
  caption_ = text.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
                 .remove(QLatin1Char('&'))
                 .replace(QLatin1Char('\x01'), QLatin1Char('&'))
                 .toStdString();
}

void TButton::Click() {
  // The copy keeps the running handler alive if it assigns a new OnClick.
  if (const TNotifyEvent handler = OnClick) handler(this);
}
