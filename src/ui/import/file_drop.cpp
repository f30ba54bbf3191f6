#include "ui/import/file_drop.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "ui/base/program_calls.h"
#include "ui/forms/forms.h"

namespace {

QString FirstLocalFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
  return {};
}

// What the drop may do here: Qt::IgnoreAction refuses it.
Qt::DropAction Acceptable(const QDropEvent& event) {
  // A drag of our own (a picture out of a preview) has a source here: it is
  // not a file to open.
  if (event.source() || QApplication::activeModalWidget() ||
      FirstLocalFile(event.mimeData()).isEmpty())
    return Qt::IgnoreAction;
  if (event.possibleActions() & Qt::CopyAction) return Qt::CopyAction;
  if (event.possibleActions() & Qt::LinkAction) return Qt::LinkAction;
  return Qt::IgnoreAction;
}

class DropTarget final : public QObject {
 public:
  DropTarget(QWidget& window, std::function<void(const std::string&)> open)
      : QObject(&window), open_(std::move(open)) {
    window.setAcceptDrops(true);
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        break;
      default:
        return false;
    }
    auto* drop = static_cast<QDropEvent*>(event);
    const Qt::DropAction action = Acceptable(*drop);
    if (action == Qt::IgnoreAction) {
      drop->ignore();  // the pointer shows the refusal
      return true;
    }
    drop->setDropAction(action);
    drop->accept();
    if (event->type() == QEvent::Drop) {
      // Opened from the loop: the source waits for the drop to finish, and
      // the open may bring up an error box.
      const std::string path = QFile::encodeName(FirstLocalFile(drop->mimeData())).toStdString();
      QTimer::singleShot(0, this, [this, path] {
        if (!QApplication::activeModalWidget()) CallProgram([&] { open_(path); });
      });
    }
    return true;
  }

 private:
  std::function<void(const std::string&)> open_;
};

}  // namespace

void AcceptFileDrops(TForm& form, std::function<void(const std::string& path)> open) {
  new DropTarget(*form.Window(), std::move(open));
}
