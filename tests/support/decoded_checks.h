// What the decoders' tables check a decode by: its rows as R,G,B bytes, a
// small picture as letters (for the turns), and the reason it failed for.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "graphics/byte_source.h"
#include "graphics/decoded_picture.h"
#include "graphics/exceptions.h"

namespace decoded {

using Bytes = std::vector<std::uint8_t>;

// What the tests weigh a decode against: any fixture fits, no giant does.
inline const LoadBudget kBudget{{}, std::uint64_t(1) << 30};

// A decode's outcome: the picture, or the reason and message it threw.
struct Outcome {
  std::optional<DecodedPicture> picture;
  ErrorReason reason = ErrorReason::kOther;
  std::string message;
};

template <class Decode>
Outcome RunOn(Decode decode, ByteSource& source, const LoadBudget& budget = kBudget) {
  Outcome out;
  try {
    out.picture = decode(source, budget);
  } catch (const Exception& e) {
    out.reason = e.Reason();
    out.message = e.Message();
  }
  return out;
}

template <class Decode>
Outcome Run(Decode decode, std::span<const std::uint8_t> file, const LoadBudget& budget = kBudget) {
  MemorySource source(file);
  return RunOn(decode, source, budget);
}

// The picture's pixels as R,G,B, top row first, without padding.
inline Bytes RgbRows(const PixelBuffer& p) {
  Bytes rgb;
  rgb.reserve(std::size_t(p.Width()) * p.Height() * 3);
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) {
      const std::uint8_t* px = p.Data() + std::size_t(y) * p.Stride() + std::size_t(x) * 3;
      rgb.insert(rgb.end(), {px[2], px[1], px[0]});
    }
  return rgb;
}

// The largest difference of one sample between two pictures of one size.
inline int MostDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

// Six colours far apart, one for each of the letters "abcdef".
inline constexpr std::uint8_t kLetterColours[6][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                                      {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};

// The stored 3 x 2 picture "abc" over "def" in blocks of side x side pixels,
// as R,G,B rows.
inline Bytes LetterPicture(int side) {
  Bytes rgb;
  for (int y = 0; y < 2 * side; ++y)
    for (int x = 0; x < 3 * side; ++x) {
      const auto& c = kLetterColours[(y / side) * 3 + x / side];
      rgb.insert(rgb.end(), {c[0], c[1], c[2]});
    }
  return rgb;
}

// A picture of such blocks as shown, a row of blocks a line ("ad/be/cf"),
// each block the letter nearest its middle pixel's colour.
inline std::string Letters(const PixelBuffer& p, int side) {
  std::string text;
  for (int by = 0; by * side < p.Height(); ++by) {
    if (by > 0) text += '/';
    for (int bx = 0; bx * side < p.Width(); ++bx) {
      const std::uint8_t* px = p.Data() + std::size_t(by * side + side / 2) * p.Stride() +
                               std::size_t(bx * side + side / 2) * 3;
      int best = 0, best_distance = 1 << 30;
      for (int i = 0; i < 6; ++i) {
        const auto& c = kLetterColours[i];
        const int d = std::abs(px[2] - c[0]) + std::abs(px[1] - c[1]) + std::abs(px[0] - c[2]);
        if (d < best_distance) best = i, best_distance = d;
      }
      text += char('a' + best);
    }
  }
  return text;
}

// EXIF's pictures of its eight values, on "abc" over "def".
inline constexpr const char* kShownFor[9] = {
    "", "abc/def", "cba/fed", "fed/cba", "def/abc", "ad/be/cf", "da/eb/fc", "fc/eb/da", "cf/be/ad"};

}  // namespace decoded

namespace decoded {

// An EXIF block (the TIFF structure alone, little-endian) whose only tag is
// the orientation `value`.
inline Bytes ExifWithOrientation(std::uint16_t value) {
  return {'I',  'I',  42, 0, 8, 0, 0, 0,  // header, directory at 8
          1,    0,                        // one entry
          0x12, 0x01, 3,  0, 1, 0, 0, 0, std::uint8_t(value), std::uint8_t(value >> 8),
          0,    0,    0,  0, 0, 0};  // no next directory
}

}  // namespace decoded
