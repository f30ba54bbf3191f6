// Opening a 12 MP BMP whose pixels are a JPEG stream, against libjpeg-turbo
// decoding the same stream alone (read from the file, into a fresh buffer):
// the reader's part (headers, budget, the stream's copy, the callbacks)
// should add little. Run with --benchmark_repetitions=5 and compare the
// medians; docs/performance.md has the figures.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>  // before jpeglib.h, which needs it
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/byte_source.h"
#include "support/bmp_rare.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

class EmbeddedJpegFile {
 public:
  EmbeddedJpegFile() {
    path_ = (std::filesystem::temp_directory_path() / "bench_embedded_XXXXXX.bmp").string();
    const int fd = ::mkstemps(path_.data(), 4);
    if (fd < 0) throw std::runtime_error("cannot create " + path_);
    ::close(fd);
    // A photo's worth of detail: smooth gradients and a fine texture.
    bmp::TestPicture p{kWidth, kHeight, {}};
    p.rgb.reserve(std::size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const std::uint32_t t = std::uint32_t((x * 7 + y * 13) ^ (x * y >> 6)) & 31;
        p.rgb.push_back(std::uint32_t(x * 255 / kWidth + t / 2) << 16 |
                        std::uint32_t(y * 255 / kHeight) << 8 | std::uint32_t(128 + t));
      }
    const bmp::BmpFields f = bmp::EmbedJpeg(p, 90);
    const auto bytes = bmp::BuildBmp(f);
    bmp::WriteFile(path_, bytes);
    stream_offset_ = bytes.size() - f.pixels.size();
    stream_size_ = f.pixels.size();
  }
  ~EmbeddedJpegFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }
  std::size_t stream_offset() const { return stream_offset_; }
  std::size_t stream_size() const { return stream_size_; }

 private:
  std::string path_;
  std::size_t stream_offset_ = 0, stream_size_ = 0;
};

const EmbeddedJpegFile& File() {
  static const EmbeddedJpegFile file;
  return file;
}

void BM_LibjpegAlone(benchmark::State& state) {
  const EmbeddedJpegFile& file = File();
  for (auto _ : state) {
    FileSource source(file.path());
    std::vector<std::uint8_t> stream(file.stream_size());
    source.ReadAt(file.stream_offset(), stream);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, stream.data(), stream.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    PixelBuffer out(int(cinfo.output_width), int(cinfo.output_height), pf24bit);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = out.Data() + std::size_t(cinfo.output_scanline) * out.Stride();
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(out.Data());
  }
}
BENCHMARK(BM_LibjpegAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenEmbeddedJpeg(benchmark::State& state) {
  const EmbeddedJpegFile& file = File();
  for (auto _ : state) {
    TBitmap bitmap;
    bitmap.LoadFromFile(file.path());
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}
BENCHMARK(BM_OpenEmbeddedJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
