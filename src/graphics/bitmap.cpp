#include "graphics/bitmap.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "graphics/bmp_reader.h"
#include "graphics/byte_source.h"
#include "graphics/exceptions.h"
#include "graphics/memory_budget.h"
#include "graphics/page_memory.h"

namespace {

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

PixelBuffer::PixelBuffer(int width, int height, TPixelFormat format)
    : width_(width), height_(height), format_(format) {
  const std::uint64_t bytes = CheckedBitmapBytes(width, height, format);
  stride_ = std::size_t(RowStride(width, BytesPerPixel(format) * 8));
  if (bytes == 0) return;
  memory_ = AllocatePixels(std::size_t(bytes), width, height);
  data_ = memory_.get();
}

PixelBuffer::~PixelBuffer() = default;

std::unique_ptr<PixelBuffer> PixelBuffer::Share() const {
  maybe_shared_ = true;
  return std::unique_ptr<PixelBuffer>(new PixelBuffer(*this));
}

void PixelBuffer::Unshare() {
  if (Shared()) {
    std::shared_ptr<std::uint8_t> own = AllocatePixels(Size(), width_, height_);
    PopulatePages(own.get(), Size());
    std::memcpy(own.get(), data_, Size());
    memory_ = std::move(own);
    data_ = memory_.get();
  }
  maybe_shared_ = false;
}

TColor TCanvas::Pixels(int x, int y) const {
  const TBitmap& b = *bitmap_;
  if (unsigned(x) >= unsigned(b.width_) || unsigned(y) >= unsigned(b.height_)) return clBlack;
  if (b.row_state_ == TBitmap::RowState::kFillPending && y >= b.writable_rows_)
    return b.fill_colour_ & 0xFFFFFFu;
  return LoadBgr(b.data_ + std::size_t(y) * b.stride_ + std::size_t(x) * BytesPerPixel(b.format_));
}

void TCanvas::FillRect(TColor color) {
  TBitmap& b = *bitmap_;
  // Shared pixels are not copied only to be covered: fresh memory will do.
  if (b.row_state_ == TBitmap::RowState::kShared && b.buffer_->Shared())
    b.Adopt(std::make_unique<PixelBuffer>(b.width_, b.height_, b.format_));
  b.fill_colour_ = color;
  b.SetRowState(b.height_ > 0 ? TBitmap::RowState::kFillPending : TBitmap::RowState::kOwn);
  b.Changed();
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::SetRowState(RowState state) const {
  row_state_ = state;
  writable_rows_ = state == RowState::kOwn ? height_ : 0;
}

void TBitmap::PrepareRowsToRead(int row) const {
  if (unsigned(row) >= unsigned(height_))
    throw EInvalidGraphicOperation("Scan line index out of range");
  WriteAllRows();
}

void TBitmap::PrepareRowsToWrite(int row) {
  if (unsigned(row) >= unsigned(height_))
    throw EInvalidGraphicOperation("Scan line index out of range");
  ReachRow(height_ - 1);
}

bool TBitmap::ReachRow(int row) {
  if (unsigned(row) >= unsigned(height_)) return false;
  switch (row_state_) {
    case RowState::kOwn:
      break;
    case RowState::kFillPending:
      WriteFillUpTo(row + 1);
      break;
    case RowState::kShared:
      data_ = buffer_->Data();  // copies the memory if a copy still shares it
      SetRowState(RowState::kOwn);
      break;
  }
  return true;
}

void TBitmap::PrepareForOverwrite() {
  if (height_ == 0) return;
  if (row_state_ == RowState::kFillPending)
    SetRowState(RowState::kOwn);
  else
    ReachRow(0);  // kShared takes its own copy
}

void TBitmap::WriteFillUpTo(int end) const {
  const std::size_t width = std::size_t(width_);
  for (; writable_rows_ < end; ++writable_rows_) {
    std::uint8_t* row = data_ + std::size_t(writable_rows_) * stride_;
    if (format_ == pf32bit)
      FillBgrxRow(row, width, fill_colour_);
    else
      FillBgrRow(row, width, fill_colour_);
  }
  if (writable_rows_ == height_) SetRowState(RowState::kOwn);
}

void TBitmap::NotifyChange() {
  // Pending even with no observer, so that unobserved pixel writes stay a
  // single test; whoever starts observing acknowledges first.
  change_pending_ = true;
  if (OnChange) OnChange();
}

void TBitmap::Adopt(BitmapHandle buffer) {
  buffer_ = std::move(buffer);
  if (buffer_) {
    width_ = buffer_->Width();
    height_ = buffer_->Height();
    format_ = buffer_->Format();
    stride_ = buffer_->Stride();
    data_ = buffer_->data_;  // shared pixels stay shared until a write
  } else {
    width_ = height_ = 0;
    stride_ = 0;
    data_ = nullptr;
  }
  SetRowState(buffer_ && buffer_->Shared() ? RowState::kShared : RowState::kOwn);
  Changed();
}

void TBitmap::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  WriteAllRows();
  auto next = std::make_unique<PixelBuffer>(std::max(width, 0), std::max(height, 0), format_);
  const int rows = std::min(height_, next->Height());
  const std::size_t bytes =
      std::size_t(std::min(width_, next->Width())) * std::size_t(BytesPerPixel(format_));
  // memcpy wants real pointers even for 0 bytes, and a 0-wide buffer has none.
  if (bytes != 0)
    for (int y = 0; y < rows; ++y)
      std::memcpy(next->Data() + std::size_t(y) * next->Stride(), data_ + std::size_t(y) * stride_,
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
  auto next = std::make_unique<PixelBuffer>(width_, height_, format);
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* src = data_ + std::size_t(y) * stride_;
    std::uint8_t* dst = next->Data() + std::size_t(y) * next->Stride();
    if (format == pf24bit)
      BgrxRowToBgr(src, dst, std::size_t(width_));
    else
      BgrRowToBgrx(src, dst, std::size_t(width_));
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
  source->SetRowState(RowState::kShared);  // the source's next write copies too
}

void TBitmap::Dormant() {}

void TBitmap::FreeImage() {}

BitmapHandle TBitmap::ReleaseHandle() {
  WriteAllRows();
  BitmapHandle handed = std::move(buffer_);
  Adopt(nullptr);
  return handed;
}

void TBitmap::LoadFromMemory(std::span<const std::uint8_t> bytes) {
  Adopt(nullptr);
  MemorySource source(bytes);
  BitmapHandle decoded = LoadBmp(source);
  if (decoded) format_ = decoded->Format();
  Adopt(std::move(decoded));
}

void TBitmap::LoadFromFile(const std::string& path) {
  Adopt(nullptr);
  BitmapHandle decoded;
  try {
    FileSource file(path);
    decoded = LoadBmp(file);
  } catch (const EInvalidGraphic& e) {
    if (e.Message() == EInvalidGraphic().Message()) throw;
    throw EInvalidGraphic(NamingFile(path, e.Message()));
  } catch (const EOSError& e) {
    throw EOSError(e.ErrorCode(), NamingFile(path, e.Message()));
  }
  if (decoded) format_ = decoded->Format();
  Adopt(std::move(decoded));
}
