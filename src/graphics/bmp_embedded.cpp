#include "graphics/bmp_embedded.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/byte_cursor.h"
#include "graphics/embedded_stream.h"
#include "graphics/exceptions.h"

namespace {

// The bytes of the stream that the file holds.
std::uint64_t StreamBytes(const BmpLayout& l) {
  if (l.pixel_offset >= l.file_size) return 0;
  const std::uint64_t rest = l.file_size - l.pixel_offset;
  return l.stream_bytes == 0 ? rest : std::min(l.stream_bytes, rest);
}

// libjpeg's working memory for a picture: at most a coefficient for every
// sample of three components (progressive streams keep them all), plus
// its row buffers.
std::uint64_t JpegWorkingBytes(const BmpLayout& l) {
  return std::uint64_t(l.width) * std::uint64_t(l.height) * 3 * 2 + std::uint64_t(l.width) * 64 +
         (std::uint64_t(4) << 20);
}

// libpng's: a few rows of 16-bit RGBA, zlib's window and the chunk cache.
std::uint64_t PngWorkingBytes(const BmpLayout& l) {
  return std::uint64_t(l.width) * 8 * 3 + (std::uint64_t(9) << 20);
}

// What the C decoders call back; nothing here throws into them.
struct Target {
  Target(const BmpLayout& l, const std::atomic<bool>* c) : layout(l), cancelled(c) {}

  const BmpLayout& layout;
  const std::atomic<bool>* cancelled;
  BitmapHandle out;
  std::uint8_t* data = nullptr;

  // The picture, once its size is known to be the header's. The layout's
  // size passed the caller's budget, so the system refusing the memory is
  // the one way this fails.
  EmbeddedResult MakePicture() noexcept {
    try {
      out = std::make_unique<PixelBuffer>(int(layout.width), int(layout.height), pf24bit);
      data = out->Data();
      return kEmbeddedDone;
    } catch (...) {
      return kEmbeddedNoMemory;
    }
  }
};

EmbeddedResult AcceptSize(void* context, unsigned width, unsigned height) {
  auto& t = *static_cast<Target*>(context);
  if (width != t.layout.width || height != t.layout.height) return kEmbeddedSizeMismatch;
  return t.MakePicture();
}

unsigned char* RowOf(void* context, unsigned y) {
  auto& t = *static_cast<Target*>(context);
  if (t.cancelled && t.cancelled->load(std::memory_order_relaxed)) return nullptr;
  return t.data + std::size_t(y) * t.out->Stride();
}

// A PNG's size stands at a fixed place, after its signature and the
// IHDR chunk's length and type: checked before libpng is called at all.
bool PngSizeDiffers(std::span<const std::uint8_t> stream, const BmpLayout& l) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Cut, or no PNG: the library says which.
  if (stream.size() < 24 || !std::equal(kSignature, kSignature + 8, stream.begin())) return false;
  ByteCursor in(stream);
  in.Take(16);
  const auto be32 = [&in] {
    const auto b = in.Take(4);
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 |
           std::uint32_t(b[3]);
  };
  const std::uint32_t width = be32(), height = be32();
  return width != l.width || height != l.height;
}

}  // namespace

std::uint64_t EmbeddedDecodeWorkingBytes(const BmpLayout& l) {
  return StreamBytes(l) + (l.pixels == BmpPixels::kJpeg ? JpegWorkingBytes(l) : PngWorkingBytes(l));
}

EmbeddedDecode DecodeEmbeddedPixels(ByteSource& source, const BmpLayout& layout,
                                    const std::atomic<bool>* cancelled) {
  const bool jpeg = layout.pixels == BmpPixels::kJpeg;
  std::vector<std::uint8_t> stream(std::size_t(StreamBytes(layout)));
  stream.resize(std::size_t(source.ReadAt(layout.pixel_offset, stream)));
  Target target{layout, cancelled};
  EmbeddedDecode decode;
  const auto stopped = [&decode](EmbeddedStop stop) {
    decode.stop = stop;
    return std::move(decode);
  };
  if (stream.empty()) {  // no pixels reached: black
    if (target.MakePicture() != kEmbeddedDone) return stopped(EmbeddedStop::kNoMemory);
    decode.pixels = std::move(target.out);
    return decode;
  }
  if (!jpeg && PngSizeDiffers(stream, layout)) return stopped(EmbeddedStop::kSizeMismatch);

  const EmbeddedTarget c_target{&target, AcceptSize, RowOf};
  EmbeddedOutcome outcome;
  if (jpeg)
    DecodeEmbeddedJpeg(stream.data(), stream.size(), (unsigned long)JpegWorkingBytes(layout),
                       &c_target, &outcome);
  else
    DecodeEmbeddedPng(stream.data(), stream.size(), unsigned(layout.width), unsigned(layout.height),
                      &c_target, &outcome);

  switch (outcome.result) {
    case kEmbeddedDone:
      break;
    case kEmbeddedCut:
      // Cut before its size was read: all black. Rows from the cut on hold
      // what the library made up: black, as the pixels of a cut RLE stream.
      if (!target.out && target.MakePicture() != kEmbeddedDone)
        return stopped(EmbeddedStop::kNoMemory);
      for (int y = int(std::min<unsigned>(outcome.cut_row, unsigned(target.out->Height())));
           y < target.out->Height(); ++y)
        std::memset(target.out->Row(y), 0, target.out->Stride());
      break;
    case kEmbeddedCancelled:
      return stopped(EmbeddedStop::kCancelled);
    case kEmbeddedSizeMismatch:
      return stopped(EmbeddedStop::kSizeMismatch);
    case kEmbeddedNoMemory:
      return stopped(EmbeddedStop::kNoMemory);
    case kEmbeddedInvalid:
      decode.library_reason = outcome.message;
      return stopped(EmbeddedStop::kBroken);
  }
  decode.pixels = std::move(target.out);
  return decode;
}

BitmapHandle EmbeddedPixelsOrFail(EmbeddedDecode decode, const BmpLayout& layout) {
  switch (decode.stop) {
    case EmbeddedStop::kDone:
      return std::move(decode.pixels);
    case EmbeddedStop::kCancelled:
      return nullptr;
    case EmbeddedStop::kSizeMismatch:
      Fail(ErrorReason::kNotValid);
    case EmbeddedStop::kNoMemory:
      ThrowNotEnoughMemory(layout.width, layout.height);
    case EmbeddedStop::kBroken:
      break;
  }
  Fail(ErrorReason::kEmbeddedBroken,
       {layout.pixels == BmpPixels::kJpeg ? "JPEG" : "PNG", decode.library_reason});
}
