// libFuzzer target: ReadBmpThumbnail on any bytes gives exactly its
// documented outcomes (bmp_thumbnail.h): the size with a thumbnail, or the
// size alone; or it throws EReadError, EInvalidGraphic, or EOSError for
// memory the system refused. Anything else (a too-large error among them)
// aborts. Where the full decode fits the fuzzer's memory, the thumbnail is
// that decode sampled, and a file the full decode refuses as unreadable the
// thumbnail refuses too.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_limits.h"
#include "graphics/bmp_reader.h"
#include "graphics/bmp_thumbnail.h"
#include "graphics/exceptions.h"

namespace {

constexpr int kMaxSide = 24;

// The thumbnail pixel (i, t) must be the full picture's sampled pixel.
void CheckAgainst(const PixelBuffer& thumb, const PixelBuffer& full) {
  const std::int64_t longest = std::max(full.Width(), full.Height());
  if (thumb.Width() != ThumbnailSide(full.Width(), longest, kMaxSide) ||
      thumb.Height() != ThumbnailSide(full.Height(), longest, kMaxSide))
    std::abort();
  const int bpp = BytesPerPixel(full.Format());
  for (int t = 0; t < thumb.Height(); ++t) {
    const std::uint8_t* row =
        full.Data() +
        std::size_t(ThumbnailSample(t, thumb.Height(), full.Height())) * full.Stride();
    for (int i = 0; i < thumb.Width(); ++i) {
      const std::uint8_t* want =
          row + std::size_t(ThumbnailSample(i, thumb.Width(), full.Width())) * bpp;
      const std::uint8_t* got = thumb.Data() + std::size_t(t) * thumb.Stride() + std::size_t(i) * 4;
      if (std::memcmp(want, got, 3) != 0 || got[3] != 0xFF) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::atomic<bool> go_on{false};
  BitmapHandle full;
  bool full_read_error = false, full_known = false;
  try {
    full = DecodeBmp({data, size}, kFuzzAvailableBytes);
    full_known = true;
  } catch (const EReadError&) {
    full_read_error = true;
  } catch (const EInvalidGraphic&) {
  } catch (const EOSError&) {
  }
  try {
    MemorySource source({data, size});
    const BmpThumbnail thumbnail = ReadBmpThumbnail(source, kMaxSide, go_on);
    if (full_read_error) std::abort();  // the full decode found the headers cut
    if (thumbnail.size.width < 0 || thumbnail.size.height < 0) std::abort();
    // Never cancelled here; pixels come with kPicture alone.
    if (thumbnail.outcome == ThumbnailOutcome::kCancelled) std::abort();
    if ((thumbnail.pixels != nullptr) != (thumbnail.outcome == ThumbnailOutcome::kPicture))
      std::abort();
    if (thumbnail.pixels) {
      if (thumbnail.pixels->Width() > kMaxSide || thumbnail.pixels->Height() > kMaxSide)
        std::abort();
      if (full_known && full) CheckAgainst(*thumbnail.pixels, *full);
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
