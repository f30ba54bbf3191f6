#include "graphics/bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "graphics/bmp_reader.h"
#include "graphics/exceptions.h"
#include "graphics/mapped_file.h"

namespace {

constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

[[noreturn]] void ThrowTooLarge(std::int64_t width, std::int64_t height) {
  throw EOSError(ENOMEM, "The picture is too large: " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels need more than the " +
                             std::to_string(kMaxBitmapBytes >> 30) +
                             " GiB of memory a picture may use");
}

}  // namespace

std::uint64_t CheckedBitmapBytes(std::int64_t width, std::int64_t height, TPixelFormat format) {
  constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
    ThrowTooLarge(width, height);
  // The stride stays below 2^34, but stride x height can still wrap 64 bits
  // (2^31 x 2^31 x 4 is exactly 2^64): compare by division, never multiply first.
  const std::uint64_t stride = RowStride(width, BytesPerPixel(format) * 8);
  if (height != 0 && stride > kMaxBitmapBytes / std::uint64_t(height)) ThrowTooLarge(width, height);
  return stride * std::uint64_t(height);
}

void AdviseHugePages(void* data, std::size_t bytes) {
  if (bytes < 4 * kHugePageBytes) return;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const auto begin = (at + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const auto end = (at + bytes) & ~(kHugePageBytes - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

TPixelBuffer::TPixelBuffer(int width, int height, TPixelFormat format)
    : width_(width), height_(height), format_(format) {
  const std::uint64_t bytes = CheckedBitmapBytes(width, height, format);
  stride_ = std::size_t(RowStride(width, BytesPerPixel(format) * 8));
  if (bytes == 0) return;
  // calloc hands large blocks over as fresh zero pages: nothing is touched
  // twice.
  data_ = static_cast<std::uint8_t*>(std::calloc(1, std::size_t(bytes)));
  // The system refusing the memory is an operating-system error the program
  // reports like any other, not an escape from the error family.
  if (!data_)
    throw EOSError(ENOMEM, "Not enough memory for a picture of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels");
  AdviseHugePages(data_, std::size_t(bytes));
}

TPixelBuffer::~TPixelBuffer() { std::free(data_); }

TColor TCanvas::Pixels(int x, int y) const {
  const TBitmap& b = *bitmap_;
  if (unsigned(x) >= unsigned(b.width_) || unsigned(y) >= unsigned(b.height_)) return clBlack;
  if (y >= b.ready_rows_) return b.deferred_fill_ & 0xFFFFFFu;
  const std::uint8_t* p =
      b.data_ + std::size_t(y) * b.stride_ + std::size_t(x) * BytesPerPixel(b.format_);
  return RGBColor(p[2], p[1], p[0]);
}

void TCanvas::FillRect(TColor color) {
  TBitmap& b = *bitmap_;
  b.ready_rows_ = 0;
  b.deferred_fill_ = color;
  b.Changed();
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::PrepareRowsSlow(int row) const {
  if (unsigned(row) >= unsigned(height_))
    throw EInvalidGraphicOperation("Scan line index out of range");
  WriteAllRows();
}

bool TBitmap::ReachRow(int row) const {
  if (unsigned(row) >= unsigned(height_)) return false;
  FillDeferredRows(row + 1);
  return true;
}

void TBitmap::FillDeferredRows(int end) const {
  const int bpp = BytesPerPixel(format_);
  const std::uint8_t bgrx[4] = {BlueOf(deferred_fill_), GreenOf(deferred_fill_),
                                RedOf(deferred_fill_), 0xFF};
  for (; ready_rows_ < end; ++ready_rows_) {
    std::uint8_t* p = data_ + std::size_t(ready_rows_) * stride_;
    if (bpp == 4) {
      std::uint32_t pixel;
      std::memcpy(&pixel, bgrx, 4);
      std::fill_n(reinterpret_cast<std::uint32_t*>(p), width_, pixel);
    } else {
      for (int x = 0; x < width_; ++x, p += 3) std::memcpy(p, bgrx, 3);
    }
  }
}

void TBitmap::NotifyChange() {
  // Pending even with no observer, so that unobserved pixel writes stay a
  // single test; whoever starts observing acknowledges first.
  change_pending_ = true;
  if (OnChange) OnChange();
}

void TBitmap::Adopt(TBitmapHandle buffer) {
  buffer_ = std::move(buffer);
  if (buffer_) {
    width_ = buffer_->width();
    height_ = buffer_->height();
    format_ = buffer_->format();
    stride_ = buffer_->stride();
    data_ = buffer_->data();
  } else {
    width_ = height_ = 0;
    stride_ = 0;
    data_ = nullptr;
  }
  ready_rows_ = height_;
  Changed();
}

void TBitmap::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  WriteAllRows();
  auto next = std::make_unique<TPixelBuffer>(std::max(width, 0), std::max(height, 0), format_);
  const int rows = std::min(height_, next->height());
  const std::size_t bytes =
      std::size_t(std::min(width_, next->width())) * std::size_t(BytesPerPixel(format_));
  // memcpy wants real pointers even for 0 bytes, and a 0-wide buffer has none.
  if (bytes != 0)
    for (int y = 0; y < rows; ++y)
      std::memcpy(next->data() + std::size_t(y) * next->stride(), data_ + std::size_t(y) * stride_,
                  bytes);
  Adopt(std::move(next));
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return;
  if (!buffer_) {
    format_ = format;
    return;
  }
  WriteAllRows();
  auto next = std::make_unique<TPixelBuffer>(width_, height_, format);
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* src = data_ + std::size_t(y) * stride_;
    std::uint8_t* dst = next->data() + std::size_t(y) * next->stride();
    if (format == pf24bit) {
      for (int x = 0; x < width_; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
      }
    } else {
      for (int x = 0; x < width_; ++x, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 0xFF;
      }
    }
  }
  Adopt(std::move(next));
}

void TBitmap::Assign(const TBitmap* source) {
  if (source == this) return;
  if (!source || !source->buffer_) {
    format_ = source ? source->format_ : format_;
    Adopt(nullptr);
    return;
  }
  source->WriteAllRows();
  auto copy = std::make_unique<TPixelBuffer>(source->width_, source->height_, source->format_);
  if (copy->size()) std::memcpy(copy->data(), source->data_, copy->size());
  Adopt(std::move(copy));
}

void TBitmap::Dormant() {}

void TBitmap::FreeImage() {}

TBitmapHandle TBitmap::ReleaseHandle() {
  WriteAllRows();
  TBitmapHandle handed = std::move(buffer_);
  Adopt(nullptr);
  return handed;
}

void TBitmap::LoadFromMemory(std::span<const std::uint8_t> bytes) {
  Adopt(nullptr);
  TBitmapHandle decoded = DecodeBmp(bytes);
  if (decoded) format_ = decoded->format();
  Adopt(std::move(decoded));
}

void TBitmap::LoadFromFile(const std::string& path) {
  Adopt(nullptr);
  const MappedFile file(path);
  LoadFromMemory(file.bytes());
}
