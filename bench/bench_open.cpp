// Opening a picture, timed on the same files, side by side in one run:
//
//   ours   the program's own open command, the file dialog answered through
//          the dialog seam, on the offscreen platform: its closing refresh
//          paints what shows of both views, then the pending events run;
//   limit  the least work with the same outputs: one read of the file into
//          memory, one pass writing a double level and a 32-bit gray colour
//          per pixel into fresh arrays; also on two threads, each reading and
//          converting half of the rows; each in 2 MiB and in 4 KiB pages;
//   peer   a general image library doing the same (see open_peer.h).
//
// Then ours stage by stage (the open command's own steps, timed as it announces
// them through its open step observer), and the peak resident memory of one open
// in a fresh process.
//
//   bench_open [--runs N] [--warm | --cold] [--no-4k] [--threads T] [NAME...]
//     N runs of each (default 7) in each state, warm and cold (see Settle),
//     or only the one named; T: the conversion's threads for every picture
//     (TForm1::SetConvertThreads; default: by size); --no-4k: the limit loops in
//     2 MiB pages only (in 4 KiB pages they take tens of seconds at 576 MP);
//     NAME: only the pictures whose name holds it ("64 MP", "RLE8"; the 576
//     and 605 MP pictures need about 12 GB free while they are timed).
//   bench_open --peak FILE TINY
//     one open of FILE in this fresh process, then one of TINY; prints the
//     memory (used by the above)
//   bench_open --limit FILE [--threads N] [--pages 2m|4k]
//   bench_open --peer FILE
//     the limit loop (default: one thread, 2 MiB pages) or the peer once in
//     this fresh process; prints its milliseconds (beside the program's own
//     open in tests/e2e/test_timing.py)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.h"
#include "app/gray.h"
#include "app/unit1.h"
#include "app/unit2.h"
#include "bench_memory.h"
#include "bench_pictures.h"
#include "bench_program.h"
#include "bench_timing.h"
#include "graphics/bitmap.h"
#include "graphics/parallel_rows.h"
#include "open_peer.h"
#include "support/bmp_writer.h"
#include "support/recording_dialogs.h"
#include "ui/dialogs/dialogs.h"
#include "ui/forms/application.h"

namespace {

// ---------------------------------------------------------------- the limit

struct LimitOutput {
  std::unique_ptr<double[]> plane;
  std::unique_ptr<std::uint32_t[]> colours;  // 0x00BBGGRR
};

std::unique_ptr<std::uint8_t[]> ReadWholeFile(const std::string& path, bool huge_pages,
                                              std::size_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) throw std::runtime_error("cannot read " + path);
  size = std::size_t(st.st_size);
  std::unique_ptr<std::uint8_t[]> bytes = Fresh<std::uint8_t>(size, huge_pages);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, bytes.get() + done, size - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  ::close(fd);
  if (done != size) throw std::runtime_error("short read of " + path);
  return bytes;
}

std::uint32_t U32At(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

LimitOutput LimitLoop(const std::string& path, bool huge_pages);

// The limit on `threads` threads, for the row layouts (24 and 8 bits): the
// headers are read first, then each thread reads its share of the rows into
// the file's buffer with one pread and converts them. An RLE stream cannot be
// split without decoding it: one thread.
LimitOutput LimitLoopOnThreads(const std::string& path, int threads, bool huge_pages) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) throw std::runtime_error("cannot read " + path);
  const std::size_t size = std::size_t(st.st_size);
  const std::unique_ptr<std::uint8_t[]> file = Fresh<std::uint8_t>(size, huge_pages);
  std::uint8_t* bytes = file.get();
  const auto read_at = [&](std::size_t at, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd, bytes + at + done, n - done, off_t(at + done));
      if (got <= 0) throw std::runtime_error("short read of " + path);
      done += std::size_t(got);
    }
  };
  read_at(0, 54);
  const std::uint32_t offset = U32At(bytes + 10);
  read_at(54, offset - 54);
  if (U32At(bytes + 30) != 0) {  // RLE
    ::close(fd);
    return LimitLoop(path, huge_pages);
  }
  const int width = int(U32At(bytes + 18)), height = int(U32At(bytes + 22));
  const int bits = bytes[28];
  const std::size_t n = std::size_t(width) * std::size_t(height);
  LimitOutput out{Fresh<double>(n, huge_pages), Fresh<std::uint32_t>(n, huge_pages)};
  double* plane = out.plane.get();
  std::uint32_t* colours = out.colours.get();
  std::uint8_t levels[256] = {};
  if (bits == 8)
    for (int i = 0; i < 256; ++i) {
      const std::uint8_t* bgr = bytes + 54 + 4 * i;
      levels[i] = GrayValue(bgr[0], bgr[1], bgr[2]);
    }
  const std::size_t stride = RowStride(width, bits);
  const auto part = [&](int k) {
    const int first = int(std::int64_t(height) * k / threads);
    const int end = int(std::int64_t(height) * (k + 1) / threads);
    read_at(offset + std::size_t(first) * stride, std::size_t(end - first) * stride);
    for (int i = first; i < end; ++i) {
      const std::uint8_t* src = bytes + offset + std::size_t(i) * stride;
      const std::size_t base = std::size_t(height - 1 - i) * std::size_t(width);
      for (int x = 0; x < width; ++x) {
        const std::uint8_t level =
            bits == 24 ? GrayValue(src[3 * x], src[3 * x + 1], src[3 * x + 2]) : levels[src[x]];
        plane[base + x] = level;
        colours[base + x] = level * 0x010101u;
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    for (int k = 1; k < threads; ++k) workers.emplace_back(part, k);
    part(0);
  }
  ::close(fd);
  return out;
}

// Knows only the three layouts written above (40-byte header, bottom-up; the
// RLE stream covers every pixel and has no deltas), and trusts them.
LimitOutput LimitLoop(const std::string& path, bool huge_pages) {
  std::size_t size = 0;
  const auto file = ReadWholeFile(path, huge_pages, size);
  const std::uint8_t* bytes = file.get();
  const std::uint32_t offset = U32At(bytes + 10);
  const int width = int(U32At(bytes + 18)), height = int(U32At(bytes + 22));
  const int bits = bytes[28];
  const bool rle = U32At(bytes + 30) != 0;
  const std::size_t n = std::size_t(width) * std::size_t(height);
  LimitOutput out{Fresh<double>(n, huge_pages), Fresh<std::uint32_t>(n, huge_pages)};
  double* plane = out.plane.get();
  std::uint32_t* colours = out.colours.get();
  const auto put = [&](std::size_t i, std::uint8_t level) {
    plane[i] = level;
    colours[i] = level * 0x010101u;
  };

  std::uint8_t levels[256] = {};  // palette entry -> level
  if (bits == 8)
    for (int i = 0; i < 256; ++i) {
      const std::uint8_t* bgr = bytes + 54 + 4 * i;
      levels[i] = GrayValue(bgr[0], bgr[1], bgr[2]);
    }
  const std::size_t stride = RowStride(width, bits);
  if (!rle) {
    for (int i = 0; i < height; ++i) {
      const std::uint8_t* src = bytes + offset + std::size_t(i) * stride;
      const std::size_t base = std::size_t(height - 1 - i) * std::size_t(width);
      if (bits == 24)
        for (int x = 0; x < width; ++x, src += 3) put(base + x, GrayValue(src[0], src[1], src[2]));
      else
        for (int x = 0; x < width; ++x) put(base + x, levels[src[x]]);
    }
    return out;
  }
  const std::uint8_t* in = bytes + offset;
  const std::uint8_t* end = bytes + size;
  int x = 0, row = height - 1;
  while (in + 2 <= end && row >= 0) {
    const std::uint8_t count = in[0], value = in[1];
    in += 2;
    const std::size_t at = std::size_t(row) * std::size_t(width) + std::size_t(x);
    if (count > 0) {
      for (int i = 0; i < count; ++i) put(at + i, levels[value]);
      x += count;
    } else if (value == 0) {
      x = 0;
      --row;
    } else if (value == 1) {
      break;
    } else {
      for (int i = 0; i < value; ++i) put(at + i, levels[in[i]]);
      in += value + (value & 1);
      x += value;
    }
  }
  return out;
}

// ---------------------------------------------------------------- ours

// One timed stage of an open.
struct Lap {
  std::string stage;
  double ms = 0;
};
// The stages that follow the open command's own; the last is not part of the open.
constexpr const char* kPendingEvents = "pending events";
constexpr const char* kWarmConvert = "(ConvertToGray again, warm)";

class Program : public BenchProgram {
 public:
  // "Open" > "*.Bmp" with `path` chosen, then the events that follow. The
  // handler's closing refresh paints what shows of both views.
  void Open(const std::string& path) {
    Click(path);
    QApplication::processEvents();
    CheckNoError(path);
  }

  // The same open timed step by step: the open command's own steps as it
  // names them, then the pending events, then the conversion once more.
  std::vector<Lap> StagedOpen(const std::string& path);

 private:
  void Click(const std::string& path) {
    Answer(path);
    Application->Guard([] { Form1->Bmp1->Click(); });
  }
};

// The laps of the open command's steps, taken as it announces them.
std::vector<Lap>* step_laps = nullptr;
const char* running_step = nullptr;
Clock::time_point step_start;

void TakeLap(const char* next_step) {
  const Clock::time_point now = Clock::now();
  if (running_step)
    step_laps->push_back(
        {running_step, std::chrono::duration<double, std::milli>(now - step_start).count()});
  running_step = next_step;
  step_start = Clock::now();
}

std::vector<Lap> Program::StagedOpen(const std::string& path) {
  std::vector<Lap> laps;
  step_laps = &laps;
  Form1->SetOpenStepObserver(TakeLap);
  Click(path);
  Form1->SetOpenStepObserver(nullptr);
  step_laps = nullptr;
  const auto time = [&laps](const char* name, auto&& body) {
    const Clock::time_point start = Clock::now();
    body();
    laps.push_back({name, MsSince(start)});
  };
  // The repaints the changes asked for.
  time(kPendingEvents, [] { QApplication::processEvents(); });
  // The same pass into memory already touched: not part of the open.
  time(kWarmConvert, [] { ConvertToGray(); });
  QApplication::processEvents();
  CheckNoError(path);
  return laps;
}

// Counts the paints of the widgets it watches.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(std::initializer_list<QWidget*> widgets) {
    for (QWidget* widget : widgets) widget->installEventFilter(this);
  }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// What "ours" claims to time: an open that paints, before it ends, each view
// that shows on screen. A view scrolled out of the window is not painted.
void CheckVisibleViewsPainted(Program& program, const std::string& path) {
  for (TImage* image : {Form1->Image1, Form1->Image2}) {
    PaintCounter counter{image->Widget()};
    program.Open(path);
    const bool shows = !image->Widget()->visibleRegion().isEmpty();
    if (shows && counter.paints == 0)
      throw std::runtime_error("opening " + path + " did not paint " + image->Name());
  }
}

// The program's plane and result view against the limit's outputs.
void CheckSameOutputs(const Picture& picture, const LimitOutput& limit) {
  const TBitmap* result = Form1->Image2->Picture()->Graphic();
  if (PictureWidth != picture.width || PictureHeight != picture.height || !result ||
      result->Width() != picture.width || result->Height() != picture.height)
    throw std::runtime_error(picture.name + ": the program's picture has the wrong size");
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = result->ScanLine(y);
    const int bytes = result->PixelFormat() == pf32bit ? 4 : 3;
    for (int x = 0; x < picture.width; ++x) {
      const std::size_t i = std::size_t(y) * std::size_t(picture.width) + std::size_t(x);
      const std::uint32_t shown = RGBColor(row[bytes * x + 2], row[bytes * x + 1], row[bytes * x]);
      if (IntensityPlane[i] != limit.plane[i] || shown != limit.colours[i])
        throw std::runtime_error(picture.name + ": the program and the limit differ at (" +
                                 std::to_string(x) + ", " + std::to_string(y) + ")");
    }
  }
}

// ---------------------------------------------------------------- memory

struct Memory {
  long before_kb = 0;         // the windows up, nothing opened
  long hwm_kb = 0;            // the peak during the open
  long rss_kb = 0;            // after it
  long tiny_rss_kb = 0;       // right after a 1 x 1 open that follows
  double under_100mb_s = -1;  // seconds after that until under 100 MB; -1: not within 10 s
};

// In a fresh process: the resident size with the windows up, the peak during
// one open of `path` (paint included) and the size after it; then an open of
// `tiny` and how soon, idle in the event loop, the process holds under 100 MB.
int MeasureOneOpen(const std::string& path, const std::string& tiny) {
  Program program;
  Memory m;
  long ignored = 0;
  ReadMemory(m.before_kb, ignored);
  // "5" resets the peak to the current size, so it covers only the open.
  std::ofstream("/proc/self/clear_refs") << "5";
  program.Open(path);
  ReadMemory(m.rss_kb, m.hwm_kb);
  program.Open(tiny);
  ReadMemory(m.tiny_rss_kb, ignored);
  const Clock::time_point start = Clock::now();
  for (long rss_kb = m.tiny_rss_kb; MsSince(start) < 10'000;) {
    if (rss_kb < 100 * 1000) {
      m.under_100mb_s = MsSince(start) / 1000;
      break;
    }
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ReadMemory(rss_kb, ignored);
  }
  std::printf("%ld %ld %ld %ld %f\n", m.before_kb, m.hwm_kb, m.rss_kb, m.tiny_rss_kb,
              m.under_100mb_s);
  return 0;
}

Memory MeasureInChild(const std::string& self, const std::string& path, const std::string& tiny) {
  const std::string command = "'" + self + "' --peak '" + path + "' '" + tiny + "'";
  FILE* child = ::popen(command.c_str(), "r");
  Memory m;
  if (!child || std::fscanf(child, "%ld %ld %ld %ld %lf", &m.before_kb, &m.hwm_kb, &m.rss_kb,
                            &m.tiny_rss_kb, &m.under_100mb_s) != 5)
    m = {};
  if (child && ::pclose(child) != 0) m = {};
  return m;
}

// ---------------------------------------------------------------- the run

// The limit loops: one and two threads, each in 2 MiB and in 4 KiB pages.
struct LimitKind {
  int threads;
  bool huge_pages;
  const char* name;
};
constexpr LimitKind kLimits[] = {{1, true, "1T 2M"},
                                 {1, false, "1T 4K"},
                                 {kPassThreads, true, "2T 2M"},
                                 {kPassThreads, false, "2T 4K"}};
constexpr std::size_t kLimitKinds = std::size(kLimits);

LimitOutput RunLimit(const std::string& path, const LimitKind& kind) {
  return kind.threads == 1 ? LimitLoop(path, kind.huge_pages)
                           : LimitLoopOnThreads(path, kind.threads, kind.huge_pages);
}

struct StateResults {
  std::vector<double> ours, peer;
  std::vector<double> limits[kLimitKinds];
  std::map<std::string, std::vector<double>> stages;
};

struct Results {
  StateResults states[2];
  StateResults& operator[](State state) { return states[int(state)]; }
  const StateResults& operator[](State state) const { return states[int(state)]; }
};

struct StageOrder {
  std::vector<std::string> names;
  void Add(const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
};

std::string Kernel() {
  std::ifstream in("/proc/sys/kernel/osrelease");
  std::string s;
  std::getline(in, s);
  return s;
}

std::string HugePageMode() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string s;
  std::getline(in, s);
  return s;
}

struct Options {
  int runs = 7;
  std::vector<State> states{State::kWarm, State::kCold};
  std::vector<std::string> only;
  bool small_pages = true;  // the limit loops in 4 KiB pages too
  int threads = 0;          // the conversion's; 0: by size
};

double BestOf(const StateResults& r, int threads) {
  double best = 0;
  for (std::size_t k = 0; k < kLimitKinds; ++k)
    if (kLimits[k].threads == threads && !r.limits[k].empty()) {
      const double m = Median(r.limits[k]);
      if (best == 0 || m < best) best = m;
    }
  return best;
}

void PrintCell(const std::vector<double>& values) {
  if (values.empty())
    std::printf(" - |");
  else
    std::printf(" %.1f |", Median(values));
}

void PrintRatio(double ours, double other) {
  if (other > 0)
    std::printf(" %.2f |", ours / other);
  else
    std::printf(" - |");
}

// Markdown tables, to paste as they are.
void PrintTimes(const std::vector<Picture>& pictures, const std::vector<Results>& results,
                State state) {
  std::printf(
      "\n%s: medians in ms. limit nT xx: the limit loop on n threads in 2 MiB (2M) or 4 KiB (4K)"
      " pages (RLE: one thread); best: the faster page size in this state.\n\n"
      "| picture | ours | limit 1T 2M | limit 1T 4K | limit 2T 2M | limit 2T 4K | best 1T |"
      " best 2T | peer | ours/best 1T | ours/best 2T | ours/peer |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n",
      state == State::kWarm ? "Warm" : "Cold");
  for (std::size_t p = 0; p < pictures.size(); ++p) {
    const StateResults& r = results[p][state];
    const double ours = Median(r.ours), best1 = BestOf(r, 1), best2 = BestOf(r, 2);
    std::printf("| %s | %.1f |", pictures[p].name.c_str(), ours);
    for (const auto& limit : r.limits) PrintCell(limit);
    std::printf(" %.1f | %.1f |", best1, best2);
    PrintCell(r.peer);
    PrintRatio(ours, best1);
    PrintRatio(ours, best2);
    PrintRatio(ours, r.peer.empty() ? 0 : Median(r.peer));
    std::printf("\n");
  }
}

void PrintStages(const std::vector<Picture>& pictures, const std::vector<Results>& results,
                 const StageOrder& order, State state) {
  std::printf(
      "\nOurs stage by stage, %s: medians in ms of separate runs of the same calls.\n\n| stage |",
      StateName(state));
  for (const Picture& picture : pictures) std::printf(" %s |", picture.name.c_str());
  std::printf("\n|---|");
  for (std::size_t p = 0; p < pictures.size(); ++p) std::printf("---:|");
  std::printf("\n");
  const auto row = [&](const char* label, auto&& wanted) {
    std::printf("| %s |", label);
    for (const Results& r : results) {
      double value = 0;
      for (const std::string& name : order.names)
        if (wanted(name) && r[state].stages.count(name)) value += Median(r[state].stages.at(name));
      std::printf(" %.1f |", value);
    }
    std::printf("\n");
  };
  for (const std::string& name : order.names)
    if (name != kWarmConvert) row(name.c_str(), [&](const std::string& n) { return n == name; });
  row("**sum of the open's stages**", [](const std::string& n) { return n != kWarmConvert; });
  row(kWarmConvert, [](const std::string& n) { return n == kWarmConvert; });
}

void PrintMemory(const std::string& self, const std::vector<Picture>& pictures,
                 const std::string& tiny) {
  std::printf(
      "\nOurs, resident memory of one open in a fresh process (MiB; B/px: bytes a pixel), then"
      " after a 1 x 1 open: when it first fell under 100 MB (polled every 100 ms).\n\n"
      "| picture | before | peak | after | peak B/px | (peak - before) B/px |"
      " after 1 x 1 | under 100 MB after |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Picture& picture : pictures) {
    const Memory m = MeasureInChild(self, picture.path, tiny);
    const double pixels = double(picture.width) * picture.height;
    std::printf("| %s | %.1f | %.1f | %.1f | %.2f | %.2f | %.1f |", picture.name.c_str(),
                m.before_kb / 1024.0, m.hwm_kb / 1024.0, m.rss_kb / 1024.0,
                m.hwm_kb * 1024.0 / pixels, (m.hwm_kb - m.before_kb) * 1024.0 / pixels,
                m.tiny_rss_kb / 1024.0);
    if (m.under_100mb_s < 0)
      std::printf(" not within 10 s |\n");
    else
      std::printf(" %.1f s |\n", m.under_100mb_s);
  }
}

int RunAll(const std::string& self, const Options& options) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench_open." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct RemoveDir {
    std::filesystem::path dir;
    ~RemoveDir() { std::filesystem::remove_all(dir); }
  } remove_dir{dir};

  std::printf("Writing the pictures to %s ...\n", dir.c_str());
  std::fflush(stdout);
  const std::vector<Picture> pictures = WriteFixtures(dir, options.only);
  const std::string empty = (dir / "empty.bmp").string();  // opens as a 0 x 0 picture
  bmp::WriteFile(empty, {});
  const std::string tiny = (dir / "tiny.bmp").string();
  bmp::WriteFile(tiny, bmp::BuildBmp(Direct24(1, 1)));
  const std::string peer = PeerName();
  std::printf("%s; %ld cores; kernel %s; transparent huge pages %s\n", CpuModel().c_str(),
              ::sysconf(_SC_NPROCESSORS_ONLN), Kernel().c_str(), HugePageMode().c_str());
  std::string states;
  for (State state : options.states)
    states += std::string(states.empty() ? "" : " and ") + StateName(state);
  std::printf(
      "median of %d runs each, after one untimed round; memory settled %s; peer: %s; "
      "conversion threads: %s\n\n",
      options.runs, states.c_str(), peer.empty() ? "not built (no OpenCV)" : peer.c_str(),
      options.threads > 0 ? std::to_string(options.threads).c_str() : "by size");

  Program program;
  Form1->SetConvertThreads(options.threads);
  std::vector<Results> results(pictures.size());
  StageOrder order;
  for (std::size_t p = 0; p < pictures.size(); ++p) {
    const Picture& picture = pictures[p];
    const std::int64_t pixels = std::int64_t(picture.width) * picture.height;
    std::printf("%s ...\n", picture.name.c_str());
    std::fflush(stdout);
    // Every timed run starts alike: the program holds no picture (it opened
    // the empty file), the others hold nothing, and memory has been settled.
    const std::size_t settle_bytes =
        std::filesystem::file_size(picture.path) + 20 * std::size_t(picture.width) * picture.height;
    bool peer_reads = !peer.empty();
    for (int run = -1; run < options.runs; ++run) {  // run -1 warms up
      const bool keep = run >= 0;
      for (State state : options.states) {
        StateResults& r = results[p][state];
        const auto timed = [&](std::vector<double>& into, auto&& body) {
          Settle(state, settle_bytes);
          const Clock::time_point start = Clock::now();
          body();
          if (keep) into.push_back(MsSince(start));
        };
        program.Open(empty);
        timed(r.ours, [&] { program.Open(picture.path); });
        program.Open(empty);
        for (std::size_t k = 0; k < kLimitKinds; ++k) {
          // 4 KiB pages at 256 MP cold take tens of seconds a run.
          if (!kLimits[k].huge_pages &&
              (!options.small_pages || (state == State::kCold && pixels > 64'000'000)))
            continue;
          // The limit's outputs are freed after the clock stops, as ours are kept.
          LimitOutput outputs;
          timed(r.limits[k], [&] { outputs = RunLimit(picture.path, kLimits[k]); });
        }
        if (peer_reads) {
          try {
            timed(r.peer, [&] { KeepAlive(PeerOpen(picture.path)); });
          } catch (const std::runtime_error& error) {
            // OpenCV's BMP reader refuses 1 GB of pixels and more: no column.
            std::printf("  peer: %s\n", error.what());
            peer_reads = false;
          }
        }

        Settle(state, settle_bytes);
        for (const Lap& lap : program.StagedOpen(picture.path)) {
          order.Add(lap.stage);
          if (keep) r.stages[lap.stage].push_back(lap.ms);
        }
        program.Open(empty);
      }
    }
    program.Open(picture.path);
    for (const LimitKind& kind : kLimits)
      if (kind.huge_pages) CheckSameOutputs(picture, RunLimit(picture.path, kind));
    CheckVisibleViewsPainted(program, picture.path);
    program.Open(empty);
  }

  for (State state : options.states) PrintTimes(pictures, results, state);
  for (State state : options.states) PrintStages(pictures, results, order, state);
  PrintMemory(self, pictures, tiny);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  try {
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return MeasureOneOpen(argv[2], argv[3]);
    // One contender once in this fresh process, its milliseconds printed.
    if (argc >= 3 && std::strcmp(argv[1], "--peer") == 0) {
      const Clock::time_point start = Clock::now();
      KeepAlive(PeerOpen(argv[2]));
      std::printf("%.1f\n", MsSince(start));
      return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--limit") == 0) {
      LimitKind kind{1, true, ""};
      for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--threads") == 0)
          kind.threads = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--pages") == 0)
          kind.huge_pages = std::strcmp(argv[i + 1], "4k") != 0;
      }
      const Clock::time_point start = Clock::now();
      KeepAlive(RunLimit(argv[2], kind));
      std::printf("%.1f\n", MsSince(start));
      return 0;
    }
    Options options;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
        options.runs = std::max(1, std::atoi(argv[++i]));
      else if (std::strcmp(argv[i], "--cold") == 0)
        options.states = {State::kCold};
      else if (std::strcmp(argv[i], "--warm") == 0)
        options.states = {State::kWarm};
      else if (std::strcmp(argv[i], "--no-4k") == 0)
        options.small_pages = false;
      else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
        options.threads = std::max(0, std::atoi(argv[++i]));
      else
        options.only.emplace_back(argv[i]);
    }
    return RunAll(std::filesystem::canonical("/proc/self/exe"), options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_open: %s\n", error.what());
    return 1;
  }
}
