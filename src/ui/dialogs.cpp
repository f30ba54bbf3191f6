#include "ui/dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QVBoxLayout>

#include "graphics/bitmap.h"
#include "ui/qt_glue.h"

namespace {

// "Description|pattern|..." as Qt name filters, "Description (pattern ...)".
// A description that already names its patterns in parentheses loses them:
// the ones shown are the ones applied.
QStringList NameFilters(const std::string& filter) {
  const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    if (description.endsWith(QLatin1Char(')'))) {
      const qsizetype open = description.lastIndexOf(QLatin1Char('('));
      if (open >= 0) description = description.left(open).trimmed();
    }
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << description + QStringLiteral(" (") + patterns.trimmed() + QLatin1Char(')');
  }
  return filters;
}

// The pane beside the file list: the selected picture, scaled down to fit,
// and its size. Pictures are read by our own reader, as the program reads them.
class PicturePreview final : public QWidget {
 public:
  explicit PicturePreview(QWidget* parent)
      : QWidget(parent), picture_(new QLabel(this)), size_(new QLabel(this)) {
    picture_->setFixedSize(kSide, kSide);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setFrameShape(QFrame::StyledPanel);
    size_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture_);
    layout->addWidget(size_);
    layout->addStretch();
  }

  void Show(const QString& path) {
    picture_->clear();
    size_->clear();
    if (!QFileInfo(path).isFile()) return;
    try {
      TBitmap bitmap;
      bitmap.LoadFromFile(QFile::encodeName(path).toStdString());
      size_->setText(QStringLiteral("%1 x %2 pixels").arg(bitmap.Width()).arg(bitmap.Height()));
      if (bitmap.Empty()) return;
      const QImage pixels = WrapBitmap(bitmap);
      // Both branches copy: the bitmap's memory goes with this scope.
      const QImage shown =
          bitmap.Width() > kSide || bitmap.Height() > kSide
              ? pixels.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
              : pixels.copy();
      picture_->setPixmap(QPixmap::fromImage(shown));
    } catch (...) {
      size_->clear();  // not a picture we can read: the pane stays empty
    }
  }

 private:
  static constexpr int kSide = 200;
  QLabel* picture_;
  QLabel* size_;
};

class QtDialogs final : public DialogProvider {
 public:
  std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                      const std::string& initial_file) override {
    QFileDialog dialog(nullptr, ToQString(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);  // the preview pane needs ours
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);  // a typed name is taken even if no such file
    dialog.setSizeGripEnabled(true);
    const QStringList filters = NameFilters(filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!initial_file.empty()) dialog.selectFile(QFile::decodeName(initial_file.c_str()));

    auto* preview = new PicturePreview(&dialog);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
      grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                     [preview](const QString& path) { preview->Show(path); });

    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return QFile::encodeName(chosen.first()).toStdString();
  }

  void ShowMessage(const std::string& title, const std::string& text, TMsgIcon icon) override {
    QMessageBox box(icon == TMsgIcon::Stop ? QMessageBox::Critical : QMessageBox::Information,
                    ToQString(title), ToQString(text), QMessageBox::Ok);
    box.exec();
  }
};

std::unique_ptr<DialogProvider>& Provider() {
  static std::unique_ptr<DialogProvider> provider = std::make_unique<QtDialogs>();
  return provider;
}

}  // namespace

DialogProvider& Dialogs() { return *Provider(); }

std::unique_ptr<DialogProvider> SetDialogProvider(std::unique_ptr<DialogProvider> provider) {
  if (!provider) provider = std::make_unique<QtDialogs>();
  std::swap(provider, Provider());
  return provider;
}

TOpenPictureDialog::TOpenPictureDialog(TComponent* owner) : TComponent(owner) {}

bool TOpenPictureDialog::Execute() {
  std::optional<std::string> chosen = Dialogs().OpenFile("Open", Filter, FileName);
  if (!chosen) return false;
  FileName = std::move(*chosen);
  return true;
}

template <>
std::string GraphicFilter<TBitmap>() {
  return "Bitmaps (*.bmp)|*.bmp";
}
