#include "graphics/pixel_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "graphics/exceptions.h"

std::uint64_t CheckedBitmapBytes(std::int64_t width, std::int64_t height, TPixelFormat format) {
  constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
    ThrowPictureTooLarge(width, height, kMaxBitmapBytes);
  // The stride stays below 2^34, but stride x height can still wrap 64 bits
  // (2^31 x 2^31 x 4 is exactly 2^64): compare by division, never multiply first.
  const std::uint64_t stride = RowStride(width, BytesPerPixel(format) * 8);
  if (height != 0 && stride > kMaxBitmapBytes / std::uint64_t(height))
    ThrowPictureTooLarge(width, height, kMaxBitmapBytes);
  return stride * std::uint64_t(height);
}

std::string PixelSizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string HumanBytes(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = double(bytes) / 1000;
  int unit = 0;
  while (value >= 999.95 && unit < 5) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string NotEnoughMemoryText(const std::string& what) { return "Not enough memory for " + what; }

void ThrowNotEnoughMemory(std::int64_t width, std::int64_t height, const std::string& detail) {
  std::string text = NotEnoughMemoryText("a picture of " + PixelSizeText(width, height));
  if (!detail.empty()) text += ": " + detail;
  throw EOSError(ENOMEM, text);
}

void ThrowPictureTooLarge(std::int64_t width, std::int64_t height, std::uint64_t limit_bytes) {
  throw EOSError(ENOMEM, "The picture is too large: " + PixelSizeText(width, height) +
                             " need more than the " + HumanBytes(limit_bytes) +
                             " of memory a picture may use");
}

PixelBuffer::PixelBuffer(int width, int height, TPixelFormat format)
    : width_(width), height_(height), format_(format) {
  const std::uint64_t bytes = CheckedBitmapBytes(width, height, format);
  stride_ = std::size_t(RowStride(width, BytesPerPixel(format) * 8));
  if (bytes == 0) return;
  memory_ = std::make_shared<FreshBlock>(std::size_t(bytes), FreshBlock::Contents::kZero);
  // The system refusing the memory is an operating-system error the program
  // reports like any other, not an escape from the error family.
  if (!memory_->data()) ThrowNotEnoughMemory(width, height);
  data_ = memory_->data();
}

PixelBuffer::~PixelBuffer() = default;

std::unique_ptr<PixelBuffer> PixelBuffer::Share() const {
  maybe_shared_ = true;
  return std::unique_ptr<PixelBuffer>(new PixelBuffer(*this));
}

void PixelBuffer::Unshare() {
  if (Shared()) {
    auto own = std::make_shared<FreshBlock>(data_, Size());
    if (!own->data()) ThrowNotEnoughMemory(width_, height_);
    memory_ = std::move(own);
    data_ = memory_->data();
  }
  maybe_shared_ = false;
}

FreshRows PixelBuffer::Fresh(bool bottom_up, std::int64_t rows) const {
  if (!memory_) return {};
  const std::ptrdiff_t stride = std::ptrdiff_t(stride_);
  std::uint8_t* const row0 = bottom_up ? data_ + std::size_t(height_ - 1) * stride_ : data_;
  return memory_->Rows(row0, bottom_up ? -stride : stride, std::min<std::int64_t>(rows, height_));
}
