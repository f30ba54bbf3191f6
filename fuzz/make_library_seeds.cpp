// Writes the seed corpus of the library decoders' fuzzer into the folder
// given: small TIFF, WebP, HEIF, AVIF and JPEG XL files of each kind, made
// with the libraries' own encoders (the tests' fixture writers).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/icc_writer.h"
#include "support/heif_writer.h"
#include "support/jxl_writer.h"
#include "support/tiff_writer.h"
#include "support/webp_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Colours(int w, int h, int channels, int top) {
  Bytes out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        out.push_back(std::uint8_t((x * 37 + y * 11 + c * 70) % (top + 1)));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  int written = 0;
  const auto save = [&](const std::string& name, const Bytes& bytes) {
    if (bytes.empty()) return;
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ++written;
  };
  // TIFF: compressions, strips and tiles, sample kinds.
  for (const std::uint16_t compression : {1, 5, 8, 32773, 7}) {
    tiff_files::TiffFields f;
    f.width = 20;
    f.height = 18;
    f.compression = compression;
    f.samples = Colours(20, 18, 3, 255);
    f.rows_per_strip = compression == 7 ? 16 : 3;
    save("tiff_rgb_" + std::to_string(compression) + ".tif", tiff_files::WriteTiff(f));
    f.tile = 16;
    save("tiff_rgb_tiled_" + std::to_string(compression) + ".tif", tiff_files::WriteTiff(f));
  }
  {
    // Over 2 MiB of rows in many LZW strips (a few KB of file): decoded on
    // two threads, each strip through a handle of its own.
    tiff_files::TiffFields f;
    f.width = 1024;
    f.height = 700;
    f.compression = 5;
    f.rows_per_strip = 8;
    f.samples.assign(std::size_t(1024) * 700 * 3, 0);
    for (std::size_t i = 0; i < f.samples.size(); ++i) f.samples[i] = std::uint8_t(i / 3072 % 4);
    save("tiff_rgb_5_threads.tif", tiff_files::WriteTiff(f));
  }
  {
    tiff_files::TiffFields f;
    f.width = 9;
    f.height = 4;
    f.samples_per_pixel = 1;
    f.photometric = 1;
    f.bits = 1;
    f.compression = 4;  // CCITT Group 4
    f.photometric = 0;
    f.samples = Colours(2, 4, 1, 255);
    save("tiff_fax.tif", tiff_files::WriteTiff(f));
    f.compression = 5;
    f.bits = 8;
    f.photometric = 3;
    f.samples = Colours(9, 4, 1, 255);
    f.colormap.resize(3 * 256, 1000);
    save("tiff_palette.tif", tiff_files::WriteTiff(f));
    f.photometric = 5;
    f.samples_per_pixel = 4;
    f.colormap.clear();
    f.samples = Colours(9, 4, 4, 255);
    f.planar = 2;
    f.orientation = 6;
    save("tiff_cmyk_planar.tif", tiff_files::WriteTiff(f));
    f.icc = icc::CmykProfile("seed inks");
    save("tiff_cmyk_planar_profile.tif", tiff_files::WriteTiff(f));
    f.icc.clear();
  }
  // WebP: lossless and lossy, with alpha, an animation, EXIF.
  for (const bool lossless : {true, false}) {
    webp_files::WebpFrame f;
    f.width = 19;
    f.height = 7;
    f.lossless = lossless;
    f.rgba = Colours(19, 7, 4, 255);
    const Bytes still = webp_files::EncodeWebp(f);
    save(std::string("webp_") + (lossless ? "lossless" : "lossy") + ".webp", still);
    const Bytes exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                        0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
    save(std::string("webp_exif_") + (lossless ? "lossless" : "lossy") + ".webp",
         webp_files::WithChunks(still, exif, {1, 2, 3, 4}));
    save(std::string("webp_anim_") + (lossless ? "lossless" : "lossy") + ".webp",
         webp_files::EncodeAnimation(24, 10, {f, f}));
  }
  // HEIF and AVIF, 8 bits and more, turned.
  for (const bool av1 : {false, true})
    for (const int bits : {8, av1 ? 12 : 10}) {
      heif_files::HeifPicture p;
      p.av1 = av1;
      p.width = 16;
      p.height = 8;
      p.bits = bits;
      for (const std::uint8_t v : Colours(16, 8, 3, 255))
        p.rgb.push_back(std::uint16_t(v << (bits - 8)));
      p.orientation = bits == 8 ? 1 : 6;
      p.nclx = true;
      save(std::string(av1 ? "avif_" : "heif_") + std::to_string(bits) + (av1 ? ".avif" : ".heic"),
           heif_files::EncodeHeif(p));
    }
  // JPEG XL: lossless and lossy, gray, 16 bits, turned.
  for (const bool lossless : {true, false})
    for (const int channels : {1, 3}) {
      jxl_files::JxlPicture p;
      p.width = 21;
      p.height = 9;
      p.channels = channels;
      p.lossless = lossless;
      p.bits = lossless && channels == 3 ? 16 : 8;
      for (const std::uint8_t v : Colours(21, 9, channels, 255))
        p.samples.push_back(std::uint16_t(p.bits == 16 ? v * 257 : v));
      p.orientation = lossless ? 5 : 1;
      save("jxl_" + std::to_string(channels) + (lossless ? "_lossless" : "_lossy") + ".jxl",
           jxl_files::EncodeJxl(p));
    }
  std::printf("%d seeds\n", written);
  return written > 0 ? 0 : 1;
}
