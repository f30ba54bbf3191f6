/*
 * Builds PNG, JPEG and GIF files in memory from plain specs, through libpng, libjpeg-turbo and
 * giflib, along with the EXIF and ICC blocks that can be embedded in them. The writers share one
 * pattern: set up the library's object, send its output to memory, write the metadata ahead of the
 * pixels, then close it so that the last bytes arrive. The rest is for checking results: a
 * reference JPEG decode, pixels as packed RGB, the place where an oriented pixel is shown, and a
 * decode that returns an error as data.
 */
#include "support/picture_files.h"

#include <png.h>
#include <stdio.h>

#include <stdexcept>
// jpeglib.h needs stdio.h before it
#include <jpeglib.h>

namespace pictures {

// Samples stored per pixel, which sizes the rows in WritePng. A palette picture has one, its
// index; a value outside the enum gives 0.
int PngChannels(PngColours colours) {
  switch (colours) {
    case kPngGray:
    case kPngPalette:
      return 1;
    case kPngGrayAlpha:
      return 2;
    case kPngRgb:
      return 3;
    case kPngRgba:
      return 4;
  }
  return 0;
}

namespace {

// Appends libpng's output to the Bytes that WritePng registered as the io pointer.
void PngWrite(png_structp png, png_bytep data, size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
// Nothing is buffered here, but a null flush would make libpng use its default, which takes the io
// pointer for a FILE*.
void PngFlush(png_structp) {}

}  // namespace

Bytes WritePng(const PngSpec& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.bit_depth, s.colours,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (const auto& e : s.palette) palette.push_back({e[0], e[1], e[2]});
  // Optional chunks are set only when the spec has them, and all before png_write_info, which
  // writes the chunks that go ahead of the image data.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  if (!s.transparency.empty())
    png_set_tRNS(png, info, s.transparency.data(), int(s.transparency.size()), nullptr);
  if (!s.exif.empty())
    png_set_eXIf_1(png, info, png_uint_32(s.exif.size()), const_cast<png_bytep>(s.exif.data()));
  if (!s.icc.empty()) png_set_iCCP(png, info, "test", 0, s.icc.data(), png_uint_32(s.icc.size()));
  if (s.srgb_intent) png_set_sRGB(png, info, *s.srgb_intent);
  if (s.gamma) png_set_gAMA(png, info, *s.gamma);
  // Chromaticities times 100000, as x and y of white, red, green and blue: 31270 is 0.3127.
  if (s.chromaticities)
    png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
  png_write_info(png, info);
  const int channels = PngChannels(s.colours);
  // Rounded up to whole bytes: 9 pixels of 1 bit take (9 + 7) / 8 = 2 bytes.
  const std::size_t row_bytes = (std::size_t(s.width) * channels * s.bit_depth + 7) / 8;
  // Whole rows are kept because png_write_image goes over the picture several times when it is
  // interlaced. The outer vector has its full size from the start, so the row pointers stay valid.
  std::vector<Bytes> rows(std::size_t(s.height), Bytes(row_bytes));
  std::vector<png_bytep> pointers;
  for (int y = 0; y < s.height; ++y) {
    Bytes& row = rows[std::size_t(y)];
    for (int i = 0; i < s.width * channels; ++i) {
      // A spec with too few samples throws std::out_of_range here.
      const unsigned v = s.samples.at(std::size_t(y) * s.width * channels + i);
      if (s.bit_depth == 16) {
        // PNG stores 16-bit samples high byte first.
        row[std::size_t(i) * 2] = std::uint8_t(v >> 8);
        row[std::size_t(i) * 2 + 1] = std::uint8_t(v);
      } else {
        // Packs from the high bits down. At 2 bits, sample 5 starts at bit 10: byte 1, shifted
        // left by 8 - 2 - 2 = 4. A sample must fit the bit depth, or its upper bits land in its
        // neighbour.
        const int bit = i * s.bit_depth;
        row[std::size_t(bit / 8)] |= std::uint8_t(v << (8 - s.bit_depth - bit % 8));
      }
    }
    pointers.push_back(row.data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Compresses the samples with libjpeg-turbo. The order of the setup matters: the defaults depend
// on the input colour space, setting the file's colour space resets the sampling factors, and the
// progressive script depends on the components and colour space chosen before it.
Bytes WriteJpeg(const JpegSpec& s) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Given a null buffer, the library allocates one and may replace it as it grows; it belongs to
  // the caller, hence the free below.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(s.width);
  cinfo.image_height = JDIMENSION(s.height);
  const bool four = s.colours == JpegColours::kCmyk || s.colours == JpegColours::kYcck;
  cinfo.input_components = s.colours == JpegColours::kGray ? 1 : four ? 4 : 3;
  cinfo.in_color_space = s.colours == JpegColours::kGray ? JCS_GRAYSCALE
                         : four                          ? JCS_CMYK
                                                         : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // The defaults already store gray as gray and RGB input as YCbCr, so those two cases need no
  // call.
  switch (s.colours) {
    case JpegColours::kRgb:
      jpeg_set_colorspace(&cinfo, JCS_RGB);
      break;
    case JpegColours::kCmyk:
      jpeg_set_colorspace(&cinfo, JCS_CMYK);
      break;
    case JpegColours::kYcck:
      jpeg_set_colorspace(&cinfo, JCS_YCCK);
      break;
    default:
      break;
  }
  // The chroma components keep factors of 1 x 1, so the luma's factors are the subsampling ratio:
  // 2 x 1 halves the chroma's width and keeps its height.
  if (s.colours == JpegColours::kYCbCr) {
    cinfo.comp_info[0].h_samp_factor = s.h_sampling;
    cinfo.comp_info[0].v_samp_factor = s.v_sampling;
  }
  jpeg_set_quality(&cinfo, s.quality, TRUE);
  if (s.progressive) jpeg_simple_progression(&cinfo);
  cinfo.arith_code = s.arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  // Markers must come after jpeg_start_compress and before the first scanline. The six bytes
  // "Exif", 0, 0 tell an EXIF APP1 from other uses of that marker.
  if (!s.exif.empty()) {
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), s.exif.begin(), s.exif.end());
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
  }
  if (!s.icc.empty()) jpeg_write_icc_profile(&cinfo, s.icc.data(), unsigned(s.icc.size()));
  const std::size_t stride = std::size_t(s.width) * std::size_t(cinfo.input_components);
  // jpeg_write_scanlines advances next_scanline, which drives the loop and picks the source row.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(s.samples.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The pointer and size are final once jpeg_finish_compress has flushed the output, so the copy
  // comes after it.
  Bytes out(buffer, buffer + size);
  free(buffer);
  return out;
}

Decoded DecodeJpegWithLibjpeg(const Bytes& file) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
  jpeg_read_header(&cinfo, TRUE);
  const bool four = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // The library turns YCCK into CMYK itself. Everything else, gray included, comes out as three
  // components in B, G, R order.
  cinfo.out_color_space = four ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  Decoded d;
  // The output size and component count are valid once jpeg_start_decompress has run.
  d.width = int(cinfo.output_width);
  d.height = int(cinfo.output_height);
  d.components = cinfo.output_components;
  d.samples.resize(std::size_t(d.width) * d.height * d.components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = d.samples.data() + std::size_t(cinfo.output_scanline) * d.width * d.components;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return d;
}

// Writes a 50-byte TIFF block: an 8-byte header, the entry count, three 12-byte entries in
// ascending tag order and the link to the next directory. The two lambdas give each number the
// chosen byte order.
Bytes ExifWithOrientation(int value, bool big_endian) {
  Bytes out;
  const auto u16 = [&out, big_endian](unsigned v) {
    if (big_endian) {
      out.push_back(std::uint8_t(v >> 8));
      out.push_back(std::uint8_t(v));
    } else {
      out.push_back(std::uint8_t(v));
      out.push_back(std::uint8_t(v >> 8));
    }
  };
  // Sends the half that comes first in the chosen order: 8 becomes 0, 0, 0, 8 in big-endian and 8,
  // 0, 0, 0 in little-endian.
  const auto u32 = [&](unsigned v) {
    if (big_endian) {
      u16(v >> 16);
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
      u16(v >> 16);
    }
  };
  out = big_endian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
  // Offset of the first directory, right behind the header.
  u32(8);
  u16(3);       // entries
  u16(0x010F);  // Make: ASCII, 4 bytes "cam\0" in the entry
  u16(2);
  u32(4);
  out.insert(out.end(), {'c', 'a', 'm', 0});
  u16(0x0112);  // Orientation: SHORT, 1
  u16(3);
  u32(1);
  // A SHORT sits at the front of the 4-byte value field in both byte orders, with two bytes of
  // padding: 6 is 0, 6, 0, 0 or 6, 0, 0, 0.
  u16(unsigned(value));
  u16(0);
  u16(0x011A);  // XResolution: RATIONAL at an offset (not followed)
  u16(5);
  u32(1);
  // The offset lies past the end of the 50-byte block, so a reader that followed it would leave
  // the block.
  u32(100);
  u32(0);  // no next directory
  return out;
}

}  // namespace pictures

#include "graphics/exceptions.h"
#include "graphics/picture_formats.h"

namespace pictures {

// Steps by the stride, so row padding is skipped, and by the format's pixel size, so a fourth byte
// is ignored. Bytes 0x11, 0x22, 0x33 in memory are B, G, R and give 0x332211.
std::vector<std::uint32_t> RgbOf(const PixelBuffer& p) {
  std::vector<std::uint32_t> rgb;
  const int bpp = BytesPerPixel(p.Format());
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) {
      const std::uint8_t* px = p.Data() + std::size_t(y) * p.Stride() + std::size_t(x) * bpp;
      rgb.push_back(std::uint32_t(px[2]) << 16 | std::uint32_t(px[1]) << 8 | px[0]);
    }
  return rgb;
}

// Cases that swap the axes also make the stored height the shown width. For a 3 x 2 picture turned
// clockwise, stored (0, 0) goes to column 2 - 1 - 0 = 1, row 0, which is index 1: the top right of
// a picture 2 wide.
std::size_t ShownIndex(Orientation o, int w, int h, int x, int y) {
  int sx = x, sy = y, sw = w;  // shown column, row, width
  switch (o) {
    case Orientation::kAsStored:
      break;
    case Orientation::kMirrored:
      sx = w - 1 - x;
      break;
    case Orientation::kHalfTurn:
      sx = w - 1 - x;
      sy = h - 1 - y;
      break;
    case Orientation::kFlipped:
      sy = h - 1 - y;
      break;
    case Orientation::kTransposed:
      sx = y, sy = x, sw = h;
      break;
    case Orientation::kQuarterClockwise:
      sx = h - 1 - y, sy = x, sw = h;
      break;
    case Orientation::kTransverse:
      sx = h - 1 - y, sy = w - 1 - x, sw = h;
      break;
    case Orientation::kQuarterAnticlockwise:
      sx = y, sy = w - 1 - x, sw = h;
      break;
  }
  return std::size_t(sy) * std::size_t(sw) + std::size_t(sx);
}

Outcome DecodeBytes(const Bytes& bytes, std::uint64_t available) {
  Outcome out;
  MemorySource source(bytes);
  // The layer's own Exception becomes data in the outcome; other exceptions go on to the caller.
  try {
    out.picture = DecodePicture(source, LoadBudget{{}, available});
  } catch (const Exception& e) {
    out.reason = e.Reason();
    out.message = e.Message();
  }
  return out;
}

}  // namespace pictures

namespace pictures {

// Fills the pattern from byte 132, behind the 128-byte header and the 4-byte tag count, then puts
// the header's fields. Header bytes that are not put stay zero.
Bytes TestIccProfile(std::size_t size) {
  Bytes p(size);
  for (std::size_t i = 132; i < size; ++i) p[i] = std::uint8_t(i * 7);
  const auto put = [&p](std::size_t at, std::uint32_t v) {
    // ICC numbers are big-endian, so the high byte goes first.
    for (int k = 0; k < 4; ++k) p[at + std::size_t(k)] = std::uint8_t(v >> (24 - 8 * k));
  };
  put(0, std::uint32_t(size));
  put(8, 0x02100000);
  put(12, 0x6D6E7472);  // 'mntr'
  put(16, 0x52474220);  // 'RGB '
  put(20, 0x58595A20);  // 'XYZ '
  put(36, 0x61637370);  // 'acsp'
  // X, Y and Z of the illuminant in 16.16 fixed point: 0xF6D6 / 65536 is about 0.9642, then 1.0
  // and about 0.8249.
  put(68, 0x0000F6D6);  // D50
  put(72, 0x00010000);
  put(76, 0x0000D32D);
  put(128, 0);  // no tags
  return p;
}

}  // namespace pictures

#include <gif_lib.h>

#include <algorithm>

namespace pictures {

namespace {

// Returns the full size, since giflib takes a different count for a failed write.
int GifWrite(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// Owns a giflib colour map for one scope. An empty palette leaves the pointer null, which tells
// giflib that there is no map. Copying is off so that the map is freed once.
struct GifMap {
  explicit GifMap(const std::vector<Rgb>& palette) {
    if (palette.empty()) return;
    std::vector<GifColorType> colours;
    for (const Rgb& c : palette) colours.push_back({c[0], c[1], c[2]});
    // giflib returns null for a count that is not a power of 2.
    map = GifMakeMapObject(int(colours.size()), colours.data());
    if (!map) throw std::runtime_error("a GIF palette's size must be a power of 2");
  }
  ~GifMap() { GifFreeMapObject(map); }
  GifMap(const GifMap&) = delete;
  GifMap& operator=(const GifMap&) = delete;
  ColorMapObject* map = nullptr;
};

// Turns giflib's error result into an exception that names the refused part.
void GifCheck(int result, const char* what) {
  if (result == GIF_ERROR) throw std::runtime_error(std::string("giflib refused ") + what);
}

}  // namespace

std::vector<int> GifRowOrder(int height, bool interlaced) {
  std::vector<int> order;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  // First row and step of the four passes. A height of 10 gives 0, 8, then 4, then 2, 6, then 1,
  // 3, 5, 7, 9.
  const int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const auto& pass : passes)
    for (int y = pass[0]; y < height; y += pass[1]) order.push_back(y);
  return order;
}

Bytes WriteGif(const GifSpec& s) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifWrite, &error);
  if (!gif) throw std::runtime_error("EGifOpen failed");
  // Extension blocks belong to GIF89a. The version has to be chosen before the screen descriptor,
  // as the file's signature is written along with it.
  bool extensions = !s.icc.empty();
  for (const GifFrameSpec& f : s.frames) extensions |= bool(f.transparent);
  EGifSetGifVersion(gif, extensions);
  const GifMap global(s.palette);
  GifCheck(EGifPutScreenDesc(gif, s.width, s.height, 8, s.background, global.map), "the screen");
  if (!s.icc.empty()) {
    GifCheck(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), "an extension");
    GifCheck(EGifPutExtensionBlock(gif, 11, "ICCRGBG1012"), "an extension");
    // A GIF sub-block holds at most 255 bytes, so a profile of 600 goes out as 255, 255 and 90.
    for (std::size_t at = 0; at < s.icc.size(); at += 255)
      GifCheck(EGifPutExtensionBlock(gif, int(std::min<std::size_t>(255, s.icc.size() - at)),
                                     s.icc.data() + at),
               "a profile block");
    GifCheck(EGifPutExtensionTrailer(gif), "an extension");
  }
  for (const GifFrameSpec& f : s.frames) {
    // A control block applies to the image that follows it, so it is written directly before the
    // frame's descriptor.
    if (f.transparent) {
      GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, *f.transparent};
      GifByteType block[4];
      const std::size_t size = EGifGCBToExtension(&control, block);
      GifCheck(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(size), block), "a control block");
    }
    const GifMap local(f.palette);
    GifCheck(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local.map),
             "a frame");
    // giflib stores lines in the order it receives them, so an interlaced frame's rows are picked
    // in pass order here, from indices that are top row first.
    for (const int y : GifRowOrder(f.height, f.interlaced)) {
      Bytes row(f.indices.begin() + std::ptrdiff_t(y) * f.width,
                f.indices.begin() + std::ptrdiff_t(y + 1) * f.width);
      GifCheck(EGifPutLine(gif, row.data(), f.width), "a row");
    }
  }
  // Closing writes the trailer and releases giflib's object, so it must come before the bytes are
  // returned.
  GifCheck(EGifCloseFile(gif, &error), "the trailer");
  return out;
}

}  // namespace pictures
