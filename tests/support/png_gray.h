// Reading back what the program writes as PNG, with libpng, not the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A PNG file's levels as libpng reads them at 8 bits of gray, and its size;
// empty when the bytes are no PNG.
std::vector<std::uint8_t> DecodePngGray(const void* file, std::size_t size, int& width,
                                        int& height);
