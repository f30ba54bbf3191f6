// BMP as a row of the dispatch by content: the BMP reader's decode, with
// what its headers say of the picture as plain data.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "graphics/byte_source.h"
#include "graphics/decoded_picture.h"

bool IsBmp(std::span<const std::uint8_t> head);
// LoadBmp's headers, budget and pixels (32-bit files stay pf32bit; an empty
// picture gives nullptr pixels), and a V4/V5 header's colour space fields.
DecodedPicture DecodeBmpPicture(ByteSource& source, const LoadBudget& budget);

// What a BMP file's V4/V5 header says of its colours (its fields and an
// embedded profile), read apart from its pixels for a load that reads the
// pixels alone ("Open" > "*.Bmp"). Bounded: the header and at most a 16 MiB
// profile. A file that cannot be read, or is no BMP, says nothing (sRGB).
// A linked profile's name is kept as a field, never opened.
ColourInfo ReadBmpColourInfo(ByteSource& source) noexcept;
ColourInfo ReadBmpColourInfo(const std::string& path) noexcept;
