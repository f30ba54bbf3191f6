// Pictures in and out beyond the menu: the command line, a drop on the main
// window, copying and saving the gray picture.

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/entry.h"
#include "app/gray_export.h"
#include "graphics/bitmap.h"
#include "graphics/exceptions.h"
#include "graphics/memory_budget.h"
#include "program_fixture.h"
#include "support/available_memory.h"
#include "support/png_gray.h"
#include "ui/export/drag_out.h"

namespace {

using Action = CommandLine::Action;

// Each case pairs an argument list, program name first, with the outcome expected of it. A
// relative file name comes back absolute and cleaned: "./sub/../b c.bmp" must give the current
// folder plus "/b c.bmp". After "--" a name that starts with a dash counts as a file, not as an
// option.
TEST(CommandLineTest, ReadsOptionsAndAtMostOneFile) {
  const std::string cwd = QDir::currentPath().toStdString();
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string file, platform, text;  // text: a part of what is printed
  };
  const Case cases[] = {
      {{"graypeel"}, Action::Run, "", "", ""},
      {{"graypeel", "/pictures/a.bmp"}, Action::Run, "/pictures/a.bmp", "", ""},
      {{"graypeel", "a.bmp"}, Action::Run, cwd + "/a.bmp", "", ""},
      {{"graypeel", "./sub/../b c.bmp"}, Action::Run, cwd + "/b c.bmp", "", ""},
      {{"graypeel", "--", "-a.bmp"}, Action::Run, cwd + "/-a.bmp", "", ""},
      {{"graypeel", "-platform", "xcb", "a.bmp"}, Action::Run, cwd + "/a.bmp", "xcb", ""},
      {{"graypeel", "--platform=offscreen"}, Action::Run, "", "offscreen", ""},
      {{"graypeel", "--help"}, Action::Help, "", "", "Usage: graypeel [options] [FILE]"},
      {{"graypeel", "-h", "a.bmp"}, Action::Help, "", "", "--version"},
      {{"graypeel", "--version"}, Action::Version, "", "", "graypeel " GRAYPEEL_TEST_VERSION "\n"},
      {{"graypeel", "-v"}, Action::Version, "", "", "graypeel "},
      {{"graypeel", "--frobnicate"}, Action::Fail, "", "", "Unknown option 'frobnicate'"},
      {{"graypeel", "-x", "a.bmp"}, Action::Fail, "", "", "Usage: graypeel"},
      {{"graypeel", "a.bmp", "b.bmp"}, Action::Fail, "", "", "one file at most, 2 given"},
      {{"graypeel", "-platform"}, Action::Fail, "", "", "Missing value"},
      {{"graypeel", "-platform", ""}, Action::Fail, "", "", "-platform needs a name"},
      {{"graypeel", ""}, Action::Fail, "", "", "the file name is empty"},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The brackets keep empty arguments visible in a failure: {"graypeel", ""} is traced as
    // "[graypeel] [] ".
    for (const std::string& a : c.args) joined += "[" + a + "] ";
    SCOPED_TRACE(joined);
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.file, c.file);
    EXPECT_EQ(line.platform, c.platform);
    // Searching for an empty string succeeds at position 0, so a case without a text passes here
    // whatever was printed. That is why the Run cases check below that nothing is printed at all.
    EXPECT_NE(line.text.find(c.text), std::string::npos) << line.text;
    if (c.action == Action::Run) {
      EXPECT_EQ(line.text, "");
    }
  }
}

// A null pointer stands for a variable that is not set, "" for one that is set but empty, and both
// must count as absent. An empty result means that no platform is forced. "xcb" is expected just
// where both displays are named and neither the option nor the environment has chosen.
TEST(CommandLineTest, PrefersAnXServerInAWaylandSessionUnlessThePlatformIsChosen) {
  struct Case {
    const char* what;
    std::string option;
    const char *qpa, *wayland, *display;
    std::string platform;
  };
  const Case cases[] = {
      {"X only", "", nullptr, nullptr, ":0", ""},
      {"Wayland only", "", nullptr, "wayland-0", nullptr, ""},
      {"Wayland with XWayland", "", nullptr, "wayland-0", ":0", "xcb"},
      {"an empty DISPLAY is none", "", nullptr, "wayland-0", "", ""},
      {"an empty WAYLAND_DISPLAY is none", "", nullptr, "", ":0", ""},
      {"the environment chose", "", "wayland", "wayland-0", ":0", ""},
      {"an empty QT_QPA_PLATFORM chooses nothing", "", "", "wayland-0", ":0", "xcb"},
      {"-platform chose", "wayland", nullptr, "wayland-0", ":0", "wayland"},
      {"-platform over the environment", "offscreen", "xcb", nullptr, ":0", "offscreen"},
      {"nothing at all", "", nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChoosePlatform(c.option, c.qpa, c.wayland, c.display), c.platform);
  }
}

// Only the last suffix is dropped, so "holiday.beach.BMP" keeps its ".beach". A name that is
// nothing but a suffix, such as ".bmp", leaves no stem, and "picture" takes its place. The folder
// is cleaned of ".." parts, and a relative origin is placed in the current folder.
TEST(GrayExportTest, ProposesTheOriginsNameLessItsSuffixWithGrayPngInItsFolder) {
  const std::string cwd = QDir::currentPath().toStdString();
  struct Case {
    std::string origin, proposed;
  };
  const Case cases[] = {
      {"/pictures/holiday.bmp", "/pictures/holiday-gray.png"},
      {"/pictures/holiday.beach.BMP", "/pictures/holiday.beach-gray.png"},
      {"/pictures/no suffix", "/pictures/no suffix-gray.png"},
      {"/pictures/.bmp", "/pictures/picture-gray.png"},
      {"/pictures/sub/../a.bmp", "/pictures/a-gray.png"},
      {"/a.bmp", "/a-gray.png"},
      {"a.bmp", cwd + "/a-gray.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(GraySaveName(c.origin), c.proposed);
  }
}

// Each pixel gives its green byte, in either pixel format, read where it is.
TEST(GrayExportTest, TheLevelsAreTheGreenBytesRowByRow) {
  for (const TPixelFormat format : {pf24bit, pf32bit}) {
    SCOPED_TRACE(format == pf24bit ? "pf24bit" : "pf32bit");
    constexpr int kWidth = 5, kHeight = 3;
    TBitmap picture;
    picture.SetPixelFormat(format);
    picture.SetSize(kWidth, kHeight);
    std::vector<int> expected;
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = picture.WritableScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        // The three channels have separate ranges: blue 196 to 200, green 0 to 24, red 100 to 102.
        // A read of the wrong byte therefore shows at once. Since x stays below 5, 10 * y + x is
        // also different for each pixel, so swapped rows or columns show too: x = 3, y = 2 gives
        // 23.
        std::uint8_t* pixel = row + x * BytesPerPixel(format);
        pixel[0] = std::uint8_t(200 - x);     // blue
        pixel[1] = std::uint8_t(10 * y + x);  // green
        pixel[2] = std::uint8_t(100 + y);     // red
        expected.push_back(10 * y + x);
      }
    }
    // The view is read through its own row_stride and pixel_step, not through the width, so the
    // check assumes nothing about row padding or pixel size. The picture has to outlive the view,
    // which is read in place.
    const GrayLevels view = GrayLevelsOf(picture);
    ASSERT_EQ(view.width, kWidth);
    ASSERT_EQ(view.height, kHeight);
    std::vector<int> levels;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        levels.push_back(view.first[y * view.row_stride + x * view.pixel_step]);
    EXPECT_EQ(levels, expected);
  }
  EXPECT_EQ(GrayLevelsOf(TBitmap()).width, 0) << "an empty picture has no levels";
}

// The gray levels `picture` gives, row by row.
std::vector<int> Levels(const bmp::TestPicture& picture) {
  std::vector<int> levels;
  for (std::uint32_t rgb : picture.rgb) levels.push_back(Level(rgb));
  return levels;
}

// For a gray pixel qGray gives back the shared channel value, so the levels are exact. For a
// coloured pixel it gives a weighted mix, which is why a test that must also rule out colour calls
// IsGray as well.
std::vector<int> LevelsOf(const QImage& image) {
  std::vector<int> levels;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) levels.push_back(qGray(image.pixel(x, y)));
  return levels;
}

// An image without pixels passes as gray, so check isNull() before relying on the answer.
bool IsGray(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (!qIsGray(image.pixel(x, y))) return false;
  return true;
}

// Blocks of 7 by 5 pixels take their base colour from the table, and the XOR then varies it from
// pixel to pixel. For x = 8, y = 6 the index is 1 + 3 * 1 = 4, base 0x000000, and the XOR term is
// 0x081018 + 0x120C06, giving 0x1A1C1E. At 37 x 23 no byte of that term passes 130, so nothing
// carries into the next channel.
std::uint32_t Colours(int x, int y) {
  static const std::uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                                           0x000000, 0x1E140A, 0x0A141E, 0xC8643C};
  return kColours[(x / 7 + 3 * (y / 5)) % 8] ^ std::uint32_t(x * 0x010203 + y * 0x030201);
}

// Every Qt window file name the folder holds, sorted.
QStringList Entries(const QString& folder) {
  // Hidden is needed for names that start with a dot, such as the ".kept.png." temporary file that
  // the failed save test looks for.
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, with no error, so a caller has to
  // compare against content it expects.
  return {std::istreambuf_iterator<char>(in), {}};
}

// A PNG file's levels as libpng reads them at 8 bits of gray; empty when it
// is no PNG.
std::vector<int> PngLevels(const QByteArray& file, QSize* size = nullptr) {
  // Both start at zero and are handed to the decoder by reference. The size is passed on whether
  // or not any levels came back.
  int width = 0, height = 0;
  const auto levels = DecodePngGray(file.constData(), std::size_t(file.size()), width, height);
  if (size) *size = QSize(width, height);
  return {levels.begin(), levels.end()};
}

// Sets or clears a file attribute (chattr's "i": nothing can be written or
// renamed there, "a" on a folder: files can be made there, but no name can be
// removed or replaced). Both stop root too; setting them needs a right a
// container may lack.
bool SetAttribute(const std::string& path, char attribute, bool on) {
  const std::string command =
      std::string("chattr ") + (on ? "+" : "-") + attribute + " '" + path + "' 2>/dev/null";
  // The exit status is the one sign of success, as the command's error output is thrown away.
  // Callers must act on false, or they would test a folder that is not protected.
  return std::system(command.c_str()) == 0;
}

class PicturesInOutTest : public ProgramTest {
 protected:
  // The form's command whose shortcut is `keys`.
  static QAction* Command(TForm* form, const QKeySequence& keys) {
    for (QAction* action : form->Window()->actions())
      if (action->shortcut() == keys) return action;
    return nullptr;
  }
  // Finds the command by its shortcut and runs it directly, without key events. Events are
  // processed and saves awaited before it returns, so a test can check the result on its next
  // line.
  static void Trigger(TForm* form, const QKeySequence& keys) {
    QAction* action = Command(form, keys);
    // A failed ASSERT leaves this helper but not the test that called it, so later checks still
    // run and may fail as a consequence.
    ASSERT_NE(action, nullptr) << keys.toString().toStdString();
    // The main window and the previews use the same keys. With a window shortcut, the keys reach
    // the command of the active window and do not become ambiguous.
    EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
    action->trigger();
    QApplication::processEvents();
    WaitForSaves();
  }
  static QKeySequence Save() { return QKeySequence(Qt::CTRL | Qt::Key_S); }

  // Presses inside the result view and releases 20 pixels beyond the picture's width, which is
  // read at the time of the call. Returns the last preview in the list, or null if there is none,
  // so callers assert on it first.
  TForm2* TearOff() {
    Press(1, 1);
    Move(PictureWidth + 20, 1);
    Release(PictureWidth + 20, 1);
    QApplication::processEvents();
    const auto previews = Previews();
    return previews.empty() ? nullptr : previews.back();
  }

  // Sends a drag over the main window and, if it is taken, the drop.
  // Returns whether the window took it.
  static bool Drop(TForm* form, const QList<QUrl>& urls,
                   Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
    // The events keep just a pointer to this data. It can live on the stack because sendEvent
    // delivers both events before it returns.
    QMimeData data;
    data.setUrls(urls);
    QWidget* window = form->Window();
    const QPoint at(window->width() / 2, window->height() / 2);
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    // A window that refuses the enter event gets no drop, as in a real drag. False can thus mean a
    // refusal at either step.
    if (!enter.isAccepted()) return false;
    EXPECT_NE(enter.dropAction(), Qt::MoveAction) << "a move would take the file away";
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    // The open runs on other threads, so it is awaited here. Callers can then look at the picture
    // or the error at once.
    EXPECT_TRUE(AwaitOpen());
    return drop.isAccepted();
  }

  bmp::TestPicture picture_ = MakePicture(37, 23, Colours);
};

// A drop opens by content, on the load's threads.
class PicturesInOutThreads : public PicturesInOutTest {};

TEST_F(PicturesInOutThreads, AFileDroppedOnTheMainWindowOpensThroughTheOpenCommand) {
  const std::string path = Picture("dropped.bmp", picture_);
  const std::string other = Picture("other.bmp", MakePicture(5, 5, [](int, int) { return 0u; }));
  // Two files are offered at once. Their sizes differ, 37 x 23 against 5 x 5, so the size checks
  // below tell which one was opened.
  ASSERT_TRUE(Drop(Form1, {QUrl::fromLocalFile(QString::fromStdString(path)),
                           QUrl::fromLocalFile(QString::fromStdString(other))}));
  EXPECT_TRUE(dialogs_->requests.empty()) << "no dialog for a dropped file";
  EXPECT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
  EXPECT_EQ(PictureWidth, 37);  // the first file
  EXPECT_EQ(PictureHeight, 23);
  EXPECT_EQ(Form1->Label1->Caption(), " Algorithm: Gray color ");
  // The 37 is the picture's width: the result view's place depends on the picture opened, here
  // 103.
  EXPECT_EQ(Form1->Image2->Left(), 56 + 37 + 10);
  EXPECT_EQ(LevelsOf(Shown(Form1->Image2->Widget())), Levels(picture_));
  EXPECT_EQ(Form1->ResultSourceFile(), path);

  // A later open through the menu shows the dialog again: the answer was used once.
  Open(std::nullopt);
  // The drop itself made no request, as checked above, so this one belongs to the menu. Had the
  // dropped path been kept as an answer, the count would still be zero.
  EXPECT_EQ(dialogs_->requests.size(), 1u);
  EXPECT_EQ(PictureWidth, 37);
}

TEST_F(PicturesInOutThreads, ADroppedFileThatCannotBeOpenedShowsTheOpenCommandsError) {
  const std::string missing = dir_.filePath(QStringLiteral("missing.bmp")).toStdString();
  // The drop is accepted although the file does not exist: acceptance depends on a local file URL,
  // and the failure is reported by the open that follows.
  ASSERT_TRUE(Drop(Form1, {QUrl::fromLocalFile(QString::fromStdString(missing))}));
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_EQ(dialogs_->messages[0], "Cannot open file " + missing + ".");
  // The next menu open asks the dialog: nothing of the drop is left over.
  Open(std::nullopt);
  EXPECT_EQ(dialogs_->requests.size(), 1u);
}

TEST_F(PicturesInOutTest, DropsWithoutALocalFileAndDropsOnPreviewsAreRefused) {
  // This snapshot is compared after the refused drops, since a refusal must leave the window
  // exactly as it was.
  const WindowState before = State();
  EXPECT_FALSE(Drop(Form1, {QUrl(QStringLiteral("https://example.org/a.bmp"))}));
  EXPECT_FALSE(Drop(Form1, {}));
  const std::string path = Picture("a.bmp", picture_);
  const QUrl file = QUrl::fromLocalFile(QString::fromStdString(path));
  EXPECT_FALSE(Drop(Form1, {file}, Qt::MoveAction)) << "only a move offered: refused";
  EXPECT_TRUE(State() == before);

  // While a modal window is up, nothing is taken.
  QDialog modal(Form1->Window());
  // The dialog is shown with show() and not exec(), which would block in a loop of its own before
  // the drop could be sent.
  modal.setModal(true);
  modal.show();
  QApplication::processEvents();
  // Without an active modal widget, the refusal checked next would prove nothing about modal
  // windows.
  ASSERT_NE(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(Drop(Form1, {file}));
  modal.hide();
  QApplication::processEvents();
  EXPECT_TRUE(State() == before);
  EXPECT_TRUE(dialogs_->messages.empty());

  // Preview windows take no drops: no widget of theirs accepts one.
  TForm2* preview = TearOff();
  ASSERT_NE(preview, nullptr);
  EXPECT_FALSE(preview->Window()->acceptDrops());
  // Qt offers a drag to the nearest widget under the pointer that accepts drops, going up through
  // the parents. One accepting child would be enough to make the preview take files, so each child
  // is checked.
  for (QWidget* widget : preview->Window()->findChildren<QWidget*>())
    EXPECT_FALSE(widget->acceptDrops()) << widget->metaObject()->className();
  EXPECT_TRUE(Form1->Window()->acceptDrops());
}

// Copy, save and drag out run threads of their own.

TEST_F(PicturesInOutThreads, CtrlCPutsTheGrayPictureOnTheClipboard) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("before"));
  // Before a picture is open, nothing.
  Trigger(Form1, QKeySequence::Copy);
  EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
  // A cancelled open leaves no picture either, so the copy after it must again keep the text.
  Open(std::nullopt);
  Trigger(Form1, QKeySequence::Copy);
  EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

  Open(Picture("copy.bmp", picture_));
  Trigger(Form1, QKeySequence::Copy);
  QImage copied = clipboard->image();
  // This has to come before the gray check, which an empty image would pass.
  ASSERT_FALSE(copied.isNull());
  EXPECT_EQ(copied.size(), QSize(37, 23));
  EXPECT_TRUE(IsGray(copied));
  EXPECT_EQ(LevelsOf(copied), Levels(picture_));

  // A preview copies its own picture, whatever the main window shows later.
  TForm2* preview = TearOff();
  ASSERT_NE(preview, nullptr);
  Open(Picture("later.bmp", MakePicture(9, 8, [](int, int) { return 0xFFFFFFu; })));
  // The clipboard still holds the main window's copy, which has the same levels the preview must
  // give. Unless it is overwritten here, a preview copy that did nothing would pass.
  clipboard->setText(QStringLiteral("before"));
  Trigger(preview, QKeySequence::Copy);
  copied = clipboard->image();
  ASSERT_FALSE(copied.isNull());
  EXPECT_EQ(LevelsOf(copied), Levels(picture_));
}

TEST_F(PicturesInOutThreads, TheClipboardOffersPngBytesOfTheExactPicture) {
  Open(Picture("copy.bmp", picture_));
  Trigger(Form1, QKeySequence::Copy);
  // The clipboard owns this object and may drop it when its content changes, so it is read
  // completely before the next copies.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->formats().contains(QStringLiteral("image/png")));
  EXPECT_TRUE(data->hasImage()) << "Qt's other image types come from an image";
  QSize size;
  // The bytes are decoded with libpng and not through Qt's image classes, so the check looks at
  // the offered PNG itself. The same call fills in the size for the next line.
  EXPECT_EQ(PngLevels(data->data(QStringLiteral("image/png")), &size), Levels(picture_));
  EXPECT_EQ(size, QSize(37, 23));

  // Copies that follow at once replace it, each encode cancelled or done.
  for (int i = 0; i < 3; ++i) Trigger(Form1, QKeySequence::Copy);
  // Text set right after the copies must stay: no encode that finishes late may put a picture back
  // over it.
  QGuiApplication::clipboard()->setText(QStringLiteral("text"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("text"));
}

TEST_F(PicturesInOutThreads, APreviewsPictureDragsOutAsPngAndAsAFile) {
  // Holds copies of what a drag carried, because the drag and its data are deleted before the
  // checks at the end of the test run.
  struct Seen {
    QStringList formats;
    QByteArray png;
    QList<QUrl> urls;
    QObject* source = nullptr;
  };
  std::vector<Seen> drags;
  // Takes the place of the real drag, which would wait for a drop that never comes in a test. It
  // fetches the PNG and the URLs while the drag is alive, as a drop target would. It refers to the
  // local list, so the previous runner has to be put back before the test returns.
  const DragRunner previous = SetDragRunner([&drags](QDrag& drag) {
    const QMimeData* data = drag.mimeData();
    drags.push_back(
        {data->formats(), data->data(QStringLiteral("image/png")), data->urls(), drag.source()});
    // Deletion waits for the event loop, since the code that called the runner may still use the
    // drag after it returns.
    drag.deleteLater();
  });
  Open(Picture("torn.bmp", picture_));
  // The main window's view keeps its tear-off: no drag starts there.
  TForm2* preview = TearOff();
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(drags.empty());
  Open(Picture("later.bmp", MakePicture(9, 8, [](int, int) { return 0x808080u; })));

  QWidget* view = Form2->Image1->Widget();
  // The view is reached through Form2, so this makes sure that Form2 is the preview just torn off
  // and not another window.
  ASSERT_EQ(view->window(), preview->Window());
  const int far = QApplication::startDragDistance();
  struct Gesture {
    const char* what;
    Qt::MouseButton button;
    int distance;
    bool drags;
  };
  // The distances sit on both sides of the limit: one pixel short must not drag, the exact
  // distance must. The gesture that drags has to stay last, because the list is cleared before
  // each one and the checks after the loop read what the last one left.
  for (const Gesture& g :
       {Gesture{"a short move", Qt::LeftButton, far - 1, false},
        Gesture{"the right button", Qt::RightButton, far + 5, false},
        Gesture{"the left button past the distance", Qt::LeftButton, far, true}}) {
    SCOPED_TRACE(g.what);
    drags.clear();
    Mouse(view, QEvent::MouseButtonPress, g.button, g.button, 3, 3);
    Mouse(view, QEvent::MouseMove, Qt::NoButton, g.button, 3 + g.distance, 3);
    Mouse(view, QEvent::MouseButtonRelease, g.button, Qt::NoButton, 3 + g.distance, 3);
    EXPECT_EQ(drags.size(), g.drags ? 1u : 0u);
  }
  SetDragRunner(previous);
  ASSERT_EQ(drags.size(), 1u);
  const Seen& seen = drags[0];
  EXPECT_EQ(seen.source, view);
  EXPECT_TRUE(seen.formats.contains(QStringLiteral("image/png")));
  EXPECT_TRUE(seen.formats.contains(QStringLiteral("text/uri-list")));
  EXPECT_EQ(PngLevels(seen.png), Levels(picture_)) << "the preview's picture, not the later one";
  ASSERT_EQ(seen.urls.size(), 1);
  const QFileInfo file(seen.urls[0].toLocalFile());
  EXPECT_EQ(file.fileName(), QStringLiteral("torn-gray.png"));
  // With an empty folder name the next check would compare against "/" alone, and each absolute
  // path would pass.
  ASSERT_FALSE(DropFolder().isEmpty());
  EXPECT_TRUE(file.absoluteFilePath().startsWith(DropFolder() + QLatin1Char('/')));
  QFile written(file.absoluteFilePath());
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // The file has to hold the same bytes as the PNG offered beside it, so a target gets the same
  // picture whichever it takes.
  EXPECT_EQ(written.readAll(), seen.png);
  EXPECT_TRUE(dialogs_->messages.empty());
}

// Copies and drags weigh what they will hold; refused, a box of the asking
// window says so and nothing else happens: no drag, the clipboard as it was.
TEST_F(PicturesInOutThreads, ACopyOrDragTheBudgetRefusesShowsABoxOfItsWindowAndDoesNothing) {
  // Stays empty while the picture is opened and torn off, so that the limit applies only to the
  // copies and drags. Each emplace ends the former limit before it sets the new one.
  std::optional<ScopedAvailableMemory> available;
  int drags = 0;
  const DragRunner previous = SetDragRunner([&drags](QDrag& drag) {
    ++drags;
    drag.deleteLater();
  });
  Open(Picture("weighed.bmp", picture_));
  TForm2* preview = TearOff();
  ASSERT_NE(preview, nullptr);
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("before"));
  // If there is no drop folder yet, the expected list is empty. Should the refused drag still
  // create the folder, it would have to contain nothing.
  const QStringList drop_entries = DropFolder().isEmpty() ? QStringList() : Entries(DropFolder());

  // The limit is tested to the byte: needed - 1 must be refused, and exactly needed must go
  // through further down.
  const std::uint64_t needed = OfferBytes(37, 23);
  available.emplace(needed - 1);
  const std::string refusal =
      "Not enough memory for a copy of a picture of 37 x 23 pixels: " + std::string("it needs ") +
      HumanBytes(needed) + ", " + HumanBytes(needed - 1) + " available.";
  dialogs_->messages.clear();
  dialogs_->message_owners.clear();
  Trigger(Form1, QKeySequence::Copy);
  Trigger(preview, QKeySequence::Copy);
  QWidget* view = Form2->Image1->Widget();
  const int far = QApplication::startDragDistance();
  Mouse(view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, 3, 3);
  Mouse(view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, 3 + far, 3);
  Mouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, 3 + far, 3);
  EXPECT_EQ(drags, 0);
  // One box each for the main window's copy, the preview's copy and the preview's drag. The owners
  // below are expected in that order.
  ASSERT_EQ(dialogs_->messages.size(), 3u);
  for (const std::string& message : dialogs_->messages) EXPECT_EQ(message, refusal);
  EXPECT_EQ(dialogs_->message_owners,
            (std::vector<QWidget*>{Form1->Window(), preview->Window(), preview->Window()}));
  EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
  if (!DropFolder().isEmpty()) {
    EXPECT_EQ(Entries(DropFolder()), drop_entries);
  }

  // Just enough: both go out.
  available.emplace(needed);
  Trigger(preview, QKeySequence::Copy);
  // The clipboard held text until now, so an image with these levels can only come from this copy.
  EXPECT_EQ(LevelsOf(clipboard->image()), Levels(picture_));
  Mouse(view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, 3, 3);
  Mouse(view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, 3 + far, 3);
  Mouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, 3 + far, 3);
  EXPECT_EQ(drags, 1);
  // Still the three boxes from before: neither the copy nor the drag was refused this time.
  EXPECT_EQ(dialogs_->messages.size(), 3u);
  SetDragRunner(previous);
}

TEST_F(PicturesInOutThreads, CtrlSAsksThroughTheSeamAndWritesEightBitGrayFiles) {
  Trigger(Form1, Save());
  EXPECT_TRUE(dialogs_->save_requests.empty()) << "nothing to save before an open";

  const std::string source = Picture("holiday.beach.bmp", picture_);
  Open(source);
  struct Case {
    const char* name;
    QImage::Format format;
  };
  // The suffix picks the file type without regard to case, and a name without one is written as
  // PNG. Qt tells the type of the plain "out" from its content when it is read back.
  for (const Case& c :
       {Case{"out.png", QImage::Format_Grayscale8}, Case{"out.BMP", QImage::Format_Indexed8},
        Case{"out", QImage::Format_Grayscale8}}) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_.filePath(QString::fromLatin1(c.name)).toStdString();
    // Cleared for each case so that entry 0 below is this case's own request.
    dialogs_->save_requests.clear();
    dialogs_->save_answers.push_back(target);
    Trigger(Form1, Save());
    ASSERT_EQ(dialogs_->save_requests.size(), 1u);
    const auto& request = dialogs_->save_requests[0];
    EXPECT_EQ(request.owner, Form1->Window());
    EXPECT_EQ(request.filter, "PNG image (*.png)|*.png|BMP image (*.bmp)|*.bmp");
    // The proposal comes from the opened picture's name. It stays the same in all three rounds,
    // even after a save under another name.
    EXPECT_EQ(request.initial_file,
              dir_.filePath(QStringLiteral("holiday.beach-gray.png")).toStdString());
    ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];

    const QImage written(QString::fromStdString(target));
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.format(), c.format) << "8 bits a pixel";
    EXPECT_EQ(LevelsOf(written), Levels(picture_));
    if (c.format == QImage::Format_Indexed8) {
      // 8 bits, 256 gray entries; our own reader reads it back exactly.
      const std::string bytes = ReadAll(target);
      // A BMP's file header of 14 bytes and its basic info header of 40 make 54. Byte 28 is the
      // low byte of the bits per pixel, and the size must be checked before it is read.
      ASSERT_GT(bytes.size(), 54u);
      EXPECT_EQ(bytes[28], 8);
      EXPECT_EQ(written.colorCount(), 256);
      TBitmap back;
      back.LoadFromFile(target);
      ASSERT_EQ(back.Width(), 37);
      ASSERT_EQ(back.Height(), 23);
      std::vector<int> levels;
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
          const TColor c = back.Canvas()->Pixels(x, y);
          EXPECT_EQ(RedOf(c), BlueOf(c));
          levels.push_back(GreenOf(c));
        }
      EXPECT_EQ(levels, Levels(picture_));
    }
  }
  // Cancelled: nothing written, no message.
  const QStringList before = Entries(dir_.path());
  // No answer is queued for this save, as each one above used up its own, and the dialog then
  // counts as cancelled.
  Trigger(Form1, Save());
  EXPECT_EQ(Entries(dir_.path()), before);
  EXPECT_TRUE(dialogs_->messages.empty());
}

TEST_F(PicturesInOutThreads, APreviewSavesItsOwnPictureAndOffersACopyAndSaveMenu) {
  const std::string source = Picture("torn.bmp", picture_);
  Open(source);
  TForm2* preview = TearOff();
  ASSERT_NE(preview, nullptr);
  Open(Picture("later.bmp", MakePicture(9, 8, [](int, int) { return 0x808080u; })));

  EXPECT_EQ(preview->Window()->contextMenuPolicy(), Qt::ActionsContextMenu);
  QStringList items;
  for (QAction* action : preview->Window()->actions()) items << action->text();
  // Under this policy Qt builds the context menu from the window's own actions. Any action added
  // to a preview therefore appears in the menu and changes this list.
  EXPECT_EQ(items, (QStringList{QStringLiteral("Copy"), QStringLiteral("Save As...")}));
  // The main window gets no context menu: a press on the result view tears off.
  EXPECT_NE(Form1->Window()->contextMenuPolicy(), Qt::ActionsContextMenu);

  const std::string target = dir_.filePath(QStringLiteral("preview.png")).toStdString();
  dialogs_->save_answers.push_back(target);
  Trigger(preview, Save());
  ASSERT_EQ(dialogs_->save_requests.size(), 1u);
  EXPECT_EQ(dialogs_->save_requests[0].owner, preview->Window());
  // The name follows the picture the preview was torn from, not the one the main window has opened
  // since.
  EXPECT_EQ(dialogs_->save_requests[0].initial_file,
            dir_.filePath(QStringLiteral("torn-gray.png")).toStdString());
  EXPECT_EQ(LevelsOf(QImage(QString::fromStdString(target))), Levels(picture_));
}

TEST_F(PicturesInOutThreads, ASaveOverAnExistingFileReplacesItWhole) {
  Open(Picture("a.bmp", picture_));
  const std::string target = dir_.filePath(QStringLiteral("old.png")).toStdString();
  // The filler is far larger than a PNG of 37 x 23 pixels. A save that wrote over the start of the
  // file and left the rest would keep the size at 100000.
  bmp::WriteFile(target, std::vector<std::uint8_t>(100000, 0x55));
  dialogs_->save_answers.push_back(target);
  Trigger(Form1, Save());
  ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
  EXPECT_LT(ReadAll(target).size(), 100000u);
  // Also catches a target that has vanished, which would read as zero bytes and pass the size
  // check above.
  EXPECT_EQ(LevelsOf(QImage(QString::fromStdString(target))), Levels(picture_));
}

TEST_F(PicturesInOutThreads, AFailedSaveNamesTheFileAndLeavesTheTargetAsItWas) {
  Open(Picture("a.bmp", picture_));
  const WindowState before = State();
  QDir(dir_.path()).mkdir(QStringLiteral("locked"));
  QDir(dir_.path()).mkdir(QStringLiteral("append"));
  const std::string locked = dir_.filePath(QStringLiteral("locked")).toStdString();
  const std::string append = dir_.filePath(QStringLiteral("append")).toStdString();
  const std::string kept = append + "/kept.png";
  bmp::WriteFile(kept, std::vector<std::uint8_t>{9, 9, 9});
  struct Case {
    const char* what;
    std::string target;
    std::string guarded;  // gets `attribute` for the case; empty: none
    char attribute;
    // Names the folder may gain: the save's complete temporary file, where
    // the rule that refuses the rename also refuses its removal.
    QString leftover;
  };
  const Case cases[] = {
      // No privilege helps here.
      {"a folder that is a file", Fixture("plain", {1, 2, 3}) + "/x.png", "", 0, {}},
      {"a read-only folder", locked + "/x.png", locked, 'i', {}},
      {"an existing file that cannot be replaced", kept, append, 'a', QStringLiteral(".kept.png.")},
  };
  std::string not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Where the attribute cannot be set, the case would not fail as intended. It is noted and
    // passed over, while the other cases still run.
    if (!c.guarded.empty() && !SetAttribute(c.guarded, c.attribute, true)) {
      not_run += std::string(" ") + c.what + ";";
      continue;
    }
    const QString folder = QFileInfo(QString::fromStdString(c.target)).path();
    const QStringList entries = Entries(folder);
    dialogs_->messages.clear();
    dialogs_->save_answers.push_back(c.target);
    Trigger(Form1, Save());
    QStringList added = Entries(folder);
    // Cleared before the first ASSERT that could end the test. Otherwise a failure would leave a
    // folder that the temporary directory cannot remove.
    if (!c.guarded.empty()) SetAttribute(c.guarded, c.attribute, false);
    ASSERT_EQ(dialogs_->messages.size(), 1u);
    const std::string& shown = dialogs_->messages[0];
    const std::string head = "Cannot save file " + c.target + ": ";
    // A search from position 0 backwards can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(shown.rfind(head, 0), 0u) << shown;
    EXPECT_GT(shown.size(), head.size() + 3) << "a reason: " << shown;
    // Taking away the names listed before the save leaves just those it added. A new name is
    // allowed only in the case that states a leftover, and only with that beginning.
    for (const QString& name : entries) added.removeOne(name);
    for (const QString& name : added)
      EXPECT_TRUE(!c.leftover.isEmpty() && name.startsWith(c.leftover)) << name.toStdString();
    EXPECT_EQ(ReadAll(kept), std::string("\x09\x09\x09"));
    EXPECT_TRUE(State() == before);
  }
  // Comes last so that the cases that could run have reported their results before the test is
  // marked as skipped.
  if (!not_run.empty()) GTEST_SKIP() << "chattr refused here, not run:" << not_run;
}

// The entry sequence with a file: it opens once the main window shows, and a
// file that cannot be opened gives the open command's error box.
using EntryThreads = DialogsTest;  // the open by content's threads

TEST_F(EntryThreads, AFileGivenToTheEntryOpensAtStart) {
  QTemporaryDir dir;
  const bmp::TestPicture picture = MakePicture(12, 7, Colours);
  const std::string path = dir.filePath(QStringLiteral("start.bmp")).toStdString();
  bmp::WriteFile(path, bmp::Bmp24(picture.width, picture.height, picture.rgb));
  const std::string missing = dir.filePath(QStringLiteral("missing.bmp")).toStdString();
  struct Case {
    std::string file;
    int width;
    std::vector<std::string> messages;
  };
  for (const Case& c :
       {Case{path, 12, {}}, Case{missing, 0, {"Cannot open file " + missing + "."}}}) {
    SCOPED_TRACE(c.file);
    // The width is a global and keeps its value between rounds. Without the reset, the missing
    // file's expected 0 would meet the 12 left by the first round.
    PictureWidth = 0;
    dialogs_->messages.clear();
    // Ends the loop after the open, which is queued once the window shows.
    static bool shown_at_open;
    // The flag is static so that the lambda below can set it without a capture. Its definition
    // sets it up once only, so each round has to clear it.
    shown_at_open = false;
    EXPECT_EQ(RunProgram(
                  [] {
                    CreateProgramForms();
                    // The inner timer is queued only when the outer one fires, which puts the end
                    // of the program behind the open queued when the window shows.
                    QTimer::singleShot(0,
                                       [] { QTimer::singleShot(0, [] { TerminateAfterOpen(); }); });
                    Form1->SetOpenStepObserver([](const char*) {
                      if (Form1->Visible()) shown_at_open = true;
                    });
                  },
                  c.file),
              0);
    // Expected for the missing file as well: its open must also begin only after the main window
    // is visible.
    EXPECT_TRUE(shown_at_open);
    EXPECT_TRUE(dialogs_->requests.empty());
    EXPECT_EQ(dialogs_->messages, c.messages);
    EXPECT_EQ(PictureWidth, c.width);
    // A failed open leaves the label's initial caption, so "Label1" shows that no result was
    // presented.
    EXPECT_EQ(Form1->Label1->Caption(), c.width ? " Algorithm: Gray color " : "Label1");
    // The forms were made by this round's start function and outlive the run. Deleting them and
    // clearing the globals lets the next round create its own.
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
  }
}

}  // namespace
