/*
 * Keeps the gray formats in one constant table and answers every question from it: the suffix
 * lookup, the save filter and the format on offer. The table's order matters, since its first row
 * is both the offer and the fallback for unknown suffixes.
 */
#include "graphics/gray_formats.h"

#include <algorithm>
#include <cctype>

#include "graphics/gray_bmp_writer.h"
#include "graphics/parallel_rows.h"

namespace {

std::uint64_t PngBound(int width, int height) noexcept { return GrayPngSizeBound(width, height); }

// PNG deflates bands on the pass's threads; BMP is a copy of rows, bound by
// the disk: one thread does it.
constexpr GrayFormat kFormats[] = {
    {"PNG", ".png", "PNG image (*.png)|*.png", "2147483647 pixels a side", PngBound, WriteGrayPng,
     kPassThreads},
    {"BMP", ".bmp", "BMP image (*.bmp)|*.bmp", "4 GiB a file", GrayBmpFileSize, WriteGrayBmp, 1},
};

bool EndsWithAnyCase(std::string_view text, std::string_view end) {
  // The length is compared first: stepping back by more than the name's length would start before
  // its beginning.
  return text.size() >= end.size() &&
         std::equal(end.begin(), end.end(), text.end() - std::ptrdiff_t(end.size()),
                    [](char a, char b) {
                      // tolower is undefined for negative values other than EOF, which a signed
                      // char gives for bytes past 127, as in UTF-8 names.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

}  // namespace

std::span<const GrayFormat> GrayFormats() { return kFormats; }

const GrayFormat& OfferedGrayFormat() { return kFormats[0]; }

// "a.BMP" finds the BMP row; "a" and "a.txt" match none and get the first.
const GrayFormat& GrayFormatFor(std::string_view file_name) {
  for (const GrayFormat& format : kFormats)
    if (EndsWithAnyCase(file_name, format.suffix)) return format;
  return kFormats[0];
}

std::string GraySaveFilter() {
  std::string filter;
  for (const GrayFormat& format : kFormats) {
    if (!filter.empty()) filter += '|';
    filter += format.filter;
  }
  return filter;
}
