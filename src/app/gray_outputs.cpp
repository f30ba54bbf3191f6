/*
 * Turns a picture's rows into gray levels and a paintable view, in batches shared among threads.
 * Prepare must run before Convert, as it makes the memory and records the width and view pointer
 * the batches use. Reconvert refills that memory, so it needs a picture of the same size and must
 * come before TakePlane or TakeView.
 */
#include "app/gray_outputs.h"

#include <algorithm>

#include "graphics/parallel_rows.h"

std::array<FreshRows, 2> GrayOutputs::Prepare(const PixelBuffer& picture) {
  width_ = picture.Width();
  // Not initialised: every element is written by the conversion.
  plane_ = FreshArray<double>(std::size_t(width_) * std::size_t(picture.Height()));
  view_ = std::make_unique<PixelBuffer>(width_, picture.Height(), pf32bit);
  view_data_ = view_->Data();
  return {plane_.Rows(std::size_t(width_)), view_->Fresh(false, picture.Height())};
}

std::int64_t GrayOutputs::BatchRows(int width) const {
  // A width of 4000 gives 524288 / 4000 = 131 rows; a row wider than the quota still makes a batch
  // of one.
  return std::max<std::int64_t>(1, kGrayBatchPixels / std::max(width, 1));
}

void GrayOutputs::Convert(const PixelBuffer& picture, std::int64_t first,
                          std::int64_t end) noexcept {
  // Relaxed order suffices, as the flag publishes no other data; a batch already begun runs to its
  // end.
  if (cancel_ && cancel_->load(std::memory_order_relaxed)) return;
  for (std::int64_t row = first; row < end; ++row)
    GrayRow(method_, *gray_, picture.Data() + std::size_t(row) * picture.Stride(),
            plane_.data() + std::size_t(row) * std::size_t(width_),
            view_data_ + std::size_t(row) * view_->Stride(), pf32bit, width_);
}

void GrayOutputs::ConvertRows(const PixelBuffer& picture, const std::array<FreshRows, 2>& fresh,
                              int threads) {
  RowBatches batches(picture.Height(), BatchRows(picture.Width()), fresh[0], fresh[1]);
  ForEachRowBatch(
      batches, std::max(threads, 1),
      [&](std::int64_t first, std::int64_t end) noexcept { Convert(picture, first, end); });
}

void GrayOutputs::ConvertAll(const PixelBuffer& picture, int threads) {
  // Prepare, being an argument, finishes before any batch starts.
  ConvertRows(picture, Prepare(picture), threads);
}

void GrayOutputs::Reconvert(const PixelBuffer& picture, const PictureGray& gray, int threads) {
  gray_ = &gray;
  // The memory is faulted in already: nothing for the batches to prepare.
  ConvertRows(picture, {FreshRows(), FreshRows()}, threads);
}
