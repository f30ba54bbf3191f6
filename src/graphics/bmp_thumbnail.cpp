#include "graphics/bmp_thumbnail.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/bmp_embedded.h"
#include "graphics/bmp_format.h"
#include "graphics/bmp_huffman.h"
#include "graphics/bmp_pixels.h"
#include "graphics/exceptions.h"
#include "graphics/pixel_packing.h"

namespace {

// A sampled row is read in windows of at most this many bytes, each holding
// the sampled columns that lie close together; columns further apart than
// kGapBytes get a read each, so a very wide row is never read whole.
constexpr std::uint64_t kWindowBytes = std::uint64_t(64) << 10;
constexpr std::uint64_t kGapBytes = 4096;

struct Samples {
  std::vector<std::int64_t> columns, rows;  // picture columns and rows, ascending
};

Samples SamplesFor(const BmpLayout& l, int max_side) {
  const std::int64_t longest = std::max(l.width, l.height);
  Samples s;
  const std::int64_t tw = ThumbnailSide(l.width, longest, max_side);
  const std::int64_t th = ThumbnailSide(l.height, longest, max_side);
  for (std::int64_t i = 0; i < tw; ++i) s.columns.push_back(ThumbnailSample(i, tw, l.width));
  for (std::int64_t i = 0; i < th; ++i) s.rows.push_back(ThumbnailSample(i, th, l.height));
  return s;
}

bool Rows(ByteSource& source, const BmpLayout& l, const Samples& s, PixelBuffer& out,
          const std::atomic<bool>& cancelled) {
  const BmpStoredPixels decoder(l);
  const std::uint64_t stride = l.Stride();
  std::vector<std::uint8_t> window;
  for (std::size_t t = 0; t < s.rows.size(); ++t) {
    if (cancelled.load(std::memory_order_relaxed)) return false;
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
  return true;
}

// Runs land in the thumbnail only where they cross a sampled row and column.
class ThumbnailRleSink {
 public:
  ThumbnailRleSink(const BmpLayout& l, const Samples& s, PixelBuffer& out,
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
  const Samples& s_;
  PixelBuffer& out_;
  const std::atomic<bool>& cancelled_;
  bool cancelled_seen_ = false;
};

}  // namespace

std::int64_t ThumbnailSide(std::int64_t full, std::int64_t longest, int max_side) {
  if (longest <= max_side) return full;
  return std::max<std::int64_t>(1, (full * max_side + longest / 2) / longest);
}

std::int64_t ThumbnailSample(std::int64_t i, std::int64_t thumb, std::int64_t full) {
  // The centre of thumbnail pixel i, in picture pixels; 128-bit-free since
  // both factors stay below 2^32.
  return ((2 * i + 1) * full) / (2 * thumb);
}

BmpSize ReadBmpSize(ByteSource& source) {
  const BmpLayout l = ReadBmpLayout(source, UINT64_MAX);
  return {int(l.width), int(l.height)};
}

BmpSize ReadBmpSize(const std::string& path) {
  FileSource source(path);
  return ReadBmpSize(source);
}

BmpThumbnail ReadBmpThumbnail(ByteSource& source, int max_side,
                              const std::atomic<bool>& cancelled) {
  const BmpLayout l = ReadBmpLayout(source, UINT64_MAX);
  BmpThumbnail thumbnail;
  thumbnail.size = {int(l.width), int(l.height)};
  max_side = std::min(max_side, kMaxThumbnailSide);
  if (l.Empty() || max_side <= 0 || cancelled.load()) return thumbnail;

  const Samples s = SamplesFor(l, max_side);
  auto out = std::make_unique<PixelBuffer>(int(s.columns.size()), int(s.rows.size()), pf32bit);
  for (int y = 0; y < out->Height(); ++y)
    FillBgrxRow(out->Row(y), std::size_t(out->Width()), clBlack);
  if (l.pixels == BmpPixels::kRows) {
    if (!Rows(source, l, s, *out, cancelled)) return thumbnail;
  } else if (l.Walked()) {
    BmpChunkedStream in(source, l.pixel_offset, kThumbnailRleBytes);
    ThumbnailRleSink sink(l, s, *out, cancelled);
    WalkBmpStream(in, l, sink);
    if (sink.Cancelled() || cancelled.load() || in.LimitReached()) return thumbnail;
  } else {
    // A JPEG or PNG stream is decoded whole, up to a bound, then sampled.
    if (CheckedBitmapBytes(l.width, l.height, pf24bit) + EmbeddedDecodeWorkingBytes(l) >
        kThumbnailDecodeBytes)
      return thumbnail;
    BitmapHandle whole;  // made once the stream's size is the header's
    if (!DecodeEmbeddedPixels(source, l, whole, &cancelled)) return thumbnail;
    const PixelBuffer& decoded = *whole;
    for (std::size_t t = 0; t < s.rows.size(); ++t) {
      const std::uint8_t* src = decoded.Data() + std::size_t(s.rows[t]) * decoded.Stride();
      std::uint8_t* dst = out->Row(int(t));
      for (std::size_t k = 0; k < s.columns.size(); ++k)
        std::memcpy(dst + k * 4, src + std::size_t(s.columns[k]) * 3, 3);
    }
  }
  thumbnail.pixels = std::move(out);
  return thumbnail;
}

BmpThumbnail ReadBmpThumbnail(const std::string& path, int max_side,
                              const std::atomic<bool>& cancelled) {
  FileSource source(path);
  return ReadBmpThumbnail(source, max_side, cancelled);
}
