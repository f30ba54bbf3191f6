#include "graphics/webp_decoder.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "graphics/background_task.h"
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
struct FreeOutput {
  WebPDecBuffer* buffer;
  ~FreeOutput() { WebPFreeDecBuffer(buffer); }
};

// The frame goes to the decoder in about this many pieces, none smaller
// than the least.
constexpr std::size_t kFeeds = 32;
constexpr std::size_t kLeastFeedBytes = std::size_t(16) << 10;
// A simple file at least this large is read ahead of its decode; its
// chunks are looked at once this much of it is there.
constexpr std::uint64_t kReadAheadBytes = std::uint64_t(1) << 20;
constexpr std::uint64_t kHeadWaitBytes = std::uint64_t(256) << 10;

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

// What the demuxer finds of the first frame, checked.
struct FrameInfo {
  WebPData fragment{};
  int x0 = 0, y0 = 0, width = 0, height = 0;
  bool complete = false;
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
};

// The file's chunks over `data` (the file, or the start of it): the frame,
// and the profile and turn into `picture`. Throws the reason a file whose
// chunks are not sound gives.
FrameInfo Examine(WebPData data, DecodedPicture& picture) {
  FrameInfo info;
  const std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemuxPartial(&data, &info.state));
  if (!demux || info.state == WEBP_DEMUX_PARSING_HEADER) {
    if (info.state == WEBP_DEMUX_PARSING_HEADER)
      Fail(ErrorReason::kDamaged, {kName, "the file ends inside its chunks' headers"});
    Fail(ErrorReason::kDamaged, {kName, "its chunks cannot be read"});
  }
  const std::span<const std::uint8_t> icc = ChunkOf(demux.get(), "ICCP");
  picture.colour.icc.assign(icc.begin(), icc.end());
  const std::span<const std::uint8_t> exif = ChunkOf(demux.get(), "EXIF");
  picture.orientation = ExifOrientation(exif);
  if (WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH) != std::uint32_t(picture.stored_width) ||
      WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT) != std::uint32_t(picture.stored_height))
    Fail(ErrorReason::kDamaged, {kName, "its sizes disagree"});

  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) {
    WebPDemuxReleaseIterator(&frame);
    if (info.state != WEBP_DEMUX_DONE)
      Fail(ErrorReason::kDamaged, {kName, "the file ends before its first frame"});
    Fail(ErrorReason::kDamaged, {kName, "it has no picture"});
  }
  info.fragment = frame.fragment;
  info.x0 = frame.x_offset;
  info.y0 = frame.y_offset;
  info.width = frame.width;
  info.height = frame.height;
  info.complete = frame.complete;
  WebPDemuxReleaseIterator(&frame);
  if (info.x0 + std::int64_t(info.width) > picture.stored_width ||
      info.y0 + std::int64_t(info.height) > picture.stored_height)
    Fail(ErrorReason::kDamaged, {kName, "its first frame lies outside its canvas"});
  return info;
}

// The file's bytes in one buffer: read whole at once, or (ahead) on a
// thread of its own a piece at a time while the decoder takes what is
// there. The count of bytes there is stored with release once they are
// read and loaded with acquire; its top bit says the read is over.
class FileBytes {
 public:
  FileBytes(ByteSource& source, bool ahead)
      : size_(source.Size()), bytes_(new std::uint8_t[std::size_t(size_)]) {
    if (!ahead) {
      Read(source, std::atomic<bool>(false));
      return;
    }
    try {
      reader_.Start(
          [this, &source](const std::atomic<bool>& cancel) noexcept { Read(source, cancel); });
      ahead_ = true;
    } catch (const std::system_error&) {
      Read(source, std::atomic<bool>(false));  // no thread to be had
    }
  }
  ~FileBytes() {
    reader_.Cancel();
    reader_.Join();
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  bool Ahead() const { return ahead_; }
  const std::uint8_t* Data() const { return bytes_.get(); }

  // Bytes [0, end) of the file, or all there are where it ends first (the
  // read's failure thrown); how many are there.
  std::uint64_t Wait(std::uint64_t end) {
    end = std::min(end, size_);
    for (;;) {
      const std::uint64_t now = there_.load(std::memory_order_acquire);
      const std::uint64_t bytes = now & ~kOver;
      if ((now & kOver) && failure_) std::rethrow_exception(failure_);
      if (bytes >= end || (now & kOver)) return bytes;
      there_.wait(now, std::memory_order_acquire);
    }
  }
  WebPData Start(std::uint64_t end) { return {bytes_.get(), std::size_t(Wait(end))}; }
  // The whole file, as ReadExactly gives it: EReadError where it is shorter now.
  WebPData WaitForAll() {
    if (Wait(size_) < size_) throw EReadError();
    return {bytes_.get(), std::size_t(size_)};
  }

  // Where a simple file's one chunk ends, by its header and the RIFF
  // size, within the file.
  std::uint64_t ChunkEnd(const std::uint8_t* head) const {
    const auto le32 = [](const std::uint8_t* p) {
      return std::uint64_t(p[0]) | std::uint64_t(p[1]) << 8 | std::uint64_t(p[2]) << 16 |
             std::uint64_t(p[3]) << 24;
    };
    return std::min({size_, 8 + le32(head + 4), 20 + le32(head + 16)});
  }

 private:
  static constexpr std::uint64_t kOver = std::uint64_t(1) << 63;
  static constexpr std::uint64_t kPieceBytes = std::uint64_t(1) << 20;

  void Read(ByteSource& source, const std::atomic<bool>& cancel) noexcept {
    std::uint64_t at = 0;
    try {
      while (at < size_ && !cancel.load(std::memory_order_relaxed)) {
        const std::uint64_t want = std::min(kPieceBytes, size_ - at);
        const std::uint64_t got = source.ReadAt(at, {bytes_.get() + at, std::size_t(want)});
        at += got;
        if (got < want) break;  // the file is shorter now
        there_.store(at, std::memory_order_release);
        there_.notify_all();
      }
    } catch (...) {
      failure_ = std::current_exception();
    }
    there_.store(at | kOver, std::memory_order_release);
    there_.notify_all();
  }

  const std::uint64_t size_;
  const std::unique_ptr<std::uint8_t[]> bytes_;
  std::exception_ptr failure_;  // written before the read is over
  std::atomic<std::uint64_t> there_{0};
  bool ahead_ = false;
  BackgroundTask reader_;  // last: joined before the rest goes
};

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

  // The whole file is held (the demuxer reads chunks in place); a lossless
  // frame (and an alpha plane) is decoded into 32-bit pixels of libwebp's,
  // and a frame turned 5-8 whole into a B,G,R buffer of its own besides (the
  // turn is known only once the file is read: weighed anyway). All that is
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

  // A simple file (one VP8L or VP8 chunk: no turn, no profile, no
  // animation) of some size is read on a thread of its own while its first
  // pieces decode; any other is read whole first, as the demuxer needs it.
  const bool simple = head_bytes >= 20 && (std::memcmp(head + 12, "VP8L", 4) == 0 ||
                                           std::memcmp(head + 12, "VP8 ", 4) == 0);
  FileBytes file(source, simple && file_bytes >= kReadAheadBytes);
  std::optional<FrameInfo> info;
  if (file.Ahead()) {
    try {
      info = Examine(file.Start(kHeadWaitBytes), picture);
    } catch (const Exception&) {
      info.reset();  // the whole file says why, below
    }
  }
  if (!info) info = Examine(file.WaitForAll(), picture);
  const WebPData fragment = info->fragment;
  picture.kind = KindOf(fragment, features.has_animation);
  const int x0 = info->x0, y0 = info->y0;
  const int frame_width = info->width, frame_height = info->height;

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
  // A failure stops the feed; it is thrown once the file's chunks are known
  // to be sound, as they are checked first when the file is read whole.
  const std::size_t fragment_offset = std::size_t(fragment.bytes - file.Data());
  // Read ahead, the demuxer saw only the start of the frame: its chunk's
  // header says how long it is.
  const std::uint64_t chunk_end = file.Ahead() ? file.ChunkEnd(head) : 0;
  const std::size_t frame_bytes =
      file.Ahead() ? std::size_t(chunk_end > fragment_offset ? chunk_end - fragment_offset : 0)
                   : fragment.size;
  const std::size_t piece = std::max(kLeastFeedBytes, frame_bytes / kFeeds);
  const std::int64_t ahead = 2 * (std::int64_t(frame_height) / std::int64_t(kFeeds) + 1);
  const std::uint8_t* const fragment_start = fragment.bytes;
  VP8StatusCode decoded = VP8_STATUS_SUSPENDED;
  bool sizes_wrong = false;
  const std::uint8_t* rows = nullptr;
  int last_y = 0, shown = 0;  // rows [0, shown) of the frame are in the picture
  std::size_t fed = 0;
  const auto feed = [&](std::size_t limit, bool ahead_of_read) {
    while (fed < limit && decoded == VP8_STATUS_SUSPENDED && !sizes_wrong) {
      std::size_t want = std::min(limit, fed + piece);
      if (ahead_of_read) {
        const std::uint64_t there = file.Wait(fragment_offset + want) - fragment_offset;
        want = std::size_t(std::min<std::uint64_t>(want, there));
        if (want <= fed) return;  // the file ends here: the whole file says how
      }
      fed = want;
      if (in_place) out.Ready(y0 + shown + ahead);
      decoded = WebPIUpdate(decoder.get(), fragment_start, fed);
      if (decoded != VP8_STATUS_OK && decoded != VP8_STATUS_SUSPENDED) return;
      int got_width = 0, got_height = 0, stride = 0;
      rows = WebPIDecGetRGB(decoder.get(), &last_y, &got_width, &got_height, &stride);
      if (!rows) continue;
      if (got_width != frame_width || got_height != frame_height) {
        sizes_wrong = true;
        return;
      }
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
  };
  if (file.Ahead()) {
    // Up to the end the file's header gives the chunk; then the whole file
    // is examined as when it is read first, and must hold the same frame.
    feed(frame_bytes, true);
    const Orientation turned = picture.orientation;
    info = Examine(file.WaitForAll(), picture);
    if (info->fragment.bytes != fragment_start || info->fragment.size < fed || info->x0 != x0 ||
        info->y0 != y0 || info->width != frame_width || info->height != frame_height ||
        picture.orientation != turned)
      Fail(ErrorReason::kDamaged, {kName, "its chunks cannot be read"});
  }
  if (decoded != VP8_STATUS_OK && decoded != VP8_STATUS_SUSPENDED)
    FailFor(decoded, "its first frame");
  if (sizes_wrong) Fail(ErrorReason::kDamaged, {kName, "its first frame's sizes disagree"});
  feed(info->fragment.size, false);
  if (decoded != VP8_STATUS_OK && decoded != VP8_STATUS_SUSPENDED)
    FailFor(decoded, "its first frame");
  if (sizes_wrong) Fail(ErrorReason::kDamaged, {kName, "its first frame's sizes disagree"});
  if (decoded == VP8_STATUS_SUSPENDED && info->complete && info->state == WEBP_DEMUX_DONE)
    Fail(ErrorReason::kDamaged, {kName, "its first frame ends early"});
  if (!rows) last_y = 0;
  // No row came: a black picture would pass for one.
  if (last_y == 0 && frame_height > 0)
    Fail(ErrorReason::kDamaged, {kName, "the file ends before its pixels"});
  picture.cut_short = last_y < frame_height;
  picture.pixels = out.Take();
  return picture;
}
