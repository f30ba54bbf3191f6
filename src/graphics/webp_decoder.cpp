#include "graphics/webp_decoder.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/exceptions.h"
#include "graphics/exif_orientation.h"
#include "graphics/oriented_rows.h"

namespace {

constexpr std::string_view kName = "WebP";
// Enough of the file's start for its size: the RIFF header and VP8X's, or
// the first frame's own header.
constexpr std::size_t kHeadBytes = 64;

[[noreturn]] void FailFor(VP8StatusCode status, const std::string& where) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      Fail(ErrorReason::kNoMemory, {"the WebP decoder"});
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      Fail(ErrorReason::kKindNotRead, {kName, where + " uses a feature libwebp does not have"});
    case VP8_STATUS_NOT_ENOUGH_DATA:
      Fail(ErrorReason::kDamaged, {kName, "the file ends inside " + where});
    default:
      Fail(ErrorReason::kDamaged, {kName, where + " cannot be decoded"});
  }
}

struct DemuxDelete {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct IDecoderDelete {
  void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

// A chunk's bytes (the first of its kind), or none.
std::span<const std::uint8_t> ChunkOf(const WebPDemuxer* demux, const char fourcc[5]) {
  WebPChunkIterator chunk;
  std::span<const std::uint8_t> bytes;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) bytes = {chunk.chunk.bytes, chunk.chunk.size};
  WebPDemuxReleaseChunkIterator(&chunk);
  return bytes;
}

// The file's kind by its first frame's bitstream (an animation's own
// features say neither lossy nor lossless).
std::string KindOf(const WebPData& fragment, bool animated) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(fragment.bytes, fragment.size, &f) != VP8_STATUS_OK) f = {};
  std::string kind = f.format == 2 ? "WebP, lossless" : "WebP, lossy";
  if (f.has_alpha) kind += ", alpha";
  if (animated) kind += ", animated";
  return kind;
}

}  // namespace

bool IsWebp(std::span<const std::uint8_t> head) {
  return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
         std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

DecodedPicture DecodeWebpPicture(ByteSource& source, const LoadBudget& budget) {
  // The size first, from the file's start alone.
  std::uint8_t head[kHeadBytes];
  const std::size_t head_bytes = std::size_t(source.ReadAt(0, head));
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(head, head_bytes, &features);
  if (status != VP8_STATUS_OK) FailFor(status, "its header");
  const std::int64_t width = features.width, height = features.height;

  // The whole file is held (the demuxer reads chunks in place), and libwebp
  // decodes the frame whole into a buffer of its own, B,G,R; a lossless
  // frame (and an alpha plane) first into 32-bit pixels besides. All that is
  // weighed before the file is read.
  const std::uint64_t file_bytes = source.Size();
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
  const std::uint64_t library_bytes =
      pixels * 3 + (features.format == 2 || features.has_alpha ? pixels * 4 : 0);
  DecodedPicture picture;
  picture.format = PictureFormatId::kWebp;
  picture.stored_width = width;
  picture.stored_height = height;
  // The turn is known only once the file is read: its band is weighed anyway.
  budget.Check(
      width, height,
      file_bytes + library_bytes + OrientedRows::WorkingBytes(width, Orientation::kTransposed));

  const std::vector<std::uint8_t> file = source.ReadExactly(0, file_bytes);
  WebPData data{file.data(), file.size()};
  WebPDemuxState state;
  const std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemuxPartial(&data, &state));
  if (!demux || state == WEBP_DEMUX_PARSING_HEADER) {
    if (state == WEBP_DEMUX_PARSING_HEADER)
      Fail(ErrorReason::kDamaged, {kName, "the file ends inside its chunks' headers"});
    Fail(ErrorReason::kDamaged, {kName, "its chunks cannot be read"});
  }
  const std::span<const std::uint8_t> icc = ChunkOf(demux.get(), "ICCP");
  picture.colour.icc.assign(icc.begin(), icc.end());
  const std::span<const std::uint8_t> exif = ChunkOf(demux.get(), "EXIF");
  picture.orientation = ExifOrientation(exif);
  if (WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH) != std::uint32_t(width) ||
      WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT) != std::uint32_t(height))
    Fail(ErrorReason::kDamaged, {kName, "its sizes disagree"});

  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) {
    WebPDemuxReleaseIterator(&frame);
    if (state != WEBP_DEMUX_DONE)
      Fail(ErrorReason::kDamaged, {kName, "the file ends before its first frame"});
    Fail(ErrorReason::kDamaged, {kName, "it has no picture"});
  }
  const WebPData fragment = frame.fragment;
  picture.kind = KindOf(fragment, features.has_animation);
  const int x0 = frame.x_offset, y0 = frame.y_offset;
  const int frame_width = frame.width, frame_height = frame.height;
  const bool complete = frame.complete;
  WebPDemuxReleaseIterator(&frame);
  if (x0 + std::int64_t(frame_width) > width || y0 + std::int64_t(frame_height) > height)
    Fail(ErrorReason::kDamaged, {kName, "its first frame lies outside its canvas"});

  // The frame through the incremental decoder, so that a frame cut short
  // gives the rows decoded before the cut.
  WebPDecBuffer output;
  WebPInitDecBuffer(&output);
  output.colorspace = MODE_BGR;
  const std::unique_ptr<WebPIDecoder, IDecoderDelete> decoder(WebPINewDecoder(&output));
  if (!decoder) Fail(ErrorReason::kNoMemory, {"the WebP decoder"});
  const VP8StatusCode decoded = WebPIUpdate(decoder.get(), fragment.bytes, fragment.size);
  if (decoded != VP8_STATUS_OK && decoded != VP8_STATUS_SUSPENDED) {
    WebPFreeDecBuffer(&output);
    FailFor(decoded, "its first frame");
  }
  int last_y = 0, got_width = 0, got_height = 0, stride = 0;
  const std::uint8_t* rows =
      WebPIDecGetRGB(decoder.get(), &last_y, &got_width, &got_height, &stride);
  if (decoded == VP8_STATUS_SUSPENDED && complete && state == WEBP_DEMUX_DONE) {
    WebPFreeDecBuffer(&output);
    Fail(ErrorReason::kDamaged, {kName, "its first frame ends early"});
  }
  if (rows && (got_width != frame_width || got_height != frame_height)) {
    WebPFreeDecBuffer(&output);
    Fail(ErrorReason::kDamaged, {kName, "its first frame's sizes disagree"});
  }
  if (!rows) last_y = 0;
  // No row came: a black picture would pass for one.
  if (last_y == 0 && frame_height > 0) {
    WebPFreeDecBuffer(&output);
    Fail(ErrorReason::kDamaged, {kName, "the file ends before its pixels"});
  }
  picture.cut_short = last_y < frame_height;

  // The canvas black around the frame (the first frame of an animation
  // stands on a transparent canvas: its colour is black).
  OrientedRows out(width, height, picture.orientation);
  for (int y = 0; y < last_y; ++y) {
    std::uint8_t* row = out.Row(y0 + y);
    std::memset(row, 0, std::size_t(width) * 3);
    std::memcpy(row + std::size_t(x0) * 3, rows + std::size_t(y) * std::size_t(stride),
                std::size_t(frame_width) * 3);
    out.Commit(y0 + y);
  }
  WebPFreeDecBuffer(&output);
  picture.pixels = out.Take();
  return picture;
}
