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
      throw EReadError();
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
struct FreeOutput {
  WebPDecBuffer* buffer;
  ~FreeOutput() { WebPFreeDecBuffer(buffer); }
};

// The frame goes to the decoder in about this many pieces, none smaller
// than the least.
constexpr std::size_t kFeeds = 128;
constexpr std::size_t kLeastFeedBytes = std::size_t(16) << 10;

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
    if (state == WEBP_DEMUX_PARSING_HEADER) throw EReadError();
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
    if (state != WEBP_DEMUX_DONE) throw EReadError();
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

  // The frame through the incremental decoder, fed a piece at a time, so
  // that rows come out while it decodes (a watcher converts them meanwhile)
  // and a frame cut short gives the rows decoded before the cut. Turned as
  // orientations 1-4 say, the rows go straight into the picture's own; else
  // (and for a bitstream whose size is not its frame's) through libwebp's
  // buffer of the frame, a row at a time.
  OrientedRows out(width, height, picture.orientation, OrientedRows::Order::kTopFirst,
                   budget.watcher);
  WebPBitstreamFeatures stream;
  const bool sizes_agree =
      WebPGetFeatures(fragment.bytes, fragment.size, &stream) == VP8_STATUS_OK &&
      stream.width == frame_width && stream.height == frame_height;
  std::uint8_t* const in_place = sizes_agree ? out.RowInPlace(y0) : nullptr;
  WebPDecBuffer output;
  WebPInitDecBuffer(&output);
  output.colorspace = MODE_BGR;
  if (in_place) {
    const std::ptrdiff_t step = out.RowStepInPlace();
    output.is_external_memory = 1;
    output.width = frame_width;  // libwebp sets them only once it starts on the pixels
    output.height = frame_height;
    output.u.RGBA.rgba = in_place + std::size_t(x0) * 3;
    output.u.RGBA.stride = int(step);
    output.u.RGBA.size = std::size_t(step < 0 ? -step : step) * std::size_t(frame_height - 1) +
                         std::size_t(frame_width) * 3;
  }
  const FreeOutput free_output{&output};  // after the decoder that writes it
  const std::unique_ptr<WebPIDecoder, IDecoderDelete> decoder(WebPINewDecoder(&output));
  if (!decoder) Fail(ErrorReason::kNoMemory, {"the WebP decoder"});

  // About kFeeds pieces whatever the compression, each some rows' worth.
  const std::size_t piece = std::max(kLeastFeedBytes, fragment.size / kFeeds);
  const std::int64_t ahead = 2 * (std::int64_t(frame_height) / std::int64_t(kFeeds) + 1);
  VP8StatusCode decoded = VP8_STATUS_SUSPENDED;
  const std::uint8_t* rows = nullptr;
  int last_y = 0, shown = 0;  // rows [0, shown) of the frame are in the picture
  for (std::size_t fed = 0; fed < fragment.size && decoded == VP8_STATUS_SUSPENDED;) {
    fed = std::min(fragment.size, fed + piece);
    if (in_place) out.Ready(y0 + shown + ahead);
    decoded = WebPIUpdate(decoder.get(), fragment.bytes, fed);
    if (decoded != VP8_STATUS_OK && decoded != VP8_STATUS_SUSPENDED)
      FailFor(decoded, "its first frame");
    int got_width = 0, got_height = 0, stride = 0;
    rows = WebPIDecGetRGB(decoder.get(), &last_y, &got_width, &got_height, &stride);
    if (!rows) continue;
    if (got_width != frame_width || got_height != frame_height)
      Fail(ErrorReason::kDamaged, {kName, "its first frame's sizes disagree"});
    // The canvas black around the frame (the first frame of an animation
    // stands on a transparent canvas: its colour is black).
    for (; shown < last_y; ++shown) {
      if (in_place) {
        out.CommitInPlace(y0 + shown);
        continue;
      }
      std::uint8_t* row = out.Row(y0 + shown);
      std::memset(row, 0, std::size_t(width) * 3);
      std::memcpy(row + std::size_t(x0) * 3, rows + std::size_t(shown) * std::size_t(stride),
                  std::size_t(frame_width) * 3);
      out.Commit(y0 + shown);
    }
    out.Final(y0 + shown);
  }
  if (decoded == VP8_STATUS_SUSPENDED && complete && state == WEBP_DEMUX_DONE)
    Fail(ErrorReason::kDamaged, {kName, "its first frame ends early"});
  if (!rows) last_y = 0;
  // No row came: a black picture would pass for one.
  if (last_y == 0 && frame_height > 0)
    Fail(ErrorReason::kDamaged, {kName, "the file ends before its pixels"});
  picture.cut_short = last_y < frame_height;
  picture.pixels = out.Take();
  return picture;
}
