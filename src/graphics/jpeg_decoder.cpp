// What the JPEG decoder does with the inputs the format leaves open:
//
// clang-format off
// | input                                         | result                                      |
// |-----------------------------------------------|---------------------------------------------|
// | gray, YCbCr, RGB                              | libjpeg's B,G,R (its default upsampling     |
// |                                               |   and DCT, as every decode with it)         |
// | CMYK, YCCK with an embedded CMYK profile      | to sRGB through it (relative colorimetric), |
// |                                               |   inverted first with an Adobe marker       |
// | CMYK, YCCK with an Adobe marker, no profile   | inverted as Adobe stores it: R = C * K/255  |
// | CMYK without either                           | R = (255 - C)(255 - K) / 255                |
// | 12 bits, lossless, a process not compiled in  | kKindNotRead with libjpeg's words           |
// | APP1 "Exif" orientation 2-8                   | turned as it says (the first APP1 only)     |
// | APP2 "ICC_PROFILE" pieces                     | joined when every piece is there, once      |
// | cut before the pixels                         | kDamaged "the file ends before its pixels"  |
// | cut in the pixels                             | rows decoded from the data there; the rest  |
// |                                               |   black (a progressive stream cut after its |
// |                                               |   first scan: all rows, coarser)            |
// | a broken marker or table                      | kDamaged with libjpeg's words after ours    |
// | a header's size past the memory available     | EOSError before anything large is allocated |
// clang-format on
#include "graphics/jpeg_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/colour_space.h"
#include "graphics/exceptions.h"
#include "graphics/exif_orientation.h"
#include "graphics/jpeg_library.h"
#include "graphics/oriented_rows.h"
#include "graphics/parallel_rows.h"
#include "graphics/source_stream.h"

namespace {

// The most the APP2 pieces of a profile may hold together.
constexpr std::size_t kMostProfileBytes = std::size_t(16) << 20;
// libjpeg's tables, its row groups and the marker buffer, besides what
// grows with the picture.
constexpr std::uint64_t kLibraryBytes = std::uint64_t(4) << 20;
// CMYK through a profile: from this many pixels on, a band of this many rows
// is turned at once on kPassThreads threads.
constexpr std::int64_t kThreadedInkPixels = std::int64_t(1) << 20;
constexpr std::int64_t kInkBandRows = 64;

size_t NextInput(void* context, const unsigned char** data) {
  auto& stream = *static_cast<SourceStream*>(context);
  const auto held = stream.Peek();
  stream.Advance(held.size());
  *data = held.data();
  return held.size();
}

void SkipInput(void* context, size_t size) { static_cast<SourceStream*>(context)->Skip(size); }

struct CloseFile {
  void operator()(JpegFile* file) const { JpegClose(file); }
};

[[noreturn]] void FailWith(JpegResult result, const JpegFile* file, const SourceStream& stream) {
  stream.ThrowIfReadFailed();
  const std::string says = std::string("libjpeg says \"") + JpegMessage(file) + "\"";
  switch (result) {
    case kJpegCut:
      Fail(ErrorReason::kDamaged, {"JPEG", "the file ends before its pixels"});
    case kJpegKindNotRead:
      Fail(ErrorReason::kKindNotRead, {"JPEG", says});
    case kJpegNoMemory:
      Fail(ErrorReason::kNoMemory, {"reading a JPEG picture"});
    case kJpegOk:
    case kJpegBroken:
      break;
  }
  Fail(ErrorReason::kDamaged, {"JPEG", says});
}

std::string SamplingOf(const JpegInfo& info) {
  switch (info.colours) {
    case kJpegGray:
      return "gray";
    case kJpegCmyk:
      return "CMYK";
    case kJpegYcck:
      return "YCCK";
    case kJpegRgb:
      return "RGB";
    case kJpegYCbCr:
      break;
    case kJpegOtherColours:
      return std::to_string(info.components) + " components";
  }
  // The luma's factors over the chroma's, as the J:a:b notation names them.
  const int h = info.h_sampling[0], v = info.v_sampling[0];
  if (info.h_sampling[1] != 1 || info.v_sampling[1] != 1 || info.h_sampling[2] != 1 ||
      info.v_sampling[2] != 1)
    return "YCbCr " + std::to_string(h) + "x" + std::to_string(v);
  if (h == 1 && v == 1) return "4:4:4";
  if (h == 2 && v == 1) return "4:2:2";
  if (h == 2 && v == 2) return "4:2:0";
  if (h == 1 && v == 2) return "4:4:0";
  if (h == 4 && v == 1) return "4:1:1";
  return "YCbCr " + std::to_string(h) + "x" + std::to_string(v);
}

std::string KindOf(const JpegInfo& info) {
  std::string kind = info.progressive ? "JPEG, progressive" : "JPEG, baseline";
  if (info.arithmetic) kind += ", arithmetic";
  return kind + ", " + SamplingOf(info);
}

// What libjpeg holds for the picture: a progressive stream keeps every
// coefficient (two bytes a sample, blocks rounded up), a sequential one a
// few rows of blocks.
std::uint64_t LibraryWorkingBytes(const JpegInfo& info) {
  const std::uint64_t width = (std::uint64_t(info.width) + 31) / 32 * 32;
  const std::uint64_t height = (std::uint64_t(info.height) + 31) / 32 * 32;
  const std::uint64_t components = std::uint64_t(std::max(info.components, 1));
  const std::uint64_t rows =
      info.progressive ? height * components * 2 : std::uint64_t(32) * components * 4;
  return width * rows + kLibraryBytes;
}

}  // namespace

bool IsJpeg(std::span<const std::uint8_t> head) {
  return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

DecodedPicture DecodeJpegPicture(ByteSource& source, const LoadBudget& budget) {
  SourceStream stream(source);
  const JpegInput input{&stream, NextInput, SkipInput};
  const std::unique_ptr<JpegFile, CloseFile> file(JpegOpen(&input, kMostProfileBytes));
  if (!file) Fail(ErrorReason::kNoMemory, {"reading a JPEG picture"});
  JpegInfo info;
  if (const JpegResult r = JpegReadInfo(file.get(), &info); r != kJpegOk)
    FailWith(r, file.get(), stream);

  DecodedPicture picture;
  picture.format = PictureFormatId::kJpeg;
  picture.kind = KindOf(info);
  picture.stored_width = info.width;
  picture.stored_height = info.height;
  picture.bits_per_sample = 8;
  if (info.exif_size > 0) picture.orientation = ExifOrientation({info.exif, info.exif_size});
  if (info.icc_size > 0) picture.colour.icc.assign(info.icc, info.icc + info.icc_size);

  const std::int64_t width = info.width, height = info.height;
  const bool four = info.output_components == 4;
  // Once a picture, before the rows: the inks' profile (or the inversion)
  // and its transform to sRGB, which every row then goes through.
  picture.colour.cmyk = four;
  const CmykToBgr to_bgr(four ? CmykColourSpaceOf(picture.colour) : ColourSpace{}, ColourSpace{},
                         info.adobe != 0, pf24bit);
  // Through a profile the transform costs several times the decode
  // (docs/performance.md): a large picture's inks are read a band at a time
  // and the band turned on kPassThreads threads.
  const bool banded = four && !to_bgr.Naive() && width * height >= kThreadedInkPixels;
  const std::int64_t band_rows = banded ? kInkBandRows : 1;
  const std::uint64_t library = LibraryWorkingBytes(info);
  const std::uint64_t working = OrientedRows::WorkingBytes(width, picture.orientation) + library +
                                (four ? std::uint64_t(width) * 4 * std::uint64_t(band_rows) : 0) +
                                (banded ? std::uint64_t(width) * 3 * std::uint64_t(band_rows) : 0) +
                                SourceStream::kChunk;
  const bool swapped = SwapsSides(picture.orientation);
  budget.Check(swapped ? height : width, swapped ? width : height, working);

  OrientedRows rows(width, height, picture.orientation, OrientedRows::Order::kTopFirst,
                    budget.watcher);
  std::vector<std::uint8_t> inks(four ? std::size_t(width) * 4 * std::size_t(band_rows) : 0);
  if (const JpegResult r = JpegStart(file.get(), (unsigned long)library); r != kJpegOk)
    FailWith(r, file.get(), stream);
  if (banded) {
    const std::size_t ink_row = std::size_t(width) * 4, bgr_row = std::size_t(width) * 3;
    std::vector<std::uint8_t> band(bgr_row * std::size_t(band_rows));
    const std::uint8_t* const in = inks.data();
    std::uint8_t* const out = band.data();
    for (std::int64_t y0 = 0; y0 < height; y0 += band_rows) {
      const std::int64_t n = std::min(band_rows, height - y0);
      for (std::int64_t i = 0; i < n; ++i)
        if (const JpegResult r = JpegReadRow(file.get(), inks.data() + std::size_t(i) * ink_row);
            r != kJpegOk)
          FailWith(r, file.get(), stream);
      RowBatches batches(n, 8);
      ForEachRowBatch(batches, kPassThreads,
                      [&to_bgr, in, out, ink_row, bgr_row, width](std::int64_t first,
                                                                  std::int64_t end) noexcept {
                        for (std::int64_t i = first; i < end; ++i)
                          to_bgr.Row(in + std::size_t(i) * ink_row, out + std::size_t(i) * bgr_row,
                                     int(width));
                      });
      for (std::int64_t i = 0; i < n; ++i) {
        std::memcpy(rows.Row(y0 + i), out + std::size_t(i) * bgr_row, bgr_row);
        rows.Commit(y0 + i);
      }
      rows.Final(std::min<std::int64_t>(y0 + n, JpegRowsReached(file.get())));
    }
  }
  for (std::int64_t y = 0; y < height && !banded; ++y) {
    std::uint8_t* row = rows.Row(y);
    const JpegResult r = JpegReadRow(file.get(), four ? inks.data() : row);
    if (r != kJpegOk) FailWith(r, file.get(), stream);
    if (four) to_bgr.Row(inks.data(), row, int(width));
    rows.Commit(y);
    // Rows past a cut are the library's invention, made black below.
    rows.Final(std::min<std::int64_t>(y + 1, JpegRowsReached(file.get())));
  }
  stream.ThrowIfReadFailed();
  const unsigned reached = JpegRowsReached(file.get());
  if (reached < height) {
    rows.BlackFrom(reached);
    picture.cut_short = true;
  }
  picture.pixels = rows.Take();
  return picture;
}
