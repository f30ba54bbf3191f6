// libFuzzer target: DecodeBmp on any bytes either gives a well-formed picture
// or throws one of the reader's three error classes. Anything else (another
// exception, a sanitizer report, a broken invariant) is a find.
#include <cstdint>
#include <cstdlib>

#include "graphics/bmp_reader.h"
#include "graphics/exceptions.h"

namespace {

// Well past the seeds, far below the fuzzer's memory budget: larger
// headers take the same too-large path as real pictures past kMaxBitmapBytes.
constexpr std::uint64_t kFuzzMaxBitmapBytes = std::uint64_t(16) << 20;

void CheckPicture(const PixelBuffer& p) {
  if (p.width() <= 0 || p.height() <= 0) std::abort();
  if (p.stride() != RowStride(p.width(), BytesPerPixel(p.format()) * 8)) std::abort();
  if (p.format() != pf32bit) return;
  // 32-bit pictures are opaque, decoded and missing pixels alike.
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x)
      if (p.data()[std::size_t(y) * p.stride() + std::size_t(x) * 4 + 3] != 0xFF) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const BitmapHandle picture = DecodeBmp({data, size}, kFuzzMaxBitmapBytes);
    if (picture) CheckPicture(*picture);
  } catch (const EReadError&) {
  } catch (const EInvalidGraphic&) {
  } catch (const EOSError&) {
  }
  return 0;
}
