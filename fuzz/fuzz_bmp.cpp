// libFuzzer target: DecodeBmp on any bytes either gives a well-formed picture
// or throws one of the reader's three error classes. Anything else (another
// exception, a sanitizer report, a broken invariant) is a find.
#include <cstdint>
#include <cstdlib>

#include "fuzz_limits.h"
#include "graphics/bmp_reader.h"
#include "graphics/exceptions.h"

namespace {

void CheckPicture(const PixelBuffer& p) {
  if (p.Width() <= 0 || p.Height() <= 0) std::abort();
  if (p.Stride() != RowStride(p.Width(), BytesPerPixel(p.Format()) * 8)) std::abort();
  if (p.Format() != pf32bit) return;
  // 32-bit pictures are opaque, decoded and missing pixels alike.
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x)
      if (p.Data()[std::size_t(y) * p.Stride() + std::size_t(x) * 4 + 3] != 0xFF) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const BitmapHandle picture = DecodeBmp({data, size}, kFuzzAvailableBytes);
    if (picture) CheckPicture(*picture);
  } catch (const EReadError&) {
  } catch (const EInvalidGraphic&) {
  } catch (const EOSError&) {
  }
  return 0;
}
