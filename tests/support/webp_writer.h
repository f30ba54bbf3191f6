// WebP files written by libwebp's own encoder and muxer, in memory: the
// fixtures of the WebP decoder's tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <vector>

namespace webp_files {

using Bytes = std::vector<std::uint8_t>;

struct WebpFrame {
  int width = 0, height = 0;
  Bytes rgba;  // R,G,B,A, top row first
  bool lossless = true;
  int quality = 80;  // lossy only
  int x = 0, y = 0;  // an animation's frame: where on the canvas (even numbers)
};

// A still picture; with an alpha plane only when some alpha is below 255.
Bytes EncodeWebp(const WebpFrame& frame);
// The same with EXIF and ICCP chunks (empty: none).
Bytes WithChunks(const Bytes& webp, const Bytes& exif, const Bytes& icc);
// An animation of `frames` on a canvas of width x height.
Bytes EncodeAnimation(int width, int height, const std::vector<WebpFrame>& frames);

// libwebp's own decode of a still picture, R,G,B.
Bytes DecodeWithLibwebp(const Bytes& webp);

// R,G,B rows with alpha 255.
Bytes Opaque(const Bytes& rgb);

}  // namespace webp_files
