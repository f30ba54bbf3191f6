// JPEG XL through libjxl: lossless and lossy, gray or colour, 8 to 16 bits,
// turned as its header says (by our rows, libjxl told to keep the stored
// orientation).
#pragma once

#include <cstdint>
#include <span>

#include "graphics/byte_source.h"
#include "graphics/decoded_picture.h"

// A bare codestream (FF 0A) or the container's signature box.
bool IsJxl(std::span<const std::uint8_t> head);
DecodedPicture DecodeJxlPicture(ByteSource& source, const LoadBudget& budget);
