/*
 * Describes the gray picture to the copy and save commands through callbacks, so picture, levels
 * and proposed name are looked up when asked for.
 */
#include "app/gray_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <utility>

#include "graphics/bitmap.h"
#include "graphics/gray_formats.h"

GrayLevels GrayLevelsOf(const TBitmap& picture) {
  if (picture.Empty()) return {};
  // Borrowed from the picture, not copied; stepping 3 or 4 bytes from the first green reaches the
  // next pixel's.
  return {.first = picture.ReadRows().Row(0) + 1,  // the green byte of B,G,R(,X)
          .row_stride = std::ptrdiff_t(picture.BytesPerLine()),
          .pixel_step = BytesPerPixel(picture.PixelFormat()),
          .width = picture.Width(),
          .height = picture.Height()};
}

std::string GraySaveName(const std::string& origin) {
  const QFileInfo info(QFile::decodeName(origin.c_str()));
  // Only the last suffix goes: a.b.bmp gives a.b-gray.png, while .bmp has no base name and gives
  // picture-gray.png.
  const QString name =
      info.completeBaseName().isEmpty() ? QStringLiteral("picture") : info.completeBaseName();
  return QFile::encodeName(QDir::cleanPath(info.absolutePath() + QLatin1Char('/') + name +
                                           QStringLiteral("-gray.png")))
      .toStdString();
}

PictureSource GrayExport(std::function<const TBitmap*()> picture,
                         std::function<std::string()> origin) {
  return {.picture = std::move(picture),
          .levels = GrayLevelsOf,
          .save_name = [origin = std::move(origin)] { return GraySaveName(origin()); },
          .save_filter = GraySaveFilter()};  // the writers' own, PNG first
}
