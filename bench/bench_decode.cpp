// Opening pictures of other formats inside the process, side by side in one
// run, on one photo-like picture written at bench time in each format:
//
//   ours     the program's open steps, pipelined: DecodePictureConverting
//            into the 24-bit source picture while the other threads make the
//            gray (a plane of doubles and a B,G,R,X view, the program's own
//            row kernel) from the rows decoded so far;
//   serial   the same steps one after the other: DecodePicture, then the gray
//            pass as ConvertToGray runs it (kPassThreads threads);
//   OpenCV   imread, cvtColor BGR2GRAY, convertTo CV_64F, cvtColor GRAY2BGRA:
//            the same outputs, as that library's users write it;
//   Pillow   Image.open, load, convert("L") in a python3 process of its own
//            that this one drives, so that its runs interleave with the rest.
//
// Each format is a row of kFormats: a format this build has no decoder for
// still gets its file and its peers' columns, and ours once the decoder is
// in DecodePicture's table. Then the peak resident memory of one open of each
// contender in a fresh process.
//
//   bench_decode [--runs N] [--warm | --cold] [--size WxH] [--threads T] [NAME...]
//     N runs of each (default 5) after one untimed round, in both memory
//     states (bench_open's Settle) or the one named; the picture W x H
//     (default 8000 x 6000); T: ours' threads in all (default kPassThreads + 1:
//     the decoder and the gray pass's); NAME: only the formats whose row
//     name holds it ("JPEG", "PNG")
//   bench_decode --write DIR [--size WxH] [NAME...]
//     only writes the files into DIR (for a profiler), and their peers' ones
//   bench_decode --peak ours|serial|opencv FILE [THREADS]
//     one open in this fresh process; prints the resident kB before it and
//     the peak during it (used by the above)
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/gray_methods.h"
#include "app/gray_outputs.h"
#include "bench_memory.h"
#include "bench_timing.h"
#include "graphics/byte_source.h"
#include "graphics/decode_pipeline.h"
#include "graphics/page_memory.h"
#include "graphics/parallel_rows.h"
#include "graphics/picture_formats.h"
#include "photo_picture.h"
#include "support/bmp_writer.h"
#include "support/picture_files.h"

#ifndef PILLOW_PEER
#define PILLOW_PEER "bench/pillow_peer.py"
#endif

namespace {

using pictures::Bytes;

// ---------------------------------------------------------------- the picture

struct Photo {
  int width = 0, height = 0;
  Bytes rgb;
};

Bytes WriteBmp24(const Photo& p) { return BmpOfRgb(p.width, p.height, p.rgb); }

Bytes WriteJpegOf(const Photo& p, bool progressive) {
  pictures::JpegSpec made;
  made.width = p.width;
  made.height = p.height;
  made.quality = 90;
  made.h_sampling = made.v_sampling = 2;  // 4:2:0
  made.progressive = progressive;
  made.samples = p.rgb;
  return pictures::WriteJpeg(made);
}
Bytes WriteBaseline(const Photo& p) { return WriteJpegOf(p, false); }
Bytes WriteProgressive(const Photo& p) { return WriteJpegOf(p, true); }

Bytes WritePng8(const Photo& p) {
  pictures::PngSpec made;
  made.width = p.width;
  made.height = p.height;
  made.colours = pictures::kPngRgb;
  made.samples.assign(p.rgb.begin(), p.rgb.end());
  return pictures::WritePng(made);  // libpng's default compression and filters
}

Bytes WritePpm(const Photo& p) {
  const std::string header =
      "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  Bytes file(header.begin(), header.end());
  file.insert(file.end(), p.rgb.begin(), p.rgb.end());
  return file;
}

// One row of the table: a new format needs only one.
struct Format {
  const char* name;
  const char* file;
  Bytes (*write)(const Photo&);  // nullptr: Pillow writes it as `pillow_kind`
  const char* pillow_kind;
};
const Format kFormats[] = {
    {"BMP 24-bit", "photo.bmp", WriteBmp24, nullptr},
    {"JPEG baseline q90 4:2:0", "baseline.jpg", WriteBaseline, nullptr},
    {"JPEG progressive q90 4:2:0", "progressive.jpg", WriteProgressive, nullptr},
    {"PNG 8-bit RGB", "photo.png", WritePng8, nullptr},
    {"PPM (P6) 8-bit", "photo.ppm", WritePpm, nullptr},
    {"WebP lossless", "photo.webp", nullptr, "webp-lossless"},
    {"TIFF LZW", "photo.tif", nullptr, "tiff-lzw"},
};

// ---------------------------------------------------------------- ours

// The program's own outputs of an open (app/gray_outputs.h): the plane of
// doubles and the view, a B,G,R,X picture of the screen's format, both in
// fresh memory faulted in a batch at a time, by the program's own method.
const PictureGray kSrgb;

// What the program creates for an open besides the picture (unit1.cpp's
// kOpenReserve): weighed by the budget as there.
constexpr LoadReserve kOpenReserve{.converts_to_24bit = true,
                                   .screen_bitmaps = 1,
                                   .bytes_per_pixel = sizeof(double),
                                   .colour_levels = 1,
                                   .gray_levels = 1};

struct OursOutput {
  DecodedPicture picture;
  std::unique_ptr<GrayOutputs> gray = std::make_unique<GrayOutputs>(GrayMethods()[0], kSrgb);
};

OursOutput OpenOurs(const std::string& path, int threads) {
  FileSource source(path);
  OursOutput out;
  ConvertedPicture converted =
      DecodePictureConverting(source, LoadBudget{kOpenReserve, std::nullopt}, *out.gray, threads);
  if (!converted.converted) throw std::runtime_error("ours did not convert " + path);
  out.picture = std::move(converted.picture);
  return out;
}

// Decode, then the gray pass over the whole picture.
OursOutput OpenSerial(const std::string& path) {
  FileSource source(path);
  OursOutput out;
  out.picture = DecodePicture(source, LoadBudget{kOpenReserve, std::nullopt});
  const PixelBuffer& picture = *out.picture.pixels;
  out.gray->ConvertAll(picture, kPassThreads);
  return out;
}

// ---------------------------------------------------------------- the peers

struct OpenCvOutput {
  cv::Mat bgr, gray, plane, colours;
};

OpenCvOutput OpenOpenCv(const std::string& path) {
  OpenCvOutput out;
  out.bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (out.bgr.empty()) throw std::runtime_error("OpenCV could not read " + path);
  cv::cvtColor(out.bgr, out.gray, cv::COLOR_BGR2GRAY);
  out.gray.convertTo(out.plane, CV_64F);
  cv::cvtColor(out.gray, out.colours, cv::COLOR_GRAY2BGRA);
  return out;
}

// The Pillow process, a line at a time (pillow_peer.py); absent where
// python3 has no Pillow.
class Pillow {
 public:
  Pillow() {
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) return;
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      // Its full path as argv[0] too: Python finds its library from it, and a
      // bare name would be looked up in PATH (another Python, where a version
      // manager put one first).
      ::execl("/usr/bin/python3", "/usr/bin/python3", PILLOW_PEER, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    name_ = Ask("version");
  }
  ~Pillow() {
    if (!to_) return;
    std::fclose(to_);
    std::fclose(from_);
  }
  Pillow(const Pillow&) = delete;
  Pillow& operator=(const Pillow&) = delete;

  bool Present() const { return !name_.empty() && name_.rfind("error", 0) != 0; }
  const std::string& Name() const { return name_; }

  std::string Ask(const std::string& command) {
    if (!to_) return "error no Pillow";
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
    char line[4096];
    if (!std::fgets(line, sizeof line, from_)) return "error Pillow's process ended";
    std::string answer(line);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::string name_;
};

// ---------------------------------------------------------------- states

// ---------------------------------------------------------------- memory

int MeasureOneOpen(const std::string& who, const std::string& path, int threads) {
  long before = 0, peak = 0, ignored = 0;
  ReadMemory(before, ignored);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
  if (who == "ours") {
    KeepAlive(OpenOurs(path, threads));
  } else if (who == "serial") {
    KeepAlive(OpenSerial(path));
  } else if (who == "opencv") {
    KeepAlive(OpenOpenCv(path));
  } else {
    throw std::runtime_error("--peak: ours, serial or opencv");
  }
  ReadMemory(ignored, peak);
  std::printf("%ld %ld\n", before, peak);
  return 0;
}

// The resident kB before and the peak during one open in a fresh process;
// nullopt where it failed.
std::optional<std::pair<long, long>> PeakInChild(const std::string& command) {
  FILE* child = ::popen(command.c_str(), "r");
  long before = 0, peak = 0;
  const bool read = child && std::fscanf(child, "%ld %ld", &before, &peak) == 2;
  if (child && ::pclose(child) != 0) return std::nullopt;
  if (!read) return std::nullopt;
  return std::make_pair(before, peak);
}

// ---------------------------------------------------------------- the run

struct Options {
  int runs = 5;
  std::vector<State> states{State::kWarm, State::kCold};
  int width = 8000, height = 6000;
  int threads = kPassThreads + 1;
  std::vector<std::string> only;
  std::string write_only;  // --write: the folder
};

enum Contender { kOurs, kSerial, kOpenCv, kPillow, kContenders };
constexpr const char* kContenderNames[kContenders] = {"ours", "serial", "OpenCV", "Pillow"};

struct Row {
  const Format* format;
  std::string path;
  bool ours = false;  // DecodePicture reads it in this build
  bool pillow = false;
  std::string note;
  std::vector<double> ms[2][kContenders];
};

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

bool OursReads(const std::string& path) {
  FileSource source(path);
  std::uint8_t head[kMagicBytes];
  const std::uint64_t got = source.ReadAt(0, head);
  return FormatOfContent({head, std::size_t(got)}) != nullptr;
}

// Ours against the serial steps (the same values, exactly) and our decoded
// B,G,R against OpenCV's imread: the largest difference of a sample.
int CheckOutputs(Row& row, int threads) {
  const OursOutput ours = OpenOurs(row.path, threads);
  const OursOutput serial = OpenSerial(row.path);
  const PixelBuffer& a = *ours.picture.pixels;
  const PixelBuffer& b = *serial.picture.pixels;
  const std::size_t n = std::size_t(a.Width()) * std::size_t(a.Height());
  if (std::memcmp(ours.gray->Plane().data(), serial.gray->Plane().data(), n * sizeof(double)) !=
          0 ||
      std::memcmp(ours.gray->View().Data(), serial.gray->View().Data(), ours.gray->View().Size()) !=
          0 ||
      std::memcmp(a.Data(), b.Data(), a.Size()) != 0)
    throw std::runtime_error(row.format->name + std::string(": ours and serial differ"));
  const cv::Mat bgr = cv::imread(row.path, cv::IMREAD_COLOR);
  if (bgr.cols != a.Width() || bgr.rows != a.Height()) return 256;
  int most = 0;
  for (int y = 0; y < a.Height(); ++y) {
    const std::uint8_t* p = a.Data() + std::size_t(y) * a.Stride();
    const std::uint8_t* q = bgr.ptr<std::uint8_t>(y);
    for (int i = 0; i < a.Width() * 3; ++i) most = std::max(most, std::abs(int(p[i]) - int(q[i])));
  }
  return most;
}

void PrintCell(const std::vector<double>& v) {
  if (v.empty())
    std::printf(" - |");
  else
    std::printf(" %.0f |", Median(v));
}

void PrintRatio(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.empty() || b.empty())
    std::printf(" - |");
  else
    std::printf(" %.2f |", Median(a) / Median(b));
}

int RunAll(const std::string& self, const Options& options) {
  const std::filesystem::path dir =
      !options.write_only.empty()
          ? std::filesystem::path(options.write_only)
          : std::filesystem::temp_directory_path() / ("bench_decode." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct RemoveDir {
    std::filesystem::path dir;
    ~RemoveDir() {
      if (!dir.empty()) std::filesystem::remove_all(dir);
    }
  } remove_dir{options.write_only.empty() ? dir : std::filesystem::path()};

  Pillow pillow;
  std::printf("Writing a %d x %d photo-like picture in every format to %s ...\n", options.width,
              options.height, dir.c_str());
  std::fflush(stdout);
  const Photo photo{options.width, options.height, PhotoRgb(options.width, options.height)};
  const std::string raw = (dir / "photo.rgb").string();
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(photo.rgb.data()), std::streamsize(photo.rgb.size()));
  std::vector<Row> rows;
  for (const Format& format : kFormats) {
    const bool wanted =
        options.only.empty() ||
        std::any_of(options.only.begin(), options.only.end(), [&](const std::string& part) {
          return std::string(format.name).find(part) != std::string::npos;
        });
    if (!wanted) continue;
    Row row;
    row.format = &format;
    row.path = (dir / format.file).string();
    if (format.write) {
      const Bytes bytes = format.write(photo);
      std::ofstream(row.path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    } else {
      const std::string answer = pillow.Ask(std::string("write ") + format.pillow_kind + " " + raw +
                                            " " + std::to_string(photo.width) + " " +
                                            std::to_string(photo.height) + " " + row.path);
      if (answer != "ok") {
        std::printf("  %s: not written (%s)\n", format.name, answer.c_str());
        continue;
      }
    }
    row.ours = OursReads(row.path);
    if (!row.ours) row.note = "no decoder for it in this build";
    rows.push_back(std::move(row));
  }
  std::filesystem::remove(raw);
  if (!options.write_only.empty()) return 0;

  const std::size_t pixels = std::size_t(photo.width) * std::size_t(photo.height);
  std::printf("%s; %ld cores; load %s; OpenCV %s with %d threads; %s; ours on %d threads\n",
              CpuModel().c_str(), ::sysconf(_SC_NPROCESSORS_ONLN), Load().c_str(), CV_VERSION,
              cv::getNumThreads(), pillow.Present() ? pillow.Name().c_str() : "no Pillow",
              options.threads);
  std::printf("median of %d runs each, after one untimed round, interleaved\n\n", options.runs);

  for (Row& row : rows) {
    std::printf("%s (%.1f MB) ...\n", row.format->name,
                double(std::filesystem::file_size(row.path)) / 1e6);
    std::fflush(stdout);
    row.pillow = pillow.Present();
    const std::size_t settle_bytes = std::filesystem::file_size(row.path) + 20 * pixels;
    bool opencv = true;
    for (int run = -1; run < options.runs; ++run) {  // run -1 warms up
      const bool keep = run >= 0;
      for (State state : options.states) {
        auto& ms = row.ms[int(state)];
        const auto timed = [&](Contender who, auto&& body) {
          Settle(state, settle_bytes);
          const Clock::time_point start = Clock::now();
          auto kept = body();  // freed after the clock stops, for every contender
          const double took = MsSince(start);
          KeepAlive(kept);
          if (keep) ms[who].push_back(took);
        };
        if (row.ours) {
          timed(kOurs, [&] { return OpenOurs(row.path, options.threads); });
          timed(kSerial, [&] { return OpenSerial(row.path); });
        }
        if (opencv) {
          try {
            timed(kOpenCv, [&] { return OpenOpenCv(row.path); });
          } catch (const std::runtime_error& error) {
            std::printf("  OpenCV: %s\n", error.what());
            opencv = false;
          }
        }
        if (row.pillow) {
          Settle(state, settle_bytes);
          const std::string answer = pillow.Ask("open " + row.path);
          if (answer.rfind("error", 0) == 0) {
            std::printf("  Pillow: %s\n", answer.c_str());
            row.pillow = false;
          } else if (keep) {
            ms[kPillow].push_back(std::atof(answer.c_str()));
          }
        }
      }
    }
    if (row.ours) {
      const int most = CheckOutputs(row, options.threads);
      std::printf("  ours = serial exactly; ours' B,G,R against OpenCV's imread: ");
      if (most == 256)
        std::printf("sizes differ\n");
      else
        std::printf("at most %d levels apart\n", most);
    }
  }
  std::printf("\nload at the end %s\n", Load().c_str());

  for (State state : options.states) {
    std::printf(
        "\n%s: medians in ms (%s)\n\n| format | file MB | ours | serial | OpenCV | Pillow |"
        " ours/OpenCV | serial/OpenCV | ours/Pillow |\n|---|---:|---:|---:|---:|---:|---:|---:|"
        "---:|\n",
        state == State::kWarm ? "Warm" : "Cold", StateName(state));
    for (const Row& row : rows) {
      const auto& ms = row.ms[int(state)];
      std::printf("| %s | %.1f |", row.format->name,
                  double(std::filesystem::file_size(row.path)) / 1e6);
      for (int who = 0; who < kContenders; ++who) PrintCell(ms[who]);
      PrintRatio(ms[kOurs], ms[kOpenCv]);
      PrintRatio(ms[kSerial], ms[kOpenCv]);
      PrintRatio(ms[kOurs], ms[kPillow]);
      std::printf("%s\n", row.note.empty() ? "" : (" " + row.note).c_str());
    }
  }

  std::printf(
      "\nPeak resident memory of one open in a fresh process, in bytes a pixel above the"
      " process before it (the whole peak in MiB after it).\n\n| format | ours | serial |"
      " OpenCV | Pillow |\n|---|---:|---:|---:|---:|\n");
  for (const Row& row : rows) {
    std::printf("| %s |", row.format->name);
    const auto cell = [&](const std::string& command) {
      const auto m = PeakInChild(command);
      if (!m)
        std::printf(" - |");
      else
        std::printf(" %.2f (%.0f) |", double(m->second - m->first) * 1024 / double(pixels),
                    m->second / 1024.0);
    };
    const std::string peak = "'" + self + "' --peak ";
    for (const char* who : {"ours", "serial"}) {
      if (row.ours)
        cell(peak + who + " '" + row.path + "' " + std::to_string(options.threads));
      else
        std::printf(" - |");
    }
    cell(peak + "opencv '" + row.path + "'");
    if (pillow.Present())
      cell(std::string("/usr/bin/python3 ") + PILLOW_PEER + " --peak '" + row.path + "'");
    else
      std::printf(" - |");
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // OpenCV refuses WebP files over 64 MiB unless told otherwise (a user of
  // it meets that limit; docs/performance.md says so): the lossless WebP of
  // 48 MP is larger. It reads the setting as it loads: set, then run again.
  if (!std::getenv("OPENCV_IMGCODECS_WEBP_MAX_FILE_SIZE")) {
    ::setenv("OPENCV_IMGCODECS_WEBP_MAX_FILE_SIZE", "1073741824", 1);
    ::execv("/proc/self/exe", argv);
  }
  try {
    if (argc >= 4 && std::strcmp(argv[1], "--peak") == 0)
      return MeasureOneOpen(argv[2], argv[3], argc >= 5 ? std::atoi(argv[4]) : kPassThreads + 1);
    Options options;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
        options.runs = std::max(1, std::atoi(argv[++i]));
      else if (std::strcmp(argv[i], "--cold") == 0)
        options.states = {State::kCold};
      else if (std::strcmp(argv[i], "--warm") == 0)
        options.states = {State::kWarm};
      else if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc)
        options.write_only = argv[++i];
      else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
        options.threads = std::max(1, std::atoi(argv[++i]));
      else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
               std::sscanf(argv[i + 1], "%dx%d", &options.width, &options.height) == 2)
        ++i;
      else
        options.only.emplace_back(argv[i]);
    }
    return RunAll(std::filesystem::canonical("/proc/self/exe"), options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_decode: %s\n", error.what());
    return 1;
  }
}
