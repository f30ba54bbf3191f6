// Writes the colour fuzzer's seeds into the folder named on the command
// line: the matrix/TRC profiles the tests write, in both versions, with
// each kind of curve, and a gray one.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "graphics/icc_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const auto write = [&dir](const char* name, const icc::IccFields& f) {
    const std::vector<std::uint8_t> bytes = icc::BuildIcc(f);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  write("p3_v4.icc", icc::MatrixProfile(icc::kDisplayP3, icc::SrgbTrc(), "Display P3"));
  icc::IccFields adobe = icc::MatrixProfile(icc::kAdobeRgb, icc::GammaTrc(2.2), "Adobe RGB");
  adobe.version = 0x02100000;
  write("adobe_v2.icc", adobe);
  icc::Trc table{icc::Trc::kTable, 0, {}};
  for (int i = 0; i < 64; ++i) table.table.push_back(std::uint16_t(i * i * 65535 / (63 * 63)));
  write("rec2020_table.icc", icc::MatrixProfile(icc::kRec2020, table, "Rec. 2020"));
  write("srgb.icc", icc::MatrixProfile(icc::kSrgb, icc::SrgbTrc(), "sRGB"));
  icc::IccFields gray = icc::MatrixProfile(icc::kSrgb, icc::GammaTrc(1.8), "gray");
  gray.gray = true;
  gray.colour_space = {'G', 'R', 'A', 'Y'};
  write("gray.icc", gray);
  return 0;
}
