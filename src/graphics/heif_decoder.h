// HEIF/HEIC and AVIF through libheif (Debian's links its HEVC and AV1
// decoders): the primary picture, turned and mirrored by libheif as the
// file's transformations say, 8 to 12 bits.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/byte_source.h"
#include "graphics/decoded_picture.h"

// By the ftyp box's major brand: AVIF's own ("avif", "avis"), or HEIF's.
bool IsHeif(std::span<const std::uint8_t> head);
bool IsAvif(std::span<const std::uint8_t> head);
DecodedPicture DecodeHeifPicture(ByteSource& source, const LoadBudget& budget);
DecodedPicture DecodeAvifPicture(ByteSource& source, const LoadBudget& budget);
