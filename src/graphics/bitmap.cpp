#include "graphics/bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "graphics/bmp_reader.h"
#include "graphics/byte_source.h"
#include "graphics/exceptions.h"
#include "graphics/memory_budget.h"

namespace {

constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

[[noreturn]] void ThrowTooLarge(std::int64_t width, std::int64_t height) {
  ThrowPictureTooLarge(width, height, kMaxBitmapBytes);
}

// The reader's own reasons name no file; an open adds it in front, in one
// form for every message the program words itself. The texts the program
// shows as they are described stay as they are.
std::string NamingFile(const std::string& path, const std::string& reason) {
  return path + ": " + reason;
}

// Zero-filled pixel memory, freed with the last buffer that shares it.
std::shared_ptr<std::uint8_t> AllocatePixels(std::size_t bytes, int width, int height) {
  // calloc hands large blocks over as fresh zero pages: nothing is touched
  // twice.
  auto* data = static_cast<std::uint8_t*>(std::calloc(1, bytes));
  // The system refusing the memory is an operating-system error the program
  // reports like any other, not an escape from the error family.
  if (!data)
    throw EOSError(ENOMEM, "Not enough memory for a picture of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels");
  AdviseHugePages(data, bytes);
  return std::shared_ptr<std::uint8_t>(data, std::free);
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
  memory_ = AllocatePixels(std::size_t(bytes), width, height);
  data_ = memory_.get();
}

TPixelBuffer::~TPixelBuffer() = default;

std::unique_ptr<TPixelBuffer> TPixelBuffer::Share() const {
  maybe_shared_ = true;
  return std::unique_ptr<TPixelBuffer>(new TPixelBuffer(*this));
}

void TPixelBuffer::Unshare() {
  if (Shared()) {
    std::shared_ptr<std::uint8_t> own = AllocatePixels(size(), width_, height_);
    std::memcpy(own.get(), data_, size());
    memory_ = std::move(own);
    data_ = memory_.get();
  }
  maybe_shared_ = false;
}

TColor TCanvas::Pixels(int x, int y) const {
  const TBitmap& b = *bitmap_;
  if (unsigned(x) >= unsigned(b.width_) || unsigned(y) >= unsigned(b.height_)) return clBlack;
  if (b.fill_deferred_ && y >= b.ready_rows_) return b.deferred_fill_ & 0xFFFFFFu;
  const std::uint8_t* p =
      b.data_ + std::size_t(y) * b.stride_ + std::size_t(x) * BytesPerPixel(b.format_);
  return RGBColor(p[2], p[1], p[0]);
}

void TCanvas::FillRect(TColor color) {
  TBitmap& b = *bitmap_;
  // Shared pixels are not copied only to be covered: fresh memory will do.
  if (b.buffer_ && b.buffer_->Shared())
    b.Adopt(std::make_unique<TPixelBuffer>(b.width_, b.height_, b.format_));
  b.ready_rows_ = 0;
  b.fill_deferred_ = b.height_ > 0;
  b.deferred_fill_ = color;
  b.Changed();
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::PrepareRowsSlow(int row) const {
  if (unsigned(row) >= unsigned(height_))
    throw EInvalidGraphicOperation("Scan line index out of range");
  WriteAllRows();  // reading shared pixels needs nothing more
}

void TBitmap::PrepareRowsSlow(int row) {
  if (unsigned(row) >= unsigned(height_))
    throw EInvalidGraphicOperation("Scan line index out of range");
  ReachRow(height_ - 1);
}

bool TBitmap::ReachRow(int row) {
  if (unsigned(row) >= unsigned(height_)) return false;
  if (fill_deferred_) {
    FillDeferredRows(row + 1);  // a deferred fill is never on shared pixels
    return true;
  }
  if (buffer_->Shared()) data_ = buffer_->data();
  ready_rows_ = height_;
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
  if (ready_rows_ == height_) fill_deferred_ = false;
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
    data_ = buffer_->data_;  // shared pixels stay shared until a write
  } else {
    width_ = height_ = 0;
    stride_ = 0;
    data_ = nullptr;
  }
  ready_rows_ = buffer_ && buffer_->Shared() ? 0 : height_;
  fill_deferred_ = false;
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
  Adopt(source->buffer_->Share());
  source->ready_rows_ = 0;  // the source's next write copies too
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
  MemorySource source(bytes);
  TBitmapHandle decoded = LoadBmp(source);
  if (decoded) format_ = decoded->format();
  Adopt(std::move(decoded));
}

void TBitmap::LoadFromFile(const std::string& path) {
  Adopt(nullptr);
  TBitmapHandle decoded;
  try {
    FileSource file(path);
    decoded = LoadBmp(file);
  } catch (const EInvalidGraphic& e) {
    if (e.Message() == EInvalidGraphic().Message()) throw;
    throw EInvalidGraphic(NamingFile(path, e.Message()));
  } catch (const EOSError& e) {
    throw EOSError(e.ErrorCode(), NamingFile(path, e.Message()));
  }
  if (decoded) format_ = decoded->format();
  Adopt(std::move(decoded));
}
