// The preview pane for formats whose size only their decode knows: the size
// line comes with the thumbnail, or says the picture is too large to preview.
#include "ui/dialogs/preview_pane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include "ui/dialogs/preview_workers.h"
#include "ui_fixture.h"

namespace {

// Swaps the preview's file readers for fakes and shows two files in turn in one pane, pumping the
// event loop until each result appears. The files exist but are empty, so the sizes and pixels
// come from the fakes alone. Each wait polls for 2 s at most, then tests its condition once more,
// so a result that never comes fails the test instead of hanging it.
bool PumpUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 2000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return done();
}

class PreviewPaneThreads : public ::testing::Test {
 protected:
  void TearDown() override {
    // Waited for before the readers are replaced, so no worker is still inside a fake one.
    WaitForPreviewWorkers();
    SetPreviewReaders({});
  }
  std::string File(const char* name) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return path.toStdString();
  }
  static QString SizeLine(QWidget& pane) {
    return pane.findChild<QLabel*>(QStringLiteral("previewSize"))->text();
  }
  static bool ShowsPicture(QWidget& pane) {
    return !pane.findChild<QLabel*>(QStringLiteral("previewPicture"))->pixmap().isNull();
  }

  QTemporaryDir dir_;
};

TEST_F(PreviewPaneThreads, ASizeOnlyTheDecodeKnowsComesWithTheThumbnailOrTooLarge) {
  const std::string small = File("small.png"), giant = File("giant.png");
  PreviewReaders readers;
  readers.size = [](const std::string&) { return std::optional<BmpSize>(); };
  // `giant` is captured by copy because the test's locals are gone by the time TearDown waits for
  // the workers.
  readers.thumbnail = [giant](const std::string& path, int max_side, const std::atomic<bool>&) {
    BmpThumbnail thumbnail;
    if (path == giant) {
      thumbnail.outcome = ThumbnailOutcome::kSizeOnly;  // the preview's budget refused it
      return thumbnail;
    }
    thumbnail.size = {640, 480};
    // Keeps the 4:3 shape of 640 x 480: a `max_side` of 200 gives 200 x 150.
    thumbnail.pixels = std::make_unique<PixelBuffer>(max_side, max_side * 3 / 4, pf32bit);
    return thumbnail;
  };
  SetPreviewReaders(readers);
  PicturePreview pane(nullptr);
  pane.Show(QString::fromStdString(small));
  EXPECT_TRUE(PumpUntil([&] { return ShowsPicture(pane); }));
  EXPECT_EQ(SizeLine(pane), "640 x 480 pixels");
  pane.Show(QString::fromStdString(giant));
  // Any text ends this wait, so a size line left over from the small file would fail the next
  // check.
  EXPECT_TRUE(PumpUntil([&] { return !SizeLine(pane).isEmpty(); }));
  EXPECT_EQ(SizeLine(pane), "Too large to preview");
  EXPECT_FALSE(ShowsPicture(pane));
}

}  // namespace
