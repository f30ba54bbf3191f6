// A picture tagged with a colour space against the same picture untagged,
// side by side in one run, through the program (offscreen, the dialog
// answered through the seam), warm:
//
//   open       "Picture" > "Open" (by content) as bench_open times its own
//              open: the click, then the pending events; the decode, the
//              picture's space (ColourSpaceOf), its luminance tables
//              (PictureGray), the gray pass, the first paint of both views;
//   stages     the same open once more, step by step as the command names
//              its steps;
//   luminance  ConvertToGray with "Luminance (linear light)" and with "CIE
//   L*         lightness (L*)" over the opened picture, the second of two
//              runs (the first warms the method's tables and the pages).
//
// Each format is written twice from one photo-like picture: with a Display
// P3 profile embedded (PNG iCCP, JPEG APP2, BMP V5 PROFILE_EMBEDDED) and
// without one (the BMP's untagged twin is a plain 40-byte header).
//
//   bench_tagged [--runs N] [--size WxH] [NAME...]
//     N runs (default 7) after one untimed round; per run every format, its
//     untagged and tagged file in turn (the order swapped each run); memory
//     settled warm before every timed open (bench_memory.h); medians, and the
//     median of each run's tagged / untagged ratio. W x H: default 8000 x
//     8000 (64 MP; the open holds about 15 bytes a pixel, the warm settle
//     touches 20 more). NAME: only the formats whose
//     name holds it ("PNG", "BMP").
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.h"
#include "app/gray_methods.h"
#include "app/unit1.h"
#include "bench_memory.h"
#include "bench_program.h"
#include "bench_timing.h"
#include "graphics/icc_writer.h"
#include "photo_picture.h"
#include "support/bmp_writer.h"
#include "support/picture_files.h"
#include "support/recording_dialogs.h"
#include "ui/forms/application.h"

namespace {

using pictures::Bytes;

Bytes DisplayP3Profile() {
  return icc::BuildIcc(icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "Display P3"));
}

Bytes WritePng(int width, int height, const Bytes& rgb, const Bytes& profile) {
  pictures::PngSpec made;
  made.width = width;
  made.height = height;
  made.colours = pictures::kPngRgb;
  made.samples.assign(rgb.begin(), rgb.end());
  made.icc = profile;  // iCCP when not empty
  return pictures::WritePng(made);
}

Bytes WriteJpeg(int width, int height, const Bytes& rgb, const Bytes& profile) {
  pictures::JpegSpec made;
  made.width = width;
  made.height = height;
  made.quality = 90;
  made.h_sampling = made.v_sampling = 2;  // 4:2:0
  made.samples = rgb;
  made.icc = profile;  // APP2 when not empty
  return pictures::WriteJpeg(made);
}

Bytes WriteBmp(int width, int height, const Bytes& rgb, const Bytes& profile) {
  if (profile.empty()) return BmpOfRgb(width, height, rgb);
  Bytes file = BmpOfRgb(width, height, rgb, 124);
  EmbedProfile(file, profile);
  return file;
}

struct Format {
  const char* name;
  const char* extension;
  Bytes (*write)(int width, int height, const Bytes& rgb, const Bytes& profile);
};
const Format kFormats[] = {
    {"PNG 8-bit RGB (iCCP)", ".png", WritePng},
    {"JPEG q90 4:2:0 (APP2)", ".jpg", WriteJpeg},
    {"BMP V5 24-bit (embedded)", ".bmp", WriteBmp},
};

// The measured methods, by their command-line names.
const char* const kMethods[] = {"luminance", "cie-lightness"};
constexpr int kMethodCount = int(std::size(kMethods));

// One file's figures over the runs.
struct Figures {
  std::vector<double> open;
  std::vector<double> methods[kMethodCount];
  std::map<std::string, std::vector<double>> stages;
};

struct Row {
  const Format* format;
  std::string paths[2];  // untagged, tagged
  std::size_t settle_bytes = 0;
  Figures figures[2];
  std::vector<double> open_ratios, method_ratios[kMethodCount];
};

// The laps of the open command's steps, taken as it announces them.
std::map<std::string, std::vector<double>>* step_laps = nullptr;
std::vector<std::string> step_order;
const char* running_step = nullptr;
Clock::time_point step_start;
bool keep_laps = false;

void TakeLap(const char* next_step) {
  if (running_step && keep_laps) {
    (*step_laps)[running_step].push_back(MsSince(step_start));
    if (std::find(step_order.begin(), step_order.end(), running_step) == step_order.end())
      step_order.emplace_back(running_step);
  }
  running_step = next_step;
  step_start = Clock::now();
}

class Program : public BenchProgram {
 public:
  // "Open" > "*.Bmp": used for the empty file that makes the program give up
  // its picture between timed opens, as bench_open does.
  void OpenBmp(const std::string& path) {
    Answer(path);
    Application->Guard([] { Form1->Bmp1->Click(); });
    QApplication::processEvents();
    CheckNoError(path);
  }

  // "Picture" > "Open": the open by content, the loop run until its load off
  // the GUI thread has shown the picture, then the pending events.
  void Open(const std::string& path) {
    Answer(path);
    Application->Guard([] { Form1->OpenPicture1->Click(); });
    QApplication::processEvents();
    while (Form1->OpenInProgress()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
    CheckNoError(path);
  }
};

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int runs = 7, width = 8000, height = 8000;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
             std::sscanf(argv[++i], "%dx%d", &width, &height) == 2)
      continue;
    else
      only.emplace_back(argv[i]);
  }
  try {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_tagged." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct RemoveDir {
      std::filesystem::path dir;
      ~RemoveDir() { std::filesystem::remove_all(dir); }
    } remove_dir{dir};

    std::printf("Writing %d x %d pictures to %s ...\n", width, height, dir.c_str());
    std::fflush(stdout);
    std::vector<Row> rows;
    {
      const Bytes rgb = PhotoRgb(width, height);
      const Bytes profile = DisplayP3Profile();
      for (const Format& format : kFormats) {
        if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string& n) {
              return std::string(format.name).find(n) != std::string::npos;
            }))
          continue;
        Row row{&format, {}, 0, {}, {}, {}};
        for (int tagged = 0; tagged < 2; ++tagged) {
          row.paths[tagged] =
              (dir / ((tagged ? "p3" : "plain") + std::string(format.extension))).string();
          const Bytes file = format.write(width, height, rgb, tagged ? profile : Bytes{});
          bmp::WriteFile(row.paths[tagged], file);
          row.settle_bytes = std::max(row.settle_bytes, file.size());
        }
        row.settle_bytes += 20 * std::size_t(width) * std::size_t(height);
        rows.push_back(std::move(row));
      }
    }
    const std::string empty = (dir / "empty.bmp").string();  // opens as a 0 x 0 picture
    bmp::WriteFile(empty, {});

    std::printf("%s; %u threads; load at the start %s\n", CpuModel().c_str(),
                std::thread::hardware_concurrency(), LoadAverage().c_str());
    std::fflush(stdout);
    Program program;
    int method_index[kMethodCount];
    for (int k = 0; k < kMethodCount; ++k) method_index[k] = FindGrayMethod(kMethods[k]);

    for (int run = -1; run < runs; ++run) {  // run -1 warms up
      const bool keep = run >= 0;
      for (Row& row : rows) {
        double open_ms[2] = {}, method_ms[2][kMethodCount] = {};
        for (int turn = 0; turn < 2; ++turn) {
          const int tagged = (run & 1) ? 1 - turn : turn;
          Figures& f = row.figures[tagged];
          const std::string& path = row.paths[tagged];
          // The open, the program's own method chosen, as at start.
          Form1->StartWithGrayMethod(0);
          program.OpenBmp(empty);
          Settle(State::kWarm, row.settle_bytes);
          Clock::time_point start = Clock::now();
          program.Open(path);
          open_ms[tagged] = MsSince(start);
          if (Form1->PictureColours().Srgb() == bool(tagged))
            throw std::runtime_error(path + ": the picture's space is not the one written");
          // The luminance methods over the picture just opened.
          for (int k = 0; k < kMethodCount; ++k) {
            Form1->StartWithGrayMethod(method_index[k]);
            ConvertToGray();
            start = Clock::now();
            ConvertToGray();
            method_ms[tagged][k] = MsSince(start);
          }
          // The same open step by step.
          Form1->StartWithGrayMethod(0);
          program.OpenBmp(empty);
          Settle(State::kWarm, row.settle_bytes);
          step_laps = &f.stages;
          keep_laps = keep;
          Form1->SetOpenStepObserver(TakeLap);
          program.Open(path);
          Form1->SetOpenStepObserver(nullptr);
          step_laps = nullptr;
        }
        program.OpenBmp(empty);
        if (!keep) continue;
        for (int tagged = 0; tagged < 2; ++tagged) {
          row.figures[tagged].open.push_back(open_ms[tagged]);
          for (int k = 0; k < kMethodCount; ++k)
            row.figures[tagged].methods[k].push_back(method_ms[tagged][k]);
        }
        row.open_ratios.push_back(open_ms[1] / open_ms[0]);
        for (int k = 0; k < kMethodCount; ++k)
          row.method_ratios[k].push_back(method_ms[1][k] / method_ms[0][k]);
      }
    }
    Form1->StartWithGrayMethod(0);

    std::printf(
        "\nload at the end %s\n\nWarm: medians of %d runs in ms; x: the median of each run's "
        "tagged / untagged.\n\n| picture | untagged | Display P3 | x | goal |\n"
        "|---|---:|---:|---:|---:|\n",
        LoadAverage().c_str(), runs);
    for (const Row& row : rows) {
      std::printf("| %s, open | %.1f | %.1f | %.3f | 1.5 |\n", row.format->name,
                  Median(row.figures[0].open), Median(row.figures[1].open),
                  Median(row.open_ratios));
      for (int k = 0; k < kMethodCount; ++k)
        std::printf("| %s, %s | %.1f | %.1f | %.3f | 1.1 |\n", row.format->name, kMethods[k],
                    Median(row.figures[0].methods[k]), Median(row.figures[1].methods[k]),
                    Median(row.method_ratios[k]));
    }
    std::printf(
        "\nThe open step by step, warm: medians in ms (untagged / Display P3).\n\n| stage |");
    for (const Row& row : rows) std::printf(" %s |", row.format->name);
    std::printf("\n|---|");
    for (std::size_t r = 0; r < rows.size(); ++r) std::printf("---:|");
    std::printf("\n");
    for (const std::string& stage : step_order) {
      std::printf("| %s |", stage.c_str());
      for (const Row& row : rows) {
        const auto median = [&](int tagged) {
          const auto& stages = row.figures[tagged].stages;
          return stages.count(stage) ? Median(stages.at(stage)) : 0.0;
        };
        std::printf(" %.1f / %.1f |", median(0), median(1));
      }
      std::printf("\n");
    }
    delete Form1;
    Form1 = nullptr;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_tagged: %s\n", error.what());
    return 1;
  }
  return 0;
}
