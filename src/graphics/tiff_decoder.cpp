#include "graphics/tiff_decoder.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "graphics/colour_space.h"
#include "graphics/exceptions.h"
#include "graphics/oriented_rows.h"
#include "graphics/parallel_rows.h"

namespace {

constexpr std::string_view kName = "TIFF";
// What libtiff may allocate at once besides a strip's compressed bytes,
// which it reads from the file and so never holds more of than the file has.
constexpr std::uint64_t kLibraryMostBytes = std::uint64_t(64) << 20;
// Strips are decoded on several threads (kStripThreads in all) where the
// picture's stored rows hold at least this much and the source takes reads
// from two threads at once.
constexpr std::uint64_t kParallelBytes = std::uint64_t(2) << 20;
constexpr int kStripThreads = kPassThreads;
constexpr std::uint64_t kMostStripBytes = std::uint64_t(4) << 20;

// ---- The file, through libtiff's client procedures ----

// libtiff reads through these and reports through the handlers below; none
// of them throws into libtiff's frames: a failed read is kept and thrown
// once libtiff has returned, and its messages are kept for the reason.
struct TiffInput {
  explicit TiffInput(ByteSource& s) : source(s) {}
  ByteSource& source;
  std::uint64_t at = 0;
  bool ran_past_end = false;  // a read wanted bytes past the file's end
  std::exception_ptr read_failure;
  std::string first_error;
};

tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t size) {
  auto& in = *static_cast<TiffInput*>(handle);
  if (size < 0) return -1;
  try {
    const std::uint64_t got =
        in.at >= in.source.Size()
            ? 0
            : in.source.ReadAt(in.at, {static_cast<std::uint8_t*>(out), std::size_t(size)});
    if (got < std::uint64_t(size)) in.ran_past_end = true;
    in.at += got;
    return tmsize_t(got);
  } catch (...) {
    if (!in.read_failure) in.read_failure = std::current_exception();
    return -1;
  }
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto& in = *static_cast<TiffInput*>(handle);
  switch (whence) {
    case SEEK_SET:
      in.at = offset;
      break;
    case SEEK_CUR:
      in.at += offset;
      break;
    case SEEK_END:
      in.at = in.source.Size() + offset;
      break;
    default:
      return toff_t(-1);
  }
  return in.at;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<TiffInput*>(handle)->source.Size(); }
// Never mapped: every byte comes through ReadProc, which copies.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int ErrorHandler(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto& in = *static_cast<TiffInput*>(user_data);
  if (in.first_error.empty()) {
    char text[300];
    std::vsnprintf(text, sizeof text, format, args);
    in.first_error = module && *module ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;  // handled: libtiff's default handler (stderr) is not called
}

int WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

TiffHandle Open(TiffInput& in) {
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                           TIFFOpenOptionsFree);
  if (!options) ThrowNotEnoughMemory(0, 0);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ErrorHandler, &in);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), WarningHandler, &in);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                      tmsize_t(kLibraryMostBytes + in.source.Size()));
  // "r": read; "m": never mapped.
  TiffHandle tif(TIFFClientOpenExt("picture", "rm", &in, ReadProc, WriteProc, SeekProc, CloseProc,
                                   SizeProc, MapProc, UnmapProc, options.get()));
  if (in.read_failure) std::rethrow_exception(in.read_failure);
  if (!tif) {
    // The directory is often written after the pixels: without it the
    // strips cannot be found.
    if (in.ran_past_end)
      Fail(ErrorReason::kDamaged, {kName, "the file ends before its first directory"});
    Fail(ErrorReason::kDamaged,
         {kName, "its first directory cannot be read (" + in.first_error + ")"});
  }
  return tif;
}

// ---- The layout: what the first directory says, checked ----

enum class Samples : std::uint8_t { kGray, kPalette, kRgb, kCmyk };

struct TiffLayout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples_per_pixel = 0, photometric = 0, compression = 0;
  Samples samples = Samples::kGray;
  int channels = 1;     // the samples of a pixel that are read (extra ones, alpha, are not)
  bool invert = false;  // min-is-white gray
  bool planar = false;  // one plane a sample (PlanarConfiguration 2)
  bool tiled = false;
  std::uint32_t band_rows = 1;  // rows decoded at once: a row of tiles, or one row of strips
  std::uint32_t strip_rows = 0;
  std::uint32_t tile_width = 0;
  Orientation orientation = Orientation::kAsStored;
};

struct Named {
  std::uint16_t value;
  std::string_view name;
};
// The compressions read: libtiff's codecs for them are always built in Debian's.
constexpr Named kCompressions[] = {
    {COMPRESSION_NONE, "uncompressed"},       {COMPRESSION_LZW, "LZW"},
    {COMPRESSION_ADOBE_DEFLATE, "Deflate"},   {COMPRESSION_DEFLATE, "Deflate"},
    {COMPRESSION_PACKBITS, "PackBits"},       {COMPRESSION_JPEG, "JPEG"},
    {COMPRESSION_CCITTRLE, "CCITT RLE"},      {COMPRESSION_CCITTFAX3, "CCITT Group 3"},
    {COMPRESSION_CCITTFAX4, "CCITT Group 4"},
};

std::string_view CompressionName(std::uint16_t compression) {
  for (const Named& c : kCompressions)
    if (c.value == compression) return c.name;
  return {};
}

[[noreturn]] void KindNotRead(const std::string& what) {
  Fail(ErrorReason::kKindNotRead, {kName, what});
}

template <class T>
T Field(TIFF* tif, ttag_t tag) {
  T value{};
  TIFFGetFieldDefaulted(tif, tag, &value);
  return value;
}

TiffLayout ReadLayout(TIFF* tif) {
  TiffLayout l;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height) || l.width == 0 || l.height == 0)
    Fail(ErrorReason::kDamaged, {kName, "it has no size"});
  l.bits = Field<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE);
  l.samples_per_pixel = Field<std::uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL);
  l.compression = Field<std::uint16_t>(tif, TIFFTAG_COMPRESSION);
  l.planar = Field<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE;
  l.tiled = TIFFIsTiled(tif);
  l.orientation = OrientationOf(Field<std::uint16_t>(tif, TIFFTAG_ORIENTATION));
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
    Fail(ErrorReason::kDamaged, {kName, "it does not say what its samples are"});

  if (CompressionName(l.compression).empty() || !TIFFIsCODECConfigured(l.compression))
    KindNotRead("compression " + std::to_string(l.compression));
  const std::uint16_t format = Field<std::uint16_t>(tif, TIFFTAG_SAMPLEFORMAT);
  if (format != SAMPLEFORMAT_UINT) KindNotRead("samples that are not unsigned integers");

  switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      l.samples = Samples::kGray;
      l.invert = l.photometric == PHOTOMETRIC_MINISWHITE;
      break;
    case PHOTOMETRIC_PALETTE:
      l.samples = Samples::kPalette;
      break;
    case PHOTOMETRIC_RGB:
      l.samples = Samples::kRgb;
      l.channels = 3;
      break;
    case PHOTOMETRIC_SEPARATED:
      if (Field<std::uint16_t>(tif, TIFFTAG_INKSET) != INKSET_CMYK)
        KindNotRead("inks other than CMYK");
      l.samples = Samples::kCmyk;
      l.channels = 4;
      break;
    case PHOTOMETRIC_YCBCR:
      // libjpeg turns JPEG's YCbCr into RGB; other YCbCr is not read.
      if (l.compression != COMPRESSION_JPEG) KindNotRead("YCbCr samples without JPEG");
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      l.samples = Samples::kRgb;
      l.channels = 3;
      break;
    default:
      KindNotRead("photometric interpretation " + std::to_string(l.photometric));
  }
  if (l.samples_per_pixel < l.channels)
    Fail(ErrorReason::kDamaged, {kName, "it has fewer samples a pixel than its colours need"});
  const bool few_bits = l.bits == 1 || l.bits == 2 || l.bits == 4;
  const bool bits_read = l.bits == 8 || l.bits == 16 || (few_bits && l.samples == Samples::kGray) ||
                         (few_bits && l.samples == Samples::kPalette);
  if (!bits_read || (l.samples == Samples::kPalette && l.bits == 16))
    KindNotRead(std::to_string(l.bits) + "-bit samples of this kind");
  // Sub-byte samples are read one a pixel, in strips.
  if (l.bits < 8 && (l.tiled || l.samples_per_pixel > 1))
    KindNotRead(std::to_string(l.bits) + "-bit samples in tiles or planes");

  if (l.tiled) {
    std::uint32_t tile_height = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
    if (l.tile_width == 0 || tile_height == 0)
      Fail(ErrorReason::kDamaged, {kName, "its tiles have no size"});
    l.band_rows = std::min(tile_height, l.height);
  } else {
    const std::uint32_t rows = Field<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP);
    l.strip_rows = rows == 0 ? l.height : std::min(rows, l.height);
    // Planes are read a strip at a time: libtiff reads rows of one plane in
    // order only, and a row of every plane in turn would start each strip
    // again.
    if (l.planar && l.samples_per_pixel > 1) l.band_rows = l.strip_rows;
  }
  return l;
}

std::string KindOf(const TiffLayout& l) {
  static constexpr std::string_view kSamples[] = {"gray", "palette", "RGB", "CMYK"};
  std::string kind = "TIFF, " + std::string(CompressionName(l.compression)) + ", " +
                     std::to_string(l.bits) + "-bit " + std::string(kSamples[int(l.samples)]);
  if (l.tiled) kind += ", tiled";
  if (l.planar && l.samples_per_pixel > 1) kind += ", planar";
  return kind;
}

// ---- Rows of samples to B,G,R ----

// Sample c of pixel x: at planes[c] + x * step, in samples of its size.
struct SampleRows {
  std::array<const std::uint8_t*, 4> base{};
  std::size_t step = 1;
};

template <class T>
inline std::uint8_t Get8(const std::uint8_t* base, std::size_t i) {
  if constexpr (sizeof(T) == 1) {
    return base[i];
  } else {
    T v;
    std::memcpy(&v, base + i * sizeof(T), sizeof(T));  // libtiff gave it in the host's order
    return SampleTo8(v);
  }
}

template <class T>
void GrayRow(const SampleRows& s, bool invert, std::uint8_t* bgr, std::int64_t width) {
  const std::uint8_t flip = invert ? 0xFF : 0;
  for (std::int64_t x = 0; x < width; ++x, bgr += 3) {
    const std::uint8_t v = Get8<T>(s.base[0], std::size_t(x) * s.step) ^ flip;
    bgr[0] = bgr[1] = bgr[2] = v;
  }
}

// 1, 2 or 4 bits a sample, most significant first, scaled to 0-255 (or
// looked up in the palette).
void FewBitsRow(const std::uint8_t* row, int bits, const std::uint8_t (*lookup)[3],
                std::uint8_t* bgr, std::int64_t width) {
  const int per_byte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  for (std::int64_t x = 0; x < width; ++x, bgr += 3) {
    const unsigned shift = unsigned(8 - bits - bits * int(x % per_byte));
    const unsigned index = (row[x / per_byte] >> shift) & mask;
    std::memcpy(bgr, lookup[index], 3);
  }
}

template <class T>
void PaletteRow(const SampleRows& s, const std::uint8_t (*palette)[3], std::uint8_t* bgr,
                std::int64_t width) {
  for (std::int64_t x = 0; x < width; ++x, bgr += 3) {
    std::memcpy(bgr, palette[s.base[0][std::size_t(x) * s.step]], 3);
  }
}

template <class T>
void RgbRow(const SampleRows& s, std::uint8_t* bgr, std::int64_t width) {
  for (std::int64_t x = 0; x < width; ++x, bgr += 3) {
    const std::size_t i = std::size_t(x) * s.step;
    bgr[0] = Get8<T>(s.base[2], i);
    bgr[1] = Get8<T>(s.base[1], i);
    bgr[2] = Get8<T>(s.base[0], i);
  }
}

// Inks to light: through the file's CMYK profile, or the naive inversion
// without one (CmykToBgr). The samples go to 8-bit C,M,Y,K first unless
// they are stored so already.
template <class T>
void CmykRow(const SampleRows& s, const CmykToBgr& to_bgr, std::uint8_t* bgr, std::int64_t width) {
  const std::uint8_t* c = s.base[0];
  if (sizeof(T) == 1 && s.step == 4 && s.base[1] == c + 1) return to_bgr.Row(c, bgr, int(width));
  // A piece at a time through a buffer of this call's own: strips of one
  // picture are converted on several threads.
  constexpr std::int64_t kPiece = 256;
  std::uint8_t inks[kPiece * 4];
  for (std::int64_t x0 = 0; x0 < width; x0 += kPiece) {
    const std::int64_t n = std::min(kPiece, width - x0);
    for (std::int64_t x = 0; x < n; ++x) {
      const std::size_t i = std::size_t(x0 + x) * s.step;
      for (std::size_t k = 0; k < 4; ++k) inks[std::size_t(x) * 4 + k] = Get8<T>(s.base[k], i);
    }
    to_bgr.Row(inks, bgr + x0 * 3, int(n));
  }
}

// ---- The decode ----

class TiffRows {
 public:
  TiffRows(TIFF* tif, const TiffLayout& l) : tif_(tif), l_(l) {
    planes_ = l.planar ? l.samples_per_pixel : 1;
    const std::uint64_t samples_in_plane = l.planar ? 1 : l.samples_per_pixel;
    row_bytes_ = (std::uint64_t(l.width) * samples_in_plane * l.bits + 7) / 8;
    pixel_bytes_ = samples_in_plane * l.bits / 8;  // whole bytes: tiles have 8 or 16 bits
    if (l.tiled) {
      tile_bytes_ = std::uint64_t(TIFFTileSize64(tif));
      tile_row_bytes_ = std::uint64_t(l.tile_width) * pixel_bytes_;
      if (tile_bytes_ < tile_row_bytes_ * l.band_rows)
        Fail(ErrorReason::kDamaged, {kName, "its tiles are smaller than their size says"});
    } else if (std::uint64_t(TIFFScanlineSize64(tif)) != row_bytes_) {
      Fail(ErrorReason::kDamaged, {kName, "its rows are not the size its samples make"});
    }
  }

  // The band of raw rows, a tile, and whatever libtiff reads a strip or a
  // tile into (its compressed bytes, never more than the file holds).
  // On threads: a strip's rows and its compressed bytes on each.
  std::uint64_t WorkingBytes(ByteSource& source) const {
    const std::uint64_t file_size = source.Size();
    const std::uint64_t band = std::uint64_t(planes_) * l_.band_rows * row_bytes_;
    std::uint64_t compressed = 0;
    const std::uint32_t units = l_.tiled ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
    for (std::uint32_t u = 0; u < units && compressed < file_size; ++u)
      compressed = std::max(compressed, TIFFGetStrileByteCount(tif_, u));
    compressed = std::min(compressed, file_size);
    if (OnThreads(source)) return band + std::uint64_t(kStripThreads) * (StripBytes() + compressed);
    return band + tile_bytes_ + compressed;
  }

  // CMYK samples go through `to_bgr`, a row at a time (from every strip
  // thread: the transform may be shared).
  void TakeInksThrough(CmykToBgr to_bgr) { to_bgr_ = std::move(to_bgr); }

  // Whether strips go to several threads: strips of one plane, rows in
  // place (orientations 1-4), a source that takes reads from two threads,
  // a picture large enough and strips small enough (each thread holds one).
  bool OnThreads(const ByteSource& source) const {
    return !l_.tiled && planes_ == 1 && !SwapsSides(l_.orientation) && source.ConcurrentReads() &&
           TIFFNumberOfStrips(tif_) >= 4 * std::uint32_t(kStripThreads) &&
           row_bytes_ * l_.height >= kParallelBytes && StripBytes() <= kMostStripBytes;
  }
  std::uint64_t StripBytes() const { return std::uint64_t(l_.strip_rows) * row_bytes_; }

  void ReadPalette() {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif_, TIFFTAG_COLORMAP, &red, &green, &blue))
      Fail(ErrorReason::kDamaged, {kName, "its palette is missing"});
    const unsigned entries = 1u << l_.bits;
    // Some writers store 8-bit entries in the 16-bit table: taken as they are
    // when none is past 255, as readers of the format do.
    bool eight_bit = true;
    for (unsigned i = 0; i < entries; ++i)
      if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eight_bit = false;
    const auto to8 = [&](std::uint16_t v) { return eight_bit ? std::uint8_t(v) : SampleTo8(v); };
    for (unsigned i = 0; i < entries; ++i) {
      lookup_[i][0] = to8(blue[i]);
      lookup_[i][1] = to8(green[i]);
      lookup_[i][2] = to8(red[i]);
    }
  }

  void GrayLevels() {
    const unsigned top = (1u << l_.bits) - 1;
    for (unsigned i = 0; i <= top; ++i) {
      const std::uint8_t v = std::uint8_t((i * 255 + top / 2) / top);
      const std::uint8_t shown = l_.invert ? std::uint8_t(255 - v) : v;
      lookup_[i][0] = lookup_[i][1] = lookup_[i][2] = shown;
    }
  }

  // Every band in turn into `out`; a strip or tile whose bytes run past the
  // end of the file stays black from there on and the picture is marked cut
  // short.
  void Decode(OrientedRows& out, TiffInput& in, bool& cut_short) {
    if (l_.samples == Samples::kPalette) ReadPalette();
    if (l_.samples == Samples::kGray && l_.bits < 8) GrayLevels();
    if (OnThreads(in.source)) {
      strip_.resize(std::size_t(l_.strip_rows * row_bytes_));
      return DecodeStripsOnThreads(out, in, cut_short);
    }
    band_.resize(std::size_t(planes_ * l_.band_rows * row_bytes_));
    if (l_.tiled) tile_.resize(std::size_t(tile_bytes_));
    for (std::uint64_t y = 0; y < l_.height; y += l_.band_rows) {
      const auto y0 = std::uint32_t(y);
      const std::uint32_t rows = std::min(l_.band_rows, l_.height - y0);
      const bool read = l_.tiled      ? ReadTileRow(y0, rows, in)
                        : planes_ > 1 ? ReadStrips(y0, rows, in)
                                      : ReadStripRow(y0, in);
      if (in.read_failure) std::rethrow_exception(in.read_failure);
      if (!read) {
        cut_short = true;
        // The next strip starts afresh; the rest of this one is not there.
        if (!l_.tiled && planes_ == 1)
          y = (y / l_.strip_rows + 1) * std::uint64_t(l_.strip_rows) - l_.band_rows;
        continue;
      }
      for (std::uint32_t r = 0; r < rows; ++r) {
        ConvertRow(r, out.Row(y0 + r));
        out.Commit(y0 + r);
      }
      out.Final(y0 + rows);
    }
  }

  // Strips are independent: each thread takes the next, through a handle of
  // its own over the same bytes (a handle is for one thread), and converts
  // it straight into its rows. The calling thread is one of them and makes
  // rows final as every strip above them is done. A strip the file was cut
  // in stays black, as when one thread reads; the first failure stops them
  // all and is thrown once they are joined.
  void DecodeStripsOnThreads(OrientedRows& out, TiffInput& in, bool& cut_short) {
    const std::uint32_t strips = TIFFNumberOfStrips(tif_);
    std::vector<std::atomic<std::uint8_t>> states(strips);
    std::atomic<std::uint32_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const auto fail = [&](std::exception_ptr e) noexcept {
      stop.store(true, std::memory_order_relaxed);
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = e;
    };
    // Strip s, decoded into `raw` and converted through handle `tif`.
    const auto strip = [&](TIFF* tif, TiffInput& input, std::uint8_t* raw, std::uint32_t s) {
      const std::uint32_t y0 = s * l_.strip_rows;
      const std::uint32_t rows = std::min(l_.strip_rows, l_.height - y0);
      const tmsize_t want = tmsize_t(rows * row_bytes_);
      input.ran_past_end = false;
      input.first_error.clear();
      if (TIFFReadEncodedStrip(tif, s, raw, want) != want) {
        if (input.read_failure) std::rethrow_exception(input.read_failure);
        ThrowUnlessCut(tif, s, input);
        return kCut;
      }
      for (std::uint32_t r = 0; r < rows; ++r) {
        ConvertRow(raw + std::size_t(r) * row_bytes_, out.RowInPlace(y0 + r));
        out.CommitInPlace(y0 + r);
      }
      return kDone;
    };
    const auto work = [&](TIFF* tif, TiffInput& input, std::uint8_t* raw, auto&& after) noexcept {
      try {
        for (;;) {
          if (stop.load(std::memory_order_relaxed)) return;
          const std::uint32_t s = next.fetch_add(1, std::memory_order_relaxed);
          if (s >= strips) return;
          after(s, true);
          states[s].store(strip(tif, input, raw, s), std::memory_order_release);
          after(s, false);
        }
      } catch (...) {
        fail(std::current_exception());
      }
    };
    std::vector<std::jthread> workers;
    try {
      for (int i = 1; i < kStripThreads; ++i)
        workers.emplace_back([&, this]() noexcept {
          // A thread that cannot set itself up leaves the strips to the
          // others: the calling thread's handle meets any fault of the file.
          TiffInput own(in.source);
          TiffHandle tif;
          std::vector<std::uint8_t> raw;
          try {
            tif = Open(own);
            ReadLayout(tif.get());  // the same fields, set on this handle too
            raw.resize(strip_.size());
          } catch (...) {
            return;
          }
          work(tif.get(), own, raw.data(), [](std::uint32_t, bool) noexcept {});
        });
    } catch (const std::system_error&) {
      // No thread to be had: the strips are this thread's alone.
    }
    // Rows above the first strip not yet done are final.
    std::uint32_t front = 0;
    const auto advance = [&] {
      while (front < strips && states[front].load(std::memory_order_acquire) != kPending)
        cut_short |= states[front++].load(std::memory_order_relaxed) == kCut;
      out.Final(std::min<std::uint64_t>(l_.height, std::uint64_t(front) * l_.strip_rows));
    };
    work(tif_, in, strip_.data(), [&](std::uint32_t s, bool before) noexcept {
      if (before)
        out.Ready(std::min<std::int64_t>(l_.height, (std::int64_t(s) + 1) * l_.strip_rows));
      else
        advance();
    });
    workers.clear();  // joins them
    if (failure) std::rethrow_exception(failure);
    advance();
  }

 private:
  std::uint8_t* PlaneBand(std::uint16_t plane) {
    return band_.data() + std::size_t(plane) * l_.band_rows * row_bytes_;
  }
  const std::uint8_t* PlaneBand(std::uint16_t plane) const {
    return band_.data() + std::size_t(plane) * l_.band_rows * row_bytes_;
  }
  // What became of a strip decoded on a thread.
  enum StripState : std::uint8_t { kPending, kDone, kCut };

  // A strip or tile that failed is one the file was cut in (it stays
  // black); else the file is damaged there.
  void ThrowUnlessCut(std::uint32_t unit, const TiffInput& in) { ThrowUnlessCut(tif_, unit, in); }
  void ThrowUnlessCut(TIFF* tif, std::uint32_t unit, const TiffInput& in) const {
    if (in.read_failure) return;  // thrown by the caller
    const std::uint64_t size = in.source.Size();
    const std::uint64_t offset = TIFFGetStrileOffset(tif, unit);
    const std::uint64_t bytes = TIFFGetStrileByteCount(tif, unit);
    if (offset >= size || bytes > size - offset || in.ran_past_end) return;
    Fail(ErrorReason::kDamaged, {kName, std::string(l_.tiled ? "a tile" : "a strip") +
                                            " cannot be decoded (" + in.first_error + ")"});
  }

  // Strips of one plane are read a row at a time (libtiff decodes them in
  // order), so a strip of the whole picture needs no band of its size.
  bool ReadStripRow(std::uint32_t y, TiffInput& in) {
    in.ran_past_end = false;
    in.first_error.clear();
    if (TIFFReadScanline(tif_, PlaneBand(0), y, 0) >= 0) return true;
    ThrowUnlessCut(TIFFComputeStrip(tif_, y, 0), in);
    return false;
  }

  // A strip of every plane.
  bool ReadStrips(std::uint32_t y0, std::uint32_t rows, TiffInput& in) {
    const tmsize_t want = tmsize_t(rows * row_bytes_);
    for (std::uint16_t p = 0; p < planes_; ++p) {
      const std::uint32_t strip = TIFFComputeStrip(tif_, y0, p);
      in.ran_past_end = false;
      in.first_error.clear();
      if (TIFFReadEncodedStrip(tif_, strip, PlaneBand(p), want) != want) {
        ThrowUnlessCut(strip, in);
        return false;
      }
    }
    return true;
  }

  bool ReadTileRow(std::uint32_t y0, std::uint32_t rows, TiffInput& in) {
    for (std::uint16_t p = 0; p < planes_; ++p) {
      for (std::uint32_t x0 = 0; x0 < l_.width; x0 += l_.tile_width) {
        const std::uint32_t tile = TIFFComputeTile(tif_, x0, y0, 0, p);
        in.ran_past_end = false;
        in.first_error.clear();
        if (TIFFReadEncodedTile(tif_, tile, tile_.data(), tmsize_t(tile_bytes_)) < 0) {
          ThrowUnlessCut(tile, in);
          return false;
        }
        const std::size_t bytes =
            std::size_t(std::min(l_.tile_width, l_.width - x0) * pixel_bytes_);
        for (std::uint32_t r = 0; r < rows; ++r)
          std::memcpy(PlaneBand(p) + r * row_bytes_ + x0 * pixel_bytes_,
                      tile_.data() + r * tile_row_bytes_, bytes);
      }
    }
    return true;
  }

  void ConvertRow(std::uint32_t r, std::uint8_t* bgr) const {
    ConvertRow(PlaneBand(0) + r * row_bytes_, bgr, r);
  }
  // A row of samples (`raw`: of the first plane; planes' rows `r` of the
  // band) to B,G,R: the one place each kind's row conversion is called.
  void ConvertRow(const std::uint8_t* raw, std::uint8_t* bgr, std::uint32_t r = 0) const {
    const std::int64_t w = l_.width;
    if (l_.bits < 8) return FewBitsRow(raw, l_.bits, lookup_, bgr, w);
    SampleRows s;
    const std::size_t sample_bytes = l_.bits / 8;
    for (int c = 0; c < l_.channels; ++c) {
      s.base[c] = l_.planar ? PlaneBand(std::uint16_t(c)) + r * row_bytes_
                            : raw + std::size_t(c) * sample_bytes;
    }
    s.step = l_.planar ? 1 : l_.samples_per_pixel;
    const bool wide = l_.bits == 16;
    switch (l_.samples) {
      case Samples::kGray:
        return wide ? GrayRow<std::uint16_t>(s, l_.invert, bgr, w)
                    : GrayRow<std::uint8_t>(s, l_.invert, bgr, w);
      case Samples::kPalette:
        return PaletteRow<std::uint8_t>(s, lookup_, bgr, w);
      case Samples::kRgb:
        return wide ? RgbRow<std::uint16_t>(s, bgr, w) : RgbRow<std::uint8_t>(s, bgr, w);
      case Samples::kCmyk:
        return wide ? CmykRow<std::uint16_t>(s, to_bgr_, bgr, w)
                    : CmykRow<std::uint8_t>(s, to_bgr_, bgr, w);
    }
  }

  TIFF* tif_;
  const TiffLayout& l_;
  std::uint16_t planes_ = 1;
  std::uint64_t row_bytes_ = 0, pixel_bytes_ = 0;
  std::uint64_t tile_bytes_ = 0, tile_row_bytes_ = 0;
  std::vector<std::uint8_t> band_, tile_, strip_;
  CmykToBgr to_bgr_{ColourSpace{}, ColourSpace{}, false, pf24bit};
  std::uint8_t lookup_[256][3] = {};
};

}  // namespace

bool IsTiff(std::span<const std::uint8_t> head) {
  if (head.size() < 4) return false;
  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  const bool little = head[0] == 'I' && head[1] == 'I' && head[3] == 0;
  const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0;
  return (little && (head[2] == 42 || head[2] == 43)) || (big && (head[3] == 42 || head[3] == 43));
}

DecodedPicture DecodeTiffPicture(ByteSource& source, const LoadBudget& budget) {
  TiffInput in(source);
  const TiffHandle tif = Open(in);
  const TiffLayout layout = ReadLayout(tif.get());

  DecodedPicture picture;
  picture.format = PictureFormatId::kTiff;
  picture.kind = KindOf(layout);
  picture.stored_width = layout.width;
  picture.stored_height = layout.height;
  picture.bits_per_sample = layout.bits;
  picture.orientation = layout.orientation;
  std::uint32_t icc_bytes = 0;
  const std::uint8_t* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_bytes, &icc) && icc && icc_bytes > 0)
    picture.colour.icc.assign(icc, icc + icc_bytes);

  TiffRows rows(tif.get(), layout);
  const bool cmyk = layout.samples == Samples::kCmyk;
  budget.Check(
      layout.width, layout.height,
      rows.WorkingBytes(source) + OrientedRows::WorkingBytes(layout.width, layout.orientation));
  // Once a picture: the inks' profile (or the inversion) and its transform.
  picture.colour.cmyk = cmyk;
  if (cmyk)
    rows.TakeInksThrough(
        CmykToBgr(CmykColourSpaceOf(picture.colour), ColourSpace{}, false, pf24bit));
  OrientedRows out(layout.width, layout.height, layout.orientation, OrientedRows::Order::kTopFirst,
                   budget.watcher);
  rows.Decode(out, in, picture.cut_short);
  picture.pixels = out.Take();
  return picture;
}
