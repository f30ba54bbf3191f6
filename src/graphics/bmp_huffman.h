// OS/2's 1-bit compression: the one-dimensional modified Huffman code of
// fax machines (ITU-T T.4), rows of alternating white and black runs, each
// row starting with a white one, each run a string of make-up codes (64 and
// more) closed by one terminating code (0 to 63). End-of-line codes, with
// any fill bits before them, may stand between rows. Internal to the
// graphics layer.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "graphics/bmp_format.h"

// What the next 13 bits of the stream (first bit highest) begin with.
struct FaxCode {
  static constexpr std::int16_t kInvalid = -1;
  static constexpr std::int16_t kEndOfLine = -2;
  std::int16_t run = kInvalid;  // pixels, or one of the marks above
  std::uint8_t bits = 0;        // the code's length
};
inline constexpr int kFaxLookupBits = 13;
using FaxTable = std::array<FaxCode, std::size_t(1) << kFaxLookupBits>;
const FaxTable& WhiteFaxCodes();
const FaxTable& BlackFaxCodes();
// The bit string of the terminating (run < 64) or make-up code (a multiple
// of 64 up to 2560) of one colour: the tables' own text, for encoders.
std::string_view FaxCodeString(bool black, int run);

// The stream's bits, first bit the highest of each byte: the OS/2 header
// has no fill-order field.
template <class Stream>
class FaxBits {
 public:
  explicit FaxBits(Stream& in) : in_(in) {}
  // The next kFaxLookupBits bits, zeros past the end; Held() says how many are real.
  std::uint32_t Peek() {
    while (held_ <= 24 && in_.Has(1)) {
      bits_ |= std::uint32_t(in_.U8()) << (24 - held_);
      held_ += 8;
    }
    return bits_ >> (32 - kFaxLookupBits);
  }
  int Held() const { return held_; }
  void Skip(int n) {
    bits_ <<= n;
    held_ -= n;
  }

 private:
  Stream& in_;
  std::uint32_t bits_ = 0;  // held bits, left-aligned
  int held_ = 0;
};

// Walks the code as WalkRle walks a run-length stream, with the same sink:
// white runs take palette entry 0, black ones entry 1. A stream that ends, or
// holds a code that is not in the tables or a run past the row's end, stops
// the walk there (what it did not reach stays black); an end of line inside
// a row leaves the rest of that row black.
template <class Stream, class Sink>
void WalkHuffman1D(Stream& in, const BmpPalette& palette, std::int64_t width, std::int64_t height,
                   Sink& sink) {
  FaxBits<Stream> bits(in);
  const auto* white = palette[0].data();
  const auto* black = palette[1].data();
  for (std::int64_t y = 0; y < height; ++y) {
    if (y > 0 && !sink.NextRow(y)) return;
    // Fill bits and end-of-line codes before the row.
    for (;;) {
      const std::uint32_t next = bits.Peek();
      // Twelve zeros begin no code (an end of line has eleven): a fill bit.
      if ((next >> (kFaxLookupBits - 12)) == 0 && bits.Held() > 12) {
        bits.Skip(1);
        continue;
      }
      const FaxCode code = WhiteFaxCodes()[next];
      if (code.run != FaxCode::kEndOfLine || code.bits > bits.Held()) break;
      bits.Skip(code.bits);
    }
    std::int64_t x = 0;
    bool is_black = false;
    while (x < width) {
      std::int64_t run = 0;
      for (;;) {
        const FaxCode code = (is_black ? BlackFaxCodes() : WhiteFaxCodes())[bits.Peek()];
        if (code.run == FaxCode::kInvalid || code.bits > bits.Held()) return;
        bits.Skip(code.bits);
        if (code.run == FaxCode::kEndOfLine) {
          run = -1;
          break;
        }
        run += code.run;
        if (code.run < 64) break;  // a terminating code ends the run
      }
      if (run < 0) break;  // the row ended early
      const std::int64_t n = std::min(run, width - x);
      const auto* colour = is_black ? black : white;
      if (n > 0) sink.Run(y, x, n, [colour](std::int64_t) { return colour; });
      if (run > n) return;
      x += run;
      is_black = !is_black;
    }
  }
}
