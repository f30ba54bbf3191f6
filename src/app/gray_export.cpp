#include "app/gray_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <utility>

#include "graphics/bitmap.h"

const char* const kGraySaveFilter = "PNG image (*.png)|*.png|BMP image (*.bmp)|*.bmp";

void GrayLevels(const TBitmap& picture, ByteRows levels) {
  const int step = BytesPerPixel(picture.PixelFormat());
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* src = picture.ScanLine(y) + 1;  // the green byte of B,G,R(,X)
    std::uint8_t* dst = levels.Row(y);
    for (int x = 0; x < picture.Width(); ++x, src += step) dst[x] = *src;
  }
}

std::string GraySaveName(const std::string& origin) {
  const QFileInfo info(QFile::decodeName(origin.c_str()));
  const QString name =
      info.completeBaseName().isEmpty() ? QStringLiteral("picture") : info.completeBaseName();
  return QFile::encodeName(QDir::cleanPath(info.absolutePath() + QLatin1Char('/') + name +
                                           QStringLiteral("-gray.png")))
      .toStdString();
}

PictureSource GrayExport(std::function<const TBitmap*()> picture,
                         std::function<std::string()> origin) {
  return {.picture = std::move(picture),
          .levels = GrayLevels,
          .save_name = [origin = std::move(origin)] { return GraySaveName(origin()); },
          .save_filter = kGraySaveFilter};
}
