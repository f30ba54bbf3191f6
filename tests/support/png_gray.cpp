/*
 * Decodes a PNG held in memory to one gray byte per pixel through libpng's simplified API; width
 * and height are set only once the whole read has succeeded.
 */
#include "support/png_gray.h"

#include <png.h>

std::vector<std::uint8_t> DecodePngGray(const void* file, std::size_t size, int& width,
                                        int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file, size)) return {};
  image.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  width = int(image.width);
  height = int(image.height);
  return out;
}
