// Gray pictures that compress as photographs do: smooth tones under sensor
// noise; and plain noise, which does not compress at all.
#pragma once

#include <cstdint>
#include <vector>

enum class PictureKind { kPhotoLike, kNoise };

// width x height levels, row by row, from a fixed seed.
std::vector<std::uint8_t> MakeGrayLevels(int width, int height, PictureKind kind);
