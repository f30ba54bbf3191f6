/*
 * Lays out the 1078 bytes of headers and palette in a fixed array, gives them to the sink, then
 * copies the gray levels, bottom row first, through one reused batch buffer. Write relies on
 * GrayBmpFileSize for its limit test before it narrows sizes to the header's 32-bit fields.
 * WriteGrayBmp runs Write inside GuardedWrite, because the buffer's allocation can throw and
 * WriteGrayBmp is noexcept.
 */
#include "graphics/gray_bmp_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "graphics/picture_size.h"

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kPaletteBytes = 256 * 4;
// 14 + 40 + 1024 = 1078: the fields and the palette that Write puts into its head array must add
// up to exactly this.
constexpr std::uint32_t kPixelOffset = kFileHeaderBytes + kInfoHeaderBytes + kPaletteBytes;
// 96 dots per inch in dots per metre, rounded: what a picture made on a
// 96-dpi screen says, as the program's saves always have.
constexpr std::int32_t kDotsPerMetre = 3780;
// Rows go to the sink in batches of about this many bytes.
constexpr std::size_t kBatchBytes = std::size_t(1) << 20;

void PutU16(std::uint8_t*& at, std::uint16_t v) {
  *at++ = std::uint8_t(v);
  *at++ = std::uint8_t(v >> 8);
}
// Low byte first: 1078 (0x436) goes out as 36 04 00 00. The caller's cursor moves along, so calls
// must follow the file's field order.
void PutU32(std::uint8_t*& at, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) *at++ = std::uint8_t(v >> shift);
}

WriteOutcome Write(const GrayLevels& levels, const PngSink& sink, const PngProgress& progress) {
  if (levels.width <= 0 || levels.height <= 0) return WriteOutcome::kEmpty;
  // Empty pictures have returned above, so 0 can only mean too large here.
  if (GrayBmpFileSize(levels.width, levels.height) == 0) return WriteOutcome::kTooLarge;
  const std::uint64_t stride = GrayRowStride(levels.width);
  const std::uint64_t pixel_bytes = stride * std::uint64_t(levels.height);

  std::array<std::uint8_t, kPixelOffset> head{};
  std::uint8_t* at = head.data();
  *at++ = 'B';
  *at++ = 'M';
  PutU32(at, std::uint32_t(kPixelOffset + pixel_bytes));
  PutU32(at, 0);  // reserved
  PutU32(at, kPixelOffset);
  PutU32(at, kInfoHeaderBytes);
  PutU32(at, std::uint32_t(levels.width));
  PutU32(at, std::uint32_t(levels.height));  // positive: bottom row first
  PutU16(at, 1);                             // planes
  PutU16(at, 8);                             // bits a pixel
  PutU32(at, 0);                             // no compression
  PutU32(at, std::uint32_t(pixel_bytes));
  PutU32(at, std::uint32_t(kDotsPerMetre));
  PutU32(at, std::uint32_t(kDotsPerMetre));
  PutU32(at, 256);  // colours used
  PutU32(at, 256);  // colours important
  for (int v = 0; v < 256; ++v) {
    *at++ = std::uint8_t(v);  // B, G, R, reserved
    *at++ = std::uint8_t(v);
    *at++ = std::uint8_t(v);
    *at++ = 0;
  }
  if (!sink(head.data(), head.size())) return WriteOutcome::kSinkFailed;

  const std::size_t row_bytes = std::size_t(stride);
  // A stride of 4000 gives 262 rows a batch; one wider than 1 MiB divides to 0 and is raised to 1,
  // so the loop below still advances.
  const int batch_rows =
      int(std::clamp<std::size_t>(kBatchBytes / row_bytes, 1, std::size_t(levels.height)));
  std::vector<std::uint8_t> batch(row_bytes * std::size_t(batch_rows), 0);  // padding stays 0
  for (int done = 0; done < levels.height;) {
    // Looked at once a batch, after the header has gone out: a cancelled write leaves the sink
    // with part of a file.
    if (progress.cancel && progress.cancel->load(std::memory_order_relaxed))
      return WriteOutcome::kCancelled;
    const int rows = std::min(batch_rows, levels.height - done);
    for (int i = 0; i < rows; ++i) {
      // With height 10 and batches of 4, rows 9 to 6 go first, then 5 to 2, then 1 and 0.
      const int y = levels.height - 1 - (done + i);
      const std::uint8_t* src = levels.first + std::ptrdiff_t(y) * levels.row_stride;
      std::uint8_t* dst = batch.data() + std::size_t(i) * row_bytes;
      // Only the first width bytes of a row's slot are written, so the zero padding outlasts the
      // buffer's reuse.
      if (levels.pixel_step == 1)
        std::copy_n(src, levels.width, dst);
      else
        for (int x = 0; x < levels.width; ++x, src += levels.pixel_step) dst[x] = *src;
    }
    if (!sink(batch.data(), row_bytes * std::size_t(rows))) return WriteOutcome::kSinkFailed;
    done += rows;
    if (progress.rows_done) progress.rows_done->fetch_add(rows, std::memory_order_relaxed);
  }
  return WriteOutcome::kWritten;
}

}  // namespace

std::uint64_t GrayBmpFileSize(int width, int height) noexcept {
  if (width <= 0 || height <= 0) return 0;
  // The file header's size field has 32 bits.
  const std::uint64_t size = kPixelOffset + GrayRowStride(width) * std::uint64_t(height);
  return size > std::numeric_limits<std::uint32_t>::max() ? 0 : size;
}

WriteOutcome WriteGrayBmp(const GrayLevels& levels, const PngSink& sink,
                          const PngProgress& progress) noexcept {
  return GuardedWrite([&] { return Write(levels, sink, progress); });
}
