// libFuzzer target: the dispatch by content over any bytes, with the
// decoders of TIFF, WebP, HEIF/AVIF and JPEG XL among its rows, either gives
// a well-formed picture or throws one of the layer's reasons. Anything else
// (another exception, a sanitizer report, a broken invariant) is a find.
#include <cstdint>
#include <cstdlib>

#include "fuzz_limits.h"
#include "graphics/exceptions.h"
#include "graphics/picture_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source({data, size});
  try {
    const DecodedPicture picture = DecodePicture(source, LoadBudget{{}, kFuzzAvailableBytes});
    if (picture.pixels) {
      const PixelBuffer& p = *picture.pixels;
      if (p.Width() <= 0 || p.Height() <= 0) std::abort();
      const bool swapped = SwapsSides(picture.orientation);
      if ((swapped ? p.Height() : p.Width()) != picture.stored_width ||
          (swapped ? p.Width() : p.Height()) != picture.stored_height)
        if (picture.format != PictureFormatId::kBmp) std::abort();
    }
  } catch (const EReadError&) {
  } catch (const EInvalidGraphic&) {
  } catch (const EOSError&) {
  }
  return 0;
}
