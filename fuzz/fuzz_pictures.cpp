// libFuzzer target: the dispatch by content (every format's decoder) on any
// bytes either gives a well-formed picture, its size the stored one turned
// as its orientation says, or throws one of the layer's three error classes.
// Anything else (another exception, a sanitizer report, a broken invariant)
// is a find.
#include <cstdint>
#include <cstdlib>

#include "fuzz_limits.h"
#include "graphics/exceptions.h"
#include "graphics/picture_formats.h"

namespace {

void CheckPicture(const DecodedPicture& d) {
  if (!d.pixels) {
    // Only a BMP has an empty picture (a header of width or height 0).
    if (d.format != PictureFormatId::kBmp) std::abort();
    return;
  }
  const PixelBuffer& p = *d.pixels;
  if (p.Width() <= 0 || p.Height() <= 0) std::abort();
  if (p.Stride() != RowStride(p.Width(), BytesPerPixel(p.Format()) * 8)) std::abort();
  if (p.Format() != pf24bit && d.format != PictureFormatId::kBmp) std::abort();
  const bool swapped = SwapsSides(d.orientation);
  if (p.Width() != (swapped ? d.stored_height : d.stored_width) ||
      p.Height() != (swapped ? d.stored_width : d.stored_height))
    std::abort();
  // Every pixel is read: an uninitialised or freed row is a sanitizer's find.
  unsigned sum = 0;
  for (int y = 0; y < p.Height(); ++y)
    for (std::size_t i = 0; i < p.Stride(); ++i) sum += p.Data()[std::size_t(y) * p.Stride() + i];
  if (sum == 0xFFFFFFFFu) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    MemorySource source({data, size});
    CheckPicture(DecodePicture(source, LoadBudget{{}, kFuzzAvailableBytes}));
  } catch (const EReadError&) {
  } catch (const EInvalidGraphic&) {
  } catch (const EOSError&) {
  }
  return 0;
}
