// A form's copy and save commands write the levels, the proposed name and the
// filter the program hands them, whatever those are (on threads of their own).
#include "ui/out/picture_commands.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

#include "graphics/bitmap.h"
#include "support/png_gray.h"
#include "ui/out/picture_mime.h"
#include "ui_fixture.h"

namespace {

constexpr int kWidth = 6, kHeight = 4;

class PictureCommandsThreads : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    picture_.SetPixelFormat(pf24bit);
    picture_.SetSize(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t* pixel = picture_.WritableScanLine(y) + 3 * x;
        pixel[0] = 7;                             // blue
        pixel[1] = 9;                             // green
        pixel[2] = std::uint8_t(40 * x + 3 * y);  // red
        red_.push_back(40 * x + 3 * y);
      }
    // Not a gray rule: the red byte, so that nothing but this function can
    // have made the levels written.
    AddPictureCommands(form_,
                       {.picture = [this] { return &picture_; },
                        .levels =
                            [](const TBitmap& picture) {
                              return GrayLevels{picture.ScanLine(0) + 2,
                                                std::ptrdiff_t(picture.BytesPerLine()), 3,
                                                picture.Width(), picture.Height()};
                            },
                        .save_name = [this] { return dir_.filePath("proposed.png").toStdString(); },
                        .save_filter = "Level files (*.png)|*.png|Other (*.bmp)|*.bmp"},
                       /*context_menu=*/false);
  }

  void Trigger(const QKeySequence& keys) {
    for (QAction* action : form_.Window()->actions())
      if (action->shortcut() == keys) {
        action->trigger();
        return;
      }
    ADD_FAILURE() << "no command on " << keys.toString().toStdString();
  }

  // A picture whose encode takes a while: its red levels, row by row.
  static constexpr int kBigWidth = 3001, kBigHeight = 1200;
  std::vector<std::uint8_t> MakeBig() {
    picture_.SetSize(kBigWidth, kBigHeight);
    std::vector<std::uint8_t> red;
    for (int y = 0; y < kBigHeight; ++y) {
      std::uint8_t* row = picture_.WritableScanLine(y);
      for (int x = 0; x < kBigWidth; ++x)
        red.push_back(row[3 * x + 2] = std::uint8_t((x * x + 7 * y) >> 3));
    }
    return red;
  }

  static std::vector<int> LevelsOf(const QImage& image) {
    std::vector<int> levels;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) levels.push_back(qGray(image.pixel(x, y)));
    return levels;
  }

  QTemporaryDir dir_;
  TestForm form_;
  TBitmap picture_;
  std::vector<int> red_;
};

TEST_F(PictureCommandsThreads, CopyPutsTheGivenLevelsOnTheClipboard) {
  Trigger(QKeySequence::Copy);
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_EQ(copied.size(), QSize(kWidth, kHeight));
  EXPECT_EQ(LevelsOf(copied), red_);
  EXPECT_TRUE(dialogs_->messages.empty());
}

// A paste that comes while the encode still runs (asked at once, the loop
// never run) waits for it and gets the whole picture, as image/png and as an
// image; and a picture that changes after the copy changes nothing of it.
TEST_F(PictureCommandsThreads, APasteBeforeTheEncodeEndsGetsTheWholePicture) {
  const std::vector<std::uint8_t> red = MakeBig();
  Trigger(QKeySequence::Copy);
  for (int y = 0; y < kBigHeight; ++y) picture_.WritableScanLine(y)[2] ^= 0xFF;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  const QByteArray png = data->data(QStringLiteral("image/png"));
  ASSERT_TRUE(png.startsWith("\x89PNG"));
  QImage decoded = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_Grayscale8);
  ASSERT_EQ(decoded.size(), QSize(kBigWidth, kBigHeight));
  const QImage image = QGuiApplication::clipboard()->image();
  ASSERT_EQ(image.format(), QImage::Format_Grayscale8);
  for (int y = 0; y < kBigHeight; ++y) {
    const auto* expected = red.data() + std::size_t(y) * kBigWidth;
    ASSERT_TRUE(std::equal(expected, expected + kBigWidth, decoded.constScanLine(y)))
        << "row " << y;
    ASSERT_TRUE(std::equal(expected, expected + kBigWidth, image.constScanLine(y))) << "row " << y;
  }
}

// A newer copy replaces the mime data while another program's paste takes
// the older PNG as it grows (served outside Qt, on X11): the older encode
// runs to its end rather than leave that paste without its bytes.
TEST_F(PictureCommandsThreads, ANewerCopyLetsAPasteUnderWayHaveTheWholeOlderPicture) {
  const std::vector<std::uint8_t> red = MakeBig();
  Trigger(QKeySequence::Copy);
  const auto* older =
      dynamic_cast<const PictureMimeData*>(QGuiApplication::clipboard()->mimeData());
  ASSERT_NE(older, nullptr);
  const std::shared_ptr<const GrowingBytes> bytes = older->PngBytes();
  Trigger(QKeySequence::Copy);  // the older mime data goes
  ASSERT_EQ(bytes->Held().state, GrowingBytes::State::kComplete);
  const QByteArray png = bytes->Ended();
  int width = 0, height = 0;
  const std::vector<std::uint8_t> decoded =
      DecodePngGray(png.constData(), std::size_t(png.size()), width, height);
  ASSERT_EQ(width, kBigWidth);
  ASSERT_EQ(height, kBigHeight);
  EXPECT_TRUE(decoded == red);
}

TEST_F(PictureCommandsThreads, SaveProposesTheGivenNameAndFilterAndWritesTheGivenLevels) {
  struct Case {
    const char* name;
    QImage::Format format;
  };
  for (const Case& c :
       {Case{"out.png", QImage::Format_Grayscale8}, Case{"out.Bmp", QImage::Format_Indexed8}}) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_.filePath(QString::fromLatin1(c.name)).toStdString();
    dialogs_->save_requests.clear();
    dialogs_->save_answers.push_back(target);
    Trigger(QKeySequence(Qt::CTRL | Qt::Key_S));
    ASSERT_TRUE(WaitForSaves());
    ASSERT_EQ(dialogs_->save_requests.size(), 1u);
    const auto& request = dialogs_->save_requests[0];
    EXPECT_EQ(request.filter, "Level files (*.png)|*.png|Other (*.bmp)|*.bmp");
    EXPECT_EQ(request.initial_file, dir_.filePath("proposed.png").toStdString());
    EXPECT_EQ(request.owner, form_.Window());
    ASSERT_TRUE(dialogs_->messages.empty()) << dialogs_->messages[0];
    const QImage written(QString::fromStdString(target));
    EXPECT_EQ(written.format(), c.format);
    EXPECT_EQ(LevelsOf(written), red_);
  }
}

}  // namespace
