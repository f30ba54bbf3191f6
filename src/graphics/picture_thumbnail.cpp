/*
 * Makes a small preview of a picture file, or reads its size alone. The format found in the first
 * bytes decides the way: BMP goes to its own reader, while the others are decoded in full under a
 * fixed byte budget and then averaged down. The caller's cancel flag is checked before and after
 * that decode, reaches into it through a wrapped source, and is polled again while averaging. The
 * outcome tells a picture, a bare size and a cancelled run apart; other failures leave as
 * exceptions.
 */
#include "graphics/picture_thumbnail.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "graphics/bmp_sampling.h"
#include "graphics/exceptions.h"
#include "graphics/picture_formats.h"

namespace {

const PictureFormat* FormatOf(ByteSource& source) {
  std::uint8_t head[kMagicBytes];
  const std::uint64_t got = source.ReadAt(0, head);
  return FormatOfContent({head, std::size_t(got)});
}

bool IsBmpFormat(const PictureFormat* format) {
  return format && format->id == PictureFormatId::kBmp;
}

}  // namespace

std::optional<BmpSize> ReadPictureSize(const std::string& path) {
  FileSource source(path);
  const PictureFormat* format = FormatOf(source);
  if (!format) Fail(ErrorReason::kNotAPicture);
  if (IsBmpFormat(format)) return ReadBmpSize(source);
  return std::nullopt;
}

BmpThumbnail ReadPictureThumbnail(ByteSource& source, int max_side,
                                  const std::atomic<bool>& cancelled) {
  const PictureFormat* format = FormatOf(source);
  if (!format) Fail(ErrorReason::kNotAPicture);
  if (IsBmpFormat(format)) return ReadBmpThumbnail(source, max_side, cancelled);
  return DecodedThumbnail(*format, source, max_side, cancelled);
}

BmpThumbnail DecodedThumbnail(const PictureFormat& format, ByteSource& source, int max_side,
                              const std::atomic<bool>& cancelled) {
  BmpThumbnail thumbnail;
  if (cancelled) {
    thumbnail.outcome = ThumbnailOutcome::kCancelled;
    return thumbnail;
  }
  CancellableSource guarded(source, cancelled);
  DecodedPicture decoded;
  try {
    decoded = format.decode(guarded, LoadBudget{{}, kThumbnailDecodeBytes});
  } catch (const EOSError& e) {
    // The flag is asked before the reason: once it is set, reads through `guarded` end early, so
    // the error may reflect only that and not the file.
    if (cancelled) {
      thumbnail.outcome = ThumbnailOutcome::kCancelled;
      return thumbnail;
    }
    // Refused by the preview's budget: the pane says so rather than decode it.
    if (e.Reason() != ErrorReason::kOverBudget && e.Reason() != ErrorReason::kTooLarge) throw;
    thumbnail.outcome = ThumbnailOutcome::kSizeOnly;
    return thumbnail;
  } catch (const Exception&) {
    if (!cancelled) throw;
    thumbnail.outcome = ThumbnailOutcome::kCancelled;
    return thumbnail;
  }
  // Should a decoder return normally although its source ended early, its pixels may be
  // incomplete, so they are dropped here.
  if (cancelled) {
    thumbnail.outcome = ThumbnailOutcome::kCancelled;
    return thumbnail;
  }
  // The averaging divides by the thumbnail's sides and by pixel counts, so an empty picture or a
  // pane without room must stop here.
  if (!decoded.pixels || decoded.pixels->Width() <= 0 || decoded.pixels->Height() <= 0 ||
      max_side <= 0) {
    if (decoded.pixels) thumbnail.size = {decoded.pixels->Width(), decoded.pixels->Height()};
    thumbnail.outcome = ThumbnailOutcome::kSizeOnly;
    return thumbnail;
  }
  thumbnail.size = {decoded.pixels->Width(), decoded.pixels->Height()};
  thumbnail.pixels =
      ShrinkToThumbnail(*decoded.pixels, std::min(max_side, kMaxThumbnailSide), cancelled);
  // ShrinkToThumbnail returns null only when cancelled; `size` is filled in even then.
  thumbnail.outcome = thumbnail.pixels ? ThumbnailOutcome::kPicture : ThumbnailOutcome::kCancelled;
  return thumbnail;
}

BmpThumbnail ReadPictureThumbnail(const std::string& path, int max_side,
                                  const std::atomic<bool>& cancelled) {
  FileSource source(path);
  return ReadPictureThumbnail(source, max_side, cancelled);
}

BitmapHandle ShrinkToThumbnail(const PixelBuffer& picture, int max_side,
                               const std::atomic<bool>& cancelled) {
  const std::int64_t width = picture.Width(), height = picture.Height();
  const std::int64_t longest = std::max(width, height);
  const int tw = int(ThumbnailSide(width, longest, max_side));
  const int th = int(ThumbnailSide(height, longest, max_side));
  auto out = std::make_unique<PixelBuffer>(tw, th, pf32bit);
  // 3 or 4 bytes: both accepted formats begin with B,G,R, so one loop reads either and skips the
  // fourth byte.
  const std::size_t step = std::size_t(BytesPerPixel(picture.Format()));
  // Thumbnail column i covers picture columns first[i] .. first[i + 1] - 1,
  // row j the rows j * height / th .. (j + 1) * height / th - 1: each at
  // least one, every picture pixel in exactly one.
  std::vector<std::int64_t> first(std::size_t(tw) + 1);
  // For width 10 and tw 4 the bounds are 0, 2, 5, 7, 10, so the spans are 2, 3, 2 and 3 columns.
  // tw must not exceed width: an empty span would make `count` below zero, and it is a divisor.
  for (int i = 0; i <= tw; ++i) first[std::size_t(i)] = std::int64_t(i) * width / tw;
  // B, G and R totals for each thumbnail column, reused for every row. In 32 bits a total could
  // overflow beyond 16,843,009 pixels of value 255.
  std::vector<std::uint64_t> sums(std::size_t(tw) * 3);
  for (int j = 0; j < th; ++j) {
    if (cancelled) return nullptr;
    const std::int64_t top = std::int64_t(j) * height / th;
    const std::int64_t bottom = std::int64_t(j + 1) * height / th;
    std::fill(sums.begin(), sums.end(), 0);
    for (std::int64_t y = top; y < bottom; ++y) {
      // `picture` is const, so this Data() neither copies shared memory nor drops attached levels.
      const std::uint8_t* row = picture.Data() + std::size_t(y) * picture.Stride();
      for (int i = 0; i < tw; ++i) {
        std::uint64_t b = 0, g = 0, r = 0;
        for (std::int64_t x = first[std::size_t(i)]; x < first[std::size_t(i) + 1]; ++x) {
          const std::uint8_t* pixel = row + std::size_t(x) * step;
          b += pixel[0];
          g += pixel[1];
          r += pixel[2];
        }
        std::uint64_t* sum = &sums[std::size_t(i) * 3];
        sum[0] += b;
        sum[1] += g;
        sum[2] += r;
      }
    }
    std::uint8_t* dst = out->Row(j);
    for (int i = 0; i < tw; ++i) {
      const std::uint64_t count = std::uint64_t(bottom - top) *
                                  std::uint64_t(first[std::size_t(i) + 1] - first[std::size_t(i)]);
      const std::uint64_t* sum = &sums[std::size_t(i) * 3];
      // Adding half the count rounds to nearest: 4 pixels summing to 10 give (10 + 2) / 4 = 3,
      // where plain division gives 2. The result cannot pass 255.
      for (int c = 0; c < 3; ++c) dst[4 * i + c] = std::uint8_t((sum[c] + count / 2) / count);
      dst[4 * i + 3] = 0xFF;
    }
  }
  return out;
}
