// Takes drops as another program does: a window titled "drop target" that
// accepts, in the mode given first on the command line, drags offering
// "image/png" (as an image editor or a browser) or local files (as a file
// manager), and nothing else. At each drop it writes what it took to the
// file given second (the PNG's bytes, or a copy of the dropped file) and
// prints "took <bytes>", or "refused" when a drag offered nothing it takes.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <cstdio>

namespace {

class Target final : public QLabel {
 public:
  Target(bool png, QString output)
      : QLabel(QStringLiteral("drop here")), png_(png), output_(std::move(output)) {
    setAcceptDrops(true);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (Takes(*event->mimeData())) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
    } else {
      std::printf("refused\n");
      std::fflush(stdout);
    }
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (Takes(*event->mimeData())) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
    }
  }
  void dropEvent(QDropEvent* event) override {
    const QMimeData& data = *event->mimeData();
    QByteArray bytes;
    if (png_) {
      bytes = data.data(QStringLiteral("image/png"));
    } else {
      QFile file(data.urls().value(0).toLocalFile());
      if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    }
    QFile out(output_);
    if (out.open(QIODevice::WriteOnly)) out.write(bytes);
    out.close();
    event->setDropAction(Qt::CopyAction);
    event->accept();
    std::printf("took %lld\n", static_cast<long long>(bytes.size()));
    std::fflush(stdout);
  }

 private:
  bool Takes(const QMimeData& data) const {
    if (png_) return data.hasFormat(QStringLiteral("image/png"));
    return data.hasUrls() && data.urls().value(0).isLocalFile();
  }

  const bool png_;
  const QString output_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) return 2;
  Target target(QString::fromLocal8Bit(argv[1]) == QLatin1String("png"),
                QString::fromLocal8Bit(argv[2]));
  target.setWindowTitle(QStringLiteral("drop target"));
  target.setAlignment(Qt::AlignCenter);
  target.resize(300, 200);
  target.show();
  return app.exec();
}
