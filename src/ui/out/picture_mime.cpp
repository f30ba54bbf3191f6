#include "ui/out/picture_mime.h"

#include <QFile>
#include <QUrl>
#include <cstdint>
#include <new>

#include "graphics/bitmap.h"
#include "graphics/page_memory.h"
#include "graphics/parallel_rows.h"
#include "graphics/replacing_file.h"

namespace {

const QString kPngType = QStringLiteral("image/png");
const QString kQtImageType = QStringLiteral("application/x-qt-image");
const QString kUriListType = QStringLiteral("text/uri-list");

// Rows of levels copied between checks of the cancel flag: a batch.
constexpr int kRowsBetweenChecks = 256;

}  // namespace

// What the work makes. QImage wants 4-byte aligned rows.
struct PictureMimeData::Encoded {
  // Read as it grows by pastes served outside Qt; by Qt once it has ended.
  const std::shared_ptr<GrowingBytes> png = std::make_shared<GrowingBytes>();
  bool file_written = false;
  FreshArray<std::uint8_t> plane;
  std::size_t stride = 0;

  // The PNG straight from the levels wherever they lie, then the drop file.
  void MakePng(const GrayLevels& levels, const std::string& drop_file,
               const OutProgress& progress) noexcept {
    // Room for the largest file the writer can make, so that it is never
    // copied while it grows; only what is written takes memory.
    png->Reserve(GrayPngSizeBound(levels.width, levels.height));
    const PngSink sink = [this](const std::uint8_t* data, std::size_t size) {
      return png->Append(data, size);
    };
    const bool written = WriteGrayPng(levels, sink, progress.ForWriter(2)) == PngOutcome::kWritten;
    png->End(written);
    if (!written || drop_file.empty()) return;
    try {
      const QByteArray bytes = png->Ended();
      ReplacingFile file(drop_file);
      file_written =
          file.Open() && file.Write(bytes.constData(), std::size_t(bytes.size())) && file.Commit();
    } catch (...) {  // no memory for the name: no file to offer
      file_written = false;
    }
  }

  // The levels into a plane of their own: fresh memory, faulted in a batch
  // of rows at a time, on this one thread (a paste may be going out beside it).
  void MakeLevels(const GrayLevels& levels, const OutProgress& progress) noexcept {
    try {
      stride = (std::size_t(levels.width) + 3) / 4 * 4;
      plane = FreshArray<std::uint8_t>(stride * std::size_t(levels.height));
    } catch (const std::bad_alloc&) {
      return;
    }
    RowBatches batches(levels.height, kRowsBetweenChecks, plane.Rows(stride));
    ForEachRowBatch(batches, 1, [&](std::int64_t first, std::int64_t end) noexcept {
      if (progress.cancel.load(std::memory_order_relaxed)) return;
      for (std::int64_t y = first; y < end; ++y) {
        const std::uint8_t* src = levels.first + std::ptrdiff_t(y) * levels.row_stride;
        std::uint8_t* dst = plane.data() + std::size_t(y) * stride;
        for (int x = 0; x < levels.width; ++x, src += levels.pixel_step) dst[x] = *src;
      }
    });
    if (progress.cancel.load(std::memory_order_relaxed)) plane.reset();
  }
};

PictureMimeData::PictureMimeData(PictureAtRequest picture, std::string drop_file)
    : picture_(std::move(picture)),
      drop_file_(std::move(drop_file)),
      encoded_(std::make_unique<Encoded>()) {
  png_job_ = std::make_unique<OutJob>(
      [encoded = encoded_.get(), levels = picture_.levels, drop_file = drop_file_](
          const OutProgress& progress) noexcept { encoded->MakePng(levels, drop_file, progress); },
      [this] { StartLevels(); });
}

PictureMimeData::~PictureMimeData() {
  // A paste under way takes the bytes as they grow: it gets all of them.
  if (encoded_->png.use_count() > 1) png_job_->Wait();
}

void PictureMimeData::CollectPng() const {
  if (png_collected_) return;
  png_job_->Wait();
  png_collected_ = true;
  png_ = encoded_->png->Ended();
  file_written_ = encoded_->file_written;
}

void PictureMimeData::StartLevels() const {
  CollectPng();
  if (levels_job_ || levels_collected_) return;
  if (png_.isEmpty()) {  // nothing is offered: let the picture go
    levels_collected_ = true;
    picture_.copy.reset();
    return;
  }
  levels_job_ = std::make_unique<OutJob>(
      [encoded = encoded_.get(), levels = picture_.levels](const OutProgress& progress) noexcept {
        encoded->MakeLevels(levels, progress);
      },
      [this] { CollectLevels(); });
}

void PictureMimeData::CollectLevels() const {
  StartLevels();
  if (levels_collected_) return;
  levels_job_->Wait();
  levels_collected_ = true;
  picture_.copy.reset();  // on this thread, where the picture's memory is shared
  Encoded& encoded = *encoded_;
  if (encoded.plane.data()) {
    using Plane = FreshArray<std::uint8_t>;
    auto* plane = new Plane(std::move(encoded.plane));
    levels_ = QImage(
        plane->data(), picture_.levels.width, picture_.levels.height, qsizetype(encoded.stride),
        QImage::Format_Grayscale8, [](void* data) { delete static_cast<Plane*>(data); }, plane);
  }
}

QStringList PictureMimeData::formats() const {
  QStringList types{kPngType, kQtImageType};
  if (!drop_file_.empty()) types << kUriListType;
  return types;
}

bool PictureMimeData::hasFormat(const QString& mime_type) const {
  return formats().contains(mime_type);
}

QByteArray PictureMimeData::Png() const {
  CollectPng();
  return png_;
}

std::shared_ptr<const GrowingBytes> PictureMimeData::PngBytes() const { return encoded_->png; }

QImage PictureMimeData::Levels() const {
  CollectLevels();
  return levels_;
}

QVariant PictureMimeData::retrieveData(const QString& mime_type, QMetaType type) const {
  if (mime_type == kPngType) return Png();
  if (mime_type == kQtImageType) {
    const QImage image = Levels();
    return image.isNull() ? QVariant() : QVariant(image);
  }
  if (mime_type == kUriListType && !drop_file_.empty()) {
    CollectPng();
    if (!file_written_) return {};
    const QUrl url = QUrl::fromLocalFile(QFile::decodeName(drop_file_.c_str()));
    if (type.id() == QMetaType::QUrl) return url;
    if (type.id() == QMetaType::QVariantList) return QVariantList{url};
    return url.toEncoded() + "\r\n";
  }
  return QMimeData::retrieveData(mime_type, type);
}
