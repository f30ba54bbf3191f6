// What the PNG decoder does with the inputs the format leaves open:
//
// clang-format off
// | input                                        | result                                        |
// |----------------------------------------------|-----------------------------------------------|
// | 1, 2, 4, 8 bits; palette, gray               | B,G,R as stored (a palette's entries)         |
// | 16 bits                                      | each sample (v * 255 + 32767) / 65535         |
// | alpha, tRNS                                  | ignored: the colour as stored, as for BMP     |
// | interlaced                                   | each pass's pixels put in place               |
// | eXIf with orientation 2-8                    | turned as it says                             |
// | sRGB with gAMA, cHRM                         | sRGB alone (libpng fills the others from it)  |
// | cut before the pixels                        | kDamaged "the file ends before its pixels"    |
// | cut in the pixels                            | the rows (or passes) read; the rest black     |
// | a CRC or zlib error, a bad header            | kDamaged with libpng's words after ours       |
// | Adler-32 wrong, every CRC right              | the rows as zlib gives them: not checked      |
// | chunks after the last row                    | not read                                      |
// | a header's size past the memory available    | EOSError before anything large is allocated   |
// clang-format on
#include "graphics/png_decoder.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/exceptions.h"
#include "graphics/exif_orientation.h"
#include "graphics/oriented_rows.h"
#include "graphics/png_library.h"
#include "graphics/source_stream.h"

namespace {

constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The most libpng allocates for one ancillary chunk (a profile, EXIF).
constexpr std::size_t kMostChunkBytes = std::size_t(8) << 20;
// zlib's window and state, libpng's own structures.
constexpr std::uint64_t kLibraryBytes = std::uint64_t(1) << 20;

size_t ReadInput(void* context, unsigned char* out, size_t size) {
  return static_cast<SourceStream*>(context)->Read(out, size);
}

struct CloseFile {
  void operator()(PngFile* file) const { PngClose(file); }
};

// A failed call's reason, thrown after the call has returned.
[[noreturn]] void FailWith(PngResult result, const PngFile* file, const SourceStream& stream,
                           const char* cut_where) {
  stream.ThrowIfReadFailed();
  switch (result) {
    case kPngCut:
      Fail(ErrorReason::kDamaged, {"PNG", cut_where});
    case kPngNoMemory:
      Fail(ErrorReason::kNoMemory, {"reading a PNG picture"});
    case kPngOk:
    case kPngBroken:
      break;
  }
  Fail(ErrorReason::kDamaged, {"PNG", std::string("libpng says \"") + PngMessage(file) + "\""});
}

std::string KindOf(const PngInfo& info) {
  std::string colour;
  switch (info.color_type) {
    case PNG_COLOR_TYPE_GRAY:
      colour = "gray";
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      colour = "gray+alpha";
      break;
    case PNG_COLOR_TYPE_RGB:
      colour = "RGB";
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      colour = "RGBA";
      break;
    default:
      colour = "palette";
      break;
  }
  return "PNG, " + std::to_string(info.bit_depth) + "-bit " + colour +
         (info.interlaced ? ", interlaced" : "");
}

ColourInfo ColoursOf(const PngInfo& info) {
  ColourInfo colour;
  if (info.icc_size > 0) colour.icc.assign(info.icc, info.icc + info.icc_size);
  if (info.srgb_intent >= 0) {
    colour.srgb_intent = info.srgb_intent;
    return colour;
  }
  if (info.has_gamma) colour.gamma = info.gamma;
  if (info.has_chromaticities) {
    const unsigned* c = info.chromaticities;
    colour.chromaticities = Chromaticities{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
  }
  return colour;
}

// 16-bit big-endian samples to 8 bits, in place (the output trails the input).
void To8Bits(std::uint8_t* row, std::size_t samples) {
  for (std::size_t i = 0; i < samples; ++i)
    row[i] = SampleTo8(std::uint32_t(row[2 * i]) << 8 | row[2 * i + 1]);
}

// Adam7: where each pass's pixels stand.
struct Pass {
  int x0, dx, y0, dy;
};
constexpr Pass kPasses[7] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                             {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
std::int64_t PassLength(std::int64_t length, int start, int step) {
  return length > start ? (length - start + step - 1) / step : 0;
}

// The size stands in the first chunk, which the format requires to be IHDR:
// it is weighed before libpng reads on, so that a giant whose few bytes of
// "data" are anything at all is refused for its size, not for the bytes
// after it. Either way round, as an eXIf read later may turn it; the full
// weighing follows once the headers are read.
void WeighFirstChunk(ByteSource& source, const LoadBudget& budget) {
  std::uint8_t head[24];
  if (source.ReadAt(0, head) < sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0) return;
  const auto be32 = [&head](int at) {
    return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 |
           std::uint32_t(head[at + 2]) << 8 | head[at + 3];
  };
  const std::int64_t width = be32(16), height = be32(20);
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return;  // libpng's
  try {
    budget.Check(width, height, 0);
  } catch (const Exception&) {
    budget.Check(height, width, 0);
  }
}

}  // namespace

bool IsPng(std::span<const std::uint8_t> head) {
  return head.size() >= sizeof kSignature && std::equal(kSignature, kSignature + 8, head.begin());
}

DecodedPicture DecodePngPicture(ByteSource& source, const LoadBudget& budget) {
  WeighFirstChunk(source, budget);
  SourceStream stream(source);
  const PngInput input{&stream, ReadInput};
  const std::unique_ptr<PngFile, CloseFile> file(PngOpen(&input, kMostChunkBytes));
  if (!file) Fail(ErrorReason::kNoMemory, {"reading a PNG picture"});
  PngInfo info;
  if (const PngResult r = PngReadInfo(file.get(), &info); r != kPngOk)
    FailWith(r, file.get(), stream, "the file ends before its pixels");

  DecodedPicture picture;
  picture.format = PictureFormatId::kPng;
  picture.kind = KindOf(info);
  picture.stored_width = info.width;
  picture.stored_height = info.height;
  picture.bits_per_sample = info.color_type == PNG_COLOR_TYPE_PALETTE ? 8 : info.bit_depth;
  if (info.exif_size > 0) picture.orientation = ExifOrientation({info.exif, info.exif_size});
  picture.colour = ColoursOf(info);

  const std::int64_t width = info.width, height = info.height;
  const bool wide = info.bit_depth == 16;
  const bool interlaced = info.interlaced;
  // libpng holds two rows of up to 8 bytes a pixel; ours is one of 6.
  const std::uint64_t row_bytes = std::uint64_t(width) * 6;
  const bool scratch = wide || interlaced;
  const std::uint64_t working = OrientedRows::WorkingBytes(width, picture.orientation) +
                                std::uint64_t(width) * 16 + (scratch ? row_bytes : 0) +
                                SourceStream::kChunk + kLibraryBytes + info.icc_size +
                                info.exif_size;
  const bool swapped = SwapsSides(picture.orientation);
  budget.Check(swapped ? height : width, swapped ? width : height, working);

  OrientedRows rows(width, height, picture.orientation,
                    interlaced ? OrientedRows::Order::kAny : OrientedRows::Order::kTopFirst,
                    budget.watcher);
  std::vector<std::uint8_t> held(scratch ? std::size_t(row_bytes) : 0);
  if (const PngResult r = PngStartRows(file.get()); r != kPngOk)
    FailWith(r, file.get(), stream, "the file ends before its pixels");

  const auto cut = [&](PngResult r) {
    if (r != kPngCut) FailWith(r, file.get(), stream, "");
    stream.ThrowIfReadFailed();
    picture.cut_short = true;
  };
  if (!interlaced) {
    for (std::int64_t y = 0; y < height; ++y) {
      std::uint8_t* row = rows.Row(y);
      const PngResult r = PngReadRow(file.get(), wide ? held.data() : row);
      if (r != kPngOk) {
        cut(r);
        rows.BlackFrom(y);
        break;
      }
      if (wide) {
        To8Bits(held.data(), std::size_t(width) * 3);
        std::memcpy(row, held.data(), std::size_t(width) * 3);
      }
      rows.Commit(y);
      rows.Final(y + 1);
    }
  } else {
    for (const Pass& pass : kPasses) {
      const std::int64_t columns = PassLength(width, pass.x0, pass.dx);
      const std::int64_t pass_rows = PassLength(height, pass.y0, pass.dy);
      if (columns == 0 || pass_rows == 0) continue;
      std::int64_t r = 0;
      for (; r < pass_rows; ++r) {
        const PngResult result = PngReadRow(file.get(), held.data());
        if (result != kPngOk) {
          cut(result);
          break;
        }
        if (wide) To8Bits(held.data(), std::size_t(columns) * 3);
        rows.PutPixels(pass.y0 + r * pass.dy, pass.x0, pass.dx, held.data(), columns);
      }
      if (r < pass_rows) break;
    }
  }
  picture.pixels = rows.Take();
  return picture;
}
