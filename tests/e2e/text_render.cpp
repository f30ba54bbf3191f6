// Renders a line of text as a message box's label draws it on this display,
// so that the end-to-end tests can compare a box's text with the expected
// words pixel for pixel. Prints a PPM image to standard output. With
// --form-font PIXELS: in the forms' font (the desktop's sans-serif at that
// pixel height), as the main window's label draws it.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool form_font = argc == 4 && std::strcmp(argv[1], "--form-font") == 0;
  if (argc != 2 && !form_font) {
    std::fprintf(stderr, "usage: %s [--form-font PIXELS] TEXT\n", argv[0]);
    return 2;
  }
  QLabel label(QString::fromUtf8(argv[argc - 1]));
  if (form_font) {
    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::atoi(argv[2]));
    label.setFont(font);
  } else {
    label.setFont(QApplication::font("QMessageBoxLabel"));
  }
  label.adjustSize();
  const QImage image = label.grab().toImage().convertToFormat(QImage::Format_RGB888);
  std::printf("P6\n%d %d\n255\n", image.width(), image.height());
  for (int y = 0; y < image.height(); ++y)
    std::fwrite(image.constScanLine(y), 3, std::size_t(image.width()), stdout);
  return 0;
}
