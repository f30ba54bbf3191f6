// A form's copy and save commands write the levels, the proposed name and the
// filter the program hands them, whatever those are (on threads of their own).
#include "ui/export/picture_commands.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "graphics/bitmap.h"
#include "graphics/exceptions.h"
#include "graphics/gray_formats.h"
#include "graphics/memory_budget.h"
#include "support/available_memory.h"
#include "support/png_gray.h"
#include "ui/export/picture_mime.h"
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
// runs on to its end, held by that paste, and the replacing waits for
// nothing. Here a reader holds the older bytes' lock, so that their encode
// cannot go on until it lets go: a replace that waited for it would wait
// for the reader's patience (10 s) to run out.
TEST_F(PictureCommandsThreads, ANewerCopyNeverWaitsAndTheOlderPasteGetsTheWholePicture) {
  const std::vector<std::uint8_t> red = MakeBig();
  struct Reader {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, released = false, out_of_patience = false;
    std::optional<WriteOutcome> seen;
  };
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 20) << "the encode always ended before the reader could hold it";
    Trigger(QKeySequence::Copy);
    const auto* older =
        dynamic_cast<const PictureMimeData*>(QGuiApplication::clipboard()->mimeData());
    ASSERT_NE(older, nullptr);
    const std::shared_ptr<const GrowingBytes> bytes = older->PngBytes();
    Reader reader;
    std::thread holder([&reader, &bytes] {
      const auto take = [&reader](const char*, std::size_t) {
        std::unique_lock lock(reader.mutex);
        reader.holding = true;
        reader.changed.notify_all();
        reader.out_of_patience = !reader.changed.wait_for(lock, std::chrono::seconds(10),
                                                          [&reader] { return reader.released; });
      };
      GrowingBytes::Piece piece{};
      do piece = bytes->Read(0, 1, take);
      while (piece.size == 0);
      std::lock_guard lock(reader.mutex);
      reader.seen = piece.ended;  // as it was while the reader held the bytes
    });
    {
      std::unique_lock lock(reader.mutex);
      reader.changed.wait(lock, [&reader] { return reader.holding; });
    }
    Trigger(QKeySequence::Copy);  // the older mime data goes
    {
      std::lock_guard lock(reader.mutex);
      reader.released = true;
      reader.changed.notify_all();
    }
    holder.join();
    EXPECT_FALSE(reader.out_of_patience) << "the replace waited for the older encode";
    // The older encode ends on its own, the loop running.
    QElapsedTimer clock;
    clock.start();
    while (!bytes->Held().ended && clock.elapsed() < 10000) PumpEvents(5);
    ASSERT_EQ(bytes->Held().ended, WriteOutcome::kWritten);
    const QByteArray png = bytes->Ended();
    int width = 0, height = 0;
    const std::vector<std::uint8_t> decoded =
        DecodePngGray(png.constData(), std::size_t(png.size()), width, height);
    ASSERT_EQ(width, kBigWidth);
    ASSERT_EQ(height, kBigHeight);
    EXPECT_TRUE(decoded == red);
    if (!reader.seen) break;  // still growing as it was held; else held too late: again
  }
}

// A copy the memory budget refuses (the PNG's room and the plane, weighed
// against what the system gives) says so in a box of the asking window and
// leaves the clipboard as it was; one that just fits is made.
TEST_F(PictureCommandsThreads, ACopyTheBudgetRefusesShowsABoxAndLeavesTheClipboard) {
  std::optional<ScopedAvailableMemory> available;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("before"));
  const QMimeData* before = clipboard->mimeData();
  const std::uint64_t needed = OfferBytes(kWidth, kHeight);
  EXPECT_EQ(needed, GrayPngSizeBound(kWidth, kHeight) + 8u * kHeight) << "rows of 4 bytes";
  available.emplace(needed - 1);
  Trigger(QKeySequence::Copy);
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_EQ(dialogs_->messages[0],
            "Not enough memory for a copy of a picture of 6 x 4 pixels: "
            "it needs " +
                HumanBytes(needed) + ", " + HumanBytes(needed - 1) + " available.");
  EXPECT_EQ(dialogs_->message_owners[0], form_.Window());
  EXPECT_EQ(clipboard->mimeData(), before);
  EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

  available.emplace(needed);
  Trigger(QKeySequence::Copy);
  EXPECT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_EQ(LevelsOf(clipboard->image()), red_);
}

// The offer's outcome: none until its job's end is collected (by the loop,
// or by a request that waits), then written with the PNG and the image, or
// failed with neither (here: levels of no picture, which no PNG has).
TEST_F(PictureCommandsThreads, TheOfferSaysHowItsPngEndedAndAFailedOneOffersNothing) {
  const auto red_bytes = [](const TBitmap& picture) {
    return GrayLevels{picture.ScanLine(0) + 2, std::ptrdiff_t(picture.BytesPerLine()), 3,
                      picture.Width(), picture.Height()};
  };
  {
    PictureMimeData data(TakePicture(picture_, red_bytes));
    EXPECT_EQ(data.Offer().PngOutcome(), std::nullopt);
    QElapsedTimer clock;
    clock.start();
    while (!data.Offer().PngOutcome() && clock.elapsed() < 5000) PumpEvents(2);
    EXPECT_EQ(data.Offer().PngOutcome(), WriteOutcome::kWritten);
    EXPECT_EQ(LevelsOf(data.Levels()), red_);
    int width = 0, height = 0;
    const QByteArray png = data.Png();
    EXPECT_EQ(DecodePngGray(png.constData(), std::size_t(png.size()), width, height).size(),
              red_.size());
  }
  {
    PictureMimeData data(TakePicture(picture_, [](const TBitmap& picture) {
      return GrayLevels{picture.ScanLine(0), 0, 1, 0, 0};
    }));
    EXPECT_TRUE(data.Levels().isNull());  // waits for the job
    EXPECT_EQ(data.Offer().PngOutcome(), WriteOutcome::kEmpty);
    EXPECT_TRUE(data.Png().isEmpty());
    EXPECT_EQ(data.PngBytes()->Held().ended, WriteOutcome::kEmpty);
  }
}

// What an offer holds is what its budget weighed: for every padding a row
// can have, the plane of levels it makes is OfferBytes less the offered
// file's room.
TEST_F(PictureCommandsThreads, TheOffersPlaneIsWhatItsBudgetWeighs) {
  for (const int width : {1, 2, 3, 4, 5, 6, 7, 8, 13})
    for (const int height : {1, 3}) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      TBitmap picture;
      picture.SetPixelFormat(pf24bit);
      picture.SetSize(width, height);
      PictureMimeData data(TakePicture(picture, [](const TBitmap& p) {
        return GrayLevels{p.ScanLine(0), std::ptrdiff_t(p.BytesPerLine()), 3, p.Width(),
                          p.Height()};
      }));
      const QImage levels = data.Levels();
      ASSERT_FALSE(levels.isNull());
      EXPECT_EQ(std::uint64_t(levels.sizeInBytes()),
                OfferBytes(width, height) - OfferedGrayFormat().size_bound(width, height));
    }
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
