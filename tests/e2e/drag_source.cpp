// Offers addresses by drag and drop as a file manager does: a small window
// titled "drag source"; a left press on it drags the addresses given on the
// command line as text/uri-list, offering a copy or a move. When the drag
// ends it prints what the target did ("copy", "move", "link" or "ignored").
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <cstdio>

namespace {

class Source final : public QLabel {
 public:
  explicit Source(QList<QUrl> urls) : QLabel(QStringLiteral("drag me")), urls_(std::move(urls)) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    auto* data = new QMimeData;
    data->setUrls(urls_);
    // Kept after exec returns: the target asks for the data once the drop
    // has reached it, which may be after the drag has ended here.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    const char* what = done == Qt::CopyAction   ? "copy"
                       : done == Qt::MoveAction ? "move"
                       : done == Qt::LinkAction ? "link"
                                                : "ignored";
    std::printf("%s\n", what);
    std::fflush(stdout);
  }

 private:
  QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QList<QUrl> urls;
  for (int i = 1; i < argc; ++i) urls << QUrl(QString::fromLocal8Bit(argv[i]));
  Source source(urls);
  source.setWindowTitle(QStringLiteral("drag source"));
  source.setAlignment(Qt::AlignCenter);
  source.resize(160, 100);
  source.show();
  return app.exec();
}
