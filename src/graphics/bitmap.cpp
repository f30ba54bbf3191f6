#include "graphics/bitmap.h"

#include <algorithm>

#include "graphics/bmp_reader.h"
#include "graphics/byte_source.h"
#include "graphics/exceptions.h"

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
  if (b.buffer_) b.buffer_->DropLevels();  // its own memory now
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
  if (unsigned(row) >= unsigned(height_)) Fail(ErrorReason::kScanLine);
  WriteAllRows();
}

void TBitmap::PrepareRowsToWrite(int row) {
  if (unsigned(row) >= unsigned(height_)) Fail(ErrorReason::kScanLine);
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
    case RowState::kWithLevels:
      // Copies the memory if a copy still shares it, and drops the levels.
      data_ = buffer_->Data();
      SetRowState(RowState::kOwn);
      break;
  }
  return true;
}

RowsToOverwrite TBitmap::PrepareForOverwrite(int width, int height) {
  if (row_state_ == RowState::kFillPending && width >= width_ && height >= height_)
    SetRowState(RowState::kOwn);
  else
    ReachRow(height_ - 1);  // any fill written out; shared or levelled rows become own
  if (!Empty()) Changed();
  return {buffer_.get(), data_, stride_, width_, height_, format_};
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
  if (buffer_ && buffer_->Shared())
    SetRowState(RowState::kShared);
  else
    SetRowState(buffer_ && buffer_->HasLevels() ? RowState::kWithLevels : RowState::kOwn);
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

void TBitmap::AttachLevels(std::shared_ptr<ReducedLevels> levels) {
  if (!buffer_) return;
  WriteAllRows();
  buffer_->AttachLevels(std::move(levels));
  // The next write goes through ReachRow, which drops them (kShared's
  // first write does anyway).
  if (buffer_->HasLevels() && row_state_ != RowState::kShared) SetRowState(RowState::kWithLevels);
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
  BitmapHandle decoded = LoadBmp(source, {});
  if (decoded) format_ = decoded->Format();
  Adopt(std::move(decoded));
}

void TBitmap::LoadFromFile(const std::string& path, const LoadReserve& reserve) {
  Adopt(nullptr);
  BitmapHandle decoded;
  try {
    FileSource file(path);
    decoded = LoadBmp(file, reserve);
  } catch (const Exception& e) {
    // The reader's own reasons name no file; the open adds it where the
    // reason says so (the program's standard texts stay as they
    // are).
    if (!NamesPath(e.Reason())) throw;
    FailNamingFile(e, path);
  }
  if (decoded) format_ = decoded->Format();
  Adopt(std::move(decoded));
}
