// JPEG through libjpeg-turbo: baseline, progressive and arithmetic; gray,
// YCbCr, RGB, CMYK and YCCK (Adobe's inverted); turned as its EXIF says; its
// ICC profile put together from its APP2 pieces.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/byte_source.h"
#include "graphics/decoded_picture.h"

bool IsJpeg(std::span<const std::uint8_t> head);
DecodedPicture DecodeJpegPicture(ByteSource& source, const LoadBudget& budget);
