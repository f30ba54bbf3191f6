/*
 * Encodes a gray picture to PNG on a worker and offers the bytes, the levels and, where asked, a
 * file as clipboard or drag formats. The constructor starts the job, whose Make copies the levels,
 * encodes the copy and writes the file. Whatever hands out data calls Collect first, which waits
 * for the job and then moves its results into Qt's types once. That wait is what lets the two
 * threads share Encoded without a lock.
 */
#include "ui/picture_mime.h"

#include <QFile>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/replacing_file.h"

namespace {

const QString kPngType = QStringLiteral("image/png");
const QString kQtImageType = QStringLiteral("application/x-qt-image");
const QString kUriListType = QStringLiteral("text/uri-list");

// Rows of levels copied at a time between checks of the cancel flag.
constexpr int kRowsBetweenChecks = 256;

}  // namespace

// What the encode makes. QImage wants 4-byte aligned rows.
struct PictureMimeData::Encoded {
  std::unique_ptr<std::uint8_t[]> plane;
  std::size_t stride = 0;
  std::vector<std::uint8_t> png;
  bool file_written = false;

  void Make(const GrayLevels& levels, const std::string& drop_file,
            const OutProgress& progress) noexcept {
    try {
      // Rounds up to a multiple of 4: a width of 5 gives 8 / 4 * 4 = 8.
      stride = (std::size_t(levels.width) + 3) / 4 * 4;
      // Plain new leaves the bytes unset, where make_unique would zero them only for the loop
      // below to overwrite.
      plane.reset(new std::uint8_t[stride * std::size_t(levels.height)]);
    } catch (const std::bad_alloc&) {
      plane.reset();
      return;
    }
    for (int y = 0; y < levels.height; ++y) {
      // Looked at on rows 0, 256, 512 and so on; stopping here leaves png empty, which Collect
      // reads as failure.
      if (y % kRowsBetweenChecks == 0 && progress.cancel.load(std::memory_order_relaxed)) return;
      const std::uint8_t* src = levels.first + std::ptrdiff_t(y) * levels.row_stride;
      std::uint8_t* dst = plane.get() + std::size_t(y) * stride;
      for (int x = 0; x < levels.width; ++x, src += levels.pixel_step) dst[x] = *src;
    }
    const PngSink sink = [this](const std::uint8_t* data, std::size_t size) {
      png.insert(png.end(), data, data + size);
      return true;
    };
    const GrayLevels own{plane.get(), std::ptrdiff_t(stride), 1, levels.width, levels.height};
    if (WriteGrayPng(own, sink, progress.ForWriter(2)) != PngOutcome::kWritten) {
      // Part of a PNG may be in here already, and only an empty one counts as failed.
      png.clear();
      return;
    }
    if (drop_file.empty()) return;
    try {
      ReplacingFile file(drop_file);
      file_written = file.Open() && file.Write(png.data(), png.size()) && file.Commit();
    } catch (...) {  // no memory for the name: no file to offer
      file_written = false;
    }
  }
};

PictureMimeData::PictureMimeData(PictureAtRequest picture, std::string drop_file)
    : picture_(std::move(picture)),
      drop_file_(std::move(drop_file)),
      encoded_(std::make_unique<Encoded>()) {
  job_ = std::make_unique<OutJob>(
      [encoded = encoded_.get(), levels = picture_.levels, drop_file = drop_file_](
          const OutProgress& progress) noexcept { encoded->Make(levels, drop_file, progress); },
      [this] { Collect(); });
}

PictureMimeData::~PictureMimeData() = default;

void PictureMimeData::Collect() const {
  // Both the job's callback and a request can get here; the later one finds the work done.
  if (collected_) return;
  job_->Wait();
  collected_ = true;
  picture_.copy.reset();
  Encoded& encoded = *encoded_;
  if (!encoded.png.empty()) {
    png_ = QByteArray(reinterpret_cast<const char*>(encoded.png.data()),
                      qsizetype(encoded.png.size()));
    // clear() would keep the capacity; the swap frees it, the bytes now being in png_.
    std::vector<std::uint8_t>().swap(encoded.png);
  }
  if (encoded.plane && !png_.isEmpty()) {
    // QImage takes the buffer without a copy and runs the cleanup when its last copy goes, so a
    // handed-out image may outlive this object.
    std::uint8_t* plane = encoded.plane.release();
    levels_ = QImage(
        plane, picture_.levels.width, picture_.levels.height, qsizetype(encoded.stride),
        QImage::Format_Grayscale8, [](void* data) { delete[] static_cast<std::uint8_t*>(data); },
        plane);
  }
  encoded.plane.reset();
  file_written_ = encoded.file_written;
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
  Collect();
  return png_;
}

QImage PictureMimeData::Levels() const {
  Collect();
  return levels_;
}

QVariant PictureMimeData::retrieveData(const QString& mime_type, QMetaType type) const {
  if (mime_type == kPngType) return Png();
  if (mime_type == kQtImageType) {
    const QImage image = Levels();
    return image.isNull() ? QVariant() : QVariant(image);
  }
  if (mime_type == kUriListType && !drop_file_.empty()) {
    Collect();
    // The type was offered, but the file could not be written: no data.
    if (!file_written_) return {};
    const QUrl url = QUrl::fromLocalFile(QFile::decodeName(drop_file_.c_str()));
    if (type.id() == QMetaType::QUrl) return url;
    if (type.id() == QMetaType::QVariantList) return QVariantList{url};
    return url.toEncoded() + "\r\n";
  }
  return QMimeData::retrieveData(mime_type, type);
}
