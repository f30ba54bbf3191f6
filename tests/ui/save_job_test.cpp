// Saves in the background: the file written exactly, the progress window
// past half a second only, Cancel and Escape leaving the target untouched,
// failures named in an error box of the window that asked. The file writer's
// calls are replaced to hold a save back or make it fail.
#include "ui/export/save_job.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "graphics/bitmap.h"
#include "support/png_gray.h"
#include "ui/export/picture_commands.h"
#include "ui_fixture.h"

namespace {

// The levels the pictures here give: the red byte, not a gray rule.
GrayLevels RedBytes(const TBitmap& picture) {
  return {picture.ScanLine(0) + 2, std::ptrdiff_t(picture.BytesPerLine()), 3, picture.Width(),
          picture.Height()};
}

std::vector<int> DecodePng(const QByteArray& file, int& width, int& height) {
  const auto levels = DecodePngGray(file.constData(), std::size_t(file.size()), width, height);
  return {levels.begin(), levels.end()};
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// File calls whose writes wait while the gate is shut.
struct Gate {
  std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
  FileCalls Calls() const {
    FileCalls calls = FileCalls::System();
    calls.write = [open = open](int fd, const void* data, std::size_t size) {
      while (!*open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return ::write(fd, data, size);
    };
    return calls;
  }
};

class SaveJobThreads : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    SetPicture(37, 23);
    AddPictureCommands(
        form_,
        {.picture = [this] { return &picture_; },
         .levels =
             [this](const TBitmap& picture) { return claimed_ ? *claimed_ : RedBytes(picture); },
         .save_name = [this] { return dir_.filePath("proposed.png").toStdString(); },
         .save_filter = "PNG|*.png|BMP|*.bmp"},
        /*context_menu=*/false);
    form_.Window()->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    *gate_.open = true;
    DialogsTest::TearDown();
    SetSaveFileCalls(FileCalls::System());
  }

  void SetPicture(int width, int height) {
    picture_.SetPixelFormat(pf24bit);
    picture_.SetSize(width, height);
    red_.clear();
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint8_t* pixel = picture_.WritableScanLine(y) + 3 * x;
        pixel[0] = 7;
        pixel[1] = 9;
        pixel[2] = std::uint8_t(40 * x + 3 * y);
        red_.push_back(pixel[2]);
      }
  }

  // Ctrl+S answered with `name` in the test's folder; returns its path.
  QString Save(const QString& name) {
    const QString path = dir_.filePath(name);
    dialogs_->save_answers.push_back(path.toStdString());
    for (QAction* action : form_.Window()->actions())
      if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_S)) action->trigger();
    EXPECT_TRUE(dialogs_->save_answers.empty()) << "no save command";
    return path;
  }

  QProgressDialog* Progress() const {
    auto* progress = form_.Window()->findChild<QProgressDialog*>(QStringLiteral("saveProgress"));
    return progress && progress->isVisible() ? progress : nullptr;
  }
  // Runs the loop until the progress window shows; null after 5 s.
  QProgressDialog* WaitForProgress() const {
    QElapsedTimer clock;
    clock.start();
    while (!Progress() && clock.elapsed() < 5000) PumpEvents(10);
    return Progress();
  }

  QStringList Entries() const {
    return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  QTemporaryDir dir_;
  TestForm form_;
  TBitmap picture_;
  std::vector<int> red_;
  Gate gate_;
  // Levels a save is told of instead of the picture's: a size no test can
  // hold in memory, one row read again and again.
  std::optional<GrayLevels> claimed_;
};

TEST_F(SaveJobThreads, APngSavedInTheBackgroundReadsBackExactly) {
  for (const QString& name : {QStringLiteral("a.png"), QStringLiteral("no-suffix")}) {
    SCOPED_TRACE(name.toStdString());
    const QString path = Save(name);
    ASSERT_TRUE(WaitForSaves());
    ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
    int width = 0, height = 0;
    EXPECT_EQ(DecodePng(ReadAll(path), width, height), red_);
    EXPECT_EQ(width, 37);
    EXPECT_EQ(height, 23);
  }
  EXPECT_EQ(Entries(), (QStringList{QStringLiteral("a.png"), QStringLiteral("no-suffix")}));
}

// The bytes Qt's BMP writer gave for the same levels in an Indexed8 image with
// a 256-level gray palette, as the program wrote them before. Qt writes each
// row's padding from the image's memory, which the program never set: here
// it is zero, as ours always writes it.
QByteArray QtBmp(const TBitmap& picture) {
  QImage image(picture.Width(), picture.Height(), QImage::Format_Indexed8);
  std::memset(image.bits(), 0, std::size_t(image.sizeInBytes()));
  const GrayLevels levels = RedBytes(picture);
  for (int y = 0; y < levels.height; ++y)
    for (int x = 0; x < levels.width; ++x)
      image.scanLine(y)[x] = levels.first[y * levels.row_stride + x * levels.pixel_step];
  QList<QRgb> palette(256);
  for (int v = 0; v < 256; ++v) palette[v] = qRgb(v, v, v);
  image.setColorTable(palette);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "bmp").write(image);
  return bytes;
}

TEST_F(SaveJobThreads, ABmpIsByteForByteWhatQtsWriterMade) {
  for (const QSize size : {QSize(1, 1), QSize(2, 3), QSize(3, 2), QSize(4, 4), QSize(37, 23)}) {
    SCOPED_TRACE(size.width());
    SetPicture(size.width(), size.height());
    const QString path = Save(QStringLiteral("out.Bmp"));
    ASSERT_TRUE(WaitForSaves());
    ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
    const QByteArray ours = ReadAll(path), qts = QtBmp(picture_);
    ASSERT_FALSE(qts.isEmpty());
    EXPECT_EQ(ours.toHex().toStdString(), qts.toHex().toStdString());
  }
}

TEST_F(SaveJobThreads, TheProgressWindowShowsOnlyPastHalfASecond) {
  int shown = 0;
  struct ShowCounter : QObject {
    int* shown;
    explicit ShowCounter(int* s) : shown(s) {}
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Show && o->objectName() == QLatin1String("saveProgress")) ++*shown;
      return false;
    }
  } counter(&shown);
  qApp->installEventFilter(&counter);

  // A save that is over at once shows none.
  Save(QStringLiteral("quick.png"));
  ASSERT_TRUE(WaitForSaves());
  PumpEvents(700);
  EXPECT_EQ(shown, 0);

  // One held back: none before half a second, then one of the form's own.
  SetSaveFileCalls(gate_.Calls());
  QElapsedTimer clock;
  clock.start();
  const QString path = Save(QStringLiteral("slow.png"));
  PumpEvents(300);
  if (clock.elapsed() < 450) {
    EXPECT_EQ(shown, 0) << "shown before half a second";
  }
  QProgressDialog* progress = WaitForProgress();
  ASSERT_NE(progress, nullptr);
  EXPECT_GE(clock.elapsed(), 500);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(progress->parentWidget(), form_.Window());
  EXPECT_EQ(progress->windowModality(), Qt::NonModal);
  EXPECT_TRUE(progress->windowFlags() & Qt::WindowStaysOnTopHint) << "above the previews";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(progress->maximum(), 23);
  EXPECT_EQ(RunningSaves(), 1);

  *gate_.open = true;
  ASSERT_TRUE(WaitForSaves());
  PumpEvents(20);
  EXPECT_EQ(Progress(), nullptr);
  qApp->removeEventFilter(&counter);
  int width = 0, height = 0;
  EXPECT_EQ(DecodePng(ReadAll(path), width, height), red_);
  EXPECT_TRUE(dialogs_->messages.empty());
}

TEST_F(SaveJobThreads, CancelOrEscapeLeavesTheTargetAndNoTemporaryFile) {
  struct Case {
    const char* what;
    std::function<void(QProgressDialog&)> cancel;
  };
  const Case cases[] = {
      {"Cancel",
       [](QProgressDialog& progress) {
         QPushButton* button = progress.findChild<QPushButton*>();
         ASSERT_NE(button, nullptr);
         EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
         button->click();
       }},
      {"Escape",
       [](QProgressDialog& progress) {
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&progress, &press);
       }},
  };
  SetSaveFileCalls(gate_.Calls());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *gate_.open = false;
    const QString path = dir_.filePath(QStringLiteral("kept.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept");
    file.close();
    Save(QStringLiteral("kept.png"));
    QProgressDialog* progress = WaitForProgress();
    ASSERT_NE(progress, nullptr);
    c.cancel(*progress);
    PumpEvents(20);
    EXPECT_EQ(Progress(), nullptr) << "the window goes at once";
    *gate_.open = true;  // the write it was in returns
    ASSERT_TRUE(WaitForSaves());
    EXPECT_EQ(ReadAll(path), QByteArray("kept"));
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("kept.png")});
    EXPECT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
  }
}

// Each reason a save fails for has its own words, after "Cannot save file
// <path>: ", in a box of the window that asked; the target and the folder are
// left as they were.
TEST_F(SaveJobThreads, FailuresAreNamedInTheAskingWindowsBoxAndLeaveTheTarget) {
  const auto fail = [](int error) {
    return [error](auto...) {
      errno = error;
      return -1;
    };
  };
  FileCalls full = FileCalls::System(), quota = full, flush = full, rename = full, perm = full,
            memory = full, gone = full, plain = full;
  full.write = [f = fail(ENOSPC)](int, const void*, std::size_t) { return ssize_t(f()); };
  quota.write = [f = fail(EDQUOT)](int, const void*, std::size_t) { return ssize_t(f()); };
  memory.write = [f = fail(ENOMEM)](int, const void*, std::size_t) { return ssize_t(f()); };
  flush.fsync = [f = fail(EIO)](int) { return f(); };
  rename.rename = [f = fail(EACCES)](const char*, const char*) { return f(); };
  perm.rename = [f = fail(EROFS)](const char*, const char*) { return f(); };
  // A real failure: the folder goes (the file in it too) before the rename.
  const QString folder = dir_.filePath(QStringLiteral("sub"));
  gone.rename = [folder = folder.toStdString()](const char* from, const char* to) {
    std::filesystem::remove_all(folder);
    return ::rename(from, to);
  };
  // 65536 x 65536 levels take 4 GiB and the headers more: past BMP's field.
  const GrayLevels past_bmp{picture_.ScanLine(0), 0, 0, 65536, 65536};
  const std::string big = "A picture of 65536 x 65536 pixels is too large for BMP, ";
  struct Case {
    const char* what;
    FileCalls calls;
    QString name;
    std::string reason;
    std::optional<GrayLevels> claimed = std::nullopt;
  };
  const Case cases[] = {
      {"a full disk", full, QStringLiteral("kept.png"), "The disk is full"},
      {"a full quota", quota, QStringLiteral("kept.bmp"), "The disk is full"},
      {"a refused rename", rename, QStringLiteral("kept.png"), "No permission to write"},
      {"a read-only file system", perm, QStringLiteral("kept.bmp"), "No permission to write"},
      {"a folder gone", gone, QStringLiteral("sub/x.png"), "The folder is not there"},
      {"no memory", memory, QStringLiteral("kept.png"),
       "Not enough memory for saving a picture of 37 x 23 pixels"},
      {"too large for the format", plain, QStringLiteral("kept.bmp"),
       big + "which holds at most 4 GiB a file", past_bmp},
      {"any other refusal", flush, QStringLiteral("kept.bmp"), "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(dir_.path()).mkdir(QStringLiteral("sub"));
    for (const char* kept : {"kept.png", "kept.bmp"}) {
      QFile file(dir_.filePath(QLatin1String(kept)));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("kept");
    }
    const QStringList before = Entries();
    SetSaveFileCalls(c.calls);
    claimed_ = c.claimed;
    dialogs_->messages.clear();
    dialogs_->message_owners.clear();
    const QString path = Save(c.name);
    ASSERT_TRUE(WaitForSaves());
    ASSERT_EQ(dialogs_->messages.size(), 1u);
    EXPECT_EQ(dialogs_->messages[0],
              "Cannot save file " + path.toStdString() + ": " + c.reason + ".");
    EXPECT_EQ(dialogs_->message_owners[0], form_.Window());
    EXPECT_EQ(ReadAll(dir_.filePath(QStringLiteral("kept.png"))), QByteArray("kept"));
    EXPECT_EQ(ReadAll(dir_.filePath(QStringLiteral("kept.bmp"))), QByteArray("kept"));
    QStringList after = Entries();
    if (!QFileInfo::exists(folder)) after << QStringLiteral("sub");
    EXPECT_EQ(after, before) << "no temporary file left";
    EXPECT_TRUE(QDir(folder).isEmpty());
  }
  claimed_.reset();
  // The same size as PNG is no refusal of the format's (it is not written
  // here: the first write fails).
  SetSaveFileCalls(full);
  claimed_ = past_bmp;
  dialogs_->messages.clear();
  const QString path = Save(QStringLiteral("big.png"));
  ASSERT_TRUE(WaitForSaves());
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_EQ(dialogs_->messages[0],
            "Cannot save file " + path.toStdString() + ": The disk is full.");
  claimed_.reset();
}

TEST_F(SaveJobThreads, ThePictureSavedIsTheOneOfTheKeyPress) {
  SetSaveFileCalls(gate_.Calls());
  const std::vector<int> at_key_press = red_;
  const QString path = Save(QStringLiteral("then.png"));
  // The view changes while the save is held back.
  SetPicture(37, 23);
  for (int y = 0; y < 23; ++y) picture_.WritableScanLine(y)[2] = 1;
  picture_.SetSize(10, 10);
  *gate_.open = true;
  ASSERT_TRUE(WaitForSaves());
  int width = 0, height = 0;
  EXPECT_EQ(DecodePng(ReadAll(path), width, height), at_key_press);
  EXPECT_EQ(width, 37);
}

}  // namespace
