// What the PNM decoder does with the inputs the format leaves open:
//
// clang-format off
// | input                                          | result                                     |
// |------------------------------------------------|--------------------------------------------|
// | "#" comments in the header                     | skipped, to the end of their line          |
// | P1, P4 bits                                    | 1 black, 0 white; P4 rows padded to bytes  |
// | maxval 1-65535                                 | each sample round(v * 255 / maxval)        |
// | maxval 0 or past 65535; width or height 0, or  | kDamaged, saying which                     |
// |   past 2^31 - 1; a header that is no numbers   |                                            |
// | a sample past maxval                           | maxval                                     |
// | P1-P3: a character that is no digit in the     | kDamaged                                   |
// |   rows                                         |                                            |
// | rows cut short                                 | the rows there; the rest black             |
// | bytes after the last row                       | not read (a second picture is not shown)   |
// clang-format on
#include "graphics/pnm_decoder.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "graphics/exceptions.h"
#include "graphics/oriented_rows.h"
#include "graphics/source_stream.h"

namespace {

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

struct Kind {
  const char* name;  // in the picture's kind
  int channels;      // 1 or 3
  bool bits;         // P1, P4: no maxval
  bool ascii;
};
// P1 to P6.
constexpr Kind kKinds[6] = {
    {"PBM, ASCII", 1, true, true},    {"PGM, ASCII", 1, false, true},
    {"PPM, ASCII", 3, false, true},   {"PBM, binary", 1, true, false},
    {"PGM, binary", 1, false, false}, {"PPM, binary", 3, false, false},
};

[[noreturn]] void Damaged(const char* how) { Fail(ErrorReason::kDamaged, {"PNM", how}); }

// The header's next number, after whitespace and comments; -1 where the
// input ends, -2 where a character that is no digit stands.
std::int64_t HeaderNumber(SourceStream& in) {
  int c = in.Byte();
  while (c >= 0 && (IsSpace(c) || c == '#')) {
    if (c == '#')
      while (c >= 0 && c != '\n' && c != '\r') c = in.Byte();
    c = in.Byte();
  }
  if (c < 0) return -1;
  if (c < '0' || c > '9') return -2;
  std::int64_t value = 0;
  while (c >= '0' && c <= '9') {
    value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t(1) << 40);
    c = in.Byte();
  }
  // The one character after the number is its end (whitespace before binary
  // rows); a comment right after it runs to the end of its line.
  if (c == '#')
    while (c >= 0 && c != '\n' && c != '\r') c = in.Byte();
  return value;
}

std::int64_t SizeField(SourceStream& in, const char* what) {
  const std::int64_t v = HeaderNumber(in);
  if (v == -1) Damaged("the file ends inside its header");
  if (v < 0) Damaged("its header holds something other than numbers");
  if (v == 0 || v > kMaxPictureSide) Damaged(what);
  return v;
}

// An ASCII sample: a number, or a single digit for P1 (whose bits need not
// be apart). -1 at the end of the input.
std::int64_t AsciiSample(SourceStream& in, bool bit) {
  int c = in.Byte();
  while (c >= 0 && (IsSpace(c) || c == '#')) {
    if (c == '#')
      while (c >= 0 && c != '\n' && c != '\r') c = in.Byte();
    c = in.Byte();
  }
  if (c < 0) return -1;
  if (c < '0' || c > '9') Damaged("its rows hold something other than numbers");
  if (bit) return c - '0';
  std::int64_t value = 0;
  while (c >= '0' && c <= '9') {
    value = std::min<std::int64_t>(value * 10 + (c - '0'), 65536);
    c = in.Byte();
  }
  return value;
}

int BitLength(std::uint32_t v) {
  int bits = 0;
  for (; v > 0; v >>= 1) ++bits;
  return bits;
}

}  // namespace

bool IsPnm(std::span<const std::uint8_t> head) {
  return head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
         (IsSpace(head[2]) || head[2] == '#');
}

DecodedPicture DecodePnmPicture(ByteSource& source, const LoadBudget& budget) {
  SourceStream in(source);
  in.Byte();
  const int number = in.Byte();
  if (number < '1' || number > '6') Fail(ErrorReason::kNotAPicture);
  const Kind& kind = kKinds[number - '1'];
  const std::int64_t width = SizeField(in, "its width is not one a picture can have");
  const std::int64_t height = SizeField(in, "its height is not one a picture can have");
  std::uint32_t maxval = 1;
  if (!kind.bits) {
    const std::int64_t v = HeaderNumber(in);
    if (v == -1) Damaged("the file ends inside its header");
    if (v < 0) Damaged("its header holds something other than numbers");
    if (v == 0 || v > 65535) Damaged("its largest sample value is not 1 to 65535");
    maxval = std::uint32_t(v);
  }
  in.ThrowIfReadFailed();

  DecodedPicture picture;
  picture.format = PictureFormatId::kPnm;
  picture.kind = std::string(kind.name) + (kind.bits ? "" : ", maxval " + std::to_string(maxval));
  picture.stored_width = width;
  picture.stored_height = height;
  picture.bits_per_sample = BitLength(maxval);

  const std::uint64_t sample_bytes = maxval > 255 ? 2 : 1;
  const std::uint64_t row_bytes =
      kind.bits ? (std::uint64_t(width) + 7) / 8
                : std::uint64_t(width) * std::uint64_t(kind.channels) * sample_bytes;
  budget.Check(width, height, (kind.ascii ? 0 : row_bytes) + SourceStream::kChunk);

  OrientedRows rows(width, height, Orientation::kAsStored, OrientedRows::Order::kTopFirst,
                    budget.watcher);
  std::vector<std::uint8_t> stored(kind.ascii ? 0 : std::size_t(row_bytes));
  // Every level of 0..maxval to 8 bits, once.
  std::vector<std::uint8_t> level(std::size_t(maxval) + 1);
  for (std::uint32_t v = 0; v <= maxval; ++v)
    level[v] = std::uint8_t((std::uint64_t(v) * 255 + maxval / 2) / maxval);
  const auto scaled = [&level, maxval](std::int64_t sample) {
    return level[std::size_t(std::min<std::int64_t>(sample, maxval))];
  };
  // Binary 8-bit samples: one table of every byte, so that a row is a loop
  // of loads; 255 R,G,B rows are read straight into the picture's row.
  const bool bytes8 = !kind.ascii && !kind.bits && sample_bytes == 1;
  const bool direct = bytes8 && maxval == 255 && kind.channels == 3;
  std::uint8_t byte_level[256];
  for (int v = 0; v < 256; ++v) byte_level[v] = scaled(v);
  for (std::int64_t y = 0; y < height; ++y) {
    std::uint8_t* row = rows.Row(y);
    bool ended = false;
    if (kind.ascii) {
      for (std::int64_t x = 0; x < width && !ended; ++x) {
        std::uint8_t bgr[3];
        for (int c = 0; c < kind.channels; ++c) {
          const std::int64_t s = AsciiSample(in, kind.bits);
          if (s < 0) {
            ended = true;
            break;
          }
          bgr[2 - c] = kind.bits ? std::uint8_t(s ? 0 : 255) : scaled(s);
        }
        if (ended) break;
        if (kind.channels == 1) bgr[0] = bgr[1] = bgr[2];
        std::copy(bgr, bgr + 3, row + x * 3);
      }
    } else if (direct) {
      ended = in.Read(row, stored.size()) < stored.size();
      if (!ended)
        for (std::int64_t x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    } else if (bytes8) {
      ended = in.Read(stored.data(), stored.size()) < stored.size();
      const std::uint8_t* s = stored.data();
      if (!ended && kind.channels == 3) {
        for (std::int64_t x = 0; x < width; ++x, row += 3, s += 3) {
          row[0] = byte_level[s[2]];
          row[1] = byte_level[s[1]];
          row[2] = byte_level[s[0]];
        }
      } else if (!ended) {
        for (std::int64_t x = 0; x < width; ++x, row += 3)
          row[0] = row[1] = row[2] = byte_level[s[x]];
      }
    } else {
      const std::size_t got = in.Read(stored.data(), stored.size());
      ended = got < stored.size();
      if (!ended) {
        const std::uint8_t* s = stored.data();
        for (std::int64_t x = 0; x < width; ++x, row += 3) {
          if (kind.bits) {
            row[0] = row[1] = row[2] = (s[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
            continue;
          }
          std::uint8_t bgr[3];
          for (int c = 0; c < kind.channels; ++c, s += sample_bytes)
            bgr[2 - c] = scaled(sample_bytes == 2 ? s[0] << 8 | s[1] : s[0]);
          if (kind.channels == 1) bgr[0] = bgr[1] = bgr[2];
          std::copy(bgr, bgr + 3, row);
        }
      }
    }
    if (ended) {
      in.ThrowIfReadFailed();
      // A row the input ends inside is black whole, as the rows after it.
      rows.BlackFrom(y);
      picture.cut_short = true;
      break;
    }
    rows.Commit(y);
    rows.Final(y + 1);
  }
  picture.pixels = rows.Take();
  return picture;
}
