// The gray an open makes of a picture's rows, in memory of its own: the
// plane of levels (f64) and the result view (B,G,R,X, the screen's format),
// by one method's row kernel. As a RowConversion it runs beside the decoder
// (decode_pipeline.h), a batch of rows a thread; ConvertAll makes it of a
// picture already decoded. The program adopts both into IntensityPlane and
// the result view once the open is over; the benchmark measures the same.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "app/gray_methods.h"
#include "graphics/decode_pipeline.h"
#include "graphics/page_memory.h"
#include "graphics/pixel_buffer.h"

// Rows a batch of the gray pass spans: about 4 MiB of the plane and 2 MiB of
// the view, so that few calls fault them in and a batch's zeroed pages are
// still in cache when the pass writes them (docs/performance.md, "Threads").
constexpr std::int64_t kGrayBatchPixels = std::int64_t(1) << 19;

class GrayOutputs final : public RowConversion {
 public:
  // `gray` must outlive the conversion. Once `cancel` (may be null) is set,
  // batches not yet begun are left unmade: a cancelled open throws them away.
  GrayOutputs(const GrayMethod& method, const PictureGray& gray,
              const std::atomic<bool>* cancel = nullptr)
      : method_(method), gray_(&gray), cancel_(cancel) {}

  std::array<FreshRows, 2> Prepare(const PixelBuffer& picture) override;
  std::int64_t BatchRows(int width) const override;
  void Convert(const PixelBuffer& picture, std::int64_t first, std::int64_t end) noexcept override;

  // Prepares for `picture` (pf24bit) and converts every row on `threads`.
  void ConvertAll(const PixelBuffer& picture, int threads);
  // Converts every row again into the memory already made, for another
  // colour space of the same picture.
  void Reconvert(const PixelBuffer& picture, const PictureGray& gray, int threads);

  const FreshArray<double>& Plane() const { return plane_; }
  const PixelBuffer& View() const { return *view_; }
  FreshArray<double> TakePlane() { return std::move(plane_); }
  BitmapHandle TakeView() { return std::move(view_); }

 private:
  void ConvertRows(const PixelBuffer& picture, const std::array<FreshRows, 2>& fresh, int threads);

  const GrayMethod& method_;
  const PictureGray* gray_;
  const std::atomic<bool>* cancel_;
  int width_ = 0;
  FreshArray<double> plane_;
  BitmapHandle view_;
  std::uint8_t* view_data_ = nullptr;
};
