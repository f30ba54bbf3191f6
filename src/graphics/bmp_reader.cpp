// The BMP reader. Stages over one byte source: the headers and the colour
// table (bmp_format.cpp, every header version normalised into one struct and
// validated), then the pixels, by their kind (the table kKinds below). Pixel
// rows are read straight into the picture where the stored layout is the
// picture's (24 bits), else a chunk of rows at a time.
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
// |                                                |   0; compression 3 is Huffman 1D (1 bit),   |
// |                                                |   4 is RLE24 (24 bits)                      |
// | "BA": an OS/2 bitmap array                     | its first "BM" entry; none: EInvalidGraphic |
// | array chain looping or past the end of file    | EInvalidGraphic                             |
// | negative width, height INT32_MIN               | EInvalidGraphic                             |
// | width or height 0 (header otherwise valid)     | nullptr, like an empty file                 |
// | the open's peak past the memory available      | EOSError, before anything is allocated      |
// | 1, 2, 4, 8 bits                                | palette; 2 bits: 4 colours                  |
// | bit count, compression or the pair unsupported | EInvalidGraphic, the compression by name    |
// | 64 bits (s2.13 linear light)                   | sRGB rounded to nearest; alpha ignored      |
// | bit count 0                                    | JPEG/PNG (4/5, Windows headers) only        |
// | RLE, Huffman 1D with negative (top-down)       | EInvalidGraphic                             |
// |   height                                       |                                             |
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
// |                                                |   (JPEG/PNG: the stream's length, 0 or past |
// |                                                |   the end of the file: to the end)          |
// | JPEG/PNG stream of another size than the       | EInvalidGraphic "Bitmap image is not valid" |
// |   header's                                     |   before the library allocates              |
// | JPEG/PNG stream broken                         | EInvalidGraphic naming the library's reason |
// | JPEG/PNG stream cut short                      | rows not reached black                      |
// | Huffman 1D: invalid code, run past the row end | decoding stops: the rest black              |
// | pixel data short, partial last pixel; the file | missing pixels black                        |
// |   cut short while it is read                   |                                             |
// | RLE run or literal past the row end            | clipped at the row end                      |
// | RLE delta or end-of-line skip, cut stream, no  | pixels never reached stay black             |
// |   end-of-bitmap                                |                                             |
// | RLE delta or end-of-line past the last row     | decoding stops                              |
// clang-format on
#include "graphics/bmp_reader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/bmp_embedded.h"
#include "graphics/bmp_format.h"
#include "graphics/bmp_pixels.h"
#include "graphics/bmp_rows24.h"
#include "graphics/bmp_walk.h"
#include "graphics/memory_budget.h"
#include "graphics/parallel_rows.h"
#include "graphics/pixel_packing.h"

namespace {

// Rows that are not copied as stored are read this many bytes at a time.
constexpr std::uint64_t kScratchBytes = std::uint64_t(1) << 20;

void PutOpaqueBlack(std::uint8_t* dst, std::int64_t from, std::int64_t to) {
  if (to > from) FillBgrxRow(dst + from * 4, std::size_t(to - from), clBlack);
}

// Rows held this many at a time for decoding.
std::uint64_t ScratchRows(const BmpLayout& layout) {
  const std::uint64_t stride = std::max<std::uint64_t>(layout.Stride(), 1);
  return std::clamp<std::uint64_t>(kScratchBytes / stride, 1, std::uint64_t(layout.height));
}

// Uncompressed rows (palette, direct or bit fields); a short file leaves the
// rest black.
void DecodeRows(ByteSource& file, const BmpLayout& h, PixelBuffer& out) {
  if (h.bit_count == 24) return Read24BitRows(file, h, out);
  const RowMap rows(out, h.top_down);
  const std::int64_t in_file = RowsInFile(file, h);
  const std::int64_t width = out.Width();
  const std::uint64_t stride = h.Stride();
  const BmpStoredPixels stored(h);
  const std::uint64_t chunk_rows = ScratchRows(h);
  std::vector<std::uint8_t> scratch(std::size_t(chunk_rows * stride));
  bool ended = false;  // the data ended: no more reads

  RowBatches batches(out.Height(), std::int64_t(chunk_rows), rows.Fresh(in_file));
  for (RowBatches::Batch batch; batches.Take(batch);) {
    const std::int64_t first = batch.first;
    const std::uint64_t count = std::uint64_t(batch.end - batch.first);
    std::uint64_t got = 0;
    if (!ended) {
      got = file.ReadAt(h.pixel_offset + std::uint64_t(first) * stride,
                        {scratch.data(), std::size_t(count * stride)});
      ended = got < count * stride;
    }
    for (std::uint64_t r = 0; r < count; ++r) {
      const std::uint64_t at = r * stride;
      const std::span<const std::uint8_t> src(
          scratch.data() + at, at < got ? std::size_t(std::min(stride, got - at)) : 0);
      std::uint8_t* dst = rows.Row(first + std::int64_t(r));
      const std::int64_t done = stored.Row(src, dst, width);
      if (h.bit_count == 32) PutOpaqueBlack(dst, done, width);
      // Past the data the buffer is already black, except the 32-bit X bytes.
      if (src.empty() && h.bit_count != 32) return;
    }
  }
}

// RLE8/RLE4 straight into the picture; every run, literal and delta is
// clipped against the row and the picture.
class PictureRleSink {
 public:
  explicit PictureRleSink(PixelBuffer& out) : rows_(out, false) {}
  // Runs and literals are clipped to the row before they come here, so a
  // pixel needs no test of its own; the row is found once per run.
  template <class Colour>
  void Run(std::int64_t y, std::int64_t x, std::int64_t n, Colour colour) {
    std::uint8_t* dst = rows_.Row(y) + x * 3;
    for (std::int64_t i = 0; i < n; ++i, dst += 3) std::memcpy(dst, colour(i), 3);
  }
  bool NextRow(std::int64_t) { return true; }

 private:
  RowMap rows_;
};

// RLE and the fax code, from the stream's start.
void DecodeWalked(ByteSource& file, const BmpLayout& h, PixelBuffer& out) {
  BmpChunkedStream in(file, h.pixel_offset);
  PictureRleSink sink(out);
  WalkBmpStream(in, h, sink);
}

// A picture of the layout's size, zero-filled, that `fill` decodes into.
template <void (*fill)(ByteSource&, const BmpLayout&, PixelBuffer&)>
BitmapHandle IntoNewPicture(ByteSource& file, const BmpLayout& h) {
  auto out = std::make_unique<PixelBuffer>(int(h.width), int(h.height), h.Format());
  fill(file, h, *out);
  return out;
}

// The whole stream, through its library; a full decode is never cancelled.
BitmapHandle DecodeEmbedded(ByteSource& file, const BmpLayout& h) {
  return EmbeddedPixelsOrFail(DecodeEmbeddedPixels(file, h), h);
}

std::uint64_t RowsWorkingBytes(const BmpLayout& h) {
  return h.bit_count == 24 ? 0 : ScratchRows(h) * h.Stride();
}

std::uint64_t WalkedWorkingBytes(const BmpLayout&) { return BmpChunkedStream::kChunk; }

constexpr BmpKind kRowsKind = {IntoNewPicture<DecodeRows>, RowsWorkingBytes, SampleStoredRows};
constexpr BmpKind kWalkedKind = {IntoNewPicture<DecodeWalked>, WalkedWorkingBytes,
                                 SampleWalkedStream};
constexpr BmpKind kEmbeddedKind = {DecodeEmbedded, EmbeddedDecodeWorkingBytes,
                                   SampleEmbeddedStream};

struct KindRow {
  BmpPixels pixels;
  BmpKind kind;
};

// In BmpPixels' order, every kind once.
constexpr KindRow kKinds[] = {
    {BmpPixels::kRows, kRowsKind},        {BmpPixels::kRle8, kWalkedKind},
    {BmpPixels::kRle4, kWalkedKind},      {BmpPixels::kRle24, kWalkedKind},
    {BmpPixels::kHuffman1D, kWalkedKind}, {BmpPixels::kJpeg, kEmbeddedKind},
    {BmpPixels::kPng, kEmbeddedKind},
};

constexpr bool EveryKindInOrder() {
  for (std::size_t i = 0; i < std::size(kKinds); ++i)
    if (std::size_t(kKinds[i].pixels) != i) return false;
  return std::size(kKinds) == kBmpPixelsKinds;
}
static_assert(EveryKindInOrder(), "a row for every kind of pixel source, in BmpPixels' order");

}  // namespace

const BmpKind& BmpKindOf(BmpPixels pixels) { return kKinds[std::size_t(pixels)].kind; }

std::uint64_t BmpDecodeWorkingBytes(const BmpLayout& layout) {
  return layout.Empty() ? 0 : BmpKindOf(layout.pixels).working_bytes(layout);
}

BitmapHandle DecodeBmpPixels(ByteSource& source, const BmpLayout& layout) {
  return layout.Empty() ? nullptr : BmpKindOf(layout.pixels).decode(source, layout);
}

namespace {

// The headers, the budget (against `available`, or the system's memory),
// then the pixels.
BitmapHandle WeighedDecode(ByteSource& source, const LoadReserve& reserve,
                           std::optional<std::uint64_t> available) {
  const BmpLayout layout = ReadBmpLayout(source);
  if (layout.Empty()) return nullptr;
  CheckLoadBudget(layout.width, layout.height, layout.Format(), BmpDecodeWorkingBytes(layout),
                  reserve, available);
  return DecodeBmpPixels(source, layout);
}

}  // namespace

BitmapHandle DecodeBmp(ByteSource& source, std::uint64_t available_bytes) {
  return WeighedDecode(source, {}, available_bytes);
}

BitmapHandle DecodeBmp(std::span<const std::uint8_t> bytes) {
  MemorySource source(bytes);
  return WeighedDecode(source, {}, std::nullopt);
}

BitmapHandle DecodeBmp(std::span<const std::uint8_t> bytes, std::uint64_t available_bytes) {
  MemorySource source(bytes);
  return DecodeBmp(source, available_bytes);
}

BitmapHandle LoadBmp(ByteSource& source, const LoadReserve& reserve) {
  return WeighedDecode(source, reserve, std::nullopt);
}
