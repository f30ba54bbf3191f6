// The BMP reader. Stages over one span: file header, info header (every
// version normalised into one struct), validation, colour table, pixels.
//
// What the reader does with the inputs the format leaves open:
//
// clang-format off
// | input                                          | result                                      |
// |------------------------------------------------|---------------------------------------------|
// | 0 bytes                                        | nullptr: a 0 x 0 picture                    |
// | < 14 bytes; info header, masks or colour       | EReadError "Stream read error"              |
// |   table cut short; header size past the end    |                                             |
// | no "BM"; plane count other than 1              | EInvalidGraphic "Bitmap image is not valid" |
// | header size not 12, 16..64, 108 or >= 124      | EInvalidGraphic                             |
// | 16..64 bytes other than 40, 52, 56             | OS/2 2.x: the 40-byte fields, absent ones   |
// |                                                |   0; its compressions 3 and 4 unsupported   |
// | negative width, height INT32_MIN               | EInvalidGraphic                             |
// | width or height 0 (header otherwise valid)     | nullptr, like an empty file                 |
// | pixels over kMaxBitmapBytes                    | EOSError, before anything is allocated      |
// | bit count, compression or the pair unsupported | EInvalidGraphic                             |
// | RLE with negative (top-down) height            | EInvalidGraphic                             |
// | masks zero, not contiguous, overlapping or     | EInvalidGraphic                             |
// |   wider than the pixel                         |                                             |
// | alpha mask, 4th byte of 32-bit pixels          | ignored: pixels are opaque (X = 0xFF)       |
// | 16 bits without masks                          | 5-5-5                                       |
// | colour-table size 0 (biClrUsed 0)              | 2^bits entries                              |
// | colour-table size past 2^bits                  | 2^bits entries                              |
// | palette index past the colours given           | black                                       |
// | bfOffBits from the end of the masks to the     | pixels start there; table entries at or     |
// |   end of the file                              |   after it are not read (black)             |
// | bfOffBits 0, inside the headers, past the file | pixels start right after the colour table   |
// | biSizeImage                                    | ignored: pixel data runs to the end of file |
// | pixel data short, partial last pixel           | missing pixels black                        |
// | RLE run or literal past the row end            | clipped at the row end                      |
// | RLE delta or end-of-line skip, cut stream, no  | pixels never reached stay black             |
// |   end-of-bitmap                                |                                             |
// | RLE delta or end-of-line past the last row     | decoding stops                              |
// clang-format on
#include "graphics/bmp_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "graphics/exceptions.h"

namespace {

constexpr std::uint64_t kFileHeaderBytes = 14;

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,  // Huffman 1D in an OS/2 2.x header
  kAlphaBitFields = 6,
};

// All input goes through here: every read is checked against the span.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t Size() const { return bytes_.size(); }
  std::uint64_t Remaining() const { return bytes_.size() - position_; }

  std::uint8_t U8() { return Take(1)[0]; }
  std::uint16_t U16() {
    const auto b = Take(2);
    return std::uint16_t(b[0] | b[1] << 8);
  }
  std::uint32_t U32() {
    const auto b = Take(4);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
  }
  std::int32_t I32() { return std::int32_t(U32()); }

  // The next `size` bytes; EReadError when the input ends first.
  std::span<const std::uint8_t> Take(std::uint64_t size) {
    const auto b = Bytes(position_, size);
    position_ += size;
    return b;
  }
  // The next `size` bytes or as many as are left.
  std::span<const std::uint8_t> TakeUpTo(std::uint64_t size) {
    const auto b = Available(position_, size);
    position_ += b.size();
    return b;
  }

  // `size` bytes at `offset`; EReadError unless they are all there.
  std::span<const std::uint8_t> Bytes(std::uint64_t offset, std::uint64_t size) const {
    if (offset > bytes_.size() || size > bytes_.size() - offset) throw EReadError();
    return bytes_.subspan(offset, size);
  }
  // The part of [offset, offset + size) that the input holds, maybe empty:
  // pixel data may legally end early.
  std::span<const std::uint8_t> Available(std::uint64_t offset, std::uint64_t size) const {
    if (offset >= bytes_.size()) return {};
    return bytes_.subspan(offset, std::min<std::uint64_t>(size, bytes_.size() - offset));
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

[[noreturn]] void Fail(std::string message) { throw EInvalidGraphic(std::move(message)); }

using Masks = std::array<std::uint32_t, 3>;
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
  Masks masks{};                 // red, green, blue; defaults filled in
  std::uint64_t mask_bytes = 0;  // masks stored after a 40-byte header
  std::uint32_t off_bits = 0;
};

HeaderKind KindOfHeader(std::uint32_t size) {
  if (size == 12) return HeaderKind::kCore;
  if (size == 40 || size == 52 || size == 56 || size == 108 || size >= 124)
    return HeaderKind::kInfo;
  if (size >= 16 && size <= 64) return HeaderKind::kOs2;
  Fail("Unsupported bitmap header size " + std::to_string(size));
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
  in.U32();  // image size: ignored
  in.U32();  // horizontal resolution
  in.U32();  // vertical resolution
  h.colors_used = in.U32();
  in.U32();  // important colours
  if (h.kind == HeaderKind::kInfo && h.header_bytes >= 52)
    for (auto& mask : h.masks) mask = in.U32();
}

bool HasBitFields(const BmpHeader& h) {
  return h.kind == HeaderKind::kInfo &&
         (h.compression == kBitFields || h.compression == kAlphaBitFields);
}

// File header, info header and the masks that follow a 40-byte header.
BmpHeader ReadHeaders(const ByteCursor& file) {
  ByteCursor in(file.Bytes(0, kFileHeaderBytes));
  const auto magic = in.Take(2);
  in.Take(8);  // file size and reserved words: ignored
  BmpHeader h;
  h.off_bits = in.U32();
  if (magic[0] != 'B' || magic[1] != 'M') throw EInvalidGraphic();
  h.header_bytes = ByteCursor(file.Bytes(kFileHeaderBytes, 4)).U32();
  h.kind = KindOfHeader(h.header_bytes);
  const auto raw = file.Bytes(kFileHeaderBytes, h.header_bytes);
  if (h.kind == HeaderKind::kCore) {
    ParseCoreHeader(ByteCursor(raw), h);
  } else {
    std::array<std::uint8_t, 64> padded{};
    const bool short_os2 = raw.size() < padded.size();
    if (short_os2) std::copy(raw.begin(), raw.end(), padded.begin());
    ParseInfoHeader(ByteCursor(short_os2 ? std::span<const std::uint8_t>(padded) : raw), h);
  }
  if (h.planes != 1) throw EInvalidGraphic();
  if (HasBitFields(h) && h.header_bytes == 40) {
    h.mask_bytes = h.compression == kAlphaBitFields ? 16 : 12;
    ByteCursor masks(file.Bytes(kFileHeaderBytes + 40, h.mask_bytes));
    for (auto& mask : h.masks) mask = masks.U32();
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
      Fail("Bitmap colour masks are not valid");
    seen |= mask;
  }
}

// Bit count x compression x header version, in one place.
void Validate(const BmpHeader& h) {
  if (h.width < 0 || h.height == std::numeric_limits<std::int32_t>::min())
    Fail("Bitmap dimensions are not valid");
  switch (h.bit_count) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      Fail("Unsupported bitmap bit count " + std::to_string(h.bit_count));
  }
  bool supported = false;
  switch (h.compression) {
    case kRgb:
      supported = true;
      break;
    case kRle8:
      supported = h.bit_count == 8;
      break;
    case kRle4:
      supported = h.bit_count == 4;
      break;
    case kBitFields:
    case kAlphaBitFields:
      supported = HasBitFields(h) && (h.bit_count == 16 || h.bit_count == 32);
      break;
  }
  if (!supported)
    Fail("Unsupported bitmap compression " + std::to_string(h.compression) + " for " +
         std::to_string(h.bit_count) + "-bit pixels");
  const bool rle = h.compression == kRle8 || h.compression == kRle4;
  if (rle && h.height < 0) Fail("Run-length encoded bitmap cannot be top-down");
  if (HasBitFields(h)) ValidateMasks(h);
}

// B,G,R per entry; 256 entries whatever the file gives, so that no index can
// read outside the table, and entries the file does not give stay black.
using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

struct ColourTable {
  Palette palette{};
  std::uint64_t pixel_offset = 0;
};

ColourTable ReadColourTable(const ByteCursor& file, const BmpHeader& h) {
  const bool indexed = h.bit_count <= 8;
  const std::uint64_t entry_bytes = h.kind == HeaderKind::kCore ? 3 : 4;
  const std::uint64_t table_start = kFileHeaderBytes + h.header_bytes + h.mask_bytes;
  std::uint64_t entries = h.colors_used;
  if (indexed && entries == 0) entries = std::uint64_t(1) << h.bit_count;
  // bfOffBits is believed when it lies between the headers and the end of
  // the file; it may cut the table short (writers that give fewer entries).
  const bool trusted = h.off_bits >= table_start && h.off_bits <= file.Size();

  ColourTable table;
  table.pixel_offset = trusted ? h.off_bits : table_start + entries * entry_bytes;
  if (!indexed) return table;
  entries = std::min(entries, std::uint64_t(1) << h.bit_count);
  if (trusted) entries = std::min(entries, (h.off_bits - table_start) / entry_bytes);
  ByteCursor in(file.Bytes(table_start, entries * entry_bytes));
  for (std::uint64_t i = 0; i < entries; ++i) {
    const auto bgr = in.Take(entry_bytes);
    std::copy_n(bgr.begin(), 3, table.palette[i].begin());
  }
  return table;
}

// File rows to picture rows: the one place that knows the stored direction.
class RowMap {
 public:
  RowMap(TPixelBuffer& out, bool top_down) : out_(out), top_down_(top_down) {}
  std::uint8_t* Row(std::int64_t stored_row) const {
    const std::int64_t y = top_down_ ? stored_row : out_.height() - 1 - stored_row;
    return out_.data() + std::size_t(y) * out_.stride();
  }

 private:
  TPixelBuffer& out_;
  bool top_down_;
};

// One n-bit channel scaled exactly to 0..255: round(v * 255 / (2^n - 1)).
class Channel {
 public:
  explicit Channel(std::uint32_t mask) {
    while (((mask >> shift_) & 1) == 0) ++shift_;
    max_ = std::uint64_t(mask >> shift_);
    for (std::uint64_t v = 0; v < lut_.size() && v <= max_; ++v) lut_[v] = Scale(v);
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    const std::uint64_t v = (pixel >> shift_) & max_;
    return v < lut_.size() ? lut_[v] : Scale(v);
  }

 private:
  std::uint8_t Scale(std::uint64_t v) const { return std::uint8_t((v * 255 + max_ / 2) / max_); }
  int shift_ = 0;
  std::uint64_t max_ = 0;
  std::array<std::uint8_t, 256> lut_{};
};

struct Channels {
  Channel red, green, blue;
};

void PutOpaqueBlack(std::uint8_t* dst, std::int64_t from, std::int64_t to) {
  for (std::int64_t x = from; x < to; ++x) std::memcpy(dst + x * 4, "\0\0\0\xff", 4);
}

template <int kBits>
std::int64_t IndexedRow(std::span<const std::uint8_t> src, const Palette& palette,
                        std::uint8_t* dst, std::int64_t width) {
  constexpr int kPerByte = 8 / kBits;
  constexpr unsigned kMask = (1u << kBits) - 1;
  const std::int64_t n = std::min<std::int64_t>(width, std::int64_t(src.size()) * kPerByte);
  for (std::int64_t x = 0; x < n; ++x) {
    const int shift = 8 - kBits * int(x % kPerByte + 1);
    const unsigned index = (src[std::size_t(x / kPerByte)] >> shift) & kMask;
    std::memcpy(dst + x * 3, palette[index].data(), 3);
  }
  return n;
}

std::int64_t Bgr24Row(std::span<const std::uint8_t> src, std::uint8_t* dst, std::int64_t width) {
  const std::int64_t n = std::min<std::int64_t>(width, std::int64_t(src.size()) / 3);
  if (n > 0) std::memcpy(dst, src.data(), std::size_t(n) * 3);
  return n;
}

// 32-bit pixels with the default masks: B,G,R,X with X made opaque.
std::int64_t Bgrx32Row(std::span<const std::uint8_t> src, std::uint8_t* dst, std::int64_t width) {
  const std::int64_t n = std::min<std::int64_t>(width, std::int64_t(src.size()) / 4);
  for (std::int64_t x = 0; x < n; ++x) {
    std::memcpy(dst + x * 4, src.data() + x * 4, 3);
    dst[x * 4 + 3] = 0xFF;
  }
  return n;
}

template <int kInBytes, int kOutBytes>
std::int64_t MaskedRow(std::span<const std::uint8_t> src, const Channels& c, std::uint8_t* dst,
                       std::int64_t width) {
  const std::int64_t n = std::min<std::int64_t>(width, std::int64_t(src.size()) / kInBytes);
  for (std::int64_t x = 0; x < n; ++x) {
    const std::uint8_t* p = src.data() + x * kInBytes;
    std::uint32_t pixel = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
    if constexpr (kInBytes == 4) pixel |= std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    std::uint8_t* q = dst + x * kOutBytes;
    q[0] = c.blue(pixel);
    q[1] = c.green(pixel);
    q[2] = c.red(pixel);
    if constexpr (kOutBytes == 4) q[3] = 0xFF;
  }
  return n;
}

// Uncompressed rows (palette, direct or bit fields); a short file leaves the
// rest black.
void DecodeRows(const ByteCursor& file, const BmpHeader& h, const ColourTable& table,
                TPixelBuffer& out) {
  const RowMap rows(out, h.height < 0);
  const std::int64_t width = out.width();
  const std::uint64_t stride = RowStride(width, h.bit_count);
  const Channels channels{Channel(h.masks[0]), Channel(h.masks[1]), Channel(h.masks[2])};
  const bool plain32 = h.masks == kMasks888;
  const auto& palette = table.palette;

  for (std::int64_t i = 0; i < out.height(); ++i) {
    const auto src = file.Available(table.pixel_offset + std::uint64_t(i) * stride, stride);
    std::uint8_t* dst = rows.Row(i);
    std::int64_t done = 0;
    switch (h.bit_count) {
      case 1:
        done = IndexedRow<1>(src, palette, dst, width);
        break;
      case 4:
        done = IndexedRow<4>(src, palette, dst, width);
        break;
      case 8:
        done = IndexedRow<8>(src, palette, dst, width);
        break;
      case 16:
        done = MaskedRow<2, 3>(src, channels, dst, width);
        break;
      case 24:
        done = Bgr24Row(src, dst, width);
        break;
      case 32:
        done = plain32 ? Bgrx32Row(src, dst, width) : MaskedRow<4, 4>(src, channels, dst, width);
        PutOpaqueBlack(dst, done, width);
        break;
    }
    // Past the data the buffer is already black, except the 32-bit X bytes.
    if (src.empty() && h.bit_count != 32) break;
  }
}

// RLE8/RLE4 straight into the picture; every run, literal and delta is
// clipped against the row and the picture.
void DecodeRle(const ByteCursor& file, const BmpHeader& h, const ColourTable& table,
               TPixelBuffer& out) {
  const RowMap rows(out, false);
  const std::int64_t width = out.width(), height = out.height();
  const bool rle4 = h.compression == kRle4;
  ByteCursor in(file.Available(table.pixel_offset, file.Size()));
  std::int64_t x = 0, y = 0;  // y counts stored rows, bottom first
  // Runs and literals are clipped to the row before they are written, so a
  // pixel needs no test of its own; the row is found once per run.
  const auto put = [&](std::uint8_t* row, std::uint8_t index) {
    std::memcpy(row + x * 3, table.palette[index].data(), 3);
    ++x;
  };

  while (y < height && in.Remaining() >= 2) {
    const std::uint8_t count = in.U8(), value = in.U8();
    if (count > 0) {
      const std::int64_t n = std::clamp<std::int64_t>(width - x, 0, count);
      std::uint8_t* row = rows.Row(y);
      if (rle4)
        for (std::int64_t i = 0; i < n; ++i) put(row, i % 2 ? value & 15 : value >> 4);
      else
        for (std::int64_t i = 0; i < n; ++i) put(row, value);
      x += count - n;
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return;
    } else if (value == 2) {  // delta: skipped pixels stay black
      if (in.Remaining() < 2) return;
      x += in.U8();
      y += in.U8();
    } else {  // absolute run of `value` indices, padded to 16 bits
      const std::uint64_t data = rle4 ? (value + 1u) / 2 : value;
      const auto literal = in.TakeUpTo(data + (data & 1));
      const std::int64_t given =
          std::min<std::int64_t>(value, std::int64_t(literal.size()) * (rle4 ? 2 : 1));
      const std::int64_t n = std::clamp<std::int64_t>(width - x, 0, given);
      std::uint8_t* row = rows.Row(y);
      for (std::int64_t i = 0; i < n; ++i) {
        const std::uint8_t b = literal[std::size_t(rle4 ? i / 2 : i)];
        put(row, rle4 ? (i % 2 ? b & 15 : b >> 4) : b);
      }
      if (given < value) return;  // cut stream
      x += value - n;
    }
  }
}

}  // namespace

TBitmapHandle DecodeBmp(std::span<const std::uint8_t> bytes) {
  return DecodeBmp(bytes, kMaxBitmapBytes);
}

TBitmapHandle DecodeBmp(std::span<const std::uint8_t> bytes, std::uint64_t max_bitmap_bytes) {
  if (bytes.empty()) return nullptr;
  const ByteCursor file(bytes);
  const BmpHeader h = ReadHeaders(file);
  Validate(h);

  const std::int64_t width = h.width, height = h.height < 0 ? -h.height : h.height;
  const TPixelFormat format = h.bit_count == 32 ? pf32bit : pf24bit;
  // Sizes are checked before anything is allocated or looped over.
  if (CheckedBitmapBytes(width, height, format) > max_bitmap_bytes)
    throw EOSError(ENOMEM, "The picture is too large: " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels");

  const ColourTable table = ReadColourTable(file, h);
  if (width == 0 || height == 0) return nullptr;
  auto out = std::make_unique<TPixelBuffer>(int(width), int(height), format);
  if (h.compression == kRle8 || h.compression == kRle4)
    DecodeRle(file, h, table, *out);
  else
    DecodeRows(file, h, table, *out);
  return out;
}
