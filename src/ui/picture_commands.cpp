/*
 * Turns a form's picture into an image of one gray byte a pixel and puts it on the clipboard or
 * into a file. Copy and Save As share one constant PictureSource and ask it for the picture each
 * time they trigger, so they act on what the form holds then. Both get their pixels from
 * LevelImage, and both run inside CallProgram, which the exceptions thrown on the way reach.
 */
#include "ui/picture_commands.h"

#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QWidget>
#include <memory>
#include <new>
#include <optional>

#include "graphics/bitmap.h"
#include "graphics/exceptions.h"
#include "ui/dialogs.h"
#include "ui/forms.h"
#include "ui/program_calls.h"

namespace {

// The picture's levels in an image of one byte a pixel.
QImage LevelImage(const TBitmap& picture, const PictureSource& source, QImage::Format format) {
  QImage image(picture.Width(), picture.Height(), format);
  // The callers have ruled out an empty picture, so a null image is taken as a lack of memory.
  if (image.isNull()) throw std::bad_alloc();
  // Rows go by QImage's stride, not the width: it pads them to 4 bytes, so rows of 5 pixels start
  // 8 bytes apart.
  source.levels(picture,
                ByteRows(image.bits(), image.bytesPerLine(), image.width(), image.height()));
  return image;
}

bool HasPicture(const TBitmap* picture) { return picture && !picture->Empty(); }

void CopyLevels(const TBitmap& picture, const PictureSource& source) {
  QGuiApplication::clipboard()->setImage(LevelImage(picture, source, QImage::Format_Grayscale8));
}

void SaveLevels(const TBitmap& picture, const PictureSource& source, const std::string& path) {
  const QString name = QFile::decodeName(path.c_str());
  // Always throws, so nothing after a call to it runs.
  const auto fail = [&path](const QString& reason) {
    throw Exception("Cannot save file " + path + ": " + reason.toStdString());
  };
  const bool bmp = name.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive);
  QImage image;
  if (bmp) {
    // Qt's BMP writer keeps an indexed picture at 8 bits with its palette.
    image = LevelImage(picture, source, QImage::Format_Indexed8);
    // With this table an index is its own level: index 200 shows as (200, 200, 200).
    QList<QRgb> levels(256);
    for (int v = 0; v < 256; ++v) levels[v] = qRgb(v, v, v);
    image.setColorTable(levels);
  } else {
    image = LevelImage(picture, source, QImage::Format_Grayscale8);
  }

  QSaveFile file(name);
  if (!file.open(QIODevice::WriteOnly)) fail(file.errorString());
  QImageWriter writer(&file, bmp ? QByteArrayLiteral("bmp") : QByteArrayLiteral("png"));
  if (!writer.write(image)) {
    // A device error, such as a full disk, says more than the writer's, so it goes first.
    const QString reason =
        file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
    file.cancelWriting();
    fail(reason);
  }
  if (!file.commit()) fail(file.errorString());
}

void SaveAs(TForm& owner, const TBitmap& picture, const PictureSource& source) {
  // save_name may be unset, and calling an empty std::function would throw.
  const std::optional<std::string> chosen =
      Dialogs().SaveFile("Save As", source.save_filter,
                         source.save_name ? source.save_name() : std::string(), owner.Window());
  if (chosen) SaveLevels(picture, source, *chosen);
}

// Brings the context menu's items up to date as the menu is asked for.
class ContextMenuState final : public QObject {
 public:
  // The window owns the filter, so no one else has to delete it.
  ContextMenuState(QWidget& window, std::function<void()> update)
      : QObject(&window), update_(std::move(update)) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ContextMenu) update_();
    // False lets the event go on to the window, which opens the menu with the states just set.
    return false;
  }

 private:
  std::function<void()> update_;
};

}  // namespace

void AddPictureCommands(TForm& form, PictureSource source, bool context_menu) {
  QWidget* window = form.Window();
  const auto shared = std::make_shared<const PictureSource>(std::move(source));

  auto* copy = new QAction(QStringLiteral("Copy"), window);
  copy->setShortcut(QKeySequence::Copy);
  // With the window as context, the connection ends when the window is destroyed.
  QObject::connect(copy, &QAction::triggered, window, [shared] {
    CallProgram([&] {
      if (const TBitmap* picture = shared->picture(); HasPicture(picture))
        CopyLevels(*picture, *shared);
    });
  });

  auto* save = new QAction(QStringLiteral("Save As..."), window);
  save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  QObject::connect(save, &QAction::triggered, window, [shared, &form] {
    CallProgram([&] {
      if (const TBitmap* picture = shared->picture(); HasPicture(picture))
        SaveAs(form, *picture, *shared);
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
