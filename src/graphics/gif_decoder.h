// GIF through giflib: the first frame on its logical screen, shown as a
// still; its transparency index read and handed on in the picture's kind.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/byte_source.h"
#include "graphics/decoded_picture.h"

bool IsGif(std::span<const std::uint8_t> head);
DecodedPicture DecodeGifPicture(ByteSource& source, const LoadBudget& budget);
