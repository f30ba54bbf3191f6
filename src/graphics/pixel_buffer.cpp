#include "graphics/pixel_buffer.h"

#include <cstdlib>
#include <cstring>

#include "graphics/exceptions.h"

PixelBuffer::PixelBuffer(int width, int height, TPixelFormat format)
    : width_(width), height_(height), format_(format) {
  const std::uint64_t bytes = CheckedBitmapBytes(width, height, format);
  stride_ = std::size_t(RowStride(width, BytesPerPixel(format) * 8));
  if (bytes == 0) return;
  memory_ = std::make_shared<Memory>(std::size_t(bytes), FreshBlock::Contents::kZero);
  // The system refusing the memory is an operating-system error the program
  // reports like any other, not an escape from the error family.
  if (!memory_->block.data()) ThrowNotEnoughMemory(width, height);
  data_ = memory_->block.data();
}

PixelBuffer::~PixelBuffer() = default;

std::unique_ptr<PixelBuffer> PixelBuffer::Share() const {
  maybe_shared_ = true;
  return std::unique_ptr<PixelBuffer>(new PixelBuffer(*this));
}

void PixelBuffer::Unshare() {
  if (Shared()) {
    auto own = std::make_shared<Memory>(data_, Size());
    if (!own->block.data()) ThrowNotEnoughMemory(width_, height_);
    memory_ = std::move(own);  // new pixels: the others keep the levels
    data_ = memory_->block.data();
  } else {
    DropLevels();
  }
  maybe_shared_ = false;
}

FreshRows PixelBuffer::Fresh(bool bottom_up, std::int64_t rows) const {
  if (!memory_) return {};
  const std::ptrdiff_t stride = std::ptrdiff_t(stride_);
  std::uint8_t* const row0 = bottom_up ? data_ + std::size_t(height_ - 1) * stride_ : data_;
  return memory_->block.Rows(row0, bottom_up ? -stride : stride,
                             std::min<std::int64_t>(rows, height_));
}
