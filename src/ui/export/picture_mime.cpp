#include "ui/export/picture_mime.h"

#include <QFile>
#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <new>
#include <system_error>

#include "graphics/bitmap.h"
#include "graphics/gray_formats.h"
#include "graphics/memory_budget.h"
#include "graphics/page_memory.h"
#include "graphics/parallel_rows.h"
#include "graphics/picture_size.h"
#include "graphics/replacing_file.h"

namespace {

const QString kPngType = QStringLiteral("image/png");
const QString kQtImageType = QStringLiteral("application/x-qt-image");
const QString kUriListType = QStringLiteral("text/uri-list");

// Rows of levels copied between checks of the cancel flag: a batch.
constexpr int kRowsBetweenChecks = 256;

// The offered file straight from the levels wherever they lie.
WriteOutcome MakePng(GrowingBytes& png, const GrayLevels& levels,
                     const OutProgress& progress) noexcept {
  const GrayFormat& format = OfferedGrayFormat();
  // Room for the largest file the writer can make, so that it is never
  // copied while it grows; only what is written takes memory.
  png.Reserve(std::size_t(format.size_bound(levels.width, levels.height)));
  const PngSink sink = [&png](const std::uint8_t* data, std::size_t size) {
    return png.Append(data, size);
  };
  const WriteOutcome outcome = format.Write(levels, sink, progress.ForWriter());
  png.End(outcome);
  return outcome;
}

bool WriteDropFile(const GrowingBytes& png, const std::string& drop_file) noexcept {
  try {
    std::error_code ignored;  // a folder that cannot be made fails the open below
    std::filesystem::create_directories(std::filesystem::path(drop_file).parent_path(), ignored);
    const QByteArray bytes = png.Ended();
    ReplacingFile file(drop_file);
    return file.Open() && file.Write(bytes.constData(), std::size_t(bytes.size())) && file.Commit();
  } catch (...) {  // no memory for the name: no file to offer
    return false;
  }
}

}  // namespace

struct PictureOffer::Made {
  WriteOutcome png = WriteOutcome::kCancelled;  // till it is written
  FreshArray<std::uint8_t> plane;
  std::size_t stride = 0;

  // The levels into a plane of their own: fresh memory, faulted in a batch
  // of rows at a time, on this one thread (a paste may be going out beside it).
  void MakeLevels(const GrayLevels& levels, const OutProgress& progress) noexcept {
    try {
      stride = std::size_t(GrayRowStride(levels.width));
      plane = FreshArray<std::uint8_t>(stride * std::size_t(levels.height));
    } catch (const std::bad_alloc&) {
      return;
    }
    RowBatches batches(levels.height, kRowsBetweenChecks, plane.Rows(stride));
    ForEachRowBatch(batches, 1, [&](std::int64_t first, std::int64_t end) noexcept {
      if (progress.Cancelled()) return;
      for (std::int64_t y = first; y < end; ++y) {
        const std::uint8_t* src = levels.first + std::ptrdiff_t(y) * levels.row_stride;
        std::uint8_t* dst = plane.data() + std::size_t(y) * stride;
        for (int x = 0; x < levels.width; ++x, src += levels.pixel_step) dst[x] = *src;
      }
    });
    if (progress.Cancelled()) plane.reset();
  }
};

std::shared_ptr<PictureOffer> PictureOffer::Start(PictureAtRequest picture, std::string drop_file) {
  CheckOfferBudget(picture.levels.width, picture.levels.height);
  return std::make_shared<PictureOffer>(std::move(picture), std::move(drop_file));
}

PictureOffer::PictureOffer(PictureAtRequest picture, std::string drop_file)
    : drop_file_(std::move(drop_file)) {
  job_ = std::make_unique<OutJob<Made>>(
      std::move(picture),
      [shared = shared_, drop_file = drop_file_](const GrayLevels& levels,
                                                 const OutProgress& progress) noexcept {
        Made made;
        made.png = MakePng(*shared->png, levels, progress);
        const bool written = made.png == WriteOutcome::kWritten;
        if (written && !drop_file.empty())
          shared->file_written = WriteDropFile(*shared->png, drop_file);
        progress.PartDone();
        if (written && shared->levels_wanted) made.MakeLevels(levels, progress);
        return made;
      },
      [this](Made made) { Collect(std::move(made)); });
}

PictureOffer::~PictureOffer() = default;

void PictureOffer::Collect(Made made) {
  png_outcome_ = made.png;
  if (!made.plane.data()) return;
  using Plane = FreshArray<std::uint8_t>;
  const GrayLevels& levels = job_->Levels();
  auto* plane = new Plane(std::move(made.plane));
  levels_ = QImage(
      plane->data(), levels.width, levels.height, qsizetype(made.stride), QImage::Format_Grayscale8,
      [](void* data) { delete static_cast<Plane*>(data); }, plane);
}

QByteArray PictureOffer::Png() const {
  job_->WaitForParts(1);
  return shared_->png->Ended();
}

std::shared_ptr<const GrowingBytes> PictureOffer::PngBytes() const {
  // Sharing ownership of the whole offer: its job and copy live on with them.
  return {shared_from_this(), shared_->png.get()};
}

QImage PictureOffer::Levels() {
  if (!job_->Taken()) Collect(job_->Take());
  return levels_;
}

bool PictureOffer::FileWritten() const {
  job_->WaitForParts(1);
  return shared_->file_written;
}

void PictureOffer::DropLevels() { shared_->levels_wanted = false; }

PictureMimeData::PictureMimeData(PictureAtRequest picture, std::string drop_file)
    : offer_(PictureOffer::Start(std::move(picture), drop_file)),
      drop_file_(std::move(drop_file)) {}

PictureMimeData::~PictureMimeData() { offer_->DropLevels(); }

QStringList PictureMimeData::formats() const {
  QStringList types{kPngType, kQtImageType};
  if (!drop_file_.empty()) types << kUriListType;
  return types;
}

bool PictureMimeData::hasFormat(const QString& mime_type) const {
  return formats().contains(mime_type);
}

QVariant PictureMimeData::retrieveData(const QString& mime_type, QMetaType type) const {
  if (mime_type == kPngType) return Png();
  if (mime_type == kQtImageType) {
    const QImage image = Levels();
    return image.isNull() ? QVariant() : QVariant(image);
  }
  if (mime_type == kUriListType && !drop_file_.empty()) {
    if (!offer_->FileWritten()) return {};
    const QUrl url = QUrl::fromLocalFile(QFile::decodeName(drop_file_.c_str()));
    if (type.id() == QMetaType::QUrl) return url;
    if (type.id() == QMetaType::QVariantList) return QVariantList{url};
    return url.toEncoded() + "\r\n";
  }
  return QMimeData::retrieveData(mime_type, type);
}
