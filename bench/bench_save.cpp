// Saving a gray picture as PNG, timed on the same pictures side by side in
// one run, each inside its own process around the save alone:
//
//   ours    WriteGrayPng on the pass's threads (kPassThreads) into a file;
//   qt      Qt's PNG writer (QImageWriter, its defaults) into a file;
//   pillow  Pillow's default save, in a python3 process of its own, when
//           Pillow is installed (else its column stays empty);
//   floor   the same levels written to a file with no compression at all.
//
// Each file is read back: ours by libpng, level for level.
//
//   bench_save [--runs N] [NAME...]
//     N runs of each (default 5), medians; NAME: only the pictures whose
//     name holds it ("64 MP", "noise").
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "graphics/parallel_rows.h"
#include "graphics/png_writer.h"
#include "support/photo_like.h"
#include "support/temp_dir.h"

namespace {

struct Picture {
  const char* name;
  int width, height;
  PictureKind kind;
};

constexpr Picture kPictures[] = {
    {"photo-like 12 MP", 4000, 3000, PictureKind::kPhotoLike},
    {"noise 12 MP", 4000, 3000, PictureKind::kNoise},
    {"photo-like 64 MP", 8000, 8000, PictureKind::kPhotoLike},
    {"noise 64 MP", 8000, 8000, PictureKind::kNoise},
};

struct Timing {
  double median_ms = 0;
  std::uintmax_t bytes = 0;
};

Timing TimeRuns(int runs, const std::string& path, const std::function<void()>& save) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    std::filesystem::remove(path);
    const auto start = Clock::now();
    save();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return {Median(ms), std::filesystem::file_size(path)};
}

void SaveOurs(const std::vector<std::uint8_t>& levels, const Picture& p, const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  const WriteOutcome outcome = WriteGrayPng({levels.data(), p.width, 1, p.width, p.height},
                                            [fd](const std::uint8_t* data, std::size_t size) {
                                              while (size > 0) {
                                                const ssize_t n = ::write(fd, data, size);
                                                if (n <= 0) return false;
                                                data += n;
                                                size -= std::size_t(n);
                                              }
                                              return true;
                                            },
                                            {.threads = kPassThreads});
  ::close(fd);
  if (outcome != WriteOutcome::kWritten) throw std::runtime_error("our PNG writer failed");
}

void CheckOurs(const std::vector<std::uint8_t>& levels, const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<std::uint8_t> decoded;
  if (png_image_begin_read_from_file(&image, path.c_str())) {
    image.format = PNG_FORMAT_GRAY;
    decoded.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) decoded.clear();
  }
  if (decoded != levels) throw std::runtime_error("libpng does not read back " + path);
}

void SaveQt(const std::vector<std::uint8_t>& levels, const Picture& p, const std::string& path) {
  const QImage image(levels.data(), p.width, p.height, p.width, QImage::Format_Grayscale8);
  QImageWriter writer(QString::fromStdString(path), "png");
  if (!writer.write(image)) throw std::runtime_error("Qt could not write " + path);
}

void SaveFloor(const std::vector<std::uint8_t>& levels, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(levels.data()), std::streamsize(levels.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// Pillow's default save in its own process, timed there around the save;
// nothing when python3 has no Pillow.
std::optional<Timing> TimePillow(const std::string& raw, const Picture& p, const std::string& path,
                                 int runs) {
  if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) return std::nullopt;
  const std::string out = path + ".times";
  std::ostringstream command;
  command << "/usr/bin/python3 -c '\n"
             "import sys, time\n"
             "from PIL import Image\n"
             "im = Image.frombytes(\"L\", ("
          << p.width << ", " << p.height << "), open(\"" << raw
          << "\", \"rb\").read())\n"
             "for i in range("
          << runs
          << "):\n"
             "    t = time.perf_counter(); im.save(\""
          << path << "\"); print((time.perf_counter() - t) * 1000)\n' > " << out;
  if (std::system(command.str().c_str()) != 0) return std::nullopt;
  std::ifstream in(out);
  std::vector<double> ms;
  for (double v; in >> v;) ms.push_back(v);
  return Timing{Median(ms), std::filesystem::file_size(path)};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else
      names.push_back(arg);
  }
  const TempDir dir("bench_save");
  std::printf("%-18s %10s %9s %10s %9s %10s %9s %9s %12s\n", "picture", "ours ms", "ours MB",
              "pillow ms", "pillow MB", "qt ms", "qt MB", "floor ms", "ours/pillow");
  for (const Picture& p : kPictures) {
    if (!names.empty() && std::none_of(names.begin(), names.end(), [&](const std::string& n) {
          return std::string(p.name).find(n) != std::string::npos;
        }))
      continue;
    const std::vector<std::uint8_t> levels = MakeGrayLevels(p.width, p.height, p.kind);
    const std::string raw = (dir / "levels.raw").string();
    SaveFloor(levels, raw);
    const std::string ours_path = (dir / "ours.png").string();
    const Timing ours = TimeRuns(runs, ours_path, [&] { SaveOurs(levels, p, ours_path); });
    CheckOurs(levels, ours_path);
    const std::optional<Timing> pillow = TimePillow(raw, p, (dir / "pillow.png").string(), runs);
    const std::string qt_path = (dir / "qt.png").string();
    const Timing qt = TimeRuns(runs, qt_path, [&] { SaveQt(levels, p, qt_path); });
    const std::string floor_path = (dir / "floor.raw").string();
    const Timing floor = TimeRuns(runs, floor_path, [&] { SaveFloor(levels, floor_path); });
    std::printf("%-18s %10.1f %9.2f %10.1f %9.2f %10.1f %9.2f %9.1f %12.2f\n", p.name,
                ours.median_ms, ours.bytes / 1e6, pillow ? pillow->median_ms : 0.0,
                pillow ? pillow->bytes / 1e6 : 0.0, qt.median_ms, qt.bytes / 1e6, floor.median_ms,
                pillow ? ours.median_ms / pillow->median_ms : 0.0);
    std::fflush(stdout);
  }
}
