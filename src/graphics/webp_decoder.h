// WebP through libwebp and its demuxer: lossy and lossless, with alpha (the
// colour as stored), the first frame of an animation on its canvas, turned
// as its EXIF chunk says. A large file of one chunk is read on a thread of
// its own while it decodes.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/byte_source.h"
#include "graphics/decoded_picture.h"

bool IsWebp(std::span<const std::uint8_t> head);
DecodedPicture DecodeWebpPicture(ByteSource& source, const LoadBudget& budget);
