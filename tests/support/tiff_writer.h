// TIFF files written by libtiff itself, in memory, from sample rows and the
// tags a test sets: the fixtures of the TIFF decoder's tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <vector>

namespace tiff_files {

struct TiffFields {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 8, samples_per_pixel = 3;
  std::uint16_t photometric = 2;     // PHOTOMETRIC_RGB
  std::uint16_t compression = 1;     // COMPRESSION_NONE
  std::uint16_t planar = 1;          // 1 contiguous, 2 a plane a sample
  std::uint32_t rows_per_strip = 0;  // 0: libtiff's choice
  std::uint32_t tile = 0;            // the side of square tiles (a multiple of 16); 0: strips
  std::uint16_t orientation = 1;
  std::uint16_t extra_samples = 0;      // of samples_per_pixel, unassociated alpha
  std::uint16_t sample_format = 1;      // SAMPLEFORMAT_UINT
  int jpeg_quality = 90;                // for JPEG compression
  bool jpeg_ycbcr = false;              // JPEG compressed as YCbCr (photometric must be RGB)
  std::vector<std::uint16_t> colormap;  // palette: 2^bits reds, then greens, then blues
  std::vector<std::uint8_t> icc;
  // Interleaved samples, top row first, each row packed to whole bytes;
  // 16-bit samples in the host's order. Planar files are split here.
  std::vector<std::uint8_t> samples;
  // The directory before the pixels (as some writers lay files out), so that
  // a file cut short still says what it holds; strips only.
  bool directory_first = false;
  int pages = 1;  // later pages repeat the first with its samples inverted
};

// The file; empty when libtiff refuses the fields.
std::vector<std::uint8_t> WriteTiff(const TiffFields& fields);

// The file's first page as libtiff's own RGBA reader gives it (R,G,B, top
// row first): what a lossy file's decode must equal.
std::vector<std::uint8_t> ReadWithLibtiff(const std::vector<std::uint8_t>& file);

}  // namespace tiff_files
