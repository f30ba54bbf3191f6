// Renders a line of text as a message box's label draws it on this display,
// so that the end-to-end tests can compare a box's text with the expected
// words pixel for pixel. Prints a PPM image to standard output.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TEXT\n", argv[0]);
    return 2;
  }
  QLabel label(QString::fromUtf8(argv[1]));
  label.setFont(QApplication::font("QMessageBoxLabel"));
  label.adjustSize();
  const QImage image = label.grab().toImage().convertToFormat(QImage::Format_RGB888);
  std::printf("P6\n%d %d\n255\n", image.width(), image.height());
  for (int y = 0; y < image.height(); ++y)
    std::fwrite(image.constScanLine(y), 3, std::size_t(image.width()), stdout);
  return 0;
}
