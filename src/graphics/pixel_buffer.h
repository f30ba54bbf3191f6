// The bottom of the graphics layer: pixel memory and its size arithmetic,
// and the words every layer uses for a picture's size and for memory the
// system cannot give. Everything above (the readers, the memory budget,
// TBitmap) builds on this and nothing here looks up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "graphics/color.h"
#include "graphics/page_memory.h"

// The largest pixel memory one bitmap may hold. With every copy the program
// keeps (source, source view, result view, intensity plane: about 24 bytes a
// pixel) a picture at this limit still fits a 24 GiB machine, and it allows
// 20000 x 20000 in the screen format (1.6 GB).
constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t(1) << 31;

// Bytes in one padded row, or 0 for width 0. Overflow-safe for any int width.
constexpr std::uint64_t RowStride(std::int64_t width, int bits_per_pixel) {
  return (std::uint64_t(width) * std::uint64_t(bits_per_pixel) + 31) / 32 * 4;
}

// Throws EOSError naming the size when width x height in `format` would pass
// kMaxBitmapBytes (or a dimension is negative); returns the byte size.
std::uint64_t CheckedBitmapBytes(std::int64_t width, std::int64_t height, TPixelFormat format);

// "W x H pixels": a picture's size as every message and label gives it.
std::string PixelSizeText(std::int64_t width, std::int64_t height);

// Bytes in human units: "512 bytes", "1.5 MB", "7.9 GB" (powers of 1000).
std::string HumanBytes(std::uint64_t bytes);

// The one wording of memory the system cannot give: "Not enough memory for
// <what>", `what` being e.g. "a picture of 3 x 2 pixels".
std::string NotEnoughMemoryText(const std::string& what);
// The same for a picture of width x height, thrown as EOSError(ENOMEM) with
// `detail` after a colon when it is not empty.
[[noreturn]] void ThrowNotEnoughMemory(std::int64_t width, std::int64_t height,
                                       const std::string& detail = {});

// The one wording of a picture too large for one bitmap of `limit_bytes`.
[[noreturn]] void ThrowPictureTooLarge(std::int64_t width, std::int64_t height,
                                       std::uint64_t limit_bytes);

// Owned pixel memory: what a bitmap "handle" is in this layer. Copies share
// the memory until one of them writes (Share): a copy of a picture that nobody
// changes costs neither memory nor a pass over it.
class PixelBuffer {
 public:
  PixelBuffer(int width, int height, TPixelFormat format);  // zero-filled
  ~PixelBuffer();
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  TPixelFormat Format() const { return format_; }
  std::size_t Stride() const { return stride_; }
  std::size_t Size() const { return stride_ * std::size_t(height_); }
  // For writing: memory shared with another buffer is copied first (which
  // throws EOSError when the system refuses the memory).
  std::uint8_t* Data() {
    if (maybe_shared_) Unshare();
    return data_;
  }
  const std::uint8_t* Data() const { return data_; }
  // Row y (0 the top) of a buffer this code owns: see Data().
  std::uint8_t* Row(int y) { return Data() + std::size_t(y) * stride_; }

  // Another buffer on the same memory; whichever writes first copies it.
  std::unique_ptr<PixelBuffer> Share() const;
  bool Shared() const { return memory_.use_count() > 1; }
  // The rows of this buffer's fresh memory for a pass that writes them first
  // (RowBatches): top row first, or bottom row first; `rows` of them in that
  // order, the rest left alone. Empty for a buffer without pixels.
  FreshRows Fresh(bool bottom_up, std::int64_t rows) const;

 private:
  friend class TBitmap;  // keeps a raw pointer for its hot paths
  PixelBuffer(const PixelBuffer&) = default;
  void Unshare();

  int width_;
  int height_;
  TPixelFormat format_;
  std::size_t stride_;
  // Zero-filled, its page size chosen when made; freed with the last buffer
  // that shares it.
  std::shared_ptr<const FreshBlock> memory_;
  std::uint8_t* data_ = nullptr;
  // Set by Share on both buffers, so that writers that never shared test a
  // flag, not the count; cleared once this buffer's memory is its own.
  mutable bool maybe_shared_ = false;
};

// Handed back by TBitmap::ReleaseHandle; the caller owns it and disposes of it
// by letting it go (or reset()).
using BitmapHandle = std::unique_ptr<PixelBuffer>;
