// Loading a 4000 x 3000 24-bit bottom-up BMP through TBitmap, against a plain
// read of the same file's bytes: the decoder should add little beyond the
// copy into the bitmap's rows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "support/bmp_writer.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// The file, written once by code and removed at exit.
class LargeBmp {
 public:
  LargeBmp() {
    path_ = (std::filesystem::temp_directory_path() / "bench_load_XXXXXX.bmp").string();
    const int fd = ::mkstemps(path_.data(), 4);
    if (fd < 0) throw std::runtime_error("cannot create " + path_);
    ::close(fd);
    bmp::BmpFields f;
    f.width = kWidth;
    f.height = kHeight;  // bottom-up
    f.pixels.resize(std::size_t(kWidth * 3) * kHeight);
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = std::uint8_t(i * 7 + i / 4093);
    const auto bytes = bmp::BuildBmp(f);
    bmp::WriteFile(path_, bytes);
    size_ = bytes.size();
  }
  ~LargeBmp() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }
  std::size_t size() const { return size_; }

 private:
  std::string path_;
  std::size_t size_ = 0;
};

const LargeBmp& File() {
  static const LargeBmp file;
  return file;
}

void BM_ReadFileBytes(benchmark::State& state) {
  const LargeBmp& file = File();
  // One buffer, touched before timing: only the read itself is measured.
  std::vector<std::uint8_t> buffer(file.size());
  for (auto _ : state) {
    const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    std::uint8_t* bytes = buffer.data();
    std::size_t done = 0;
    while (done < file.size()) {
      const ssize_t n = ::read(fd, bytes + done, file.size() - done);
      if (n <= 0) break;
      done += std::size_t(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(bytes);
    if (done != file.size()) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
}
BENCHMARK(BM_ReadFileBytes)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_LoadFromFile24(benchmark::State& state) {
  const LargeBmp& file = File();
  for (auto _ : state) {
    TBitmap bitmap;
    bitmap.LoadFromFile(file.path());
    bitmap.SetPixelFormat(pf24bit);
    benchmark::DoNotOptimize(bitmap.ScanLine(kHeight - 1));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
}
BENCHMARK(BM_LoadFromFile24)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// For reference: the first touch of a new picture's memory, which every load
// pays; the decoder's own work is the row copies on top.
void BM_NewPictureMemory(benchmark::State& state) {
  for (auto _ : state) {
    PixelBuffer buffer(kWidth, kHeight, pf24bit);
    std::memset(buffer.Data(), 0x55, buffer.Size());
    benchmark::DoNotOptimize(buffer.Data());
  }
}
BENCHMARK(BM_NewPictureMemory)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
