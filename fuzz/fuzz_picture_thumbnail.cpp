// libFuzzer target: the open dialog's preview of any format (ReadPictureThumbnail)
// on any bytes gives its documented outcomes: the size with a thumbnail no
// larger than asked, or the size alone (0 x 0 where the preview's budget
// refuses the decode); or it throws EReadError, EInvalidGraphic or EOSError for
// memory the system refused. Where the full decode under the preview's budget
// gives a picture, the thumbnail is that picture averaged down.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "graphics/bmp_sampling.h"
#include "graphics/exceptions.h"
#include "graphics/picture_formats.h"
#include "graphics/picture_thumbnail.h"

namespace {

constexpr int kMaxSide = 24;

bool SamePixels(const PixelBuffer& a, const PixelBuffer& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Format() != b.Format()) return false;
  const std::size_t bytes = std::size_t(a.Width()) * BytesPerPixel(a.Format());
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Data() + std::size_t(y) * a.Stride(), b.Data() + std::size_t(y) * b.Stride(),
                    bytes) != 0)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::atomic<bool> go_on{false};
  const PictureFormat* format = FormatOfContent({data, std::min(size, kMagicBytes)});
  try {
    MemorySource source({data, size});
    const BmpThumbnail thumbnail = ReadPictureThumbnail(source, kMaxSide, go_on);
    if (!format) std::abort();  // no format reads it: kNotAPicture was due
    if (thumbnail.size.width < 0 || thumbnail.size.height < 0) std::abort();
    if (thumbnail.outcome == ThumbnailOutcome::kCancelled) std::abort();  // never cancelled here
    if ((thumbnail.pixels != nullptr) != (thumbnail.outcome == ThumbnailOutcome::kPicture))
      std::abort();
    if (thumbnail.pixels &&
        (thumbnail.pixels->Width() > kMaxSide || thumbnail.pixels->Height() > kMaxSide))
      std::abort();
    if (format->id != PictureFormatId::kBmp && thumbnail.pixels) {
      // The same decode the preview made, averaged down the same way.
      MemorySource again({data, size});
      const DecodedPicture full = format->decode(again, LoadBudget{{}, kThumbnailDecodeBytes});
      if (!full.pixels || thumbnail.size.width != full.pixels->Width() ||
          thumbnail.size.height != full.pixels->Height())
        std::abort();
      const BitmapHandle want = ShrinkToThumbnail(*full.pixels, kMaxSide, go_on);
      if (!want || !SamePixels(*want, *thumbnail.pixels)) std::abort();
    }
  } catch (const EReadError&) {
  } catch (const EInvalidGraphic&) {
  } catch (const EOSError& e) {
    if (e.Reason() != ErrorReason::kNoMemory) std::abort();
  } catch (...) {
    std::abort();
  }
  return 0;
}
