// Hostile BMP files, made by code: every field the reader trusts pushed to
// the values that break decoders. Each file gives a picture or one of the
// reader's three errors, never another exception, a crash or a hang; the
// sanitizer build runs them all, so a read out of bounds fails here too.
// Exact pixels of damaged files are checked in bmp_reader_test.cpp; this is
// the breadth.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/exceptions.h"
#include "support/available_memory.h"
#include "support/bmp_writer.h"

namespace {

using bmp::BmpFields;
using bmp::BuildBmp;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t kAllOnes = 0xFFFFFFFF;

enum class Outcome { kPicture, kEmpty, kReadError, kInvalid, kNoMemory };

const char* NameOf(Outcome o) {
  switch (o) {
    case Outcome::kPicture:
      return "a picture";
    case Outcome::kEmpty:
      return "an empty picture";
    case Outcome::kReadError:
      return "EReadError";
    case Outcome::kInvalid:
      return "EInvalidGraphic";
    case Outcome::kNoMemory:
      return "EOSError (not enough memory)";
  }
  return "?";
}

struct Loaded {
  Outcome outcome = Outcome::kEmpty;
  std::string message;
  int width = 0;
  int height = 0;
  Bytes rows;  // the picture in 24 bits, top row first, without padding
};

Loaded Failed(Outcome outcome, std::string message) {
  Loaded out;
  out.outcome = outcome;
  out.message = std::move(message);
  return out;
}

// Loads as the program does, then converts to 24 bits and reads every row.
// An exception outside the reader's three classes escapes and fails the test.
Loaded Load(std::span<const std::uint8_t> bytes) {
  TBitmap bitmap;
  try {
    bitmap.LoadFromMemory(bytes);
  } catch (const EReadError& e) {
    return Failed(Outcome::kReadError, e.Message());
  } catch (const EInvalidGraphic& e) {
    return Failed(Outcome::kInvalid, e.Message());
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOMEM) << e.Message();
    return Failed(Outcome::kNoMemory, e.Message());
  }
  if (bitmap.Empty()) return {};
  bitmap.SetPixelFormat(pf24bit);
  Loaded out{Outcome::kPicture, "", bitmap.Width(), bitmap.Height(), {}};
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    out.rows.insert(out.rows.end(), row, row + 3 * std::size_t(out.width));
  }
  return out;
}

struct HostileCase {
  std::string name;
  Bytes bytes;
  Outcome outcome;
  std::string message = {};           // errors: the exact message; no memory: a part of it
  int width = 0, height = 0;          // pictures: the size
  std::optional<Bytes> same_as = {};  // pictures: decodes to the same pixels as this file
};

void Check(const HostileCase& c) {
  SCOPED_TRACE(c.name);
  const Loaded got = Load(c.bytes);
  ASSERT_EQ(got.outcome, c.outcome) << "got " << NameOf(got.outcome) << " \"" << got.message
                                    << "\", wanted " << NameOf(c.outcome);
  if (c.outcome == Outcome::kNoMemory) {
    EXPECT_NE(got.message.find(c.message), std::string::npos) << got.message;
  } else if (c.outcome != Outcome::kPicture) {
    EXPECT_EQ(got.message, c.message);
  } else {
    EXPECT_EQ(got.width, c.width);
    EXPECT_EQ(got.height, c.height);
    if (c.same_as) {
      EXPECT_EQ(got.rows, Load(*c.same_as).rows);
    }
  }
}

// 5 x 3, with row padding at every depth.
bmp::TestPicture Small() {
  return {5,
          3,
          {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000,  //
           0x00FF00, 0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00,  //
           0x0000FF, 0x0000FF, 0x0000FF, 0xFFFFFF, 0xFFFFFF}};
}
bmp::TestPicture SmallTwoColours() {
  bmp::TestPicture p = Small();
  for (auto& c : p.rgb) c = c == 0xFFFFFF ? 0xFFFFFF : 0x0000FF;
  return p;
}

const char* const kBadDimensions = "Bitmap dimensions are not valid";
const char* const kNotEnoughMemory = "Not enough memory for a picture of";
const char* const kBadMasks = "Bitmap colour masks are not valid";
const char* const kRleTopDown = "Run-length encoded bitmap cannot be top-down";

// ---- Every bit count with every compression value, in every header family ----

bool DepthDecodes(int bits, std::uint32_t header) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
         bits == 32 || (bits == 64 && header != 12) || bits == 0;
}

// The decodable pairs; bit fields only in a Windows header (in an OS/2 2.x
// header compression 3 means Huffman 1D, and 4 means RLE24).
bool PairDecodes(int bits, std::uint32_t compression, bool windows_header) {
  switch (compression) {
    case bmp::kBiRgb:
      return bits != 0;
    case bmp::kBiRle8:
      return bits == 8;
    case bmp::kBiRle4:
      return bits == 4;
    case bmp::kBiBitFields:
      return windows_header ? bits == 16 || bits == 32 : bits == 1;
    case bmp::kBiAlphaBitFields:
      return windows_header && (bits == 16 || bits == 32);
    case bmp::kBiJpeg:
      return windows_header ? bits == 0 : bits == 24;
    case bmp::kBiPng:
      return windows_header && bits == 0;
  }
  return false;
}

std::string CompressionName(std::uint32_t compression, bool windows_header) {
  switch (compression) {
    case 1:
      return "RLE8";
    case 2:
      return "RLE4";
    case 3:
      return windows_header ? "bit fields" : "Huffman 1D";
    case 4:
      return windows_header ? "JPEG" : "RLE24";
    case 5:
      return "PNG";
    case 6:
      return "alpha bit fields";
    case 11:
      return "CMYK";
    case 12:
      return "CMYK RLE8";
    case 13:
      return "CMYK RLE4";
  }
  return std::to_string(compression);
}

TEST(HostileFilesTest, EveryBitCountAndCompression) {
  std::vector<std::uint32_t> compressions;
  for (std::uint32_t c = 0; c <= 13; ++c) compressions.push_back(c);
  compressions.push_back(kAllOnes);
  int pictures = 0;
  for (const std::uint32_t header : {12u, 40u, 64u, 124u}) {
    for (int bits = 0; bits <= 65; ++bits) {
      for (const std::uint32_t compression : compressions) {
        if (header == 12 && compression != bmp::kBiRgb) continue;  // no such field
        BmpFields f;
        f.header_size = header;
        f.width = 5;
        f.height = 3;
        f.bit_count = std::uint16_t(bits);
        f.compression = compression;
        f.palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
        f.colors_used = 4;
        f.masks = bmp::kMasks565;
        for (int i = 0; i < 64; ++i) f.pixels.push_back(std::uint8_t(i * 37));
        const std::string name = "header " + std::to_string(header) + ", " + std::to_string(bits) +
                                 " bits, compression " + std::to_string(compression);
        const bool windows_header = header == 40 || header == 124;
        const std::string compression_name = CompressionName(compression, windows_header);
        if (!DepthDecodes(bits, header)) {
          Check({name, BuildBmp(f), Outcome::kInvalid,
                 "Unsupported bitmap bit count " + std::to_string(bits)});
        } else if (!PairDecodes(bits, compression, windows_header)) {
          Check({name, BuildBmp(f), Outcome::kInvalid,
                 bits == 0 ? compression == bmp::kBiRgb
                                 ? "Unsupported bitmap bit count 0"
                                 : "Unsupported bitmap compression " + compression_name +
                                       " without a bit count"
                           : "Unsupported bitmap compression " + compression_name + " for " +
                                 std::to_string(bits) + "-bit pixels"});
        } else if (bits == 0) {
          // Bytes that are neither JPEG nor PNG.
          Check({name, BuildBmp(f), Outcome::kInvalid,
                 compression == bmp::kBiJpeg
                     ? "Embedded JPEG stream is not valid: Not a JPEG file: starts with 0x00 0x25"
                     : "Embedded PNG stream is not valid: Not a PNG file"});
        } else {
          Check({name, BuildBmp(f), Outcome::kPicture, "", 5, 3});
          ++pictures;
        }
      }
    }
  }
  // 7 depths in the core header; 8 (64 bits too) + RLE8, RLE4, Huffman 1D
  // and RLE24 in OS/2 2.x; and 8 + RLE8, RLE4 and 4 bit fields in each
  // Windows header.
  EXPECT_EQ(pictures, 7 + 12 + 14 + 14);
}

// ---- Widths and heights at the ends of their range ----

TEST(HostileFilesTest, DimensionsAtTheEndsOfTheirRange) {
  // Any side the fields hold is a size the program can represent: what
  // refuses the largest is the budget.
  const ScopedAvailableMemory memory(kTestAvailableBytes);
  const std::vector<std::int32_t> sizes = {0, -1, 1, 7, kMax, kMin};
  for (const std::uint32_t compression : {bmp::kBiRgb, bmp::kBiRle8}) {
    for (const std::int32_t width : sizes) {
      for (const std::int32_t height : sizes) {
        BmpFields f;
        f.width = width;
        f.height = height;
        f.bit_count = compression == bmp::kBiRle8 ? 8 : 24;
        f.compression = compression;
        f.palette = {0xFF0000, 0x00FF00};
        f.colors_used = 2;
        f.pixels = compression == bmp::kBiRle8 ? Bytes{3, 1, 0, 0, 2, 0, 0, 1}
                                               : Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        const std::string name = std::string(compression ? "RLE8 " : "24-bit ") +
                                 std::to_string(width) + " x " + std::to_string(height);
        const std::int64_t rows = height < 0 ? -std::int64_t(height) : height;
        // The order of the checks: the header's own sense first, then the
        // empty picture, then the memory budget.
        if (width < 0 || height == kMin)
          Check({name, BuildBmp(f), Outcome::kInvalid, kBadDimensions});
        else if (compression == bmp::kBiRle8 && height < 0)
          Check({name, BuildBmp(f), Outcome::kInvalid, kRleTopDown});
        else if (width == 0 || height == 0)
          Check({name, BuildBmp(f), Outcome::kEmpty});
        else if (width == kMax || rows == kMax)
          Check({name, BuildBmp(f), Outcome::kNoMemory, kNotEnoughMemory});
        else
          Check({name, BuildBmp(f), Outcome::kPicture, "", width, int(rows)});
      }
    }
  }
  // The core header's sizes are unsigned 16-bit: 65535 is as far as they go.
  for (const auto& [width, height, outcome] :
       {std::tuple{65535, 65535, Outcome::kNoMemory}, std::tuple{65535, 1, Outcome::kPicture},
        std::tuple{0, 65535, Outcome::kEmpty}}) {
    BmpFields f;
    f.header_size = 12;
    f.width = width;
    f.height = height;
    f.pixels = {1, 2, 3};
    Check({"core " + std::to_string(width) + " x " + std::to_string(height), BuildBmp(f), outcome,
           outcome == Outcome::kNoMemory ? kNotEnoughMemory : "", width, height});
  }
}

// ---- Header sizes: every small one, and the absurd ----

TEST(HostileFilesTest, HeaderSizes) {
  const BmpFields base = bmp::EncodeDirect(Small(), 24);
  // The size field itself, whatever follows it.
  const auto claiming = [&base](std::uint32_t size) {
    Bytes bytes = BuildBmp(base);
    for (int b = 0; b < 4; ++b) bytes[std::size_t(14 + b)] = std::uint8_t(size >> (8 * b));
    return bytes;
  };
  for (std::uint32_t size = 0; size <= 300; ++size) {
    const bool decodes = size == 12 || (size >= 16 && size <= 64) || size == 108 || size >= 124;
    // A header of that many bytes, as far as it has room for its fields.
    const Bytes bytes = size < 4
                            ? claiming(size)
                            : BuildBmp(With(base, [size](BmpFields& f) { f.header_size = size; }));
    const std::string name = "header size " + std::to_string(size);
    if (!decodes) {
      Check({name, bytes, Outcome::kInvalid,
             "Unsupported bitmap header size " + std::to_string(size)});
    } else {
      Check({name, bytes, Outcome::kPicture, "", 5, 3, BuildBmp(base)});
    }
  }
  // A header that claims more than the file holds is a short file.
  for (const std::uint32_t size : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u, kAllOnes})
    Check({"header size " + std::to_string(size), claiming(size), Outcome::kReadError,
           "Stream read error"});
}

// ---- Fields the reader must not believe: a table of hostile files ----

std::vector<HostileCase> HostileCases() {
  const bmp::TestPicture small = Small();
  const Bytes reference = bmp::Bmp24(small.width, small.height, small.rgb);
  const Bytes black = bmp::Bmp24(small.width, small.height, std::vector<std::uint32_t>(15, 0));
  const BmpFields indexed1 = bmp::EncodeIndexed(SmallTwoColours(), 1);
  const Bytes reference1 = bmp::Bmp24(5, 3, SmallTwoColours().rgb);
  const BmpFields indexed8 = bmp::EncodeIndexed(small, 8);
  const BmpFields rle8 = bmp::EncodeRle(small, 8);
  const BmpFields rle4 = bmp::EncodeRle(small, 4);
  const BmpFields rgb24 = bmp::EncodeDirect(small, 24);
  const BmpFields fields16 = bmp::EncodeDirect(small, 16, bmp::kMasks565);
  const BmpFields fields32 = bmp::EncodeDirect(small, 32, bmp::kMasks888);
  const auto picture = [](std::string name, const BmpFields& f, std::optional<Bytes> same_as) {
    return HostileCase{std::move(name),   BuildBmp(f),
                       Outcome::kPicture, "",
                       f.width,           f.height < 0 ? -f.height : f.height,
                       std::move(same_as)};
  };
  const auto invalid = [](std::string name, const BmpFields& f, std::string message) {
    return HostileCase{std::move(name), BuildBmp(f), Outcome::kInvalid, std::move(message)};
  };
  std::vector<HostileCase> cases;

  // bfOffBits is believed only between the headers and the end of the file;
  // otherwise the pixels follow the colour table, as they are stored here.
  struct Offset {
    std::string name;
    std::function<std::uint32_t(const Bytes&)> value;
  };
  const auto stored = [](const Bytes& b) { return std::uint32_t(b[10] | b[11] << 8); };
  const std::vector<Offset> offsets = {
      {"0", [](const Bytes&) { return 0u; }},
      {"1", [](const Bytes&) { return 1u; }},
      {"inside the info header", [](const Bytes&) { return 14u + 20; }},
      {"one byte early", [stored](const Bytes& b) { return stored(b) - 1; }},
      {"the end of the file", [](const Bytes& b) { return std::uint32_t(b.size()); }},
      {"one past the end", [](const Bytes& b) { return std::uint32_t(b.size() + 1); }},
      {"0x7FFFFFFF", [](const Bytes&) { return 0x7FFFFFFFu; }},
      {"0x80000000", [](const Bytes&) { return 0x80000000u; }},
      {"0xFFFFFFFF", [](const Bytes&) { return kAllOnes; }},
  };
  for (const auto& [kind, fields] :
       {std::pair{"24-bit", rgb24}, std::pair{"8-bit", indexed8}, std::pair{"RLE8", rle8},
        std::pair{"32-bit fields", fields32}}) {
    for (const Offset& offset : offsets) {
      const std::string name = std::string(kind) + ", pixel offset " + offset.name;
      Bytes bytes = BuildBmp(fields);
      const std::uint32_t value = offset.value(bytes);
      for (int b = 0; b < 4; ++b) bytes[std::size_t(10 + b)] = std::uint8_t(value >> (8 * b));
      // At the end of the file: no pixel data, all black. One byte early
      // after a colour table: believed, a shifted picture of the same size.
      // Before the colour table's end with none, or past the file: ignored.
      std::optional<Bytes> same_as = reference;
      if (value == bytes.size()) same_as = black;
      if (value == stored(BuildBmp(fields)) - 1 && !fields.palette.empty()) same_as.reset();
      cases.push_back({name, bytes, Outcome::kPicture, "", 5, 3, same_as});
    }
  }

  // Colour counts past the palette: the table never grows past 2^bits, and
  // a believed bfOffBits cuts it where the pixels start.
  for (const std::uint32_t used : {17u, 257u, 65536u, 0x7FFFFFFFu, kAllOnes}) {
    const auto count = [used](BmpFields& f) { f.colors_used = used; };
    cases.push_back(picture("1-bit, " + std::to_string(used) + " colours used",
                            With(indexed1, count), reference1));
    cases.push_back(picture("8-bit, " + std::to_string(used) + " colours used",
                            With(indexed8, count), reference));
    cases.push_back(
        picture("RLE4, " + std::to_string(used) + " colours used", With(rle4, count), reference));
  }
  // Without a believable bfOffBits the table is read at its full 2^bits
  // entries: far past this file's end, so the table is cut short.
  cases.push_back({"8-bit, 2^32-1 colours used, pixel offset 0",
                   BuildBmp(With(indexed8,
                                 [](BmpFields& f) {
                                   f.colors_used = kAllOnes;
                                   f.pixel_offset = 0;
                                 })),
                   Outcome::kReadError, "Stream read error"});
  // A direct-colour file's colour table only moves its pixels: with 2^32-1
  // entries and no believable offset they start past the end of the file.
  cases.push_back(picture("24-bit, 2^32-1 colours used, pixel offset 0",
                          With(rgb24,
                               [](BmpFields& f) {
                                 f.colors_used = kAllOnes;
                                 f.pixel_offset = 0;
                               }),
                          black));

  // Palette indices past the colours given read as black, never outside the
  // table: every index of 1, 2, 4 and 8 bits against a two-entry table.
  for (const int bits : {1, 2, 4, 8}) {
    BmpFields f;
    f.width = 256;
    f.height = 1;
    f.bit_count = std::uint16_t(bits);
    f.palette = {0xFF0000, 0x00FF00};
    f.colors_used = 2;
    for (int x = 0; x < 256; ++x) f.pixels.push_back(std::uint8_t(x));
    std::vector<std::uint32_t> expected;
    for (int x = 0; x < 256; ++x) {
      const int index = bits == 8   ? x
                        : bits == 4 ? (f.pixels[std::size_t(x / 2)] >> (x % 2 ? 0 : 4)) & 15
                        : bits == 2 ? (f.pixels[std::size_t(x / 4)] >> (6 - 2 * (x % 4))) & 3
                                    : (f.pixels[std::size_t(x / 8)] >> (7 - x % 8)) & 1;
      expected.push_back(index == 0 ? 0xFF0000 : index == 1 ? 0x00FF00 : 0);
    }
    cases.push_back(picture(std::to_string(bits) + "-bit, every index, 2 colours", f,
                            bmp::Bmp24(256, 1, expected)));
  }

  // Bit-field masks: zero, all ones, overlapping, past the pixel, or one
  // bit each (legal: each channel is then 0 or 255).
  struct MaskCase {
    std::string name;
    bmp::Masks masks;
    bool valid;
  };
  const std::vector<MaskCase> masks = {
      {"all zero", {0, 0, 0, 0}, false},
      {"all ones", {kAllOnes, kAllOnes, kAllOnes, 0}, false},
      {"red all ones", {kAllOnes, 0x00FF00, 0x0000FF, 0}, false},
      {"green zero", {0xFF0000, 0, 0x0000FF, 0}, false},
      {"blue and red the same", {0x0000FF, 0x00FF00, 0x0000FF, 0}, false},
      {"one bit each", {0x4, 0x2, 0x1, 0}, true},
      {"top bits", {0x80000000, 0x40000000, 0x20000000, 0}, true},
      {"alpha all ones", {0xFF0000, 0x00FF00, 0x0000FF, kAllOnes}, true},
  };
  for (const int bits : {16, 32}) {
    for (const std::uint32_t header : {40u, 56u, 124u}) {
      for (const MaskCase& m : masks) {
        const bool fits = bits == 32 || (m.masks[0] | m.masks[1] | m.masks[2]) <= 0xFFFF;
        BmpFields f = bits == 16 ? fields16 : fields32;
        f.header_size = header;
        f.masks = m.masks;
        f.compression = m.masks[3] ? bmp::kBiAlphaBitFields : bmp::kBiBitFields;
        const std::string name =
            std::to_string(bits) + "-bit, header " + std::to_string(header) + ", masks " + m.name;
        cases.push_back(m.valid && fits ? picture(name, f, std::nullopt)
                                        : invalid(name, f, kBadMasks));
      }
    }
  }

  // Run-length streams that run, skip and jump past the row and the picture.
  const auto rle = [](int bits, int width, int height, Bytes stream) {
    BmpFields f;
    f.width = width;
    f.height = height;
    f.bit_count = std::uint16_t(bits);
    f.compression = bits == 8 ? bmp::kBiRle8 : bmp::kBiRle4;
    f.palette = {0xFF0000, 0x00FF00, 0x0000FF};
    f.colors_used = 3;
    f.pixels = std::move(stream);
    return f;
  };
  const auto repeat = [](Bytes unit, int times, Bytes tail = {}) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  for (const int bits : {4, 8}) {
    const std::string depth = "RLE" + std::to_string(bits) + " ";
    cases.push_back(picture(depth + "255-runs on a 1 x 1 picture",
                            rle(bits, 1, 1, repeat({255, 0x11}, 300)), std::nullopt));
    cases.push_back(picture(depth + "255-pixel literal on a 1 x 1 picture",
                            rle(bits, 1, 1, repeat({0, 255}, 1, Bytes(128, 0x12))), std::nullopt));
    cases.push_back(picture(depth + "255-pixel literal with 3 bytes",
                            rle(bits, 5, 3, {0, 255, 1, 2, 0}), std::nullopt));
    cases.push_back(
        picture(depth + "10000 ends of line", rle(bits, 5, 3, repeat({0, 0}, 10000)), black));
    cases.push_back(picture(depth + "delta 255, 255 first",
                            rle(bits, 5, 3, {0, 2, 255, 255, 5, 1, 0, 1}), black));
    cases.push_back(picture(depth + "deltas to the right forever, then a run",
                            rle(bits, 5, 3, repeat({0, 2, 255, 0}, 1000, {5, 1})), black));
    cases.push_back(
        picture(depth + "deltas of 0, 0", rle(bits, 5, 3, repeat({0, 2, 0, 0}, 1000)), black));
    cases.push_back(picture(depth + "end of bitmap first", rle(bits, 5, 3, {0, 1, 5, 1}), black));
    cases.push_back(picture(depth + "delta escape cut after its first byte",
                            rle(bits, 5, 3, {0, 2, 1}), black));
    cases.push_back(picture(depth + "wide picture, runs fill it",
                            rle(bits, 3000, 2, repeat({255, 0x01}, 20)), std::nullopt));
  }
  return cases;
}

TEST(HostileFilesTest, EachGivesAPictureOrTheRightError) {
  for (const HostileCase& c : HostileCases()) Check(c);
}

// Every prefix of every hostile file: the cut lands anywhere, even inside a
// field that was already absurd.
TEST(HostileFilesTest, EveryPrefixOfEachGivesAPictureOrAnError) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    for (std::size_t size = 0; size < c.bytes.size(); ++size) {
      const Loaded got = Load(std::span(c.bytes.data(), size));
      if (got.outcome == Outcome::kPicture) {
        EXPECT_EQ(std::pair(got.width, got.height), std::pair(c.width, c.height)) << size;
      }
    }
  }
}

}  // namespace
