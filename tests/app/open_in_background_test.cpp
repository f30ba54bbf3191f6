// The open by content decodes off the GUI thread: the loop runs meanwhile,
// the old picture stays until the new one is ready, and another open, a
// change of method and the window's close each meet the load under way.
// The load reads through a gate the test holds shut.

#include <QCursor>
#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/gray_methods.h"
#include "app/picture_load.h"
#include "graphics/byte_source.h"
#include "graphics/decode_pipeline.h"
#include "graphics/icc_writer.h"
#include "graphics/picture_file.h"
#include "graphics/picture_formats.h"
#include "program_fixture.h"
#include "support/bmp_rare.h"
#include "support/bmp_writer.h"
#include "ui/base/screen_colours.h"

namespace {

// Where the load stands: the test shuts the gate, the load's reads past
// `from` wait at it until the test opens it or the load is cancelled.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t from = 0;
  bool open = false;
  int waited = 0;           // reads that came to the gate shut
  bool saw_cancel = false;  // a wait ended by the load's cancel flag

  void Open() {
    std::lock_guard hold(lock);
    open = true;
    changed.notify_all();
  }
  int Waited() {
    std::lock_guard hold(lock);
    return waited;
  }
  bool SawCancel() {
    std::lock_guard hold(lock);
    return saw_cancel;
  }
};

// A file whose reads wait at the gate: a disk or a network that is slow.
class GatedSource final : public ByteSource {
 public:
  GatedSource(const std::string& path, Gate& gate, const std::atomic<bool>& cancel)
      : file_(path), gate_(gate), cancel_(cancel) {}
  std::uint64_t Size() const override { return file_.Size(); }
  std::uint64_t ReadInto(std::uint64_t offset,
                         std::span<const std::span<std::uint8_t>> buffers) override {
    std::uint64_t wanted = 0;
    for (const auto& buffer : buffers) wanted += buffer.size();
    if (offset + wanted > gate_.from) {
      std::unique_lock hold(gate_.lock);
      if (!gate_.open) ++gate_.waited;
      gate_.changed.notify_all();
      while (!gate_.open && !cancel_.load())
        gate_.changed.wait_for(hold, std::chrono::milliseconds(1));
      if (!gate_.open) gate_.saw_cancel = true;
    }
    return file_.ReadInto(offset, buffers);
  }

 private:
  FileSource file_;
  Gate& gate_;
  const std::atomic<bool>& cancel_;
};

std::uint32_t Stripes(int x, int y) {
  return std::uint32_t((x * 41 + y * 7) % 256) * 0x010101u ^ std::uint32_t(y * 0x030201);
}

// A PNG that ends inside its header.
const std::vector<std::uint8_t> kCutPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0,
                                        0,    13,  'I', 'H', 'D',  'R',  1,    2,    3};

class OpenInBackgroundThreads : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // Files whose names hold "slow" read through the gate.
    Form1->SetOpenSource(
        [gate = &gate_](const std::string& path,
                        const std::atomic<bool>& cancel) -> std::unique_ptr<ByteSource> {
          if (path.find("slow") == std::string::npos) return OpenPictureFile(path, cancel);
          return std::make_unique<GatedSource>(path, *gate, cancel);
        });
    Open(Picture("first.bmp", first_));
    ASSERT_EQ(PictureWidth, first_.width);
    before_ = State();
  }
  void TearDown() override {
    gate_.Open();
    SetScreenProfile({});
    ProgramTest::TearDown();  // deletes the window: any load is joined
  }

  // "Picture" > "Open picture…" answered with `answer`; returns at once.
  void StartOpen(std::optional<std::string> answer) {
    dialogs_->answers.push_back(std::move(answer));
    Application->Guard([] { Form1->OpenPicture1->Click(); });
  }
  // Runs the loop until the load waits at the gate.
  bool AwaitGate() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (gate_.Waited() == 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }
  static bool Busy() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::BusyCursor;
  }
  // `method`'s levels of `picture`, by its own kernel a pixel at a time.
  static std::vector<double> LevelsBy(int method, const bmp::TestPicture& picture) {
    std::vector<double> levels;
    for (std::uint32_t rgb : picture.rgb) {
      const std::uint8_t bgr[3] = {std::uint8_t(rgb), std::uint8_t(rgb >> 8),
                                   std::uint8_t(rgb >> 16)};
      double level = -1;
      GrayMethods()[std::size_t(method)].to_plane(bgr, &level, 1);
      levels.push_back(level);
    }
    return levels;
  }
  static std::vector<double> Plane() {
    return {IntensityPlane.data(),
            IntensityPlane.data() + std::size_t(PictureWidth) * std::size_t(PictureHeight)};
  }
  static std::vector<int> ViewLevels() {
    const QImage shown = Shown(Form1->Image2->Widget());
    std::vector<int> levels;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) levels.push_back(qGray(shown.pixel(x, y)));
    return levels;
  }
  static std::vector<int> Truncated(const std::vector<double>& levels) {
    return {levels.begin(), levels.end()};
  }

  Gate gate_;
  bmp::TestPicture first_ = MakePicture(30, 20, [](int x, int y) { return x * 8 + y * 0x0800u; });
  bmp::TestPicture second_ = MakePicture(57, 41, Stripes);
  WindowState before_;
};

// Counts the paints a widget gets.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(OpenInBackgroundThreads, TheLoopRunsAndTheOldPictureStaysWhileTheFileLoads) {
  const std::string slow = Picture("slow.bmp", second_);
  gate_.from = std::filesystem::file_size(slow) / 2;  // half the rows in, the decode waits
  StartOpen(slow);
  ASSERT_TRUE(AwaitGate());
  EXPECT_TRUE(Form1->OpenInProgress());
  EXPECT_TRUE(Busy()) << "the busy cursor while the picture loads";

  // Timers fire and windows repaint while the decode waits.
  bool fired = false;
  QTimer::singleShot(0, [&fired] { fired = true; });
  PaintCounter counter(Form1->ClientWidget());
  Form1->ClientWidget()->update();
  for (int i = 0; i < 20 && (!fired || counter.paints == 0); ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_TRUE(fired);
  EXPECT_GT(counter.paints, 0);
  EXPECT_TRUE(Form1->OpenInProgress());
  EXPECT_TRUE(State() == before_) << "the old picture, untouched";
  EXPECT_EQ(Form1->LastOpened()->path, dir_.filePath("first.bmp").toStdString());

  gate_.Open();
  ASSERT_TRUE(AwaitOpen());
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
  EXPECT_EQ(PictureWidth, second_.width);
  EXPECT_EQ(PictureHeight, second_.height);
  EXPECT_EQ(Plane(), LevelsBy(0, second_));
  EXPECT_EQ(ViewLevels(), Truncated(LevelsBy(0, second_)));
  EXPECT_EQ(Form1->ResultSourceFile(), slow);
  EXPECT_EQ(Form1->LastOpened()->path, slow);
  EXPECT_FALSE(gate_.SawCancel());
}

// Whatever open comes next, the load under way is cancelled and shows
// nothing; what the next open does is what shows.
TEST_F(OpenInBackgroundThreads, AnotherOpenCancelsTheLoadUnderWay) {
  const std::string slow = Picture("slow.bmp", second_);
  const bmp::TestPicture third =
      MakePicture(13, 9, [](int x, int y) { return x * 0x1300u + y * 17; });
  const std::string next = Picture("next.bmp", third);
  enum Road { kByContent, kFromOutside, kBmpCommand, kDialogCancelled };
  struct Case {
    const char* what;
    Road road;
    int width;  // shown after it
  };
  const Case cases[] = {{"Ctrl+O again", kByContent, third.width},
                        {"a drop or the command line", kFromOutside, third.width},
                        {"Open > *.Bmp", kBmpCommand, third.width},
                        {"Ctrl+O, the dialog cancelled", kDialogCancelled, first_.width}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(Picture("first.bmp", first_));
    gate_.from = 0;
    gate_.open = false;
    gate_.waited = 0;
    gate_.saw_cancel = false;
    dialogs_->messages.clear();
    StartOpen(slow);
    ASSERT_TRUE(AwaitGate());
    switch (c.road) {
      case kByContent:
        StartOpen(next);
        break;
      case kFromOutside:
        Application->Guard([&] { OpenPicture(next); });
        break;
      case kBmpCommand:
        Open(next);
        break;
      case kDialogCancelled:
        StartOpen(std::nullopt);
        break;
    }
    EXPECT_TRUE(gate_.SawCancel()) << "the load was told to stop, and waited for";
    ASSERT_TRUE(AwaitOpen());
    EXPECT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
    EXPECT_EQ(PictureWidth, c.width);
    EXPECT_EQ(Form1->ResultSourceFile(),
              c.road == kDialogCancelled ? dir_.filePath("first.bmp").toStdString() : next);
    // Nothing of the cancelled load comes later.
    for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 2);
    EXPECT_EQ(PictureWidth, c.width);
    EXPECT_FALSE(Busy());
  }
}

TEST_F(OpenInBackgroundThreads, ALoadThatFailsLeavesTheWindowAsItWasWithTheBox) {
  const std::string slow = Fixture("slow.png", kCutPng);
  const std::string text = Fixture("slow notes.txt", {'n', 'o', 't', 'e', 's'});
  for (const std::string& path : {slow, text}) {
    SCOPED_TRACE(path);
    // The box says what the decode on this thread says.
    std::string expected;
    try {
      DecodePictureFile(path, LoadBudget{});
    } catch (const std::exception& e) {
      expected = e.what();
    }
    ASSERT_NE(expected.find(path), std::string::npos) << expected;
    gate_.open = false;
    gate_.waited = 0;
    dialogs_->messages.clear();
    StartOpen(path);
    ASSERT_TRUE(AwaitGate());
    EXPECT_TRUE(dialogs_->messages.empty());
    gate_.Open();
    ASSERT_TRUE(AwaitOpen());
    ASSERT_EQ(dialogs_->messages.size(), 1u);
    EXPECT_EQ(dialogs_->messages[0], expected + (expected.back() == '.' ? "" : "."));
    EXPECT_TRUE(State() == before_);
    EXPECT_EQ(Plane(), LevelsBy(0, first_)) << "the old plane is still there";
    EXPECT_EQ(Form1->LastOpened()->path, dir_.filePath("first.bmp").toStdString());
    EXPECT_FALSE(Busy());
  }
}

// Under a screen profile the source view paints from a copy in the
// screen's colours; an open by content lets it go while the new picture
// loads (both would be in memory), and the window as it was after a failed
// load takes it again.
TEST_F(OpenInBackgroundThreads, TheSourceViewsCopyInTheScreensColoursGoesWhileAPictureLoads) {
  SetScreenProfile(icc::BuildIcc(icc::MatrixProfile(icc::kAdobeRgb, icc::GammaTrc(1.8), "screen")));
  const auto settle = [] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (DisplayCopy::State now = Form1->Image1->DisplayCopyState();
         now != DisplayCopy::State::kReady && std::chrono::steady_clock::now() < end;
         now = Form1->Image1->DisplayCopyState())
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    return Form1->Image1->DisplayCopyState();
  };
  Form1->Image1->Refresh();
  ASSERT_EQ(settle(), DisplayCopy::State::kReady);

  const std::string broken = Fixture("slow.png", kCutPng);
  const std::string fine = Picture("slow.bmp", second_);
  for (const std::string& path : {broken, fine}) {
    SCOPED_TRACE(path);
    gate_.from = 0;
    gate_.open = false;
    gate_.waited = 0;
    dialogs_->messages.clear();
    StartOpen(path);
    ASSERT_TRUE(AwaitGate());
    Form1->Image1->Refresh();
    QApplication::processEvents();
    EXPECT_EQ(Form1->Image1->DisplayCopyState(), DisplayCopy::State::kHeld);
    gate_.Open();
    ASSERT_TRUE(AwaitOpen());
    EXPECT_EQ(dialogs_->messages.size(), path == broken ? 1u : 0u);
    EXPECT_EQ(PictureWidth, path == broken ? first_.width : second_.width);
    EXPECT_EQ(settle(), DisplayCopy::State::kReady);
  }
}

// The method chosen while the picture loads re-makes the gray of the
// picture shown, and is the one the new picture gets.
TEST_F(OpenInBackgroundThreads, AMethodChosenDuringTheLoadIsTheOneTheNewPictureGets) {
  const int value = FindGrayMethod("value");
  ASSERT_GT(value, 0);
  const std::string slow = Fixture("slow.png", bmp::PngStream(second_));
  StartOpen(slow);
  ASSERT_TRUE(AwaitGate());
  Application->Guard([value] { Form1->AlgorithmItems[std::size_t(value)]->Click(); });
  EXPECT_EQ(Plane(), LevelsBy(value, first_)) << "the picture shown, made gray again";
  EXPECT_TRUE(Form1->OpenInProgress());

  gate_.Open();
  ASSERT_TRUE(AwaitOpen());
  ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
  ASSERT_EQ(PictureWidth, second_.width);
  EXPECT_EQ(Form1->ShownGrayMethod(), value);
  EXPECT_EQ(Plane(), LevelsBy(value, second_));
  EXPECT_EQ(ViewLevels(), Truncated(LevelsBy(value, second_)));
  EXPECT_EQ(Form1->Label1->Caption(), AlgorithmCaption(value));
}

TEST_F(OpenInBackgroundThreads, ClosingTheWindowCancelsTheLoadAndWaitsForIt) {
  StartOpen(Picture("slow.bmp", second_));
  ASSERT_TRUE(AwaitGate());
  static bool in_progress_after_close;
  in_progress_after_close = true;
  QTimer::singleShot(0, [] {
    Form1->Close();
    in_progress_after_close = Form1->OpenInProgress();
  });
  Application->Run();  // returns once the main window is closed
  EXPECT_FALSE(in_progress_after_close);
  EXPECT_TRUE(gate_.SawCancel());
  EXPECT_FALSE(Busy());
  for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 2);
  EXPECT_EQ(PictureWidth, first_.width) << "a cancelled load shows nothing";
  EXPECT_TRUE(dialogs_->messages.empty());

  // Deleting the window with a load under way joins it too.
  Form1->Show();
  gate_.open = false;
  gate_.waited = 0;
  gate_.saw_cancel = false;
  StartOpen(Picture("slow too.bmp", second_));
  ASSERT_TRUE(AwaitGate());
  delete Form1;
  Form1 = nullptr;
  EXPECT_TRUE(gate_.SawCancel());
}

// The load's own result, without a window: what the GUI thread adopts.
class PictureLoadThreads : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
    bmp::WriteFile(path, bytes);
    return path;
  }
  static LoadedPicture Load(const std::string& path, int method, const std::atomic<bool>& cancel,
                            int threads = 3) {
    return LoadPicture(OpenPictureFile, path, LoadBudget{}, method, cancel, threads);
  }
  QTemporaryDir dir_;
};

TEST_F(PictureLoadThreads, MakesThePlaneAndTheViewOfEveryKindItDecodes) {
  // Wide enough for several batches of rows, tall enough for the rows to
  // be converted while the decoder still runs.
  const bmp::TestPicture picture = MakePicture(1100, 1300, Stripes);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"24-bit.bmp", bmp::Bmp24(picture.width, picture.height, picture.rgb)},
      {"32-bit.bmp", bmp::BuildBmp(bmp::EncodeDirect(picture, 32))},
      {"interlaced.png", bmp::PngStream(picture, true)},
      {"plain.png", bmp::PngStream(picture)},
  };
  const std::atomic<bool> no{false};
  for (const int method : {0, FindGrayMethod("value"), FindGrayMethod("luminance")}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + GrayMethods()[std::size_t(method)].short_name);
      for (const int threads : {1, 4}) {
        LoadedPicture loaded = Load(Write(c.name, c.bytes), method, no, threads);
        ASSERT_FALSE(loaded.error);
        ASSERT_FALSE(loaded.cancelled);
        EXPECT_EQ(loaded.method, method);
        ASSERT_TRUE(loaded.picture.pixels && loaded.view);
        const PixelBuffer& pixels = *loaded.picture.pixels;
        ASSERT_EQ(pixels.Format(), pf24bit);
        ASSERT_EQ(pixels.Width(), picture.width);
        ASSERT_EQ(loaded.view->Format(), pf32bit);
        ASSERT_EQ(loaded.plane.size(), picture.rgb.size());
        int wrong = 0;
        for (int y = 0; y < picture.height; ++y) {
          const std::uint8_t* bgr = pixels.Data() + std::size_t(y) * pixels.Stride();
          const std::uint8_t* view = loaded.view->Data() + std::size_t(y) * loaded.view->Stride();
          for (int x = 0; x < picture.width; ++x) {
            const std::uint32_t rgb = picture.rgb[std::size_t(y) * picture.width + x];
            double level = -1;
            GrayMethods()[std::size_t(method)].to_plane(bgr + 3 * x, &level, 1);
            const std::uint8_t gray = std::uint8_t(int(level));
            wrong += bgr[3 * x] != std::uint8_t(rgb) || bgr[3 * x + 1] != std::uint8_t(rgb >> 8) ||
                     bgr[3 * x + 2] != std::uint8_t(rgb >> 16) ||
                     loaded.plane[std::size_t(y) * picture.width + x] != level ||
                     view[4 * x] != gray || view[4 * x + 1] != gray || view[4 * x + 2] != gray;
          }
        }
        EXPECT_EQ(wrong, 0);
      }
    }
  }
}

TEST_F(PictureLoadThreads, ACancelledLoadHandsBackNothingAndAFailedOneItsReason) {
  const bmp::TestPicture picture = MakePicture(40, 30, Stripes);
  const std::string png = Write("a.png", bmp::PngStream(picture));
  const std::atomic<bool> cancelled{true}, no{false};
  const LoadedPicture none = Load(png, 0, cancelled);
  EXPECT_TRUE(none.cancelled);
  EXPECT_FALSE(none.error);
  EXPECT_FALSE(none.picture.pixels);
  EXPECT_FALSE(none.view);

  const std::string missing = dir_.filePath("missing.png").toStdString();
  const std::string text = Write("text.png", {'h', 'i'});
  struct Case {
    std::string path, message;
  };
  for (const Case& c :
       {Case{missing, "Cannot open file " + missing},
        Case{text, text + ": The file is not a picture in any format the program reads"}}) {
    const LoadedPicture failed = Load(c.path, 0, no);
    ASSERT_TRUE(failed.error);
    EXPECT_FALSE(failed.cancelled);
    EXPECT_FALSE(failed.view);
    try {
      std::rethrow_exception(failed.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
