// The file dialog the open command shows: Qt's own, with the preview pane
// beside its list and typed names of existing files taken as they are. It
// previews the file it opens on at once, then every selection change and
// every typed name of an existing file.
#pragma once

#include <QFileDialog>
#include <QObject>
#include <QString>

class PicturePreview;
class QLineEdit;
class QPushButton;

// Qt offers no public way to the dialog's name box or to its Open button, so
// they are found by the object names Qt gives them (fileNameEdit, buttonBox);
// tests/ui/file_dialog_parts_test.cpp fails the day Qt renames them. Null
// where not found: the dialog then works as Qt's own.
struct FileDialogParts {
  QLineEdit* name = nullptr;
  QPushButton* open = nullptr;
};
FileDialogParts FindFileDialogParts(const QFileDialog& dialog);

// A typed name of an existing file is what the dialog gives back when the
// user confirms, whatever the completer shows meanwhile: its list puts the
// entry under the resting mouse pointer into the name box, and its Enter
// only closes the list. Enter in the name box or in the completer's list
// takes the typed file at once, and the Open button stays usable for it. An
// entry picked in the list with the keys or a click, or a file selected in
// the dialog, replaces what was typed.
class OpenFileDialog final : public QFileDialog {
 public:
  OpenFileDialog(QWidget* parent, const QString& title);

  // What to preview before the selection first moves: the file the dialog
  // opens on.
  void PreviewSelected();

  // The confirmed file's full path.
  QString Chosen() const;

  void accept() override;

 private:
  // Takes Enter where a typed file stands, and keeps the Open button usable for it.
  class Typing final : public QObject {
   public:
    explicit Typing(OpenFileDialog& dialog) : dialog_(dialog) {}

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

   private:
    OpenFileDialog& dialog_;
  };

  // The existing file that the user's typing names, else the one the name
  // box shows, or nothing.
  QString TypedFile() const;
  void PreviewTyped();

  PicturePreview* preview_ = nullptr;
  FileDialogParts parts_;
  Typing typing_{*this};
  QString typed_;  // the user's last edit of the name box, while it stands
  QString chosen_;
};
