/*
 * Encodes test pictures into less common BMP pixel formats and into bare JPEG and PNG streams. The
 * BMP encoders return BmpFields, that is header values, palette and pixel bytes still to be
 * serialised, while WrapInArray works on the bytes of a finished file. Pictures hold 0xRRGGBB
 * values, top row first, and the BMP encoders that store raw or run-length rows go from the bottom
 * row up unless told otherwise. A picture whose pixel count disagrees with its size throws before
 * a pixel is read.
 */
#include "support/bmp_rare.h"

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>  // before jpeglib.h, which needs it
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "support/fax_t4.h"

namespace bmp {
namespace {

constexpr std::uint32_t kOs2HeaderSize = 64;

std::uint32_t PixelAt(const TestPicture& p, int x, int y) {
  return p.rgb.at(std::size_t(y) * std::size_t(p.width) + std::size_t(x));
}

void CheckSize(const TestPicture& p) {
  if (p.rgb.size() != std::size_t(p.width) * std::size_t(p.height))
    throw std::invalid_argument("picture size does not match its pixels");
}

void PutBgr(std::vector<std::uint8_t>& out, std::uint32_t rgb) {
  out.push_back(std::uint8_t(rgb));
  out.push_back(std::uint8_t(rgb >> 8));
  out.push_back(std::uint8_t(rgb >> 16));
}

// Bits, first the highest of each byte.
class BitWriter {
 public:
  void Put(std::string_view bits) {
    for (const char c : bits) {
      // A zero byte is added at each multiple of eight bits, so just the ones need setting and the
      // last byte is already padded with zeros.
      if (used_ % 8 == 0) bytes_.push_back(0);
      if (c == '1') bytes_.back() |= std::uint8_t(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  // Codes one run as make-up codes for multiples of 64, then a terminating code for the rest. The
  // terminating code is written even for 0, since it is what ends the run: 64 becomes 64, 0 and
  // 5200 becomes 2560, 2560, 64, 16.
  void Run(bool black, int run) {
    while (run >= 2560 + 64) {  // the longest make-up code, then more
      Put(T4Code(black, 2560));
      run -= 2560;
    }
    if (run >= 64) Put(T4Code(black, run / 64 * 64));
    Put(T4Code(black, run % 64));
  }
  std::vector<std::uint8_t> Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t used_ = 0;
};

}  // namespace

BmpFields Os2Fields(int width, int height, int bit_count, std::uint32_t compression) {
  BmpFields f;
  f.header_size = kOs2HeaderSize;
  f.width = width;
  f.height = height;
  f.bit_count = std::uint16_t(bit_count);
  f.compression = compression;
  return f;
}

BmpFields EncodeRle24(const TestPicture& p) {
  CheckSize(p);
  // Under an OS/2 2.x header compression 4 means RLE24; Windows headers use the same number for
  // JPEG, hence the constant.
  BmpFields f = Os2Fields(p.width, p.height, 24, kBiJpeg);
  for (int i = 0; i < p.height; ++i) {
    const int y = p.height - 1 - i;
    int x = 0;
    while (x < p.width) {
      int run = 1;
      while (x + run < p.width && run < 255 && PixelAt(p, x + run, y) == PixelAt(p, x, y)) ++run;
      int literal = 0;
      // Where no run starts, count the pixels that differ from their right neighbour, the row's
      // last pixel included. For A B C D D this stops at 3 and leaves D D to become a run.
      if (run == 1)
        while (x + literal < p.width && literal < 255 &&
               (x + literal + 1 >= p.width ||
                PixelAt(p, x + literal, y) != PixelAt(p, x + literal + 1, y)))
          ++literal;
      // After a zero byte, counts 0, 1 and 2 are escapes (end of line, end of bitmap, delta), so a
      // stretch of one or two pixels goes out as runs of 1.
      if (literal < 3) {
        f.pixels.push_back(std::uint8_t(run));
        PutBgr(f.pixels, PixelAt(p, x, y));
        x += run;
        continue;
      }
      f.pixels.push_back(0);
      f.pixels.push_back(std::uint8_t(literal));
      for (int k = 0; k < literal; ++k) PutBgr(f.pixels, PixelAt(p, x + k, y));
      // At three bytes a pixel the byte count is odd when the pixel count is: 3 pixels take 9
      // bytes and one of padding.
      if (literal % 2) f.pixels.push_back(0);  // pad to 16 bits
      x += literal;
    }
    f.pixels.push_back(0);
    f.pixels.push_back(0);
  }
  f.pixels.push_back(0);
  f.pixels.push_back(1);
  return f;
}

BmpFields EncodeHuffman1D(const TestPicture& p) {
  CheckSize(p);
  BmpFields f = Os2Fields(p.width, p.height, 1, kBiHuffman1D);
  // The search starts at the top row, so the top left pixel becomes entry 0, although the bottom
  // row is coded first.
  for (const std::uint32_t c : p.rgb)
    if (std::find(f.palette.begin(), f.palette.end(), c) == f.palette.end()) f.palette.push_back(c);
  if (f.palette.size() > 2) throw std::invalid_argument("more than two colours");
  f.colors_used = std::uint32_t(f.palette.size());
  BitWriter bits;
  for (int i = 0; i < p.height; ++i) {
    const int y = p.height - 1 - i;
    bits.Put(kT4EndOfLine);
    // A T.4 row begins with a white run. If the row starts in the second colour, the inner loop
    // stops at once and a white run of 0 is written.
    bool black = false;
    int x = 0;
    while (x < p.width) {
      int run = 0;
      while (x + run < p.width && (PixelAt(p, x + run, y) != f.palette[0]) == black) ++run;
      bits.Run(black, run);
      x += run;
      black = !black;
    }
  }
  for (int i = 0; i < 6; ++i) bits.Put(kT4EndOfLine);  // return to control
  f.pixels = bits.Bytes();
  return f;
}

// The widths are not checked against a row width, so rows that are too short or too long can be
// made. A leading 0 makes the row start black.
std::vector<std::uint8_t> FaxRuns(const std::vector<int>& runs, bool end_of_line_first) {
  BitWriter bits;
  if (end_of_line_first) bits.Put(kT4EndOfLine);
  bool black = false;
  for (const int run : runs) {
    bits.Run(black, run);
    black = !black;
  }
  return bits.Bytes();
}

// Undoes the sRGB curve, then scales so that 1.0 is 8192. Level 255 gives 8192; level 10 is
// 0.0392, on the straight part of the curve, and gives 25.
std::int16_t LinearS213(std::uint8_t level) {
  const double v = level / 255.0;
  const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  return std::int16_t(std::lround(linear * 8192));
}

BmpFields Encode64(const TestPicture& p, bool top_down) {
  CheckSize(p);
  BmpFields f;
  f.header_size = 124;
  f.width = p.width;
  f.height = top_down ? -p.height : p.height;
  f.bit_count = 64;
  for (int i = 0; i < p.height; ++i) {
    const int y = top_down ? i : p.height - 1 - i;
    for (int x = 0; x < p.width; ++x) {
      const std::uint32_t c = PixelAt(p, x, y);
      // The shifts pick blue, green and red in turn. Rows need no padding, as eight bytes a pixel
      // end on a multiple of four.
      for (const int shift : {0, 8, 16}) {
        const auto v = std::uint16_t(LinearS213(std::uint8_t(c >> shift)));
        f.pixels.push_back(std::uint8_t(v));
        f.pixels.push_back(std::uint8_t(v >> 8));
      }
      f.pixels.push_back(0x00);  // alpha 1.0 (8192)
      f.pixels.push_back(0x20);
    }
  }
  return f;
}

// Writes a chain of array headers, each holding the file offset of the next and the last holding
// 0, then the bitmap right after the last header.
std::vector<std::uint8_t> WrapInArray(const std::vector<std::uint8_t>& bitmap, int icons_before) {
  constexpr std::size_t kArrayHeader = 14, kIconEntry = kArrayHeader + 14 + 12;
  std::vector<std::uint8_t> out;
  const auto put16 = [&out](std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
  };
  const auto put32 = [&](std::uint32_t v) {
    put16(v);
    put16(v >> 16);
  };
  for (int i = 0; i <= icons_before; ++i) {
    const bool last = i == icons_before;
    out.push_back('B');
    out.push_back('A');
    put32(std::uint32_t(kArrayHeader));
    // Six bytes of this header are out by now, so size() - 6 is its start. The first icon entry
    // points to 40, the second to 80.
    put32(last ? 0 : std::uint32_t(out.size() - 6 + kIconEntry));
    put16(0);  // any display
    put16(0);
    if (!last) {  // an icon's file header and a 12-byte core header
      out.push_back('C');
      out.push_back('I');
      for (int k = 0; k < 12; ++k) out.push_back(0);
      put32(12);
      for (int k = 0; k < 8; ++k) out.push_back(0);
    }
  }
  const std::size_t base = out.size();
  out.insert(out.end(), bitmap.begin(), bitmap.end());
  // bfOffBits counts from the start of the whole file.
  std::uint32_t offset = 0;
  // Bytes 10 to 13 of a BMP file hold this offset, so the bitmap needs at least 14 bytes. With no
  // icons base is 14 and an offset of 54 becomes 68. Copying the bytes as they are relies on a
  // little-endian host.
  std::memcpy(&offset, bitmap.data() + 10, 4);
  offset += std::uint32_t(base);
  std::memcpy(out.data() + base + 10, &offset, 4);
  return out;
}

std::vector<std::uint8_t> JpegStream(const TestPicture& p, int quality, bool progressive) {
  CheckSize(p);
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  // The standard handler ends the process on a fatal error, so no failure comes back to the code
  // below.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(p.width);
  cinfo.image_height = JDIMENSION(p.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also choose the sampling
  // factors, so the change to those must come after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  // Full-resolution chroma keeps small pictures' colours within a few steps.
  for (int c = 0; c < 3; ++c)
    cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(std::size_t(p.width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < p.width; ++x) {
      const std::uint32_t c = PixelAt(p, x, int(cinfo.next_scanline));
      row[std::size_t(x) * 3] = std::uint8_t(c >> 16);
      row[std::size_t(x) * 3 + 1] = std::uint8_t(c >> 8);
      row[std::size_t(x) * 3 + 2] = std::uint8_t(c);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The library allocates the buffer with malloc and may replace it as the stream grows. Pointer
  // and size are final once compression has finished, and freeing it is left to this function.
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

namespace {

void PngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

void PngFlush(png_structp) {}

}  // namespace

std::vector<std::uint8_t> PngStream(const TestPicture& p, bool interlaced) {
  CheckSize(p);
  const bool gray = std::all_of(p.rgb.begin(), p.rgb.end(), [](std::uint32_t c) {
    return (c & 0xFF) == (c >> 8 & 0xFF) && (c & 0xFF) == (c >> 16 & 0xFF);
  });
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), 8,
               gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The rows stay in memory until png_write_image, which passes over them several times for Adam7.
  // Each pointer is taken once its row is full, because push_back can move the data.
  std::vector<std::vector<std::uint8_t>> rows(std::size_t(p.height));
  std::vector<png_bytep> pointers;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const std::uint32_t c = PixelAt(p, x, y);
      if (gray) {
        rows[std::size_t(y)].push_back(std::uint8_t(c));
      } else {
        rows[std::size_t(y)].push_back(std::uint8_t(c >> 16));
        rows[std::size_t(y)].push_back(std::uint8_t(c >> 8));
        rows[std::size_t(y)].push_back(std::uint8_t(c));
      }
    }
    pointers.push_back(rows[std::size_t(y)].data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<std::uint8_t> PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const auto put_be32 = [&out](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
  };
  put_be32(13);
  // The CRC covers a chunk's type and data but not its length, so the start is noted after the
  // length. The data is 13 bytes: two sizes of 4 and five single bytes.
  const std::size_t chunk = out.size();
  for (const char c : {'I', 'H', 'D', 'R'}) out.push_back(std::uint8_t(c));
  put_be32(width);
  put_be32(height);
  for (const std::uint8_t b : {8, 2, 0, 0, 0}) out.push_back(b);  // 8-bit RGB
  put_be32(std::uint32_t(crc32(0, out.data() + chunk, uInt(out.size() - chunk))));
  // A few bytes of a data chunk follow, as in a file of 1 KB.
  out.resize(out.size() + 64, 0);
  return out;
}

BmpFields EmbedJpeg(const TestPicture& p, int quality, bool progressive) {
  BmpFields f;
  f.width = p.width;
  f.height = p.height;
  f.bit_count = 0;
  f.compression = kBiJpeg;
  f.pixels = JpegStream(p, quality, progressive);
  return f;
}

BmpFields EmbedPng(const TestPicture& p, bool interlaced) {
  BmpFields f;
  f.width = p.width;
  f.height = p.height;
  f.bit_count = 0;
  f.compression = kBiPng;
  f.pixels = PngStream(p, interlaced);
  return f;
}

}  // namespace bmp
