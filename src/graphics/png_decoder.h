// PNG through libpng: every depth and colour type, interlaced or not, turned
// as its eXIf chunk says; the colour chunks (iCCP, sRGB, gAMA, cHRM) handed
// over as they stand.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/byte_source.h"
#include "graphics/decoded_picture.h"

bool IsPng(std::span<const std::uint8_t> head);
DecodedPicture DecodePngPicture(ByteSource& source, const LoadBudget& budget);
