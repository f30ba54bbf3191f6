// The one-dimensional modified Huffman code of fax machines (ITU-T T.4), as
// the standard prints its tables: written out here, not taken from the
// reader, so that the tests' encoder is an oracle for the reader's tables.
#pragma once

#include <string_view>

namespace bmp {

// The bit string of a terminating code (run 0 to 63) or a make-up code (a
// multiple of 64 up to 2560; from 1792 on both colours share them).
std::string_view T4Code(bool black, int run);

inline constexpr std::string_view kT4EndOfLine = "000000000001";

}  // namespace bmp
