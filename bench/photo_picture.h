// Pictures the benchmarks write by code: photo-like R,G,B samples, as a BMP,
// and a BMP V5 with an ICC profile embedded after its pixels.
#pragma once

#include <cstdint>
#include <vector>

// Smooth colour tones under sensor noise, R,G,B top row first: it compresses
// as a photograph does (a constant or noise picture would not).
std::vector<std::uint8_t> PhotoRgb(int width, int height);

// A 24-bit bottom-up BMP of R,G,B samples (top row first), with an info
// header of `header_size` bytes (40, or 124 for a V5).
std::vector<std::uint8_t> BmpOfRgb(int width, int height, const std::vector<std::uint8_t>& rgb,
                                   std::uint32_t header_size = 40);

// Appends `profile` to a BMP V5 file and marks it embedded there
// (PROFILE_EMBEDDED), the file's size following.
void EmbedProfile(std::vector<std::uint8_t>& v5_file, const std::vector<std::uint8_t>& profile);
