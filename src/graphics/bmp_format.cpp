// The headers of a BMP file: file header, info header (every version
// normalised into one struct), validation, colour table; and the chunked
// stream the walked kinds are read through. The headers and the table are
// read whole and parsed through a checked cursor. What the reader does with
// the inputs the format leaves open is the table at the top of
// bmp_reader.cpp.
#include "graphics/bmp_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "graphics/byte_cursor.h"
#include "graphics/exceptions.h"

namespace {
constexpr std::uint64_t kFileHeaderBytes = 14;
// The most of an info header the reader looks at (40 bytes, masks, and the
// OS/2 2.x fields it ignores); larger headers are checked for length only.
constexpr std::uint64_t kParsedHeaderBytes = 64;

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,  // Huffman 1D in an OS/2 2.x header
  kJpeg = 4,       // RLE24 in an OS/2 2.x header
  kPng = 5,
  kAlphaBitFields = 6,
  kCmyk = 11,
  kCmykRle8 = 12,
  kCmykRle4 = 13,
};

using Masks = BmpMasks;
constexpr Masks kMasks555 = {0x7C00, 0x03E0, 0x001F};
constexpr Masks kMasks888 = {0xFF0000, 0x00FF00, 0x0000FF};

enum class HeaderKind { kCore, kOs2, kInfo };

// Every header version, normalised.
struct BmpHeader {
  HeaderKind kind = HeaderKind::kInfo;
  std::uint32_t header_bytes = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // as stored: negative for rows stored top first
  int planes = 0;
  int bit_count = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t colors_used = 0;
  std::uint32_t image_bytes = 0;  // biSizeImage
  Masks masks{};                  // red, green, blue; defaults filled in
  std::uint64_t mask_bytes = 0;   // masks stored after a 40-byte header
  std::uint32_t off_bits = 0;
  std::uint64_t base = 0;  // where the file header stands (inside an OS/2 bitmap array)
};

HeaderKind KindOfHeader(std::uint32_t size) {
  if (size == 12) return HeaderKind::kCore;
  if (size == 40 || size == 52 || size == 56 || size == 108 || size >= 124)
    return HeaderKind::kInfo;
  if (size >= 16 && size <= 64) return HeaderKind::kOs2;
  Fail(ErrorReason::kHeaderSize, {std::to_string(size)});
}

// 12 bytes: 16-bit unsigned dimensions, always bottom-up.
void ParseCoreHeader(ByteCursor in, BmpHeader& h) {
  in.U32();  // size
  h.width = in.U16();
  h.height = in.U16();
  h.planes = in.U16();
  h.bit_count = in.U16();
}

// 40 bytes; the 52/56-byte and V4/V5 headers add masks after these fields.
// An OS/2 2.x header shares this layout and may end early: absent fields are 0.
void ParseInfoHeader(ByteCursor in, BmpHeader& h) {
  in.U32();  // size
  h.width = in.I32();
  h.height = in.I32();
  h.planes = in.U16();
  h.bit_count = in.U16();
  h.compression = in.U32();
  h.image_bytes = in.U32();  // JPEG and PNG only: the stream's length
  in.U32();                  // horizontal resolution
  in.U32();                  // vertical resolution
  h.colors_used = in.U32();
  in.U32();  // important colours
  if (h.kind == HeaderKind::kInfo && h.header_bytes >= 52)
    for (auto& mask : h.masks) mask = in.U32();
}

bool HasBitFields(const BmpHeader& h) {
  return h.kind == HeaderKind::kInfo &&
         (h.compression == kBitFields || h.compression == kAlphaBitFields);
}

// An OS/2 bitmap array ("BA") is a chain of 14-byte headers, each followed
// by a file header and an info header of one bitmap (whose pixel offset
// counts from the start of the whole file), each pointing at the next. The
// first plain bitmap ("BM") of the chain is the one shown; icons and
// pointers ("CI", "IC", "PT", "CP") are passed over. The chain must run
// forward, so that it cannot loop.
std::uint64_t FirstBitmapOfArray(ByteSource& file) {
  std::uint64_t at = 0;
  for (;;) {
    const std::vector<std::uint8_t> entry = file.ReadExactly(at, kFileHeaderBytes + 2);
    ByteCursor in(entry);
    const auto magic = in.Take(2);
    if (magic[0] != 'B' || magic[1] != 'A') Fail(ErrorReason::kNotValid);
    in.U32();  // this entry's header size
    const std::uint32_t next = in.U32();
    in.Take(4);  // the display it is meant for
    const auto type = in.Take(2);
    if (type[0] == 'B' && type[1] == 'M') return at + kFileHeaderBytes;
    if (next == 0) Fail(ErrorReason::kNotValid);  // no plain bitmap: not one we show
    if (next <= at) Fail(ErrorReason::kArrayLoops);
    if (next >= file.Size()) Fail(ErrorReason::kArrayPastEnd);
    at = next;
  }
}

// File header, info header and the masks that follow a 40-byte header.
BmpHeader ReadHeaders(ByteSource& file) {
  BmpHeader h;
  const std::vector<std::uint8_t> signature = file.ReadExactly(0, 2);
  if (signature[0] == 'B' && signature[1] == 'A') h.base = FirstBitmapOfArray(file);
  const std::vector<std::uint8_t> file_header = file.ReadExactly(h.base, kFileHeaderBytes);
  ByteCursor in(file_header);
  const auto magic = in.Take(2);
  in.Take(8);  // file size and reserved words: ignored
  h.off_bits = in.U32();
  if (magic[0] != 'B' || magic[1] != 'M') Fail(ErrorReason::kNotValid);
  const std::uint64_t info_at = h.base + kFileHeaderBytes;
  h.header_bytes = ByteCursor(file.ReadExactly(info_at, 4)).U32();
  h.kind = KindOfHeader(h.header_bytes);
  // The whole header must be there, though only its start is parsed.
  if (h.header_bytes > file.Size() - info_at) Fail(ErrorReason::kStreamRead);
  const std::vector<std::uint8_t> raw =
      file.ReadExactly(info_at, std::min<std::uint64_t>(h.header_bytes, kParsedHeaderBytes));
  if (h.kind == HeaderKind::kCore) {
    ParseCoreHeader(ByteCursor(raw), h);
  } else {
    std::array<std::uint8_t, kParsedHeaderBytes> padded{};
    std::copy(raw.begin(), raw.end(), padded.begin());
    ParseInfoHeader(ByteCursor(padded), h);
  }
  if (h.planes != 1) Fail(ErrorReason::kNotValid);
  if (HasBitFields(h) && h.header_bytes == 40) {
    h.mask_bytes = h.compression == kAlphaBitFields ? 16 : 12;
    const std::vector<std::uint8_t> masks = file.ReadExactly(info_at + 40, h.mask_bytes);
    ByteCursor masks_in(masks);
    for (auto& mask : h.masks) mask = masks_in.U32();
  }
  // Plain 16 and 32 bits get their default masks, so that one pixel path
  // serves them and the bit fields alike.
  if (!HasBitFields(h)) h.masks = h.bit_count == 16 ? kMasks555 : kMasks888;
  return h;
}

// Adding the lowest set bit carries through a contiguous run and clears it.
bool IsContiguous(std::uint32_t mask) {
  const std::uint32_t low = mask & (~mask + 1);
  return ((mask + low) & mask) == 0;
}

void ValidateMasks(const BmpHeader& h) {
  std::uint32_t seen = 0;
  const std::uint64_t limit = std::uint64_t(1) << h.bit_count;
  for (const std::uint32_t mask : h.masks) {
    if (mask == 0 || !IsContiguous(mask) || mask >= limit || (mask & seen) != 0)
      Fail(ErrorReason::kMasks);
    seen |= mask;
  }
}

// The pixels a valid pair of bit count and compression gives, in this
// header family; nullopt for a pair no writer uses.
std::optional<BmpPixels> PixelsOf(const BmpHeader& h) {
  const bool os2 = h.kind == HeaderKind::kOs2, info = h.kind == HeaderKind::kInfo;
  switch (h.compression) {
    case kRgb:
      if (h.bit_count != 0) return BmpPixels::kRows;
      break;
    case kRle8:
      if (h.bit_count == 8) return BmpPixels::kRle8;
      break;
    case kRle4:
      if (h.bit_count == 4) return BmpPixels::kRle4;
      break;
    case kBitFields:
      if (os2 && h.bit_count == 1) return BmpPixels::kHuffman1D;
      [[fallthrough]];
    case kAlphaBitFields:
      if (info && (h.bit_count == 16 || h.bit_count == 32)) return BmpPixels::kRows;
      break;
    case kJpeg:
      if (os2 && h.bit_count == 24) return BmpPixels::kRle24;
      if (info && h.bit_count == 0) return BmpPixels::kJpeg;
      break;
    case kPng:
      if (info && h.bit_count == 0) return BmpPixels::kPng;
      break;
  }
  return std::nullopt;
}

// Bit count x compression x header version, in one place.
BmpPixels Validate(const BmpHeader& h) {
  // What is left fits every int size of the program (kMaxPictureSide): the
  // fields are 32-bit, and a top-down height's magnitude is one short of 2^31.
  if (h.width < 0 || h.height == std::numeric_limits<std::int32_t>::min())
    Fail(ErrorReason::kDimensions);
  switch (h.bit_count) {
    case 0:  // JPEG and PNG pixels say no depth
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
    case 64:
      break;
    default:
      Fail(ErrorReason::kBitCount, {std::to_string(h.bit_count)});
  }
  const std::optional<BmpPixels> pixels = PixelsOf(h);
  if (!pixels) {
    const std::string name = BmpCompressionName(h.compression, h.kind == HeaderKind::kOs2);
    if (h.bit_count == 0 && h.compression == kRgb) Fail(ErrorReason::kBitCount, {"0"});
    if (h.bit_count == 0) Fail(ErrorReason::kCompressionWithoutBits, {name});
    Fail(ErrorReason::kCompression, {name, std::to_string(h.bit_count)});
  }
  if (h.bit_count == 64 && h.kind == HeaderKind::kCore) Fail(ErrorReason::kBitCount, {"64"});
  if (IsWalked(*pixels) && h.height < 0)
    Fail(ErrorReason::kTopDown, {*pixels == BmpPixels::kHuffman1D ? "Huffman 1D" : "Run-length"});
  if (HasBitFields(h)) ValidateMasks(h);
  return *pixels;
}

// Fills the palette and the pixel offset.
void ReadColourTable(ByteSource& file, const BmpHeader& h, BmpLayout& out) {
  const bool indexed = h.bit_count >= 1 && h.bit_count <= 8;
  const std::uint64_t entry_bytes = h.kind == HeaderKind::kCore ? 3 : 4;
  const std::uint64_t table_start = h.base + kFileHeaderBytes + h.header_bytes + h.mask_bytes;
  std::uint64_t entries = h.colors_used;
  if (indexed && entries == 0) entries = std::uint64_t(1) << h.bit_count;
  // bfOffBits is believed when it lies between the headers and the end of
  // the file; it may cut the table short (writers that give fewer entries).
  const bool trusted = h.off_bits >= table_start && h.off_bits <= file.Size();

  out.pixel_offset = trusted ? h.off_bits : table_start + entries * entry_bytes;
  if (!indexed) return;
  entries = std::min(entries, std::uint64_t(1) << h.bit_count);
  if (trusted) entries = std::min(entries, (h.off_bits - table_start) / entry_bytes);
  const std::vector<std::uint8_t> table = file.ReadExactly(table_start, entries * entry_bytes);
  ByteCursor in(table);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const auto bgr = in.Take(entry_bytes);
    std::copy_n(bgr.begin(), 3, out.palette[i].begin());
  }
}

}  // namespace

std::string BmpCompressionName(std::uint32_t compression, bool os2_header) {
  switch (compression) {
    case kRle8:
      return "RLE8";
    case kRle4:
      return "RLE4";
    case kBitFields:
      return os2_header ? "Huffman 1D" : "bit fields";
    case kJpeg:
      return os2_header ? "RLE24" : "JPEG";
    case kPng:
      return "PNG";
    case kAlphaBitFields:
      return "alpha bit fields";
    case kCmyk:
      return "CMYK";
    case kCmykRle8:
      return "CMYK RLE8";
    case kCmykRle4:
      return "CMYK RLE4";
  }
  return std::to_string(compression);
}

BmpLayout ReadBmpLayout(ByteSource& source) {
  BmpLayout layout;
  layout.file_size = source.Size();
  if (source.Size() == 0) return layout;
  const BmpHeader h = ReadHeaders(source);
  layout.pixels = Validate(h);

  layout.width = h.width;
  layout.height = h.height < 0 ? -h.height : h.height;
  layout.top_down = h.height < 0;
  layout.bit_count = h.bit_count;
  layout.stream_bytes = h.image_bytes;
  layout.masks = h.masks;
  layout.default_masks = h.masks == kMasks888;
  ReadColourTable(source, h, layout);
  return layout;
}

BmpChunkedStream::BmpChunkedStream(ByteSource& source, std::uint64_t begin, std::uint64_t limit)
    : source_(source),
      next_(begin),
      end_(source.Size()),
      limited_(begin < source.Size() && limit < source.Size() - begin) {
  if (limited_) end_ = begin + limit;
  if (begin >= source.Size()) end_ = next_;
}

bool BmpChunkedStream::Refill(std::size_t size) {
  if (next_ >= end_) {
    limit_reached_ = limited_;
    return false;
  }
  // Keep what is left, then read up to a chunk behind it.
  const std::size_t left = held_ - position_;
  if (buffer_.empty()) buffer_.resize(kChunk + 256);
  std::memmove(buffer_.data(), buffer_.data() + position_, left);
  position_ = 0;
  held_ = left;
  const std::size_t want = std::size_t(std::min<std::uint64_t>(kChunk, end_ - next_));
  const std::uint64_t got = source_.ReadAt(next_, {buffer_.data() + held_, want});
  held_ += std::size_t(got);
  next_ += got;
  if (got < want) {  // the file is shorter now: the stream ends here
    end_ = next_;
    limited_ = false;
  }
  if (position_ + size <= held_) return true;
  if (next_ >= end_) limit_reached_ = limited_;
  return false;
}
