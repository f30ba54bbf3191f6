/*
 * Converts packed B,G,R pixels to doubles; zero width writes nothing.
 */
#include "app/gray.h"

void GrayRow(const std::uint8_t* src_bgr, double* dst_level, int width) {
  for (int x = 0; x < width; ++x, src_bgr += 3)
    dst_level[x] = GrayValue(src_bgr[0], src_bgr[1], src_bgr[2]);
}
