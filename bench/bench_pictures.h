// The pictures the benchmarks open, written as BMP files by code: busy
// content at sizes from 1 MP to the 605 MP RLE8 picture.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_writer.h"

struct Picture {
  std::string name;
  int width = 0;
  int height = 0;
  std::string path;
};

// A bottom-up 24-bit picture of noise.
bmp::BmpFields Direct24(int width, int height);

// The benchmark pictures whose names hold one of `only` (all when empty),
// written into `dir`: "24-bit 1 MP" to "24-bit 576 MP", "8-bit palette 12 MP",
// "RLE8 12 MP" and "RLE8 605 MP".
std::vector<Picture> WriteFixtures(const std::filesystem::path& dir,
                                   const std::vector<std::string>& only);
