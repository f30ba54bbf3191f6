// HEIF (HEVC, through x265) and AVIF (AV1, through aom) files written by
// libheif's own encoders, in memory: the fixtures of the HEIF decoder's
// tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <vector>

namespace heif_files {

using Bytes = std::vector<std::uint8_t>;

struct HeifPicture {
  bool av1 = false;  // AVIF, else HEVC
  int width = 0, height = 0;
  int bits = 8;                    // 8, 10 or 12
  std::vector<std::uint16_t> rgb;  // R,G,B samples of `bits`, top row first
  int quality = 90;
  int orientation = 1;  // written as irot/imir boxes
  Bytes icc;            // a profile of the picture (else none)
  bool nclx = false;    // a colour description: BT.709 primaries, sRGB transfer, full range
};

// Empty where the encoder is missing or refuses.
Bytes EncodeHeif(const HeifPicture& picture);

// libheif's own decode with its transformations: R,G,B samples of the
// file's bits (interleaved, as shown).
std::vector<std::uint16_t> DecodeWithLibheif(const Bytes& file, int* width, int* height);

}  // namespace heif_files
