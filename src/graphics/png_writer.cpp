#include "graphics/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Levels a band holds, about: enough that a band's deflate set-up and sync
// marker cost nothing, few enough that the bands in flight stay small.
constexpr std::size_t kBandLevels = std::size_t(1) << 20;
// A zlib stream header: deflate, 32 KiB window, no dictionary, fastest.
constexpr std::array<std::uint8_t, 2> kZlibHeader{0x78, 0x01};
// The bytes of a file besides its IDAT chunks: signature, IHDR, sRGB, IEND.
constexpr std::size_t kFileFrame = 8 + 25 + 13 + 12;
// An IDAT chunk's length and type in front, its CRC (and, the last one,
// the stream's Adler-32) behind.
constexpr std::size_t kIdatFrame = 8 + 8;

int RowsPerBand(int width) {
  return int(std::max<std::size_t>(1, kBandLevels / std::size_t(width)));
}

// Every band's deflate: raw, fastest level, run-length matches only.
bool InitDeflate(z_stream& stream) {
  return deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_RLE) == Z_OK;
}

// Room for a band's IDAT data: the zlib header in front of the first band,
// deflate's bound, and its sync marker (5 bytes) with some to spare.
std::size_t BandRoom(z_stream& stream, std::size_t filtered_bytes, bool first) {
  return (first ? kZlibHeader.size() : 0) + deflateBound(&stream, uLong(filtered_bytes)) + 16;
}

void PutU32(std::uint8_t* at, std::uint32_t v) {
  at[0] = std::uint8_t(v >> 24);
  at[1] = std::uint8_t(v >> 16);
  at[2] = std::uint8_t(v >> 8);
  at[3] = std::uint8_t(v);
}

std::uint32_t Crc(std::uint32_t crc, const void* data, std::size_t size) {
  // zlib's crc32 takes at most UINT_MAX bytes a call.
  const auto* p = static_cast<const Bytef*>(data);
  while (size > 0) {
    const auto n = uInt(std::min<std::size_t>(size, 1u << 30));
    crc = std::uint32_t(crc32(crc, p, n));
    p += n;
    size -= n;
  }
  return crc;
}

std::uint32_t Adler(std::uint32_t adler, const void* data, std::size_t size) {
  const auto* p = static_cast<const Bytef*>(data);
  while (size > 0) {
    const auto n = uInt(std::min<std::size_t>(size, 1u << 30));
    adler = std::uint32_t(adler32(adler, p, n));
    p += n;
    size -= n;
  }
  return adler;
}

// A whole chunk other than IDAT: length, type, data, CRC.
std::vector<std::uint8_t> Chunk(const char (&type)[5], const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(12 + size);
  PutU32(out.data(), std::uint32_t(size));
  std::memcpy(out.data() + 4, type, 4);
  if (size) std::memcpy(out.data() + 8, data, size);
  PutU32(out.data() + 8 + size, Crc(0, out.data() + 4, 4 + size));
  return out;
}

// One row filtered as PNG's filter types 0 to 4, each into its own buffer
// (the type byte first), and the one with the smallest sum of magnitudes
// taken: libpng's heuristic, which suits photographs.
class RowFilter {
 public:
  explicit RowFilter(int width) : width_(std::size_t(width)) {
    for (auto& row : rows_) row.resize(width_ + 1);
    for (int type = 0; type < 5; ++type) rows_[std::size_t(type)][0] = std::uint8_t(type);
  }

  // `prev` is the row above, all zeros for the top row.
  const std::vector<std::uint8_t>& Filter(const std::uint8_t* cur, const std::uint8_t* prev) {
    const std::size_t n = width_;
    std::uint8_t* none = rows_[0].data() + 1;
    std::uint8_t* sub = rows_[1].data() + 1;
    std::uint8_t* up = rows_[2].data() + 1;
    std::uint8_t* avg = rows_[3].data() + 1;
    std::uint8_t* paeth = rows_[4].data() + 1;
    std::memcpy(none, cur, n);
    sub[0] = cur[0];
    avg[0] = std::uint8_t(cur[0] - (prev[0] >> 1));
    paeth[0] = std::uint8_t(cur[0] - prev[0]);
    for (std::size_t x = 1; x < n; ++x) sub[x] = std::uint8_t(cur[x] - cur[x - 1]);
    for (std::size_t x = 0; x < n; ++x) up[x] = std::uint8_t(cur[x] - prev[x]);
    for (std::size_t x = 1; x < n; ++x)
      avg[x] = std::uint8_t(cur[x] - ((unsigned(cur[x - 1]) + prev[x]) >> 1));
    for (std::size_t x = 1; x < n; ++x) {
      const int a = cur[x - 1], b = prev[x], c = prev[x - 1];
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      paeth[x] = std::uint8_t(cur[x] - predicted);
    }
    std::size_t best = 0;
    std::uint64_t best_sum = UINT64_MAX;
    for (std::size_t type = 0; type < 5; ++type) {
      const std::uint8_t* row = rows_[type].data() + 1;
      std::uint64_t sum = 0;
      for (std::size_t x = 0; x < n; ++x) sum += std::uint64_t(std::abs(int(std::int8_t(row[x]))));
      if (sum < best_sum) best_sum = sum, best = type;
    }
    return rows_[best];
  }

 private:
  std::size_t width_;
  std::array<std::vector<std::uint8_t>, 5> rows_;
};

// A band of rows, filtered and deflated: its IDAT chunk's data (the zlib
// header in front for the first band), the CRC of "IDAT" and that data, the
// Adler-32 of its filtered bytes and their count.
struct Band {
  // Not zeroed when made (a vector's would be, a tenth of the encode):
  // deflate writes every byte before it is read.
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::uint32_t crc = 0;
  std::uint32_t adler = 1;
  std::size_t filtered_bytes = 0;
  bool failed = false;
};

// What each thread keeps between bands.
class BandEncoder {
 public:
  BandEncoder(const GrayLevels& levels)
      : levels_(levels),
        filter_(levels.width),
        cur_(std::size_t(levels.width)),
        prev_(std::size_t(levels.width)) {
    if (!InitDeflate(stream_)) throw std::bad_alloc();
  }
  ~BandEncoder() { deflateEnd(&stream_); }
  BandEncoder(const BandEncoder&) = delete;
  BandEncoder& operator=(const BandEncoder&) = delete;

  Band Encode(int first, int end, bool last) {
    Band band;
    const std::size_t row_bytes = std::size_t(levels_.width) + 1;
    filtered_.resize(row_bytes * std::size_t(end - first));
    if (first == 0)
      std::fill(prev_.begin(), prev_.end(), 0);
    else
      Gather(first - 1, prev_.data());
    for (int y = first; y < end; ++y) {
      Gather(y, cur_.data());
      const std::vector<std::uint8_t>& row = filter_.Filter(cur_.data(), prev_.data());
      std::memcpy(filtered_.data() + row_bytes * std::size_t(y - first), row.data(), row_bytes);
      std::swap(cur_, prev_);
    }
    band.filtered_bytes = filtered_.size();
    band.adler = Adler(1, filtered_.data(), filtered_.size());

    deflateReset(&stream_);
    const std::size_t header = first == 0 ? kZlibHeader.size() : 0;
    band.size = BandRoom(stream_, filtered_.size(), first == 0);
    band.data.reset(new std::uint8_t[band.size]);
    std::copy(kZlibHeader.begin(), kZlibHeader.begin() + std::ptrdiff_t(header), band.data.get());
    stream_.next_in = filtered_.data();
    stream_.avail_in = uInt(filtered_.size());
    stream_.next_out = band.data.get() + header;
    stream_.avail_out = uInt(band.size - header);
    // The last band ends the stream; the others end on a byte boundary, so
    // that the next band's deflate output follows them as is.
    const int result = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (result != (last ? Z_STREAM_END : Z_OK) || stream_.avail_in != 0) throw std::bad_alloc();
    band.size -= stream_.avail_out;
    band.crc = Crc(Crc(0, "IDAT", 4), band.data.get(), band.size);
    return band;
  }

 private:
  void Gather(int y, std::uint8_t* out) const {
    const std::uint8_t* row = levels_.first + std::ptrdiff_t(y) * levels_.row_stride;
    if (levels_.pixel_step == 1) {
      std::memcpy(out, row, std::size_t(levels_.width));
      return;
    }
    for (int x = 0; x < levels_.width; ++x) out[x] = row[std::ptrdiff_t(x) * levels_.pixel_step];
  }

  const GrayLevels& levels_;
  RowFilter filter_;
  std::vector<std::uint8_t> cur_, prev_, filtered_;
  z_stream stream_{};
};

// Bands handed out in order to every thread; finished bands wait in their
// slot until the calling thread writes them, and no thread runs further
// ahead than a few bands of the one written next.
class BandQueue {
 public:
  BandQueue(const GrayLevels& levels, int threads)
      : levels_(levels),
        rows_per_band_(RowsPerBand(levels.width)),
        // In 64 bits: a height near INT32_MAX plus a band would wrap an int.
        bands_(int((std::int64_t(levels.height) + rows_per_band_ - 1) / rows_per_band_)),
        ahead_(2 * threads + 1),
        slots_(std::size_t(bands_)) {}

  int Bands() const { return bands_; }
  int First(int band) const { return int(std::int64_t(band) * rows_per_band_); }
  int RowsOf(int band) const {
    return int(std::min<std::int64_t>(levels_.height, std::int64_t(band + 1) * rows_per_band_) -
               First(band));
  }

  // A worker's loop: takes bands until none is left or the queue stops.
  void Work() noexcept {
    std::optional<BandEncoder> encoder;
    for (;;) {
      int band;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= bands_ || next_ < written_ + ahead_; });
        if (stop_ || next_ >= bands_) return;
        band = next_++;
      }
      Finish(band, EncodeOne(encoder, band));
    }
  }

  // The calling thread: writes bands in order, encoding while the next one
  // to write is not ready. Returns how the write ended.
  WriteOutcome WriteAll(const PngSink& sink, const PngProgress& progress) {
    std::optional<BandEncoder> encoder;
    std::uint32_t adler = 1;
    for (int band = 0; band < bands_; ++band) {
      std::optional<Band> ready;
      for (;;) {
        if (progress.cancel && progress.cancel->load(std::memory_order_relaxed)) {
          Stop();
          return WriteOutcome::kCancelled;
        }
        std::unique_lock lock(mutex_);
        if (slots_[std::size_t(band)]) {
          ready = std::move(slots_[std::size_t(band)]);
          slots_[std::size_t(band)].reset();
          break;
        }
        if (next_ < bands_ && next_ < written_ + ahead_) {
          const int mine = next_++;
          lock.unlock();
          Finish(mine, EncodeOne(encoder, mine));
          continue;
        }
        changed_.wait(lock);
      }
      if (ready->failed) {
        Stop();
        return WriteOutcome::kNoMemory;
      }
      const bool last = band == bands_ - 1;
      adler = std::uint32_t(adler32_combine(adler, ready->adler, z_off_t(ready->filtered_bytes)));
      std::uint8_t head[8];
      std::uint8_t tail[8];
      std::size_t tail_size = 0;
      std::uint32_t crc = ready->crc;
      if (last) {
        PutU32(tail, adler);
        crc = Crc(crc, tail, 4);
        tail_size = 4;
      }
      PutU32(head, std::uint32_t(ready->size + tail_size));
      std::memcpy(head + 4, "IDAT", 4);
      PutU32(tail + tail_size, crc);
      tail_size += 4;
      if (!sink(head, sizeof head) || !sink(ready->data.get(), ready->size) ||
          !sink(tail, tail_size)) {
        Stop();
        return WriteOutcome::kSinkFailed;
      }
      {
        std::lock_guard lock(mutex_);
        ++written_;
      }
      changed_.notify_all();
      if (progress.rows_done)
        progress.rows_done->fetch_add(RowsOf(band), std::memory_order_relaxed);
    }
    return WriteOutcome::kWritten;
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }

 private:
  Band EncodeOne(std::optional<BandEncoder>& encoder, int band) noexcept {
    try {
      if (!encoder) encoder.emplace(levels_);
      const int first = First(band);
      return encoder->Encode(first, first + RowsOf(band), band == bands_ - 1);
    } catch (...) {  // std::bad_alloc: the band says so
      Band failed;
      failed.failed = true;
      return failed;
    }
  }

  void Finish(int band, Band&& done) {
    {
      std::lock_guard lock(mutex_);
      slots_[std::size_t(band)] = std::move(done);
    }
    changed_.notify_all();
  }

  const GrayLevels& levels_;
  const int rows_per_band_;
  const int bands_;
  const int ahead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<Band>> slots_;
  int next_ = 0;     // the next band to encode
  int written_ = 0;  // bands the sink has taken
  bool stop_ = false;
};

WriteOutcome Write(const GrayLevels& levels, const PngSink& sink, const PngProgress& progress) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t ihdr[13] = {};
  PutU32(ihdr, std::uint32_t(levels.width));
  PutU32(ihdr + 4, std::uint32_t(levels.height));
  ihdr[8] = 8;  // bits per level; colour type 0 (gray), deflate, adaptive filters, no interlace
  const std::vector<std::uint8_t> header = Chunk("IHDR", ihdr, sizeof ihdr);
  // The levels are sRGB-encoded gray (the views' levels as shown): said so,
  // other programs show them as this one does. Perceptual intent, as usual.
  static constexpr std::uint8_t kPerceptual = 0;
  const std::vector<std::uint8_t> srgb = Chunk("sRGB", &kPerceptual, 1);
  if (!sink(kSignature, sizeof kSignature) || !sink(header.data(), header.size()) ||
      !sink(srgb.data(), srgb.size()))
    return WriteOutcome::kSinkFailed;

  const int threads = std::max(1, progress.threads);
  BandQueue queue(levels, threads);
  std::vector<std::jthread> workers;
  try {
    for (int i = 1; i < threads && i < queue.Bands(); ++i)
      workers.emplace_back([&queue]() noexcept { queue.Work(); });
  } catch (const std::system_error&) {
    // Fewer threads: the bands left are shared by those there are.
  }
  // However the write ends (a sink may throw), the workers are stopped and
  // joined before the queue goes.
  struct StopAndJoin {
    BandQueue& queue;
    std::vector<std::jthread>& workers;
    ~StopAndJoin() {
      queue.Stop();
      workers.clear();
    }
  } stop_and_join{queue, workers};
  const WriteOutcome outcome = queue.WriteAll(sink, progress);
  if (outcome != WriteOutcome::kWritten) return outcome;
  const std::vector<std::uint8_t> end = Chunk("IEND", nullptr, 0);
  return sink(end.data(), end.size()) ? WriteOutcome::kWritten : WriteOutcome::kSinkFailed;
}

}  // namespace

std::size_t GrayPngSizeBound(int width, int height) noexcept {
  if (width <= 0 || height <= 0) return 0;
  z_stream stream{};
  if (!InitDeflate(stream)) return 0;
  const std::size_t row_bytes = std::size_t(width) + 1;
  const int rows_per_band = RowsPerBand(width);
  std::size_t bound = kFileFrame;
  for (std::int64_t first = 0; first < height; first += rows_per_band) {
    const auto rows = std::size_t(std::min<std::int64_t>(rows_per_band, height - first));
    bound += kIdatFrame + BandRoom(stream, rows * row_bytes, first == 0);
  }
  deflateEnd(&stream);
  return bound;
}

WriteOutcome WriteGrayPng(const GrayLevels& levels, const PngSink& sink,
                          const PngProgress& progress) noexcept {
  if (levels.width <= 0 || levels.height <= 0) return WriteOutcome::kEmpty;
  return GuardedWrite([&] { return Write(levels, sink, progress); });
}
