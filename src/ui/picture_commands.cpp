#include "ui/picture_commands.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QWidget>
#include <cstring>
#include <memory>
#include <new>

#include "graphics/bitmap.h"
#include "graphics/exceptions.h"
#include "ui/dialogs.h"
#include "ui/forms.h"
#include "ui/program_calls.h"
#include "ui/qt_glue.h"

const char* const kSavePictureFilter = "PNG image (*.png)|*.png|BMP image (*.bmp)|*.bmp";

namespace {

// One level per pixel, taken row by row: the green byte of each B,G,R(,X).
QImage GrayImage(const TBitmap& picture, QImage::Format format) {
  QImage image(picture.Width(), picture.Height(), format);
  if (image.isNull()) throw std::bad_alloc();
  const int step = BytesPerPixel(picture.PixelFormat());
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* src = picture.ScanLine(y) + 1;
    std::uint8_t* dst = image.scanLine(y);
    for (int x = 0; x < picture.Width(); ++x, src += step) dst[x] = *src;
  }
  return image;
}

bool HasPicture(const TBitmap* picture) { return picture && !picture->Empty(); }

// Brings the context menu's items up to date as the menu is asked for.
class ContextMenuState final : public QObject {
 public:
  ContextMenuState(QWidget& window, std::function<void()> update)
      : QObject(&window), update_(std::move(update)) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ContextMenu) update_();
    return false;
  }

 private:
  std::function<void()> update_;
};

}  // namespace

void CopyPicture(const TBitmap& picture) {
  if (picture.Empty()) return;
  QGuiApplication::clipboard()->setImage(GrayImage(picture, QImage::Format_Grayscale8));
}

std::string SuggestedSaveName(const std::string& origin) {
  const QFileInfo info(QFile::decodeName(origin.c_str()));
  const QString name =
      info.completeBaseName().isEmpty() ? QStringLiteral("picture") : info.completeBaseName();
  return QFile::encodeName(QDir::cleanPath(info.absolutePath() + QLatin1Char('/') + name +
                                           QStringLiteral("-gray.png")))
      .toStdString();
}

void SaveGrayPicture(const TBitmap& picture, const std::string& path) {
  const QString name = QFile::decodeName(path.c_str());
  const auto fail = [&path](const QString& reason) {
    throw Exception("Cannot save file " + path + ": " + reason.toStdString());
  };
  if (picture.Empty()) fail(QStringLiteral("the picture is empty"));
  const bool bmp = name.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive);
  QImage image;
  if (bmp) {
    // Qt's BMP writer keeps an indexed picture at 8 bits with its palette.
    image = GrayImage(picture, QImage::Format_Indexed8);
    QList<QRgb> levels(256);
    for (int v = 0; v < 256; ++v) levels[v] = qRgb(v, v, v);
    image.setColorTable(levels);
  } else {
    image = GrayImage(picture, QImage::Format_Grayscale8);
  }

  QSaveFile file(name);
  if (!file.open(QIODevice::WriteOnly)) fail(file.errorString());
  QImageWriter writer(&file, bmp ? QByteArrayLiteral("bmp") : QByteArrayLiteral("png"));
  if (!writer.write(image)) {
    const QString reason =
        file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
    file.cancelWriting();
    fail(reason);
  }
  if (!file.commit()) fail(file.errorString());
}

void SavePictureAs(TForm& owner, const TBitmap& picture, const std::string& origin) {
  if (picture.Empty()) return;
  const std::optional<std::string> chosen =
      Dialogs().SaveFile("Save As", kSavePictureFilter, SuggestedSaveName(origin), owner.Window());
  if (chosen) SaveGrayPicture(picture, *chosen);
}

void AddPictureCommands(TForm& form, PictureSource source, bool context_menu) {
  QWidget* window = form.Window();
  const auto shared = std::make_shared<const PictureSource>(std::move(source));

  auto* copy = new QAction(QStringLiteral("Copy"), window);
  copy->setShortcut(QKeySequence::Copy);
  QObject::connect(copy, &QAction::triggered, window, [shared] {
    CallProgram([&] {
      if (const TBitmap* picture = shared->picture(); HasPicture(picture)) CopyPicture(*picture);
    });
  });

  auto* save = new QAction(QStringLiteral("Save As..."), window);
  save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  QObject::connect(save, &QAction::triggered, window, [shared, &form] {
    CallProgram([&] {
      if (const TBitmap* picture = shared->picture(); HasPicture(picture))
        SavePictureAs(form, *picture, shared->origin ? shared->origin() : std::string());
    });
  });

  for (QAction* action : {copy, save}) {
    action->setShortcutContext(Qt::WindowShortcut);
    window->addAction(action);
  }
  if (!context_menu) return;
  window->setContextMenuPolicy(Qt::ActionsContextMenu);
  new ContextMenuState(*window, [shared, copy, save] {
    // Offered only when there is something to copy or save.
    const bool has = HasPicture(shared->picture());
    copy->setEnabled(has);
    save->setEnabled(has);
  });
}
