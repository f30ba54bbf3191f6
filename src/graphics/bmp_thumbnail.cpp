/*
 * Shrinks a BMP by picking one picture pixel for each thumbnail pixel, with no averaging. The
 * headers give the layout, the layout and side limit give the sampled columns and rows, and the
 * sampler chosen by pixel kind fills a black buffer at those crossings. The picture's own size is
 * reported whatever the outcome.
 */
#include "graphics/bmp_thumbnail.h"

#include <algorithm>

#include "graphics/bmp_format.h"
#include "graphics/bmp_reader.h"
#include "graphics/pixel_packing.h"

namespace {

ThumbnailSamples SamplesFor(const BmpLayout& l, int max_side) {
  const std::int64_t longest = std::max(l.width, l.height);
  ThumbnailSamples s;
  const std::int64_t tw = ThumbnailSide(l.width, longest, max_side);
  const std::int64_t th = ThumbnailSide(l.height, longest, max_side);
  for (std::int64_t i = 0; i < tw; ++i) s.columns.push_back(ThumbnailSample(i, tw, l.width));
  for (std::int64_t i = 0; i < th; ++i) s.rows.push_back(ThumbnailSample(i, th, l.height));
  return s;
}

}  // namespace

// Rounds to nearest: 300 of 400 fitted into 100 gives (30000 + 200) / 400 = 75. A very thin side
// would round to 0, so it is kept at 1.
std::int64_t ThumbnailSide(std::int64_t full, std::int64_t longest, int max_side) {
  if (longest <= max_side) return full;
  return std::max<std::int64_t>(1, (full * max_side + longest / 2) / longest);
}

// For 10 columns shown as 4 this gives 1, 3, 6, 8. With thumb at most full the results ascend and
// stay below full, as the samplers' binary search and row addressing need.
std::int64_t ThumbnailSample(std::int64_t i, std::int64_t thumb, std::int64_t full) {
  // The centre of thumbnail pixel i, in picture pixels; 128-bit-free since
  // both factors stay below 2^32.
  return ((2 * i + 1) * full) / (2 * thumb);
}

BmpSize ReadBmpSize(ByteSource& source) {
  const BmpLayout l = ReadBmpLayout(source);
  return {int(l.width), int(l.height)};
}

BmpSize ReadBmpSize(const std::string& path) {
  FileSource source(path);
  return ReadBmpSize(source);
}

BmpThumbnail ReadBmpThumbnail(ByteSource& source, int max_side,
                              const std::atomic<bool>& cancelled) {
  const BmpLayout l = ReadBmpLayout(source);
  BmpThumbnail thumbnail;
  thumbnail.size = {int(l.width), int(l.height)};
  max_side = std::min(max_side, kMaxThumbnailSide);
  // Settled before sampling, since an empty picture has no pixel to sample.
  thumbnail.outcome = cancelled.load()             ? ThumbnailOutcome::kCancelled
                      : l.Empty() || max_side <= 0 ? ThumbnailOutcome::kSizeOnly
                                                   : ThumbnailOutcome::kPicture;
  if (thumbnail.outcome != ThumbnailOutcome::kPicture) return thumbnail;

  const ThumbnailSamples s = SamplesFor(l, max_side);
  auto out = std::make_unique<PixelBuffer>(int(s.columns.size()), int(s.rows.size()), pf32bit);
  // Samplers skip pixels the file does not hold, so these must be black beforehand.
  for (int y = 0; y < out->Height(); ++y)
    FillBgrxRow(out->Row(y), std::size_t(out->Width()), clBlack);
  thumbnail.outcome = BmpKindOf(l.pixels).sample(source, l, s, *out, cancelled);
  // A cancelled or over-limit pass may have filled only some rows, so its buffer is dropped.
  if (thumbnail.outcome == ThumbnailOutcome::kPicture) thumbnail.pixels = std::move(out);
  return thumbnail;
}

BmpThumbnail ReadBmpThumbnail(const std::string& path, int max_side,
                              const std::atomic<bool>& cancelled) {
  FileSource source(path);
  return ReadBmpThumbnail(source, max_side, cancelled);
}
