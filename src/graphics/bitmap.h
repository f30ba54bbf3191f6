// TBitmap: pixels in memory, rows top first, each padded to 4 bytes.
// TCanvas: the drawing surface of a bitmap; its pixel setter is the hot path
// of the gray conversion, so it is inline, allocation-free and never repaints:
// it only marks the bitmap changed, once, until the observer acknowledges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "graphics/color.h"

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

// Asks for 2 MiB pages for a block of at least 8 MiB that nothing has touched
// yet. Each page fault costs about the same whatever the page size, and on a
// virtual machine a fresh 4 KiB page costs more than the work done on it.
void AdviseHugePages(void* data, std::size_t bytes);

// Owned pixel memory: what a bitmap "handle" is in this layer. Copies share
// the memory until one of them writes (Share): a copy of a picture that nobody
// changes costs neither memory nor a pass over it.
class TPixelBuffer {
 public:
  TPixelBuffer(int width, int height, TPixelFormat format);  // zero-filled
  ~TPixelBuffer();
  TPixelBuffer& operator=(const TPixelBuffer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  TPixelFormat format() const { return format_; }
  std::size_t stride() const { return stride_; }
  std::size_t size() const { return stride_ * std::size_t(height_); }
  // For writing: memory shared with another buffer is copied first (which
  // throws EOSError when the system refuses the memory).
  std::uint8_t* data() {
    if (maybe_shared_) Unshare();
    return data_;
  }
  const std::uint8_t* data() const { return data_; }

  // Another buffer on the same memory; whichever writes first copies it.
  std::unique_ptr<TPixelBuffer> Share() const;
  bool Shared() const { return memory_.use_count() > 1; }

 private:
  friend class TBitmap;  // keeps a raw pointer for its hot paths
  TPixelBuffer(const TPixelBuffer&) = default;
  void Unshare();

  int width_;
  int height_;
  TPixelFormat format_;
  std::size_t stride_;
  std::shared_ptr<std::uint8_t> memory_;
  std::uint8_t* data_ = nullptr;
  // Set by Share on both buffers, so that writers that never shared test a
  // flag, not the count; cleared once this buffer's memory is its own.
  mutable bool maybe_shared_ = false;
};

// Handed back by TBitmap::ReleaseHandle; the caller owns it and disposes of it
// by letting it go (or reset()).
using TBitmapHandle = std::unique_ptr<TPixelBuffer>;

class TBitmap;

class TCanvas {
 public:
  explicit TCanvas(TBitmap& bitmap) : bitmap_(&bitmap) {}

  // Stores `color` at column x, row y in the bitmap's own format. Positions
  // outside the bitmap are ignored, as the system's pixel setter does.
  inline void SetPixels(int x, int y, TColor color);
  TColor Pixels(int x, int y) const;  // clBlack outside the bitmap

  // The whole bitmap. The bytes are written when a row is first reached
  // (a pixel set in it, or any access to the rows): a pass that then
  // overwrites the picture row by row finds each row in cache.
  void FillRect(TColor color);
  TBitmap& Bitmap() const { return *bitmap_; }

 private:
  TBitmap* bitmap_;
};

class TBitmap {
 public:
  TBitmap();
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  TPixelFormat PixelFormat() const { return format_; }
  std::size_t BytesPerLine() const { return stride_; }

  // Resizing keeps the pixels that stay inside; new pixels are black.
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }
  void SetSize(int width, int height);

  // Converts the pixels to `format`.
  void SetPixelFormat(TPixelFormat format);

  // The bytes of row `row`, row 0 being the top; every row is in place, since
  // callers step from one row to the next by BytesPerLine. Throws
  // EInvalidGraphicOperation("Scan line index out of range") outside 0..Height-1.
  std::uint8_t* ScanLine(int row) {
    PrepareRows(row);
    return data_ + std::size_t(row) * stride_;
  }
  const std::uint8_t* ScanLine(int row) const {
    PrepareRows(row);
    return data_ + std::size_t(row) * stride_;
  }

  // Becomes an independent exact copy of `source` (size and format included);
  // nullptr empties the bitmap. The pixels are shared until either bitmap
  // writes, and the writer then copies them.
  void Assign(const TBitmap* source);

  // Giving up the image: Dormant and FreeImage release what this layer keeps
  // besides the pixels (nothing today); ReleaseHandle hands the pixels over
  // and leaves the bitmap empty.
  void Dormant();
  void FreeImage();
  TBitmapHandle ReleaseHandle();

  // Decodes a BMP file; on failure throws and the bitmap is left empty.
  void LoadFromFile(const std::string& path);
  void LoadFromMemory(std::span<const std::uint8_t> bytes);

  // Takes over `buffer` as the bitmap's pixels (nullptr empties it).
  void Adopt(TBitmapHandle buffer);

  TCanvas* Canvas() { return &canvas_; }

  // Change notification: OnChange runs at the first change after
  // AcknowledgeChange (a repaint is then due); later changes are coalesced.
  // Whoever sets OnChange calls AcknowledgeChange to start observing.
  std::function<void()> OnChange;
  void Changed() {
    if (!change_pending_) NotifyChange();
  }
  void AcknowledgeChange() { change_pending_ = false; }

 private:
  friend class TCanvas;

  // Throws for a row outside the picture; then every row is in place (and,
  // for writing, the pixels are this bitmap's own).
  void PrepareRows(int row) const {
    if (unsigned(row) >= unsigned(ready_rows_) || ready_rows_ != height_) PrepareRowsSlow(row);
  }
  void PrepareRows(int row) {
    if (unsigned(row) >= unsigned(ready_rows_) || ready_rows_ != height_) PrepareRowsSlow(row);
  }
  void PrepareRowsSlow(int row) const;
  void PrepareRowsSlow(int row);
  // False outside the picture; else makes row `row` writable in place.
  bool ReachRow(int row);
  void FillDeferredRows(int end) const;
  void WriteAllRows() const {
    if (fill_deferred_) FillDeferredRows(height_);
  }
  void NotifyChange();

  TBitmapHandle buffer_;
  // Mirrors of buffer_'s fields, so the hot paths need no indirection.
  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = pf24bit;
  std::size_t stride_ = 0;
  std::uint8_t* data_ = nullptr;
  // Rows below ready_rows_ hold their pixels and may be written in place.
  // Past it, either a FillRect is deferred (its rows read as deferred_fill_
  // until written), or the pixels may be shared and are copied before a write.
  // Neither can be observed, so both may change in const functions.
  mutable int ready_rows_ = 0;
  mutable bool fill_deferred_ = false;
  TColor deferred_fill_ = clBlack;
  bool change_pending_ = false;
  TCanvas canvas_{*this};
};

inline void TCanvas::SetPixels(int x, int y, TColor color) {
  TBitmap& b = *bitmap_;
  if (unsigned(x) >= unsigned(b.width_)) return;
  // One test covers a row outside the picture, a deferred fill and shared pixels.
  if (unsigned(y) >= unsigned(b.ready_rows_) && !b.ReachRow(y)) return;
  std::uint8_t* p = b.data_ + std::size_t(y) * b.stride_;
  if (b.format_ == pf32bit) {
    // 0x00BBGGRR becomes 0xFFRRGGBB: the bytes B,G,R,0xFF.
    const std::uint32_t bgrx = 0xFF000000u | (__builtin_bswap32(color) >> 8);
    std::memcpy(p + std::size_t(x) * 4, &bgrx, 4);
  } else {
    p += std::size_t(x) * 3;
    p[0] = BlueOf(color);
    p[1] = GreenOf(color);
    p[2] = RedOf(color);
  }
  b.Changed();
}
