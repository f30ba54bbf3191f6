/*
 * Shows Qt dialogs to open a file, save a file or give a message, each modal and run to its end
 * inside one call. The open and save paths work alike: the filter text becomes Qt name filters,
 * the initial file is selected, the dialog runs, and the chosen path comes back in the file
 * system's encoding. Cancelling gives no value, and so does a confirmed dialog with no name.
 * Filters are set before the initial file is selected.
 */
#include "ui/dialogs/qt_dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStringList>

#include "ui/base/qt_glue.h"
#include "ui/dialogs/modal_layer.h"
#include "ui/dialogs/open_file_dialog.h"

namespace {

// "Description|pattern|..." as Qt name filters, "Description (pattern ...)".
// A description that already names its patterns in parentheses loses them:
// the ones shown are the ones applied.
QStringList NameFilters(const std::string& filter) {
  // "Bitmaps (*.bmp)|*.bmp;*.dib" splits into two parts and gives the one filter "Bitmaps (*.bmp
  // *.dib)".
  const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
  QStringList filters;
  // Parts are taken in pairs, so a last description without patterns is dropped. Empty text splits
  // into one empty part and gives no filters.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    if (description.endsWith(QLatin1Char(')'))) {
      // The last parenthesis is the one cut at, so "Scans (old) (*.bmp)" keeps "Scans (old)".
      const qsizetype open = description.lastIndexOf(QLatin1Char('('));
      if (open >= 0) description = description.left(open).trimmed();
    }
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << description + QStringLiteral(" (") + patterns.trimmed() + QLatin1Char(')');
  }
  return filters;
}

class QtDialogs final : public DialogProvider {
 public:
  std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                      const std::string& initial_file) override {
    OpenFileDialog dialog(ModalOwner(), ToQString(title));
    const QStringList filters = NameFilters(filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!initial_file.empty()) dialog.selectFile(QFile::decodeName(initial_file.c_str()));
    // Comes after selectFile, as it previews the file selected by then.
    dialog.PreviewSelected();
    KeepInFront in_front(dialog);

    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QString chosen = dialog.Chosen();
    if (chosen.isEmpty()) return std::nullopt;
    return QFile::encodeName(chosen).toStdString();
  }

  std::optional<std::string> SaveFile(const std::string& title, const std::string& filter,
                                      const std::string& initial_file, QWidget* owner) override {
    QFileDialog dialog(owner ? owner : ModalOwner(), ToQString(title));
    dialog.setOption(
        QFileDialog::DontUseNativeDialog);          // the same dialog everywhere, seen by tests
    dialog.setAcceptMode(QFileDialog::AcceptSave);  // asks before replacing a file
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = NameFilters(filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    // A name typed without a suffix gets the chosen type's.
    const auto use_suffix_of = [&dialog](const QString& name_filter) {
      // For "Bitmaps (*.bmp *.dib)" star is 9 and end is 14, so three characters from 11 give
      // "bmp": the first pattern decides. A filter without "*." clears the suffix.
      const qsizetype star = name_filter.indexOf(QLatin1String("*."));
      const qsizetype end = name_filter.indexOf(QRegularExpression(QStringLiteral("[ );]")), star);
      dialog.setDefaultSuffix(star < 0 ? QString() : name_filter.mid(star + 2, end - star - 2));
    };
    // filterSelected reports later choices, so the filter shown at the start is handled by hand.
    use_suffix_of(dialog.selectedNameFilter());
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, use_suffix_of);
    if (!initial_file.empty()) dialog.selectFile(QFile::decodeName(initial_file.c_str()));
    KeepInFront in_front(dialog);

    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // value(0) gives an empty string for an empty list, where indexing would be out of range.
    const QString chosen = dialog.selectedFiles().value(0);
    if (chosen.isEmpty()) return std::nullopt;
    return QFile::encodeName(chosen).toStdString();
  }

  void ShowMessage(const std::string& title, const std::string& text, MsgIcon icon) override {
    QMessageBox box(icon == MsgIcon::Stop ? QMessageBox::Critical : QMessageBox::Information,
                    ToQString(title), ToQString(text), QMessageBox::Ok, ModalOwner());
    KeepInFront in_front(box);
    box.exec();
  }
};

}  // namespace

std::unique_ptr<DialogProvider> MakeQtDialogs() { return std::make_unique<QtDialogs>(); }
