// Pixel memory: what a bitmap "handle" is in this layer. Sizes are checked
// (picture_size.h) before any is allocated; memory the system refuses is the
// vocabulary's not-enough-memory error (exceptions.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "graphics/color.h"
#include "graphics/page_memory.h"
#include "graphics/picture_size.h"

class ReducedLevels;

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
  // Reduced levels attached to the pixels are dropped then too: they no
  // longer say what the pixels are.
  std::uint8_t* Data() {
    if (maybe_shared_ || HasLevels()) Unshare();
    return data_;
  }
  const std::uint8_t* Data() const { return data_; }
  // Row y (0 the top) of a buffer this code owns: see Data().
  std::uint8_t* Row(int y) { return Data() + std::size_t(y) * stride_; }

  // Another buffer on the same memory; whichever writes first copies it.
  std::unique_ptr<PixelBuffer> Share() const;
  bool Shared() const { return memory_.use_count() > 1; }
  // The reduced levels of these pixels (reduced_levels.h): they belong to
  // the memory, so every buffer on it (Share) has them, whichever attached
  // them and whenever; null when none are attached. A buffer without
  // pixels takes none.
  const ReducedLevels* Levels() const { return memory_ ? memory_->levels.get() : nullptr; }
  bool HasLevels() const { return Levels() != nullptr; }
  // For a build that fills them in (LevelsBuild).
  std::shared_ptr<ReducedLevels> SharedLevels() const {
    return memory_ ? memory_->levels : nullptr;
  }
  void AttachLevels(std::shared_ptr<ReducedLevels> levels) {
    if (memory_) memory_->levels = std::move(levels);
  }
  // Before this buffer's own memory (not Shared) changes in place.
  void DropLevels() {
    if (memory_) memory_->levels.reset();
  }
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
  // The pixels, and the levels made from them while they stay unchanged.
  // Levels are attached and dropped on the thread that owns the pictures.
  struct Memory {
    template <class... Args>
    explicit Memory(Args&&... args) : block(std::forward<Args>(args)...) {}
    FreshBlock block;
    std::shared_ptr<ReducedLevels> levels;
  };
  // Zero-filled, its page size chosen when made; freed with the last buffer
  // that shares it.
  std::shared_ptr<Memory> memory_;
  std::uint8_t* data_ = nullptr;
  // Set by Share on both buffers, so that writers that never shared test a
  // flag, not the count; cleared once this buffer's memory is its own.
  mutable bool maybe_shared_ = false;
};

// Handed back by TBitmap::ReleaseHandle; the caller owns it and disposes of it
// by letting it go (or reset()).
using BitmapHandle = std::unique_ptr<PixelBuffer>;
