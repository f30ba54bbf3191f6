#include "graphics/bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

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
  if (width < 0 || height < 0) ThrowTooLarge(width, height);
  // Each factor is below 2^33 here, so the product cannot wrap before the test.
  if (width > (std::int64_t(1) << 31) || height > (std::int64_t(1) << 31))
    ThrowTooLarge(width, height);
  const std::uint64_t bytes = RowStride(width, BytesPerPixel(format) * 8) * std::uint64_t(height);
  if (bytes > kMaxBitmapBytes) ThrowTooLarge(width, height);
  return bytes;
}

TPixelBuffer::TPixelBuffer(int width, int height, TPixelFormat format)
    : width_(width), height_(height), format_(format) {
  const std::uint64_t bytes = CheckedBitmapBytes(width, height, format);
  stride_ = std::size_t(RowStride(width, BytesPerPixel(format) * 8));
  if (bytes == 0) return;
  // calloc hands large blocks over as fresh zero pages: nothing is touched
  // twice. Huge pages cut the page-fault cost of the first touch.
  data_ = static_cast<std::uint8_t*>(std::calloc(1, std::size_t(bytes)));
  if (!data_) throw std::bad_alloc();
  if (bytes >= 4 * kHugePageBytes) {
    const auto begin = (reinterpret_cast<std::uintptr_t>(data_) + kHugePageBytes - 1) &
                       ~(kHugePageBytes - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data_) + bytes) & ~(kHugePageBytes - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

TPixelBuffer::~TPixelBuffer() { std::free(data_); }

TColor TCanvas::Pixels(int x, int y) const {
  const TBitmap& b = *bitmap_;
  if (unsigned(x) >= unsigned(b.width_) || unsigned(y) >= unsigned(b.height_)) return clBlack;
  const std::uint8_t* p =
      b.data_ + std::size_t(y) * b.stride_ + std::size_t(x) * BytesPerPixel(b.format_);
  return RGBColor(p[2], p[1], p[0]);
}

void TCanvas::FillRect(TColor color) {
  TBitmap& b = *bitmap_;
  const std::uint8_t blue = BlueOf(color), green = GreenOf(color), red = RedOf(color);
  const int bpp = BytesPerPixel(b.format_);
  for (int y = 0; y < b.height_; ++y) {
    std::uint8_t* p = b.data_ + std::size_t(y) * b.stride_;
    for (int x = 0; x < b.width_; ++x, p += bpp) {
      p[0] = blue;
      p[1] = green;
      p[2] = red;
      if (bpp == 4) p[3] = 0xFF;
    }
  }
  b.Changed();
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::CheckRow(int row) const {
  if (unsigned(row) >= unsigned(height_))
    throw EInvalidGraphicOperation("Scan line index out of range");
}

void TBitmap::NotifyChange() {
  if (!OnChange) return;
  change_pending_ = true;
  OnChange();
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
  Changed();
}

void TBitmap::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  auto next = std::make_unique<TPixelBuffer>(std::max(width, 0), std::max(height, 0), format_);
  const int rows = std::min(height_, next->height());
  const std::size_t bytes =
      std::size_t(std::min(width_, next->width())) * std::size_t(BytesPerPixel(format_));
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
  auto copy = std::make_unique<TPixelBuffer>(source->width_, source->height_, source->format_);
  if (copy->size()) std::memcpy(copy->data(), source->data_, copy->size());
  Adopt(std::move(copy));
}

void TBitmap::Dormant() {}

void TBitmap::FreeImage() {}

TBitmapHandle TBitmap::ReleaseHandle() {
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
