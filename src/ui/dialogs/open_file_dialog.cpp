/*
 * Adds a picture preview to Qt's own file dialog and lets a typed name that matches an existing
 * file win over the list's selection. Edits, completions and list moves update the remembered
 * text, and TypedFile turns it into a full path that decides what is previewed and accepted. An
 * event filter on the name field, the completer's popup and the Open button uses the same path to
 * handle Return and to keep the button enabled.
 */
#include "ui/dialogs/open_file_dialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "ui/dialogs/preview_pane.h"

namespace {

// The full path of the existing file a typed name stands for (a full path,
// "~/...", or a name in the folder shown), or nothing.
QString ExistingTypedFile(const QString& folder, QString typed) {
  if (typed.isEmpty()) return {};
  // Only the plain home form expands: "~/a.bmp" becomes the home path plus "/a.bmp", while
  // "~x/a.bmp" stays a name relative to the folder.
  if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
    typed = QDir::homePath() + typed.mid(1);
  const QFileInfo info(QDir(folder), typed);
  if (!info.isFile()) return {};
  return QDir::cleanPath(info.absoluteFilePath());
}

}  // namespace

FileDialogParts FindFileDialogParts(const QFileDialog& dialog) {
  FileDialogParts parts;
  parts.name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
    parts.open = buttons->button(QDialogButtonBox::Open);
  return parts;
}

OpenFileDialog::OpenFileDialog(QWidget* parent, const QString& title) : QFileDialog(parent, title) {
  setOption(QFileDialog::DontUseNativeDialog);  // the preview pane needs ours
  setAcceptMode(QFileDialog::AcceptOpen);
  setFileMode(QFileDialog::AnyFile);  // a typed name is taken even if no such file
  setSizeGripEnabled(true);

  preview_ = new PicturePreview(this);
  if (auto* grid = qobject_cast<QGridLayout*>(layout()))
    grid->addWidget(preview_, 0, grid->columnCount(), grid->rowCount(), 1);
  connect(this, &QFileDialog::currentChanged, preview_, [this](const QString& path) {
    // A move in the list supersedes what was typed; leftover text would make accept take the old
    // name.
    typed_.clear();
    preview_->Show(path);
  });

  parts_ = FindFileDialogParts(*this);
  if (QLineEdit* name = parts_.name) {
    name->installEventFilter(&typing_);
    // Only the user's own edits: the completer's changes come as textChanged.
    connect(name, &QLineEdit::textEdited, this, [this](const QString& text) {
      typed_ = text;
      PreviewTyped();
    });
    connect(name, &QLineEdit::textChanged, this, [this] { PreviewTyped(); });
    if (QCompleter* completer = name->completer()) {
      completer->popup()->installEventFilter(&typing_);
      connect(completer, qOverload<const QString&>(&QCompleter::activated), this,
              [this] { typed_.clear(); });
    }
  }
  if (parts_.open) parts_.open->installEventFilter(&typing_);
}

void OpenFileDialog::PreviewSelected() {
  QString file = TypedFile();
  if (file.isEmpty()) file = selectedFiles().value(0);
  preview_->Show(file);
}

QString OpenFileDialog::Chosen() const {
  return chosen_.isEmpty() ? selectedFiles().value(0) : chosen_;
}

void OpenFileDialog::accept() {
  if (const QString file = TypedFile(); !file.isEmpty()) {
    // Chosen prefers this path, because going straight to QDialog::accept bypasses QFileDialog's
    // own handling of the name.
    chosen_ = file;
    QDialog::accept();
    return;
  }
  QFileDialog::accept();  // a missing file's name, a folder to enter, ...
}

QString OpenFileDialog::TypedFile() const {
  if (!parts_.name) return {};
  const QString folder = directory().absolutePath();
  // The user's own typing outranks the field's text, which a completion may have altered; when it
  // names no file the result is empty, with no second try on the field.
  if (!typed_.isEmpty()) return ExistingTypedFile(folder, typed_);
  return ExistingTypedFile(folder, parts_.name->text());
}

void OpenFileDialog::PreviewTyped() {
  const QString file = TypedFile();
  // A half-typed name leaves the current preview standing.
  if (!file.isEmpty()) preview_->Show(file);
}

bool OpenFileDialog::Typing::eventFilter(QObject* watched, QEvent* event) {
  const FileDialogParts& parts = dialog_.parts_;
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // A non-empty result also proves that parts.name is set, which the next line relies on;
        // otherwise the key takes its usual course.
        if (dialog_.TypedFile().isEmpty()) break;
        if (QCompleter* completer = parts.name->completer()) completer->popup()->hide();
        dialog_.accept();
        return true;
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        // Stepping through the completer's list picks its entry.
        if (watched != parts.name) dialog_.typed_.clear();
        break;
      default:
        break;
    }
  } else if (event->type() == QEvent::EnabledChange && watched == parts.open &&
             !parts.open->isEnabled() && !dialog_.TypedFile().isEmpty()) {
    // This sends another EnabledChange, but the button is enabled by then, so the filter does not
    // loop.
    parts.open->setEnabled(true);
  }
  return false;
}
