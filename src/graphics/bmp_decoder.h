// BMP as a row of the dispatch by content: the BMP reader's decode, with
// what its headers say of the picture as plain data.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/byte_source.h"
#include "graphics/decoded_picture.h"

bool IsBmp(std::span<const std::uint8_t> head);
// LoadBmp's headers, budget and pixels (32-bit files stay pf32bit; an empty
// picture gives nullptr pixels), and a V4/V5 header's colour space fields.
DecodedPicture DecodeBmpPicture(ByteSource& source, const LoadBudget& budget);
