// Fixtures of the rarer BMP kinds, made by code: OS/2 RLE24 and Huffman 1D,
// 64-bit s2.13 pixels, OS/2 bitmap arrays, and JPEG or PNG streams embedded
// (made with libjpeg-turbo and libpng, the libraries the reader uses).
#pragma once

#include <cstdint>
#include <vector>

#include "support/bmp_writer.h"

namespace bmp {

// An OS/2 2.x header (64 bytes) of a bottom-up picture, with no pixels yet.
BmpFields Os2Fields(int width, int height, int bit_count, std::uint32_t compression);

// OS/2 2.x header, compression 4, 24 bits: a run for each stretch
// of equal pixels, literals (3 or more) for the rest, an end of line after
// each row, an end of bitmap at the end.
BmpFields EncodeRle24(const TestPicture& picture);

// OS/2 2.x header, compression 3, 1 bit: the picture's two colours are the
// palette (the first to appear is entry 0, the white runs), each stored row
// an end-of-line code and then its runs, coded with the T.4 tables written
// out in support/fax_t4.h (never the reader's).
BmpFields EncodeHuffman1D(const TestPicture& picture);
// The bits of a row's runs alone (white first; the widths alternate), MSB
// first and padded with zero bits to a whole byte: for hand-made streams.
std::vector<std::uint8_t> FaxRuns(const std::vector<int>& runs, bool end_of_line_first = false);

// 64 bits, B,G,R,A in s2.13 linear light: each 8-bit sRGB level stored as
// the 16-bit value nearest its linear light, so that it decodes to itself.
BmpFields Encode64(const TestPicture& picture, bool top_down = false);
std::int16_t LinearS213(std::uint8_t srgb_level);

// `bitmap` (a whole BMP file) as the last entry of an OS/2 bitmap array,
// after `icons_before` entries holding an icon header ("CI") each. The
// pixel offset is moved to count from the start of the array.
std::vector<std::uint8_t> WrapInArray(const std::vector<std::uint8_t>& bitmap,
                                      int icons_before = 0);

// Windows header (40 bytes), bit count 0, compression 4 or 5, the stream as
// the pixels. JPEG at the given quality (100: levels within a few steps);
// PNG lossless, as 8-bit RGB (or gray when every pixel is).
BmpFields EmbedJpeg(const TestPicture& picture, int quality = 95, bool progressive = false);
BmpFields EmbedPng(const TestPicture& picture, bool interlaced = false);
// The bare streams.
std::vector<std::uint8_t> JpegStream(const TestPicture& picture, int quality,
                                     bool progressive = false);
std::vector<std::uint8_t> PngStream(const TestPicture& picture, bool interlaced = false);
// A PNG that announces `width` x `height` in its header but holds only a
// few bytes of data after it.
std::vector<std::uint8_t> PngHeaderOnly(std::uint32_t width, std::uint32_t height);

}  // namespace bmp
