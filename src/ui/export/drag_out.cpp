#include "ui/export/drag_out.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <utility>

#include "graphics/bitmap.h"
#include "graphics/gray_formats.h"
#include "ui/base/program_calls.h"
#include "ui/dialogs/modal_layer.h"
#include "ui/export/picture_mime.h"
#include "ui/forms/controls.h"
#include "ui/forms/mouse_capture.h"

namespace {

DragRunner& Runner() {
  static DragRunner runner = [](QDrag& drag) { drag.exec(Qt::CopyAction); };
  return runner;
}

// The drop folder's owner: the application, which removes it as it goes.
class DropFolderHolder final : public QObject {
 public:
  explicit DropFolderHolder(QObject* parent) : QObject(parent) {
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(base);
    folder_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/graypeel-drops-XXXXXX"));
  }
  QString Path() const { return folder_->isValid() ? folder_->path() : QString(); }
  // A folder of its own for each drop's file: a drop target may still read
  // the file of an earlier drag of the same name. The offer makes it.
  QString NextFile(const QString& name) {
    if (Path().isEmpty()) return {};
    return Path() + QLatin1Char('/') + QString::number(++drags_) + QLatin1Char('/') + name;
  }

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  int drags_ = 0;
};

QPointer<DropFolderHolder>& Holder() {
  static QPointer<DropFolderHolder> holder;
  return holder;
}

DropFolderHolder& Drops() {
  if (!Holder()) Holder() = new DropFolderHolder(QCoreApplication::instance());
  return *Holder();
}

class DragSource final : public QObject {
 public:
  DragSource(TImage& view, PictureSource source)
      : QObject(view.Widget()), source_(std::move(source)) {
    view.Widget()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) pressed_at_ = press->position().toPoint();
        break;
      }
      case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        if (!pressed_at_ || !(move->buttons() & Qt::LeftButton)) break;
        if ((move->position().toPoint() - *pressed_at_).manhattanLength() <
            QApplication::startDragDistance())
          break;
        pressed_at_.reset();
        ModalOwnerFor owner(static_cast<QWidget*>(parent())->window());
        CallProgram([this] { StartDrag(); });
        return true;
      }
      case QEvent::MouseButtonRelease:
        pressed_at_.reset();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void StartDrag() {
    const TBitmap* picture = source_.picture ? source_.picture() : nullptr;
    if (!picture || picture->Empty()) return;
    QString name = source_.save_name
                       ? QFileInfo(QFile::decodeName(source_.save_name().c_str())).fileName()
                       : QString();
    const GrayFormat& format = OfferedGrayFormat();
    const QString suffix =
        QString::fromLatin1(format.suffix.data(), qsizetype(format.suffix.size()));
    if (name.isEmpty()) name = QStringLiteral("picture") + suffix;
    if (!name.endsWith(suffix, Qt::CaseInsensitive)) name += suffix;
    // Refused by the memory budget, the offer throws before anything is made.
    auto* data = new PictureMimeData(TakePicture(*picture, source_.levels),
                                     QFile::encodeName(Drops().NextFile(name)).toStdString());
    // The view's capture ends here: the drag has the pointer until the drop.
    CancelMouseCapture();
    // On the heap: Qt lets go of a drag once it is over.
    auto* drag = new QDrag(parent());
    drag->setMimeData(data);
    Runner()(*drag);
  }

  PictureSource source_;
  std::optional<QPoint> pressed_at_;
};

}  // namespace

void AddPictureDrag(TImage& view, PictureSource source) { new DragSource(view, std::move(source)); }

QString DropFolder() { return Holder() ? Holder()->Path() : QString(); }

DragRunner SetDragRunner(DragRunner runner) {
  std::swap(runner, Runner());
  return runner;
}
