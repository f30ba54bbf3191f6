/*
 * Writes TIFF fixtures in memory with libtiff and reads TIFF bytes back as RGB with the same
 * library. Both entry points hand libtiff a set of callbacks over an Output, which plays the part
 * of a seekable file. WriteTiff calls WritePage once a page; that sets the tags, splits the
 * samples into planes if asked, and stores them as tiles, as scanlines, or as strips behind a
 * directory written first. A failed open or write gives an empty result.
 */
#include "support/tiff_writer.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tiff_files {
namespace {

// The file in memory: its bytes and the position that Read, Write and Seek share.
struct Output {
  std::vector<std::uint8_t> bytes;
  std::uint64_t at = 0;
};

tmsize_t Read(thandle_t h, void* out, tmsize_t size) {
  auto& o = *static_cast<Output*>(h);
  // Cut to what is left; at or past the end it is 0, which libtiff sees as a short read.
  const std::uint64_t n =
      o.at >= o.bytes.size() ? 0 : std::min<std::uint64_t>(size, o.bytes.size() - o.at);
  std::memcpy(out, o.bytes.data() + o.at, n);
  o.at += n;
  return tmsize_t(n);
}
tmsize_t Write(thandle_t h, void* in, tmsize_t size) {
  auto& o = *static_cast<Output*>(h);
  // Grows the file but never shrinks it, because libtiff also seeks back to overwrite offsets it
  // wrote earlier. A gap left by seeking past the end is filled with zeros.
  if (o.bytes.size() < o.at + size) o.bytes.resize(o.at + size);
  std::memcpy(o.bytes.data() + o.at, in, size);
  o.at += size;
  return size;
}
toff_t Seek(thandle_t h, toff_t offset, int whence) {
  auto& o = *static_cast<Output*>(h);
  // The offset is unsigned: a negative one arrives as a huge value, and the sum wraps round to the
  // right position.
  o.at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? o.at + offset : o.bytes.size() + offset;
  return o.at;
}
// Nothing to release: the Output belongs to the caller, who still needs its bytes after TIFFClose.
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t h) { return static_cast<Output*>(h)->bytes.size(); }
// Zero means the file cannot be mapped, so libtiff goes through Read and Seek.
int Map(thandle_t, void**, toff_t*) { return 0; }
void Unmap(thandle_t, void*, toff_t) {}

// Serves errors as well as warnings. A nonzero result says the message is handled, which keeps
// libtiff from passing it to its global handler.
int Warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool WritePage(TIFF* tif, const TiffFields& f, const std::vector<std::uint8_t>& samples) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.samples_per_pixel);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, f.sample_format);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, f.planar);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, f.orientation);
  if (f.jpeg_ycbcr) {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  } else {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
  }
  // The JPEG tags exist once the compression is set to JPEG, so they come after it. The RGB colour
  // mode lets the samples be given as RGB while libtiff stores YCbCr.
  if (f.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, f.jpeg_quality);
    if (f.jpeg_ycbcr) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (f.extra_samples > 0) {
    std::vector<std::uint16_t> kinds(f.extra_samples, EXTRASAMPLE_UNASSALPHA);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, f.extra_samples, kinds.data());
  }
  if (!f.colormap.empty()) {
    // The map is all reds, then all greens, then all blues: with 768 entries, green starts at 256
    // and blue at 512.
    const std::size_t n = f.colormap.size() / 3;
    TIFFSetField(tif, TIFFTAG_COLORMAP, f.colormap.data(), f.colormap.data() + n,
                 f.colormap.data() + 2 * n);
  }
  if (!f.icc.empty())
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(f.icc.size()), f.icc.data());

  const std::uint64_t spp = f.samples_per_pixel;
  // Rounded up to whole bytes: 5 samples of 4 bits take (20 + 7) / 8 = 3.
  const std::uint64_t row_bytes = (f.width * spp * f.bits + 7) / 8;
  const std::uint64_t bytes = f.bits / 8;  // planar and tiled fixtures have whole bytes
  const int planes = f.planar == PLANARCONFIG_SEPARATE ? int(spp) : 1;
  // The rows of plane p (every sample for contiguous files).
  std::vector<std::vector<std::uint8_t>> plane_rows(planes);
  const std::uint64_t plane_row_bytes = planes > 1 ? f.width * bytes : row_bytes;
  for (int p = 0; p < planes; ++p) {
    if (planes == 1) {
      plane_rows[0] = samples;
      continue;
    }
    plane_rows[p].resize(plane_row_bytes * f.height);
    // Gathers one plane from interleaved samples: with 3 samples of 8 bits, pixel 2 of plane 1
    // comes from byte 2 * 3 + 1 = 7 and goes to byte 2.
    for (std::uint64_t i = 0; i < std::uint64_t(f.width) * f.height; ++i)
      std::memcpy(&plane_rows[p][i * bytes], &samples[(i * spp + p) * bytes], bytes);
  }

  if (f.tile > 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, f.tile);
    const std::uint64_t pixel = planes > 1 ? bytes : spp * bytes;
    // The size depends on the tile tags, so they are set first.
    std::vector<std::uint8_t> tile(std::size_t(TIFFTileSize64(tif)));
    for (int p = 0; p < planes; ++p)
      for (std::uint32_t y0 = 0; y0 < f.height; y0 += f.tile)
        for (std::uint32_t x0 = 0; x0 < f.width; x0 += f.tile) {
          // Tiles have their full size even at the picture's edges. The buffer is reused, so it is
          // cleared to keep the previous tile's pixels out of the margin; at width 100 with tiles
          // of 64, the second tile copies 36 columns.
          std::fill(tile.begin(), tile.end(), 0);
          for (std::uint32_t r = 0; r < f.tile && y0 + r < f.height; ++r)
            std::memcpy(&tile[r * f.tile * pixel],
                        &plane_rows[p][(y0 + r) * plane_row_bytes + x0 * pixel],
                        std::min(f.tile, f.width - x0) * pixel);
          if (TIFFWriteTile(tif, tile.data(), x0, y0, 0, std::uint16_t(p)) < 0) return false;
        }
  } else {
    const std::uint32_t strip_rows =
        f.rows_per_strip ? f.rows_per_strip : TIFFDefaultStripSize(tif, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, strip_rows);
    if (f.directory_first) {
      // Puts the directory ahead of the pixel data: it is written while the strip offsets and
      // sizes are still deferred, then loaded again so that strips can be added to it. Forcing the
      // deferred arrays at the end fills them in, so this path returns without the usual
      // TIFFWriteDirectory.
      TIFFDeferStrileArrayWriting(tif);
      TIFFWriteCheck(tif, 0, "fixture");
      if (!TIFFWriteDirectory(tif) || !TIFFSetDirectory(tif, 0)) return false;
      for (int p = 0; p < planes; ++p)
        for (std::uint32_t y = 0; y < f.height; y += strip_rows) {
          // The last strip may be shorter: 10 rows in strips of 4 are 4, 4 and 2.
          const std::uint32_t rows = std::min(strip_rows, f.height - y);
          if (TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, std::uint16_t(p)),
                                    &plane_rows[p][y * plane_row_bytes],
                                    tmsize_t(rows * plane_row_bytes)) < 0)
            return false;
        }
      return TIFFForceStrileArrayWriting(tif) != 0;
    }
    std::vector<std::uint8_t> row(plane_row_bytes);
    for (int p = 0; p < planes; ++p)
      for (std::uint32_t y = 0; y < f.height; ++y) {
        // libtiff may swap bytes within the buffer it is given, so it gets a copy of the row.
        std::memcpy(row.data(), &plane_rows[p][y * plane_row_bytes], plane_row_bytes);
        if (TIFFWriteScanline(tif, row.data(), y, std::uint16_t(p)) < 0) return false;
      }
  }
  return TIFFWriteDirectory(tif) != 0;
}

}  // namespace

std::vector<std::uint8_t> WriteTiff(const TiffFields& fields) {
  Output out;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, Warning, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Warning, nullptr);
  TIFF* tif =
      TIFFClientOpenExt("fixture", "wm", &out, Read, Write, Seek, Close, Size, Map, Unmap, options);
  TIFFOpenOptionsFree(options);
  if (!tif) return {};
  bool written = true;
  std::vector<std::uint8_t> samples = fields.samples;
  for (int page = 0; page < fields.pages && written; ++page) {
    written = WritePage(tif, fields, samples);
    // Inverts the samples for the next page, so neighbouring pages differ: page 0 is as given,
    // page 1 its complement, page 2 as given again.
    for (std::uint8_t& b : samples) b = std::uint8_t(~b);
  }
  // Closing flushes what libtiff still holds, so the bytes are taken after it.
  TIFFClose(tif);
  if (!written) return {};
  return out.bytes;
}

std::vector<std::uint8_t> ReadWithLibtiff(const std::vector<std::uint8_t>& file) {
  Output in{file};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, Warning, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Warning, nullptr);
  TIFF* tif =
      TIFFClientOpenExt("fixture", "rm", &in, Read, Write, Seek, Close, Size, Map, Unmap, options);
  TIFFOpenOptionsFree(options);
  if (!tif) return {};
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<std::uint32_t> abgr(std::size_t(w) * h);
  std::vector<std::uint8_t> rgb;
  // Asks for the top row first, where libtiff's plain RGBA read starts at the bottom. The final 0
  // tells it to carry on after a decoding error; if the call fails, the result stays empty. Alpha
  // is dropped.
  if (TIFFReadRGBAImageOriented(tif, w, h, abgr.data(), ORIENTATION_TOPLEFT, 0)) {
    for (const std::uint32_t p : abgr)
      rgb.insert(rgb.end(),
                 {std::uint8_t(TIFFGetR(p)), std::uint8_t(TIFFGetG(p)), std::uint8_t(TIFFGetB(p))});
  }
  TIFFClose(tif);
  return rgb;
}

}  // namespace tiff_files
