/*
 * Offers a gray picture for copying and saving, its levels read in place rather than copied.
 * GrayExport bundles callbacks into a PictureSource, which yield the picture, locate its levels
 * and propose a file name. The name is built from the origin and method current when it is asked
 * for, not when the bundle is made.
 */
#include "app/gray_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "app/gray_methods.h"
#include "graphics/bitmap.h"
#include "graphics/gray_formats.h"

GrayLevels GrayLevelsOf(const TBitmap& picture) {
  // An empty picture has no row to point into, so it gets default levels.
  if (picture.Empty()) return {};
  return {.first = picture.ReadRows().Row(0) + 1,  // the green byte of B,G,R(,X)
          .row_stride = std::ptrdiff_t(picture.BytesPerLine()),
          .pixel_step = BytesPerPixel(picture.PixelFormat()),
          .width = picture.Width(),
          .height = picture.Height()};
}

std::string GraySaveName(const std::string& origin, int method) {
  const QFileInfo info(QFile::decodeName(origin.c_str()));
  // Only the last suffix is dropped: a.b.jpg keeps a.b. A file called .jpg has an empty base name,
  // hence the fallback.
  const QString name =
      info.completeBaseName().isEmpty() ? QStringLiteral("picture") : info.completeBaseName();
  const std::string_view suffix = GrayFormats().front().suffix;
  return QFile::encodeName(
             QDir::cleanPath(info.absolutePath() + QLatin1Char('/') + name + QLatin1Char('-') +
                             QString::fromUtf8(GrayMethods()[std::size_t(method)].short_name) +
                             QString::fromUtf8(suffix.data(), qsizetype(suffix.size()))))
      .toStdString();
}

PictureSource GrayExport(std::function<const TBitmap*()> picture,
                         std::function<std::string()> origin, std::function<int()> method) {
  return {.picture = std::move(picture),
          .levels = GrayLevelsOf,
          .save_name = [origin = std::move(origin),
                        method = std::move(method)] { return GraySaveName(origin(), method()); },
          .save_filter = GraySaveFilter()};  // the writers' own, PNG first
}
