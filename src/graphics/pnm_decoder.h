// PNM, the program's own reader (the format is a header and rows): P1-P6,
// ASCII and binary, any maxval up to 65535.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/byte_source.h"
#include "graphics/decoded_picture.h"

bool IsPnm(std::span<const std::uint8_t> head);
DecodedPicture DecodePnmPicture(ByteSource& source, const LoadBudget& budget);
