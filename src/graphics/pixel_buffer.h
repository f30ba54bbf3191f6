// Pixel memory: what a bitmap "handle" is in this layer. Sizes are checked
// (picture_size.h) before any is allocated; memory the system refuses is the
// vocabulary's not-enough-memory error (exceptions.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "graphics/color.h"
#include "graphics/page_memory.h"
#include "graphics/picture_size.h"

// The threads a pass over a large picture is shared among (the reader's
// 24-bit rows, the gray conversion): the cores of the machines the program
// is measured on.
constexpr int kPassThreads = 2;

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
  // Faults in [at, at + bytes) of this buffer's memory ahead of writing it,
  // in the page size chosen for it (FreshPages); safe on any thread.
  void Populate(std::uint8_t* at, std::size_t bytes) const noexcept;

 private:
  friend class TBitmap;  // keeps a raw pointer for its hot paths
  PixelBuffer(const PixelBuffer&) = default;
  void Unshare();

  int width_;
  int height_;
  TPixelFormat format_;
  std::size_t stride_;
  struct Memory;
  std::shared_ptr<Memory> memory_;
  std::uint8_t* data_ = nullptr;
  // Set by Share on both buffers, so that writers that never shared test a
  // flag, not the count; cleared once this buffer's memory is its own.
  mutable bool maybe_shared_ = false;
};

// Handed back by TBitmap::ReleaseHandle; the caller owns it and disposes of it
// by letting it go (or reset()).
using BitmapHandle = std::unique_ptr<PixelBuffer>;
