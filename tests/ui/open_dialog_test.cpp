// The open dialog as a user meets it: a preview that never waits on the
// picture, the file it opens on previewed at once, typed paths taken at the
// first Enter, and modal windows that belong to the main window.
#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "graphics/exceptions.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/preview_pane.h"
#include "ui/dialogs/preview_workers.h"
#include "ui/forms/application.h"
#include "ui_fixture.h"

namespace {

using namespace std::chrono_literals;

// Pumps events until `done` holds or two seconds pass; returns `done`.
bool PumpUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 2000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return done();
}

// Preview readers that give each file a size and a flat colour, and hold a
// file's thumbnail back until the test lets it go (or its work is cancelled).
class HeldReaders {
 public:
  struct Picture {
    int width, height;
    QRgb color;
  };

  explicit HeldReaders(std::map<std::string, Picture> pictures) : pictures_(std::move(pictures)) {}

  PreviewReaders Readers() {
    PreviewReaders readers;
    readers.size = [this](const std::string& path) {
      const Picture& p = pictures_.at(path);
      return BmpSize{p.width, p.height};
    };
    readers.thumbnail = [this](const std::string& path, int max_side,
                               const std::atomic<bool>& cancelled) {
      std::unique_lock lock(mutex_);
      asked_.insert(path);
      // A reader that misses the cancel: the pane itself must drop the result.
      changed_.wait(lock, [&] { return released_.count(path) > 0; });
      if (cancelled) cancelled_.insert(path);
      const Picture& p = pictures_.at(path);
      const int w = std::min(p.width, max_side), h = std::min(p.height, max_side);
      BmpThumbnail thumbnail{{p.width, p.height}, std::make_unique<PixelBuffer>(w, h, pf32bit)};
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          reinterpret_cast<std::uint32_t*>(thumbnail.pixels->Data() +
                                           y * thumbnail.pixels->Stride())[x] = p.color;
      return thumbnail;
    };
    return readers;
  }

  void Release(const std::string& path) {
    std::lock_guard lock(mutex_);
    released_.insert(path);
    changed_.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard lock(mutex_);
    for (const auto& [path, picture] : pictures_) released_.insert(path);
    changed_.notify_all();
  }
  bool Asked(const std::string& path) {
    std::lock_guard lock(mutex_);
    return asked_.count(path) > 0;
  }
  bool SawCancelled(const std::string& path) {
    std::lock_guard lock(mutex_);
    return cancelled_.count(path) > 0;
  }

 private:
  const std::map<std::string, Picture> pictures_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> asked_, released_, cancelled_;
};

class OpenDialogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    held_->ReleaseAll();
    // The workers finish on the pool before the next test swaps readers.
    WaitForPreviewWorkers();
    SetPreviewReaders({});
  }

  // Empty files: only the held readers look at them.
  std::string File(const char* name) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return path.toStdString();
  }

  void Hold(std::map<std::string, HeldReaders::Picture> pictures) {
    held_ = std::make_unique<HeldReaders>(std::move(pictures));
    SetPreviewReaders(held_->Readers());
  }

  static QString SizeLine(QFileDialog& dialog) {
    return dialog.findChild<QLabel*>(QStringLiteral("previewSize"))->text();
  }
  // The colour in the middle of the pane's picture, or nothing when empty.
  static std::optional<QRgb> Shown(QFileDialog& dialog) {
    const QPixmap pixmap = dialog.findChild<QLabel*>(QStringLiteral("previewPicture"))->pixmap();
    if (pixmap.isNull()) return std::nullopt;
    const QImage image = pixmap.toImage();
    return image.pixel(image.width() / 2, image.height() / 2) | 0xFF000000u;
  }

  QTemporaryDir dir_;
  std::unique_ptr<HeldReaders> held_ =
      std::make_unique<HeldReaders>(std::map<std::string, HeldReaders::Picture>{});
};

constexpr QRgb kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

// Suites named ...Threads run under ThreadSanitizer too: every test here
// starts the preview workers.
using OpenDialogThreads = OpenDialogTest;

TEST_F(OpenDialogThreads, TheSizeComesFirstAndOnlyTheNewestSelectionsPictureIsShown) {
  const std::string a = File("a.bmp"), b = File("b.bmp");
  Hold({{a, {10, 10, kRed}}, {b, {20, 5, kBlue}}});
  QString size_while_held, size_b;
  std::optional<QRgb> picture_while_held, after_stale_first, after_newest, after_stale_last;
  WhenUp<QFileDialog>([&](QFileDialog& dialog) {
    emit dialog.currentChanged(QString::fromStdString(a));
    PumpUntil([&] { return !SizeLine(dialog).isEmpty() && held_->Asked(a); });
    size_while_held = SizeLine(dialog);
    picture_while_held = Shown(dialog);

    // b replaces a; a's thumbnail, when it comes, is stale.
    emit dialog.currentChanged(QString::fromStdString(b));
    PumpUntil([&] { return SizeLine(dialog) == "20 x 5 pixels" && held_->Asked(b); });
    size_b = SizeLine(dialog);
    held_->Release(a);
    PumpUntil([&] { return held_->SawCancelled(a); });
    PumpEvents(100);
    after_stale_first = Shown(dialog);

    held_->Release(b);
    PumpUntil([&] { return Shown(dialog).has_value(); });
    after_newest = Shown(dialog);

    // Back to a and straight on to b again: a's late picture must not win.
    emit dialog.currentChanged(QString::fromStdString(a));
    emit dialog.currentChanged(QString::fromStdString(b));
    PumpUntil([&] { return Shown(dialog).has_value(); });
    PumpEvents(100);
    after_stale_last = Shown(dialog);
    dialog.reject();
  });
  Dialogs().OpenFile("Open", "Bitmaps (*.bmp)|*.bmp", "");

  EXPECT_EQ(size_while_held, "10 x 10 pixels");
  EXPECT_EQ(picture_while_held, std::nullopt) << "the picture came before the reader let it go";
  EXPECT_EQ(size_b, "20 x 5 pixels");
  EXPECT_TRUE(held_->SawCancelled(a)) << "the older work was not cancelled";
  EXPECT_EQ(after_stale_first, std::nullopt) << "the stale thumbnail was shown";
  EXPECT_EQ(after_newest, kBlue);
  EXPECT_EQ(after_stale_last, kBlue);
}

TEST_F(OpenDialogThreads, TheFileItOpensOnIsPreviewedAtOnce) {
  const std::string a = File("a.bmp");
  File("b.bmp");
  Hold({{a, {10, 10, kRed}}});
  held_->Release(a);
  std::optional<QRgb> shown;
  QString size;
  WhenUp<QFileDialog>([&](QFileDialog& dialog) {
    PumpUntil([&] { return Shown(dialog).has_value(); });
    shown = Shown(dialog);
    size = SizeLine(dialog);
    dialog.reject();
  });
  Dialogs().OpenFile("Open", "Bitmaps (*.bmp)|*.bmp", a);
  EXPECT_EQ(shown, kRed);
  EXPECT_EQ(size, "10 x 10 pixels");
}

// A reader that throws after the size line was posted: the pane, which
// showed a picture before, ends empty, its size line included.
TEST_F(OpenDialogThreads, AReaderThatThrowsEmptiesThePane) {
  const std::string a = File("a.bmp"), b = File("b.bmp");
  Hold({{a, {10, 10, kRed}}, {b, {7, 3, kBlue}}});
  held_->ReleaseAll();
  PreviewReaders readers = held_->Readers();
  std::atomic<bool> failed{false};
  readers.thumbnail = [&failed, b, held = readers.thumbnail](
                          const std::string& path, int max_side,
                          const std::atomic<bool>& cancelled) -> BmpThumbnail {
    if (path == b) {
      failed = true;
      throw EReadError();
    }
    return held(path, max_side, cancelled);
  };
  SetPreviewReaders(readers);
  std::optional<QRgb> shown_before, shown_after;
  QString size_after = QStringLiteral("not read");
  WhenUp<QFileDialog>([&](QFileDialog& dialog) {
    emit dialog.currentChanged(QString::fromStdString(a));
    PumpUntil([&] { return Shown(dialog).has_value(); });
    shown_before = Shown(dialog);
    emit dialog.currentChanged(QString::fromStdString(b));
    PumpUntil([&] { return failed.load(); });
    WaitForPreviewWorkers();
    PumpEvents(20);  // what the worker posted
    shown_after = Shown(dialog);
    size_after = SizeLine(dialog);
    dialog.reject();
  });
  Dialogs().OpenFile("Open", "Bitmaps (*.bmp)|*.bmp", "");
  EXPECT_EQ(shown_before, kRed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(shown_after, std::nullopt);
  EXPECT_EQ(size_after, "");
}

TEST_F(OpenDialogThreads, ClosingTheDialogWhileAWorkerReadsCancelsItSafely) {
  const std::string a = File("a.bmp");
  Hold({{a, {10, 10, kRed}}});
  WhenUp<QFileDialog>([&](QFileDialog& dialog) {
    emit dialog.currentChanged(QString::fromStdString(a));
    PumpUntil([&] { return held_->Asked(a); });
    dialog.reject();
  });
  Dialogs().OpenFile("Open", "Bitmaps (*.bmp)|*.bmp", "");
  // The pane is gone; the worker finishes and posts to nobody.
  held_->Release(a);
  EXPECT_TRUE(PumpUntil([&] { return held_->SawCancelled(a); }));
  WaitForPreviewWorkers();
  PumpEvents(20);
}

// How the user confirms a typed name.
enum class Confirm {
  EnterInNameBox,
  EnterInCompleterList,
  EnterInCompleterListOnAnotherName,  // the pointer rests on another entry
  OpenButtonAfterItWentGray
};

struct TypedCase {
  const char* name;
  const char* typed;  // "%1" is the folder
  Confirm confirm;
  const char* chosen;  // relative to the folder
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class TypedPath : public OpenDialogTest, public ::testing::WithParamInterface<TypedCase> {};

using TypedPathThreads = TypedPath;

TEST_P(TypedPathThreads, IsTakenAtTheFirstConfirmation) {
  for (const char* name : {"pal1.bmp", "pal4.bmp", "pal4gs.bmp", "pal8.bmp", "pal8gs.bmp"})
    File(name);
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("sub")));
  const TypedCase& c = GetParam();
  const QString folder = dir_.path();
  const QString typed = QString::fromLatin1(c.typed).arg(folder);
  bool popup_was_up = false;
  WhenUp<QFileDialog>([&](QFileDialog& dialog) {
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* open = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    // The user types into the name box, which has the keyboard.
    dialog.activateWindow();
    name->setFocus();
    PumpUntil([&] { return name->hasFocus(); });
    name->clear();
    for (const QChar ch : typed) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(name, &press);
    }
    PumpEvents(20);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    switch (c.confirm) {
      case Confirm::EnterInNameBox:
        QApplication::sendEvent(name, &enter);
        break;
      case Confirm::EnterInCompleterList:
      case Confirm::EnterInCompleterListOnAnotherName: {
        // The completer lists the names that start alike; its list has the
        // keyboard while it is up.
        QCompleter* completer = name->completer();
        completer->setCompletionPrefix(typed.left(typed.size() - 5));
        PumpUntil([&] {
          completer->complete();
          return completer->popup()->isVisible();
        });
        popup_was_up = completer->popup()->isVisible();
        if (c.confirm == Confirm::EnterInCompleterListOnAnotherName) {
          QAbstractItemView* list = completer->popup();
          for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex entry = list->model()->index(row, 0);
            if (!typed.endsWith(entry.data().toString())) list->setCurrentIndex(entry);
          }
          popup_was_up = popup_was_up && list->currentIndex().isValid();
        }
        QApplication::sendEvent(completer->popup(), &enter);
        break;
      }
      case Confirm::OpenButtonAfterItWentGray:
        open->setEnabled(false);  // as the dialog does when it judges the text too early
        open->click();
        break;
    }
    PumpEvents(50);
    if (dialog.isVisible()) {
      ADD_FAILURE() << "the first confirmation was not taken";
      dialog.reject();
    }
  });
  // The dialog opens in the folder, on the file opened before.
  const std::optional<std::string> chosen =
      Dialogs().OpenFile("Open", "Bitmaps (*.bmp)|*.bmp", dir_.filePath("pal1.bmp").toStdString());
  EXPECT_EQ(chosen, dir_.filePath(QString::fromLatin1(c.chosen)).toStdString());
  if (c.confirm == Confirm::EnterInCompleterList ||
      c.confirm == Confirm::EnterInCompleterListOnAnotherName) {
    EXPECT_TRUE(popup_was_up) << "the completer's list never came up";
  }
}

INSTANTIATE_TEST_SUITE_P(
    OpenDialog, TypedPathThreads,
    ::testing::Values(
        TypedCase{"full path, Enter", "%1/pal4.bmp", Confirm::EnterInNameBox, "pal4.bmp"},
        TypedCase{"full path, Enter in the completer's list", "%1/pal4.bmp",
                  Confirm::EnterInCompleterList, "pal4.bmp"},
        TypedCase{"full path, Enter in the completer's list on another name", "%1/pal4.bmp",
                  Confirm::EnterInCompleterListOnAnotherName, "pal4.bmp"},
        TypedCase{"longer name, Enter in the completer's list", "%1/pal4gs.bmp",
                  Confirm::EnterInCompleterList, "pal4gs.bmp"},
        TypedCase{"full path, Open button", "%1/pal8.bmp", Confirm::OpenButtonAfterItWentGray,
                  "pal8.bmp"},
        TypedCase{"name in the folder shown, Enter", "pal8gs.bmp", Confirm::EnterInNameBox,
                  "pal8gs.bmp"},
        TypedCase{"path with a dot-dot, Enter", "%1/sub/../pal1.bmp", Confirm::EnterInNameBox,
                  "pal1.bmp"},
        TypedCase{"missing file, Enter", "%1/pal2.bmp", Confirm::EnterInNameBox, "pal2.bmp"}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The open dialog and the error box belong to the main window and stand in
// the stay-on-top layer of the previews while they are up.
class ModalWindows : public OpenDialogTest {
 protected:
  void SetUp() override {
    Application->CreateForm(main_);
    ASSERT_EQ(Application->MainForm(), main_);
    main_->Show();
  }
  void TearDown() override {
    delete main_;
    OpenDialogTest::TearDown();
  }

  template <class Dialog>
  void ExpectBelongsToMain(Dialog& dialog, const char* what) {
    EXPECT_EQ(dialog.parentWidget(), main_->Window()) << what;
    ASSERT_NE(dialog.windowHandle(), nullptr) << what;
    EXPECT_EQ(dialog.windowHandle()->transientParent(), main_->Window()->windowHandle()) << what;
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint) << what;
    EXPECT_TRUE(dialog.isModal()) << what;
    ++checked_;
  }

  TestForm* main_ = nullptr;
  int checked_ = 0;
};

using ModalWindowsThreads = ModalWindows;

TEST_F(ModalWindowsThreads, TheOpenDialogAndTheErrorBoxBelongToTheMainWindow) {
  // A preview: on top of everything, but not of the program's modal windows.
  auto* preview = new TestForm(main_);
  preview->SetFormStyle(fsStayOnTop);
  preview->Show();
  const auto preview_on_top = [preview] {
    return bool(preview->Window()->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
  };
  ASSERT_TRUE(preview_on_top());
  std::vector<bool> on_top_while_up;

  WhenUp<QFileDialog>([&](QFileDialog& dialog) {
    ExpectBelongsToMain(dialog, "open dialog");
    on_top_while_up.push_back(preview_on_top());
    dialog.reject();
  });
  Dialogs().OpenFile("Open", "Bitmaps (*.bmp)|*.bmp", "");
  EXPECT_TRUE(preview_on_top()) << "after the open dialog";
  WhenUp<QMessageBox>([&](QMessageBox& box) {
    ExpectBelongsToMain(box, "error box");
    on_top_while_up.push_back(preview_on_top());
    box.button(QMessageBox::Ok)->click();
  });
  Application->ShowException(Exception("Cannot open file /x.bmp"));
  EXPECT_TRUE(preview_on_top()) << "after the error box";
  EXPECT_EQ(checked_, 2);
  EXPECT_EQ(on_top_while_up, (std::vector<bool>{false, false}));
  EXPECT_EQ(preview->FormStyle(), fsStayOnTop);
  EXPECT_TRUE(preview->Window()->isVisible());
}

TEST_F(ModalWindowsThreads, TheSaveDialogBelongsToItsWindowAndStaysAboveThePreviews) {
  auto* preview = new TestForm(main_);
  preview->SetFormStyle(fsStayOnTop);
  preview->Show();
  QTemporaryDir dir;
  const QString proposed = dir.filePath(QStringLiteral("holiday-gray.png"));
  std::vector<bool> on_top_while_up;
  WhenUp<QFileDialog>([&](QFileDialog& dialog) {
    // Owned by the window it was asked from, above every preview.
    EXPECT_EQ(dialog.parentWidget(), preview->Window());
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(dialog.isModal());
    on_top_while_up.push_back(preview->Window()->windowHandle()->flags() &
                              Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite)) << "asks before replacing";
    EXPECT_EQ(dialog.nameFilters(), (QStringList{QStringLiteral("PNG image (*.png)"),
                                                 QStringLiteral("BMP image (*.bmp)")}));
    EXPECT_EQ(dialog.selectedNameFilter(), QStringLiteral("PNG image (*.png)"));
    EXPECT_EQ(dialog.directory().absolutePath(), dir.path());
    EXPECT_EQ(dialog.selectedFiles().value(0), proposed);
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("png"));
    // A name without a suffix gets the chosen type's.
    dialog.selectNameFilter(QStringLiteral("BMP image (*.bmp)"));
    Q_EMIT dialog.filterSelected(dialog.selectedNameFilter());
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("bmp"));
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("plain"));
    static_cast<QDialog&>(dialog).accept();  // QFileDialog's own, as the Save button runs it
  });
  const std::optional<std::string> chosen =
      Dialogs().SaveFile("Save As", "PNG image (*.png)|*.png|BMP image (*.bmp)|*.bmp",
                         proposed.toStdString(), preview->Window());
  EXPECT_EQ(chosen, dir.filePath(QStringLiteral("plain.bmp")).toStdString());
  EXPECT_EQ(on_top_while_up, std::vector<bool>{false});
  EXPECT_TRUE(preview->Window()->windowHandle()->flags() & Qt::WindowStaysOnTopHint)
      << "the preview's layer back after the dialog";
}

// The program's own readers on an embedded JPEG whose header announces a
// picture past the size one bitmap may have (a find of the thumbnail
// reader's fuzzing): the pane gives its size line and no picture, as it does
// for other pictures too large to sample.
TEST_F(OpenDialogTest, APicturePastTheSizeCapShowsItsSizeLineAlone) {
  const QString path = dir_.filePath(QStringLiteral("past_the_cap.bmp"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromBase64(
        "Qk1PAgAACAAoADYIAAAoAAAAEACtAAgAAEABAAAABAAAABkCABBKRkZJAAEBAAABAAAYAAAAACk//9k="));
  }
  SetPreviewReaders({});
  QString size;
  std::optional<QRgb> shown;
  WhenUp<QFileDialog>([&](QFileDialog& dialog) {
    emit dialog.currentChanged(path);
    PumpUntil([&] { return !SizeLine(dialog).isEmpty(); });
    WaitForPreviewWorkers();
    PumpEvents(20);  // what the worker posted after the size line
    size = SizeLine(dialog);
    shown = Shown(dialog);
    dialog.reject();
  });
  Dialogs().OpenFile("Open", "Bitmaps (*.bmp)|*.bmp", "");
  EXPECT_EQ(size, "11337744 x 1073741832 pixels");
  EXPECT_EQ(shown, std::nullopt);
}

}  // namespace
