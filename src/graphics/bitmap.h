// TBitmap: pixels in memory, rows top first, each padded to 4 bytes.
// TCanvas: the drawing surface of a bitmap; its pixel setters (SetPixels, and
// PixelRow for a pass over a row) are a program's hot path, so they are
// inline, allocation-free and never repaint: they only mark the bitmap
// changed, once, until the observer acknowledges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>

#include "graphics/color.h"
#include "graphics/memory_budget.h"
#include "graphics/pixel_buffer.h"
#include "graphics/pixel_packing.h"

class TBitmap;

// One row of a bitmap, for a pass that sets its pixels one after another
// (TCanvas::Row). Its fields are copies, held in registers by such a pass:
// SetPixels reads the bitmap's fields anew for every pixel, since a byte
// store may alias them, and those loads cost more than the pixel
// (docs/performance.md, "What was changed, and what each change gave").
// Valid while the bitmap keeps its size, format and pixel memory.
class PixelRow {
 public:
  PixelRow() = default;  // a row outside the bitmap: every pixel is ignored

  // As SetPixels, at column x of this row.
  void SetPixel(int x, TColor color) const {
    if (unsigned(x) < unsigned(width_)) StorePixel(row_, x, format_, color);
  }

 private:
  friend class TCanvas;
  friend class RowsToOverwrite;
  PixelRow(std::uint8_t* row, int width, TPixelFormat format)
      : row_(row), width_(width), format_(format) {}

  std::uint8_t* row_ = nullptr;
  int width_ = 0;
  TPixelFormat format_ = pf24bit;
};

// The rows of a bitmap for a pass on several threads, each reading or
// writing rows of its own. Both views are taken on the calling thread, which
// does there whatever the rows' state still asks; after that they only read
// the fields they copied and touch pixel memory: nothing they do changes
// the bitmap, marks a change or reaches an observer, so threads that share
// them cannot race. Valid while the bitmap keeps its size, format and pixel
// memory (no call on the bitmap until the pass is over).
class RowsToRead {
 public:
  int Width() const { return width_; }
  int Height() const { return height_; }
  TPixelFormat Format() const { return format_; }
  // Row y, 0 <= y < Height().
  const std::uint8_t* Row(int y) const { return data_ + std::size_t(y) * stride_; }

 private:
  friend class TBitmap;
  RowsToRead(const std::uint8_t* data, std::size_t stride, int width, int height,
             TPixelFormat format)
      : data_(data), stride_(stride), width_(width), height_(height), format_(format) {}

  const std::uint8_t* data_;
  std::size_t stride_;
  int width_, height_;
  TPixelFormat format_;
};

class RowsToOverwrite {
 public:
  int Width() const { return width_; }
  int Height() const { return height_; }
  TPixelFormat Format() const { return format_; }
  // Row y to store pixels into; an empty PixelRow outside the bitmap.
  PixelRow Row(int y) const {
    if (unsigned(y) >= unsigned(height_)) return {};
    return {data_ + std::size_t(y) * stride_, width_, format_};
  }
  // The bytes of row y, 0 <= y < Height(), for a row kernel that stores
  // Width() pixels packed in Format() (pixel_packing.h).
  std::uint8_t* RowBytes(int y) const { return data_ + std::size_t(y) * stride_; }
  // The rows top first, for the RowBatches of a pass that writes them: each
  // batch comes faulted in, in the page size chosen for the bitmap's memory.
  FreshRows Fresh() const { return memory_ ? memory_->Fresh(false, height_) : FreshRows(); }

 private:
  friend class TBitmap;
  RowsToOverwrite(const PixelBuffer* memory, std::uint8_t* data, std::size_t stride, int width,
                  int height, TPixelFormat format)
      : memory_(memory),
        data_(data),
        stride_(stride),
        width_(width),
        height_(height),
        format_(format) {}

  const PixelBuffer* memory_;  // null for a bitmap without pixels
  std::uint8_t* data_;
  std::size_t stride_;
  int width_, height_;
  TPixelFormat format_;
};

class TCanvas {
 public:
  explicit TCanvas(TBitmap& bitmap) : bitmap_(&bitmap) {}

  // Stores `color` at column x, row y in the bitmap's own format. Positions
  // outside the bitmap are ignored, as the system's pixel setter does.
  inline void SetPixels(int x, int y, TColor color);
  TColor Pixels(int x, int y) const;  // clBlack outside the bitmap

  // Row y, made writable in place and the bitmap marked changed, as by the
  // first SetPixels in it; an empty PixelRow outside the bitmap.
  inline PixelRow Row(int y);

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

  // The bytes of row `row`, row 0 being the top, to read: pixels shared with
  // a copy are read where they are, never copied. Every row is in place, since
  // callers step from one row to the next by BytesPerLine. Throws
  // EInvalidGraphicOperation("Scan line index out of range") outside 0..Height-1.
  const std::uint8_t* ScanLine(int row) const {
    if (unsigned(row) >= unsigned(height_) || row_state_ == RowState::kFillPending)
      PrepareRowsToRead(row);
    return data_ + std::size_t(row) * stride_;
  }
  // The same bytes to write: pixels shared with a copy are copied first.
  std::uint8_t* WritableScanLine(int row) {
    if (row_state_ != RowState::kOwn || unsigned(row) >= unsigned(height_)) PrepareRowsToWrite(row);
    return data_ + std::size_t(row) * stride_;
  }

  // Becomes an independent exact copy of `source` (size and format included);
  // nullptr empties the bitmap. The pixels are shared until either bitmap
  // writes, and the writer then copies them.
  void Assign(const TBitmap* source);

  // The reduced levels of the pixels (reduced_levels.h), or null. They go
  // with the pixels: every copy sharing the pixels (Assign) has them,
  // whether attached before the copy or after, and any write to the pixels,
  // a fill, a resize, a format change or a load drops them from this bitmap
  // alone. Attaching them to an empty bitmap does nothing.
  const ReducedLevels* Levels() const { return buffer_ ? buffer_->Levels() : nullptr; }
  void AttachLevels(std::shared_ptr<ReducedLevels> levels);
  // The same levels, for a build that fills them in (LevelsBuild).
  std::shared_ptr<ReducedLevels> SharedLevels() const {
    return buffer_ ? buffer_->SharedLevels() : nullptr;
  }

  // Giving up the image: Dormant and FreeImage release what this layer keeps
  // besides the pixels (nothing today); ReleaseHandle hands the pixels over
  // and leaves the bitmap empty.
  void Dormant();
  void FreeImage();
  BitmapHandle ReleaseHandle();

  // Decodes a BMP file; on failure throws and the bitmap is left empty.
  // `reserve` is what the caller will create besides the picture, weighed
  // with it against the memory the system can give before anything large
  // is allocated. This is the edge that names the file: where the reason
  // says so (NamesPath) the message becomes "<path>: <reason>"
  // (FailNamingFile, same class and reason); the program's standard texts
  // ("Stream read error", "Cannot open file <path>") stay as they are.
  void LoadFromFile(const std::string& path, const LoadReserve& reserve = {});
  void LoadFromMemory(std::span<const std::uint8_t> bytes);

  // Takes over `buffer` as the bitmap's pixels (nullptr empties it).
  void Adopt(BitmapHandle buffer);

  TCanvas* Canvas() { return &canvas_; }

  // For a pass that is about to set every pixel of columns 0..width-1 and
  // rows 0..height-1, possibly from several threads: every row becomes
  // writable in place and the bitmap is marked changed, now, on the calling
  // thread; the pass then stores through the view alone. A pending fill is
  // dropped where the pass covers the whole bitmap (nobody can look before
  // it is over), else written out. Throws as WritableScanLine does when
  // shared pixels must be copied.
  RowsToOverwrite PrepareForOverwrite(int width, int height);
  // The rows to read from several threads: a pending fill is written out
  // now, on the calling thread; shared pixels are read where they are.
  RowsToRead ReadRows() const {
    WriteAllRows();
    return {data_, stride_, width_, height_, format_};
  }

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

  // How the rows hold their pixels. Only SetRowState changes it.
  enum class RowState : std::uint8_t {
    // Every row holds its pixels, in memory no other bitmap shares: read and
    // written in place. An empty bitmap is in this state.
    kOwn,
    // A FillRect is recorded, not written: rows from writable_rows_ on read as
    // fill_colour_ and are written out when first reached; the rows before it
    // hold their pixels. The memory is never shared in this state.
    kFillPending,
    // The memory may be shared with copies (Assign): read in place; the
    // first write takes this bitmap's own copy (where still shared).
    kShared,
    // The memory is this bitmap's own, with reduced levels attached: read
    // in place; the first write drops the levels, which no longer say what
    // the pixels are.
    kWithLevels,
  };
  // Transitions, each one call of SetRowState:
  //   Adopt (and so a load, resize, format change or hand-over, each of which
  //   writes a pending fill out first)
  //                    any -> kOwn, kShared for memory shared with a copy,
  //                    or kWithLevels for memory of its own with levels
  //   FillRect         any -> kFillPending (kShared first drops its memory;
  //                    the levels go)
  //   last row filled  kFillPending -> kOwn (WriteFillUpTo fills rows as
  //                    they are reached, advancing writable_rows_)
  //   PrepareForOverwrite  kFillPending -> kOwn, the fill never written
  //   first write      kShared -> kOwn (the memory copied if still shared,
  //                    without the levels; else its levels dropped),
  //                    kWithLevels -> kOwn (the levels dropped)
  //   Assign           the source -> kShared (a pending fill written out first)
  //   AttachLevels     kOwn or kFillPending -> kWithLevels (a pending fill
  //                    written out first); kShared stays, its first write
  //                    drops them
  // The state says how the pixels are held, never what they are, so const
  // operations may change it: a const ScanLine writes a pending fill out, and
  // a copy taken from a const source marks the source shared. That is the one
  // reason these fields are mutable and SetRowState is const.
  void SetRowState(RowState state) const;

  // Throws for a row outside the picture; then every row is in place (and,
  // to write, this bitmap's own).
  void PrepareRowsToRead(int row) const;
  void PrepareRowsToWrite(int row);
  // False outside the picture; else makes row `row` writable in place.
  bool ReachRow(int row);
  void WriteFillUpTo(int end) const;  // rows before `end` leave kFillPending
  void WriteAllRows() const {
    if (row_state_ == RowState::kFillPending) WriteFillUpTo(height_);
  }
  void NotifyChange();

  BitmapHandle buffer_;
  // Mirrors of buffer_'s fields, so the hot paths need no indirection. Row
  // offsets are a row's index times stride_ in size_t, never int: one view
  // of a large picture passes 2 GB.
  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = pf24bit;
  std::size_t stride_ = 0;
  std::uint8_t* data_ = nullptr;
  mutable RowState row_state_ = RowState::kOwn;
  // Rows 0 to writable_rows_ - 1 may be written in place now: height_ when
  // kOwn, the rows already filled when kFillPending, 0 when kShared or
  // kWithLevels. It is what the pixel setter tests, one comparison for all
  // the states.
  mutable int writable_rows_ = 0;
  TColor fill_colour_ = clBlack;
  bool change_pending_ = false;
  TCanvas canvas_{*this};
};

inline void TCanvas::SetPixels(int x, int y, TColor color) {
  TBitmap& b = *bitmap_;
  if (unsigned(x) >= unsigned(b.width_)) return;
  // One test covers a row outside the picture, a pending fill and shared pixels.
  if (unsigned(y) >= unsigned(b.writable_rows_) && !b.ReachRow(y)) return;
  StorePixel(b.data_ + std::size_t(y) * b.stride_, x, b.format_, color);
  b.Changed();
}

inline PixelRow TCanvas::Row(int y) {
  TBitmap& b = *bitmap_;
  if (b.width_ == 0) return {};
  if (unsigned(y) >= unsigned(b.writable_rows_) && !b.ReachRow(y)) return {};
  b.Changed();
  return {b.data_ + std::size_t(y) * b.stride_, b.width_, b.format_};
}
