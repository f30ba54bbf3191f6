#include "graphics/pixel_buffer.h"

#include <cstdlib>
#include <cstring>

#include "graphics/exceptions.h"

// Zero-filled pixel memory and the page size chosen for it, freed with the
// last buffer that shares it.
struct PixelBuffer::Memory {
  Memory(std::size_t bytes, int width, int height)
      // calloc hands large blocks over as fresh zero pages: nothing is touched
      // twice.
      : data(static_cast<std::uint8_t*>(std::calloc(1, bytes))) {
    // The system refusing the memory is an operating-system error the program
    // reports like any other, not an escape from the error family.
    if (!data) ThrowNotEnoughMemory(width, height);
    pages.Choose(data, bytes);
  }
  ~Memory() { std::free(data); }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  std::uint8_t* const data;
  FreshPages pages;
};

PixelBuffer::PixelBuffer(int width, int height, TPixelFormat format)
    : width_(width), height_(height), format_(format) {
  const std::uint64_t bytes = CheckedBitmapBytes(width, height, format);
  stride_ = std::size_t(RowStride(width, BytesPerPixel(format) * 8));
  if (bytes == 0) return;
  memory_ = std::make_shared<Memory>(std::size_t(bytes), width, height);
  data_ = memory_->data;
}

PixelBuffer::~PixelBuffer() = default;

std::unique_ptr<PixelBuffer> PixelBuffer::Share() const {
  maybe_shared_ = true;
  return std::unique_ptr<PixelBuffer>(new PixelBuffer(*this));
}

void PixelBuffer::Unshare() {
  if (Shared()) {
    auto own = std::make_shared<Memory>(Size(), width_, height_);
    own->pages.Populate(own->data, Size());
    std::memcpy(own->data, data_, Size());
    memory_ = std::move(own);
    data_ = memory_->data;
  }
  maybe_shared_ = false;
}

void PixelBuffer::Populate(std::uint8_t* at, std::size_t bytes) const noexcept {
  if (memory_) memory_->pages.Populate(at, bytes);
}
