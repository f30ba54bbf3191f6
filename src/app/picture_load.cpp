#include "app/picture_load.h"

#include <utility>

#include "app/gray_outputs.h"
#include "graphics/bitmap.h"
#include "graphics/colour_space.h"
#include "graphics/parallel_rows.h"
#include "graphics/picture_file.h"

std::unique_ptr<ByteSource> OpenPictureFile(const std::string& path, const std::atomic<bool>&) {
  return std::make_unique<FileSource>(path);
}

namespace {

void Load(LoadedPicture& out, const OpenPictureSource& open, const LoadBudget& budget,
          const std::atomic<bool>& cancel, int threads) {
  const GrayMethod& method = GrayMethods()[std::size_t(out.method)];
  const std::unique_ptr<ByteSource> file = open(out.path, cancel);
  CancellableSource source(*file, cancel);
  // The colour space is known once the decode is over: the rows are made in
  // sRGB meanwhile, which every method on stored values keeps.
  const PictureGray srgb;
  GrayOutputs gray(method, srgb, &cancel);
  ConvertedPictureFile decoded =
      DecodePictureFileConverting(source, out.path, budget, gray, threads);
  if (cancel.load(std::memory_order_relaxed)) return;
  out.file_bytes = decoded.file_bytes;
  out.picture = std::move(decoded.converted.picture);
  if (out.picture.pixels && !decoded.converted.converted) {
    // A 32-bit BMP: to 24 bits here, as the open's pf24bit step would.
    TBitmap picture;
    picture.Adopt(std::move(out.picture.pixels));
    picture.SetPixelFormat(pf24bit);
    out.picture.pixels = picture.ReleaseHandle();
    if (out.picture.pixels->Width() > 0 && out.picture.pixels->Height() > 0)
      gray.ConvertAll(*out.picture.pixels, kPassThreads);
  }
  out.space = ColourSpaceOf(out.picture.colour);
  out.gray = PictureGray(out.space);
  if (method.in_space && !out.gray.Srgb() && out.picture.pixels)
    gray.Reconvert(*out.picture.pixels, out.gray, kPassThreads);
  if (cancel.load(std::memory_order_relaxed)) return;
  out.plane = gray.TakePlane();
  out.view = gray.TakeView();
}

}  // namespace

LoadedPicture LoadPicture(const OpenPictureSource& open, const std::string& path,
                          const LoadBudget& budget, int method, const std::atomic<bool>& cancel,
                          int threads) noexcept {
  LoadedPicture out;
  try {
    out.path = path;
    out.method = method;
    Load(out, open, budget, cancel, threads);
  } catch (...) {
    out.error = std::current_exception();
  }
  if (cancel.load(std::memory_order_relaxed)) {
    // What a cancelled load made goes here, on its own thread.
    LoadedPicture cancelled;
    cancelled.path = std::move(out.path);
    cancelled.cancelled = true;
    return cancelled;
  }
  return out;
}
