// Zoomed frames of the program's two views after a real open: the reduced
// levels' build time and bytes, the frame times at best fit, 33 %, 100 % and
// 400 % (a 1280 x 1024 frame, and the patch a scroll step uncovers), the
// first fitted frame right after the open ends (levels not built yet), and
// the process's peak resident memory with the levels. Then the frames as the
// views paint them (ViewPainter into a 1280 x 1024 screen image, Qt's draw
// included) shown as stored and through the screen's colours (the picture
// taken as Display P3 on a screen with an Adobe RGB gamma 1.8 profile, and
// the gray view on that screen), side by side, at 100 %, 50 %, 12.5 %,
// 200 % and best fit.
//
//   bench_zoom [--runs N] [--colours-only] [NAME...]
//     each picture (default: "24-bit 64 MP", "576 MP", "605 MP"; the names of
//     bench_pictures.h) written to a temporary folder and measured in a
//     fresh process of its own; N frames a case (default 31), medians quoted
//   bench_zoom --one FILE [--runs N]
//     that measurement, in this process
//
// Every time is inside the process (steady clock); the memory is the whole
// process's (VmHWM of /proc/self/status), divided by the picture's pixels.
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.h"
#include "app/unit1.h"
#include "bench_pictures.h"
#include "bench_timing.h"
#include "graphics/colour_table.h"
#include "graphics/icc_writer.h"
#include "graphics/reduced_levels.h"
#include "graphics/zoom_render.h"
#include "support/recording_dialogs.h"
#include "ui/base/screen_colours.h"
#include "ui/forms/application.h"
#include "ui/forms/view_display.h"
#include "ui/forms/view_paint.h"

namespace {

long VmKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

constexpr int kScreenWidth = 1280, kScreenHeight = 1024;
// A scroll step's patch: what a wheel notch uncovers (three lines of 20).
constexpr int kPatchHeight = 60;

struct View {
  const char* name;
  const TBitmap* picture;
};

// Median milliseconds of `runs` frames of width x height at `zoom`, their
// top-left spread over the shown picture as scrolling would put them.
struct Timing {
  double ms = 0;
  bool final = true;
  std::int64_t read = 0;
};

Timing TimeFrames(const TBitmap& picture, double zoom, int width, int height, int runs, int threads,
                  std::vector<std::uint32_t>& frame) {
  const RowsToRead rows = picture.ReadRows();
  const int shown_w = ShownLength(picture.Width(), zoom);
  const int shown_h = ShownLength(picture.Height(), zoom);
  const int span_x = std::max(0, shown_w - width), span_y = std::max(0, shown_h - height);
  std::vector<double> ms;
  Timing t;
  for (int i = 0; i < runs; ++i) {
    const int left = int(std::int64_t(span_x) * ((i * 37) % runs) / std::max(1, runs - 1));
    const int top = int(std::int64_t(span_y) * ((i * 53) % runs) / std::max(1, runs - 1));
    const Clock::time_point start = Clock::now();
    const ZoomedFrame drawn =
        DrawZoomed(rows, picture.Levels(), zoom, left, top, width, height,
                   reinterpret_cast<std::uint8_t*>(frame.data()), kScreenWidth * 4, threads);
    ms.push_back(MsSince(start));
    t.final = t.final && drawn.final;
    t.read = std::max(t.read, drawn.pixels_read);
  }
  t.ms = Median(ms);
  return t;
}

// Frames painted as a view paints them into a screen-sized image, as stored
// and through `colours`, one after the other at each position, so that both
// meet the same machine: medians of `runs`, milliseconds.
struct PaintTiming {
  double stored_ms = 0, converted_ms = 0;
};

PaintTiming TimePaints(const TBitmap& picture, double zoom, const ColourTable* colours, int runs,
                       bool gray = false) {
  static QImage screen(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
  const int shown_w = ShownLength(picture.Width(), zoom);
  const int shown_h = ShownLength(picture.Height(), zoom);
  const int width = std::min(kScreenWidth, shown_w), height = std::min(kScreenHeight, shown_h);
  const int span_x = std::max(0, shown_w - width), span_y = std::max(0, shown_h - height);
  ViewPainter stored_view, converted_view;
  std::vector<double> stored, converted;
  for (int i = 0; i < runs; ++i) {
    const int left = int(std::int64_t(span_x) * ((i * 37) % runs) / std::max(1, runs - 1));
    const int top = int(std::int64_t(span_y) * ((i * 53) % runs) / std::max(1, runs - 1));
    const QRect part(left, top, width, height);
    for (const bool convert : {false, true}) {
      QPainter painter(&screen);
      painter.translate(-left, -top);
      const Clock::time_point start = Clock::now();
      (convert ? converted_view : stored_view)
          .Paint(painter, picture, zoom, zoom, QRegion(part), convert ? colours : nullptr, gray);
      (convert ? converted : stored).push_back(MsSince(start));
    }
  }
  return {Median(stored), Median(converted)};
}

void MeasureColours(const TBitmap& source, const TBitmap& gray, double fit, int runs) {
  ColourInfo p3;
  p3.icc = icc::BuildIcc(icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "Display P3"));
  const ColourSpace picture = ColourSpaceOf(p3);
  SetScreenProfile(icc::BuildIcc(icc::MatrixProfile(icc::kAdobeRgb, icc::GammaTrc(1.8), "screen")));
  const std::shared_ptr<const ColourTable> tagged = ScreenTableFor(picture);
  const std::shared_ptr<const ColourTable> gray_table = ScreenTableFor(ColourSpace());
  if (!tagged || !gray_table || !tagged->Separable()) {
    std::fprintf(stderr, "no colour tables\n");
    return;
  }
  // The conversion alone on one thread, a frame's worth of the picture's
  // rows: the table against the library's own 8-bit transform it stands in
  // for.
  {
    const ColourTransform library(picture, ScreenColours(), pf24bit, pf32bit);
    std::vector<std::uint8_t> out(std::size_t(kScreenWidth) * 4);
    const RowsToRead rows = source.ReadRows();
    const int width = std::min(kScreenWidth, source.Width());
    const int height = std::min(kScreenHeight, source.Height());
    for (const bool table : {true, false}) {
      std::vector<double> ms;
      for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        for (int y = 0; y < height; ++y)
          if (table)
            tagged->Row(rows.Row(y), pf24bit, out.data(), width);
          else
            library.Row(rows.Row(y), out.data(), width);
        ms.push_back(MsSince(start));
      }
      std::printf("%s, one thread: %.2f ns/px\n",
                  table ? "the colour table" : "the library's 8-bit transform",
                  Median(ms) * 1e6 / (double(width) * height));
    }
  }
  // The source view's display copy (view_display.h), made as a view makes
  // it: asked for, started from the loop's wake-up, taken once done.
  QObject receiver;
  DisplayCopy display(receiver);
  display.For(source, tagged);
  const Clock::time_point copy_start = Clock::now();
  display.Woken(&source, tagged);
  while (display.Now() == DisplayCopy::State::kMaking) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    display.Woken(&source, tagged);
  }
  const double copy_ms = MsSince(copy_start);
  const TBitmap* copy = display.For(source, tagged);
  if (!copy) {
    std::fprintf(stderr, "no display copy\n");
    return;
  }
  std::printf("display copy of the source: %.0f ms on the task, %.0f MB\n", copy_ms,
              double(copy->BytesPerLine()) * copy->Height() / 1e6);
  struct Zoom {
    const char* name;
    double zoom;
  };
  const Zoom zooms[] = {{"100 %", 1.0}, {"63 %", std::exp2(-2.0 / 3)},
                        {"50 %", 0.5},  {"12.5 %", 0.125},
                        {"200 %", 2.0}, {"best fit", fit}};
  std::printf(
      "painted frames, as stored | through the screen's colours | from the display copy "
      "(ms, median of %d)\n",
      runs);
  std::printf("%-9s %-7s %8s %8s %7s %8s %7s\n", "zoom", "view", "stored", "colours", "ratio",
              "copy", "ratio");
  for (const Zoom& z : zooms)
    for (const auto& [name, bitmap, table] : {std::tuple{"source", &source, tagged.get()},
                                              std::tuple{"gray", &gray, gray_table.get()}}) {
      const PaintTiming t = TimePaints(*bitmap, z.zoom, table, runs, bitmap == &gray);
      std::printf("%-9s %-7s %8.2f %8.2f %7.2f", z.name, name, t.stored_ms, t.converted_ms,
                  t.converted_ms / t.stored_ms);
      // The copy is the colour view's.
      if (bitmap == &source) {
        const PaintTiming c = TimePaints(*copy, z.zoom, nullptr, runs);
        std::printf(" %8.2f %7.2f", c.stored_ms, c.stored_ms / t.stored_ms);
      }
      std::printf("\n");
    }
  display.Drop();
  SetScreenProfile({});
}

int MeasureOne(const std::string& path, int runs, bool colours_only) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication application;
  Application->Initialize();
  auto dialogs = std::make_unique<RecordingDialogs>();
  RecordingDialogs* const answers = dialogs.get();
  SetDialogProvider(std::move(dialogs));
  CreateProgramForms();
  Form1->Show();
  QApplication::processEvents();
  answers->answers.push_back(path);
  const Clock::time_point open_start = Clock::now();
  Application->Guard([] { Form1->Bmp1->Click(); });
  QApplication::processEvents();
  const double open_ms = MsSince(open_start);
  if (!answers->messages.empty()) {
    std::fprintf(stderr, "the open showed: %s\n", answers->messages.back().c_str());
    return 1;
  }
  const long open_hwm_kb = VmKb("VmHWM");
  TBitmap& source = *SourceBitmap;
  TBitmap& gray = Form1->Image2->Canvas()->Bitmap();
  const double pixels = double(source.Width()) * source.Height();
  std::printf("%d x %d, open %.0f ms, peak after the open %.2f B/px\n", source.Width(),
              source.Height(), open_ms, open_hwm_kb * 1024.0 / pixels);

  std::vector<std::uint32_t> frame(std::size_t(kScreenWidth) * kScreenHeight);
  // Best fit: both views side by side with the 10-pixel gap on the screen.
  const double fit = std::min(double(kScreenWidth - 10) / (2.0 * source.Width()),
                              double(kScreenHeight - 40) / source.Height());
  const View views[] = {{"source", &source}, {"gray", &gray}};

  // Right after the open, before any level: the first fitted frame of both.
  {
    const Clock::time_point start = Clock::now();
    bool final = true;
    for (const View& v : views) {
      const ZoomedFrame drawn = DrawZoomed(
          v.picture->ReadRows(), v.picture->Levels(), fit, 0, 0, kScreenWidth, kScreenHeight,
          reinterpret_cast<std::uint8_t*>(frame.data()), kScreenWidth * 4, 1);
      final = final && drawn.final;
    }
    std::printf("first fitted frame of both views, no levels yet: %.1f ms (final: %s)\n",
                MsSince(start), final ? "yes" : "no");
  }

  // The levels, one view after the other, as the program builds them.
  const long before_kb = VmKb("VmRSS");
  const Clock::time_point build_start = Clock::now();
  double colour_ms = 0;
  {
    LevelsBuild colour(source, ReducedLevels::Channels::kColour);
    while (!colour.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    colour_ms = MsSince(build_start);
  }
  const Clock::time_point gray_start = Clock::now();
  double gray_ms = 0;
  {
    LevelsBuild levels(gray, ReducedLevels::Channels::kGray);
    while (!levels.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gray_ms = MsSince(gray_start);
  }
  const long after_kb = VmKb("VmRSS");
  if (!source.Levels() || !gray.Levels()) {
    std::fprintf(stderr, "the levels did not stay attached\n");
    return 1;
  }
  std::printf(
      "levels: colour %.0f ms (%.2f ns/px), gray %.0f ms (%.2f ns/px); %.3f + %.3f B/px "
      "(resident %.3f B/px more)\n",
      colour_ms, colour_ms * 1e6 / pixels, gray_ms, gray_ms * 1e6 / pixels,
      ReducedLevels::Bytes(source.Width(), source.Height(), ReducedLevels::Channels::kColour) /
          pixels,
      ReducedLevels::Bytes(source.Width(), source.Height(), ReducedLevels::Channels::kGray) /
          pixels,
      (after_kb - before_kb) * 1024.0 / pixels);

  if (colours_only) {
    MeasureColours(source, gray, fit, runs);
    return 0;
  }
  struct Zoom {
    const char* name;
    double zoom;
  };
  // 26 %: just above a half of a level, where a frame reads the most.
  const Zoom zooms[] = {
      {"best fit", fit}, {"26 %", 0.26}, {"33 %", 1.0 / 3}, {"100 %", 1.0}, {"400 %", 4.0}};
  std::printf("%-9s %-7s %8s %8s %8s %8s %10s\n", "zoom", "view", "frame 1T", "frame 2T",
              "patch 1T", "patch 2T", "read/px");
  for (const Zoom& z : zooms)
    for (const View& v : views) {
      const Timing f1 = TimeFrames(*v.picture, z.zoom, kScreenWidth, kScreenHeight, runs, 1, frame);
      const Timing f2 = TimeFrames(*v.picture, z.zoom, kScreenWidth, kScreenHeight, runs, 2, frame);
      const Timing p1 = TimeFrames(*v.picture, z.zoom, kScreenWidth, kPatchHeight, runs, 1, frame);
      const Timing p2 = TimeFrames(*v.picture, z.zoom, kScreenWidth, kPatchHeight, runs, 2, frame);
      const double frame_pixels =
          double(std::min(kScreenWidth, ShownLength(v.picture->Width(), z.zoom))) *
          std::min(kScreenHeight, ShownLength(v.picture->Height(), z.zoom));
      std::printf("%-9s %-7s %8.2f %8.2f %8.2f %8.2f %10.2f%s\n", z.name, v.name, f1.ms, f2.ms,
                  p1.ms, p2.ms, f1.read / frame_pixels, f1.final ? "" : " (not final)");
    }
  std::printf("peak resident of the process: %.2f B/px (VmHWM %ld kB)\n",
              VmKb("VmHWM") * 1024.0 / pixels, VmKb("VmHWM"));
  MeasureColours(source, gray, fit, runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 31;
  bool colours_only = false;
  std::string one;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--colours-only")
      colours_only = true;
    else if (arg == "--one" && i + 1 < argc)
      one = argv[++i];
    else
      only.push_back(arg);
  }
  if (!one.empty()) return MeasureOne(one, runs, colours_only);
  if (only.empty()) only = {"24-bit 64 MP", "576 MP", "605 MP"};
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench_zoom." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int status = 0;
  for (const Picture& p : WriteFixtures(dir, only)) {
    std::printf("== %s\n", p.name.c_str());
    std::fflush(stdout);
    const std::string command = "'" + std::string(argv[0]) + "' --runs " + std::to_string(runs) +
                                (colours_only ? " --colours-only" : "") + " --one '" + p.path + "'";
    if (std::system(command.c_str()) != 0) status = 1;
    std::filesystem::remove(p.path);
  }
  std::filesystem::remove_all(dir);
  return status;
}
