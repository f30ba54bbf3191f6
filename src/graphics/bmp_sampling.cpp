#include "graphics/bmp_sampling.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/bmp_embedded.h"
#include "graphics/bmp_pixels.h"
#include "graphics/bmp_walk.h"

namespace {

// A sampled row is read in windows of at most this many bytes, each holding
// the sampled columns that lie close together; columns further apart than
// kGapBytes get a read each, so a very wide row is never read whole.
constexpr std::uint64_t kWindowBytes = std::uint64_t(64) << 10;
constexpr std::uint64_t kGapBytes = 4096;

// Runs land in the thumbnail only where they cross a sampled row and column.
class ThumbnailRleSink {
 public:
  ThumbnailRleSink(const BmpLayout& l, const ThumbnailSamples& s, PixelBuffer& out,
                   const std::atomic<bool>& cancelled)
      : l_(l), s_(s), out_(out), cancelled_(cancelled) {}

  template <class Colour>
  void Run(std::int64_t stored_row, std::int64_t x, std::int64_t n, Colour colour) {
    const std::int64_t y = l_.height - 1 - stored_row;
    const auto row = std::lower_bound(s_.rows.begin(), s_.rows.end(), y);
    if (row == s_.rows.end() || *row != y) return;
    std::uint8_t* dst = out_.Row(int(row - s_.rows.begin()));
    for (auto c = std::lower_bound(s_.columns.begin(), s_.columns.end(), x);
         c != s_.columns.end() && *c < x + n; ++c)
      std::memcpy(dst + std::size_t(c - s_.columns.begin()) * 4, colour(*c - x), 3);
  }
  // Stored rows run bottom first: past the topmost sampled row nothing is left.
  bool NextRow(std::int64_t stored_row) {
    if (cancelled_.load(std::memory_order_relaxed)) {
      cancelled_seen_ = true;
      return false;
    }
    return stored_row <= l_.height - 1 - s_.rows.front();
  }
  bool Cancelled() const { return cancelled_seen_; }

 private:
  const BmpLayout& l_;
  const ThumbnailSamples& s_;
  PixelBuffer& out_;
  const std::atomic<bool>& cancelled_;
  bool cancelled_seen_ = false;
};

}  // namespace

ThumbnailOutcome SampleStoredRows(ByteSource& source, const BmpLayout& l, const ThumbnailSamples& s,
                                  PixelBuffer& out, const std::atomic<bool>& cancelled) {
  const BmpStoredPixels decoder(l);
  const std::uint64_t stride = l.Stride();
  std::vector<std::uint8_t> window;
  for (std::size_t t = 0; t < s.rows.size(); ++t) {
    if (cancelled.load(std::memory_order_relaxed)) return ThumbnailOutcome::kCancelled;
    const std::int64_t y = s.rows[t];
    const std::uint64_t stored = std::uint64_t(l.top_down ? y : l.height - 1 - y);
    // Wide enough for any header's claims: a row past the file is black.
    const unsigned __int128 row_offset = l.pixel_offset + (unsigned __int128)stored * stride;
    std::uint8_t* dst = out.Row(int(t));
    std::size_t i = 0;
    while (i < s.columns.size()) {
      const auto start_of = [&](std::size_t k) { return decoder.FirstByte(s.columns[k]); };
      const auto end_of = [&](std::size_t k) { return decoder.EndByte(s.columns[k]); };
      const std::uint64_t first = start_of(i);
      std::size_t j = i + 1;
      while (j < s.columns.size() && end_of(j) - first <= kWindowBytes &&
             start_of(j) <= end_of(j - 1) + kGapBytes)
        ++j;
      const std::uint64_t size = end_of(j - 1) - first;
      std::uint64_t got = 0;
      if (row_offset + first < l.file_size) {  // rows past the data are black, unread
        window.resize(std::size_t(size));
        got = source.ReadAt(std::uint64_t(row_offset + first), window);
      }
      const std::span<const std::uint8_t> held(window.data(), std::size_t(got));
      // The pane starts black: a pixel past the data stays so.
      for (std::size_t k = i; k < j; ++k) decoder.Pixel(held, first, s.columns[k], dst + k * 4);
      i = j;
    }
  }
  return ThumbnailOutcome::kPicture;
}

ThumbnailOutcome SampleWalkedStream(ByteSource& source, const BmpLayout& l,
                                    const ThumbnailSamples& s, PixelBuffer& out,
                                    const std::atomic<bool>& cancelled) {
  BmpChunkedStream in(source, l.pixel_offset, kThumbnailRleBytes);
  ThumbnailRleSink sink(l, s, out, cancelled);
  WalkBmpStream(in, l, sink);
  if (sink.Cancelled() || cancelled.load()) return ThumbnailOutcome::kCancelled;
  return in.LimitReached() ? ThumbnailOutcome::kSizeOnly : ThumbnailOutcome::kPicture;
}

ThumbnailOutcome SampleEmbeddedStream(ByteSource& source, const BmpLayout& l,
                                      const ThumbnailSamples& s, PixelBuffer& out,
                                      const std::atomic<bool>& cancelled) {
  // The bound holds whatever the header claims: a size no picture can have
  // is past it too.
  const std::optional<std::uint64_t> picture_bytes =
      BitmapBytesWithin(l.width, l.height, pf24bit, kThumbnailDecodeBytes);
  if (!picture_bytes || *picture_bytes + EmbeddedDecodeWorkingBytes(l) > kThumbnailDecodeBytes)
    return ThumbnailOutcome::kSizeOnly;
  const BitmapHandle whole = EmbeddedPixelsOrFail(DecodeEmbeddedPixels(source, l, &cancelled), l);
  if (!whole) return ThumbnailOutcome::kCancelled;
  for (std::size_t t = 0; t < s.rows.size(); ++t) {
    const std::uint8_t* src = whole->Data() + std::size_t(s.rows[t]) * whole->Stride();
    std::uint8_t* dst = out.Row(int(t));
    for (std::size_t k = 0; k < s.columns.size(); ++k)
      std::memcpy(dst + k * 4, src + std::size_t(s.columns[k]) * 3, 3);
  }
  return ThumbnailOutcome::kPicture;
}
