// JPEG XL files written by libjxl's own encoder, in memory: the fixtures of
// the JPEG XL decoder's tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <vector>

namespace jxl_files {

using Bytes = std::vector<std::uint8_t>;

struct JxlPicture {
  int width = 0, height = 0;
  int channels = 3;                    // 1: gray
  int bits = 8;                        // 8 or 16
  std::vector<std::uint16_t> samples;  // interleaved, top row first
  bool lossless = true;
  float distance = 1.0f;  // lossy only
  int orientation = 1;
  Bytes icc;  // else sRGB (or linear gray), named
};

Bytes EncodeJxl(const JxlPicture& picture);
// libjxl's own decode as stored (8 bits: its own 8-bit output), interleaved
// R,G,B or gray.
Bytes DecodeWithLibjxl(const Bytes& file);

}  // namespace jxl_files
