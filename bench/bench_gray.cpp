// Making the gray by each method, timed in the program: a 12 MP and a 64 MP
// colour picture opened through the open command (offscreen), then per run
// and method, in turn:
//
//   convert  ConvertToGray alone, warm: the program's loop and the method's
//            kernel over the loaded picture into the plane and view already
//            there (what a change of method rewrites);
//   switch   ChooseGrayMethod as the menu item runs it: the same conversion,
//            the label and the closing refresh of the main window.
//
//   bench_gray [--runs N] [NAME...]
//     N runs (default 7) after one untimed round, methods taken in turn within
//     a run so that a slow spell on the machine falls on all alike; medians,
//     and the median of each run's ratio to the program's own method.
//     NAME: only the pictures whose name holds it ("12 MP", "64 MP",
//     "tagged").
//     The 64 MP picture needs about 1.5 GB.
//
// Then luminance and L* in a tagged picture's own space against the same
// picture untagged: the 64 MP picture as a BMP V5 with a Display P3 profile
// embedded, opened by content (its per-channel tables made by the open), and
// without it through "Open" > "*.Bmp", opened in turn each run; the convert
// times side by side with each run's ratio, and what making the picture's
// tables costs an open.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/entry.h"
#include "app/gray_methods.h"
#include "app/unit1.h"
#include "bench_timing.h"
#include "graphics/colour_space.h"
#include "graphics/icc_writer.h"
#include "photo_picture.h"
#include "support/bmp_writer.h"
#include "support/recording_dialogs.h"
#include "ui/forms/application.h"

namespace {

// A 24-bit picture of smooth colour gradients under noise: every channel
// takes all its values, and neighbours differ.
bmp::TestPicture Picture(int width, int height) {
  std::vector<std::uint32_t> rgb(std::size_t(width) * std::size_t(height));
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = int(seed >> 28) - 8;
      const auto channel = [](int v) { return std::uint32_t(std::clamp(v, 0, 255)); };
      rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
          channel((x + y) * 255 / (width + height) - noise) << 16 |
          channel(y * 255 / height + noise) << 8 | channel(x * 255 / width + noise);
    }
  return {width, height, std::move(rgb)};
}

void WritePicture(const std::string& path, int width, int height) {
  const bmp::TestPicture picture = Picture(width, height);
  bmp::WriteFile(path, bmp::Bmp24(width, height, picture.rgb));
}

std::vector<std::uint8_t> DisplayP3Profile() {
  return icc::BuildIcc(icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "Display P3"));
}

// The same picture as a BMP V5 whose profile (Display P3) follows the pixels.
void WriteTaggedPicture(const std::string& path, int width, int height) {
  bmp::BmpFields f = bmp::EncodeDirect(Picture(width, height), 24);
  f.header_size = 124;
  std::vector<std::uint8_t> bytes = bmp::BuildBmp(f);
  f = {};
  EmbedProfile(bytes, DisplayP3Profile());
  bmp::WriteFile(path, bytes);
}

// Chooses `item` and, for the open by content, runs the loop until its load
// off the GUI thread has shown the picture.
void Click(TMenuItem* item) {
  Application->Guard([item] { item->Click(); });
  QApplication::processEvents();
  while (Form1->OpenInProgress()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct Size {
  const char* name;
  int width, height;
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int runs = 7;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else
      only.emplace_back(argv[i]);
  }
  const Size sizes[] = {{"12 MP", 4000, 3000}, {"64 MP", 8000, 8000}};
  try {
    TApplication application;
    application.Initialize();
    auto owned = std::make_unique<RecordingDialogs>();
    RecordingDialogs* dialogs = owned.get();
    SetDialogProvider(std::move(owned));
    CreateProgramForms();
    Form1->Show();
    QApplication::processEvents();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_gray";
    std::filesystem::create_directories(dir);

    const int methods = int(GrayMethods().size());
    std::printf("Each method's gray, medians of %d runs in ms (in this process, warm)\n\n", runs);
    std::printf(
        "| picture | method | convert | x gray | switch | x gray |\n|---|---|---|---|---|---|\n");
    for (const Size& size : sizes) {
      if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string& n) {
            return std::string(size.name).find(n) != std::string::npos;
          }))
        continue;
      const std::string path =
          (dir / (std::to_string(size.width) + "x" + std::to_string(size.height) + ".bmp"))
              .string();
      WritePicture(path, size.width, size.height);
      Form1->StartWithGrayMethod(0);
      dialogs->answers.push_back(path);
      Application->Guard([] { Form1->Bmp1->Click(); });
      QApplication::processEvents();
      std::filesystem::remove(path);
      if (!dialogs->messages.empty()) throw std::runtime_error(dialogs->messages.back());

      const std::size_t count = std::size_t(methods);
      std::vector<std::vector<double>> convert(count), change(count);
      for (int run = -1; run < runs; ++run) {
        for (int m = 0; m < methods; ++m) {
          // The choice alone, as the command line makes it; then its pass.
          Form1->StartWithGrayMethod(m);
          Clock::time_point start = Clock::now();
          ConvertToGray();
          const double convert_ms = MsSince(start);
          // From another method, so that the switch makes a different gray.
          Form1->StartWithGrayMethod((m + 1) % methods);
          ConvertToGray();
          start = Clock::now();
          Application->Guard([m] { Form1->AlgorithmItems[std::size_t(m)]->Click(); });
          const double switch_ms = MsSince(start);
          QApplication::processEvents();
          if (run < 0) continue;  // the untimed round
          convert[std::size_t(m)].push_back(convert_ms);
          change[std::size_t(m)].push_back(switch_ms);
        }
      }
      // Each method against the program's own of the same run, so that a slow
      // spell between runs does not count as a method's cost.
      const auto ratio = [](const std::vector<double>& ms, const std::vector<double>& own) {
        std::vector<double> ratios;
        for (std::size_t run = 0; run < ms.size(); ++run) ratios.push_back(ms[run] / own[run]);
        return Median(ratios);
      };
      for (std::size_t m = 0; m < count; ++m)
        std::printf("| %s | %s | %.1f | %.2f | %.1f | %.2f |\n", size.name,
                    GrayMethods()[m].short_name, Median(convert[m]), ratio(convert[m], convert[0]),
                    Median(change[m]), ratio(change[m], change[0]));
    }

    if (only.empty() || std::any_of(only.begin(), only.end(), [](const std::string& n) {
          return std::string("64 MP tagged").find(n) != std::string::npos;
        })) {
      const int width = 8000, height = 8000;
      const std::string plain = (dir / "plain.bmp").string(), tagged = (dir / "p3.bmp").string();
      WritePicture(plain, width, height);
      WriteTaggedPicture(tagged, width, height);
      // What the open adds for the picture's space: the profile read, the
      // weights made through the library and the kernel's tables.
      ColourInfo info;
      info.icc = DisplayP3Profile();
      info.bmp = BmpColourSpace{0x4D424544};
      std::vector<double> read, build;
      for (int i = 0; i < 21; ++i) {
        Clock::time_point start = Clock::now();
        const ColourSpace space = ColourSpaceOf(info);
        read.push_back(MsSince(start));
        start = Clock::now();
        const PictureGray gray(space);
        build.push_back(MsSince(start));
        if (gray.Srgb()) throw std::runtime_error("the P3 profile was not taken");
      }
      const int measured[] = {FindGrayMethod("luminance"), FindGrayMethod("cie-lightness")};
      std::vector<double> times[2][2], ratios[2];
      for (int run = -1; run < runs; ++run) {
        double ms[2][2];
        for (int is_tagged = 0; is_tagged < 2; ++is_tagged) {
          Form1->StartWithGrayMethod(0);
          dialogs->answers.push_back(is_tagged ? tagged : plain);
          Click(is_tagged ? Form1->OpenPicture1 : Form1->Bmp1);
          if (!dialogs->messages.empty()) throw std::runtime_error(dialogs->messages.back());
          if (Form1->PictureColours().Srgb() == bool(is_tagged))
            throw std::runtime_error("the tagged picture's space was not kept");
          for (int k = 0; k < 2; ++k) {
            Form1->StartWithGrayMethod(measured[k]);
            ConvertToGray();  // warm: this method's tables and the pages
            const Clock::time_point start = Clock::now();
            ConvertToGray();
            ms[is_tagged][k] = MsSince(start);
          }
        }
        if (run < 0) continue;
        for (int k = 0; k < 2; ++k) {
          times[0][k].push_back(ms[0][k]);
          times[1][k].push_back(ms[1][k]);
          ratios[k].push_back(ms[1][k] / ms[0][k]);
        }
      }
      std::filesystem::remove(plain);
      std::filesystem::remove(tagged);
      std::printf(
          "\nIn the picture's space, 64 MP, medians of %d runs in ms (warm)\n\n"
          "| method | untagged | tagged (Display P3) | x untagged |\n|---|---|---|---|\n",
          runs);
      for (int k = 0; k < 2; ++k)
        std::printf("| %s | %.1f | %.1f | %.3f |\n",
                    GrayMethods()[std::size_t(measured[k])].short_name, Median(times[0][k]),
                    Median(times[1][k]), Median(ratios[k]));
      std::printf(
          "\nThe picture's space, medians of %zu: the profile read (ColourSpaceOf) %.3f ms, the "
          "luminance tables (PictureGray) %.3f ms\n",
          build.size(), Median(read), Median(build));
    }
    Form1->ChooseGrayMethod(0);
    delete Form1;
    Form1 = nullptr;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_gray: %s\n", error.what());
    return 1;
  }
  return 0;
}
