// What the GIF decoder does with the inputs the format leaves open:
//
// clang-format off
// | input                                        | result                                        |
// |----------------------------------------------|-----------------------------------------------|
// | the logical screen                           | the picture's size                            |
// | a screen 0 wide or 0 high                    | the first frame's size, the frame at 0, 0     |
// | the first frame (image descriptor)           | its pixels on the screen; later frames unread |
// | pixels of the screen outside the frame       | the global palette's background entry; black  |
// |                                              |   without a global palette or past its end    |
// | the frame's transparency index (its GCE)     | ignored: the palette entry's colour, as       |
// |                                              |   stored (as for BMP and PNG alpha); named in |
// |                                              |   the kind                                    |
// | local palette, else global, else none        | the frame's indices through it                |
// | an index past the palette (or without one)   | black                                         |
// | interlaced                                   | each pass's rows put in place                 |
// | a frame past the screen's edges              | clipped                                       |
// | an ICC profile (application ICCRGBG1 012)    | handed over whole, up to kMostProfileBytes    |
// | cut before the frame's pixels                | kDamaged "the file ends before its pixels"    |
// | cut in the frame's pixels                    | the rows read; the rest black                 |
// | a broken block, a code size past 8, a broken | kDamaged in our words                         |
// |   or short LZW stream                        |                                               |
// | no frame before the trailer                  | kDamaged                                      |
// | a screen past the memory available           | EOSError from its header, before any pixels   |
// clang-format on
#include "graphics/gif_decoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/exceptions.h"
#include "graphics/oriented_rows.h"
#include "graphics/source_stream.h"

namespace {

// giflib's LZW tables and state (about 30 KB), its structures and palettes.
constexpr std::uint64_t kLibraryBytes = std::uint64_t(64) << 10;
// The most of an embedded profile kept; a larger one is dropped.
constexpr std::size_t kMostProfileBytes = std::size_t(8) << 20;
constexpr const char* kBeforePixels = "the file ends before its pixels";

// giflib's input: our stream, and whether it ran out (the one way a read of
// giflib's fails short of a broken file).
struct Input {
  SourceStream* stream;
  bool ended = false;
};

int ReadInput(GifFileType* gif, GifByteType* out, int size) {
  auto* input = static_cast<Input*>(gif->UserData);
  if (size <= 0) return 0;
  const std::size_t got = input->stream->Read(out, std::size_t(size));
  if (got < std::size_t(size)) input->ended = true;
  return int(got);
}

struct CloseGif {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// giflib's error codes in our words. A read giflib calls failed without the
// input running out only for a code size past 8 bits.
std::string_view WordsFor(int error) {
  switch (error) {
    case D_GIF_ERR_READ_FAILED:
      return "its pixels' code size is past 8 bits";
    case D_GIF_ERR_WRONG_RECORD:
      return "it holds a block of a type GIF does not have";
    case D_GIF_ERR_DATA_TOO_BIG:
      return "its frame holds more pixels than its size";
    case D_GIF_ERR_IMAGE_DEFECT:
      return "its compressed pixels are broken";
    case D_GIF_ERR_EOF_TOO_SOON:
      return "its compressed pixels end before its frame does";
    default:
      return "its blocks are broken";
  }
}

// A failed call's reason, thrown after the call has returned.
[[noreturn]] void FailWith(int error, const Input& input) {
  input.stream->ThrowIfReadFailed();
  if (error == D_GIF_ERR_NOT_ENOUGH_MEM) Fail(ErrorReason::kNoMemory, {"reading a GIF picture"});
  if (input.ended) Fail(ErrorReason::kDamaged, {"GIF", kBeforePixels});
  Fail(ErrorReason::kDamaged, {"GIF", WordsFor(error)});
}

// B,G,R of every index a byte can hold: those past the palette black, so
// that no index reads outside it.
using Palette = std::array<std::uint8_t, 256 * 3>;

Palette PaletteOf(const ColorMapObject* map) {
  Palette bgr{};
  if (!map) return bgr;
  for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
    bgr[std::size_t(i) * 3] = map->Colors[i].Blue;
    bgr[std::size_t(i) * 3 + 1] = map->Colors[i].Green;
    bgr[std::size_t(i) * 3 + 2] = map->Colors[i].Red;
  }
  return bgr;
}

// What precedes the first frame and matters for it.
struct Extensions {
  std::optional<int> transparent;  // the last control block's index
  std::vector<std::uint8_t> icc;
};

// An application extension's first block, for an ICC profile.
constexpr std::string_view kIccApplication = "ICCRGBG1012";

// Reads the records up to the first frame's descriptor; then the
// descriptor.
Extensions ReadToFirstFrame(GifFileType* gif, const Input& input) {
  Extensions found;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) FailWith(gif->Error, input);
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type == TERMINATE_RECORD_TYPE) Fail(ErrorReason::kDamaged, {"GIF", "it holds no frame"});
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) FailWith(gif->Error, input);
    bool profile = false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block) {
      GraphicsControlBlock control;
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
        found.transparent.reset();
        if (control.TransparentColor != NO_TRANSPARENT_COLOR)
          found.transparent = control.TransparentColor;
      }
    } else if (code == APPLICATION_EXT_FUNC_CODE && block && block[0] == kIccApplication.size() &&
               std::equal(kIccApplication.begin(), kIccApplication.end(), block + 1)) {
      profile = true;
      found.icc.clear();
    }
    while (block) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) FailWith(gif->Error, input);
      if (profile && block) {
        if (found.icc.size() + block[0] > kMostProfileBytes) {
          profile = false;
          found.icc = {};
        } else {
          found.icc.insert(found.icc.end(), block + 1, block + 1 + block[0]);
        }
      }
    }
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) FailWith(gif->Error, input);
  return found;
}

// Where the frame stands on the picture, clipped to it.
struct Placement {
  std::int64_t width, height;  // the picture's
  std::int64_t left, top;      // the frame's corner
  std::int64_t columns;        // the frame's columns inside the picture
};

void Fill(std::uint8_t* bgr, std::int64_t n, const std::uint8_t* colour) {
  for (std::int64_t i = 0; i < n; ++i) std::memcpy(bgr + i * 3, colour, 3);
}

// A picture row through frame row `indices`: the screen beside the frame,
// the frame's visible columns through the palette.
void ComposeRow(std::uint8_t* row, const std::uint8_t* indices, const Placement& at,
                const Palette& palette, const std::uint8_t* background) {
  const std::int64_t left = std::min(at.left, at.width);
  Fill(row, left, background);
  std::uint8_t* out = row + left * 3;
  for (std::int64_t x = 0; x < at.columns; ++x, out += 3)
    std::memcpy(out, palette.data() + std::size_t(indices[x]) * 3, 3);
  Fill(out, at.width - left - at.columns, background);
}

// GIF's interlace: where each pass's rows stand.
struct Pass {
  int y0, dy;
};
constexpr Pass kPasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

// `version`: "87a" or "89a", as the signature says (giflib 5.2.1's
// DGifGetGifVersion reads the wrong byte of it).
std::string KindOf(const GifFileType* gif, std::string_view version, const Extensions& found) {
  const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
  std::string kind = "GIF, " + std::string(version);
  if (map) {
    kind += std::string(gif->Image.ColorMap ? ", local" : ", global") + " palette of " +
            std::to_string(map->ColorCount) + " colours";
  } else {
    kind += ", no palette";
  }
  if (gif->Image.Interlace) kind += ", interlaced";
  if (found.transparent) kind += ", transparency index " + std::to_string(*found.transparent);
  return kind;
}

}  // namespace

bool IsGif(std::span<const std::uint8_t> head) {
  return head.size() >= 6 && std::equal(head.begin(), head.begin() + 4, "GIF8") &&
         (head[4] == '7' || head[4] == '9') && head[5] == 'a';
}

DecodedPicture DecodeGifPicture(ByteSource& source, const LoadBudget& budget) {
  SourceStream stream(source);
  const std::span<const std::uint8_t> head = stream.Peek();
  const std::string_view version = head.size() >= 6 && head[4] == '7' ? "87a" : "89a";
  Input input{&stream};
  int error = 0;
  const std::unique_ptr<GifFileType, CloseGif> file(DGifOpen(&input, ReadInput, &error));
  if (!file) FailWith(error, input);
  GifFileType* const gif = file.get();
  const std::int64_t screen_width = gif->SWidth, screen_height = gif->SHeight;
  const std::uint64_t fixed_working = SourceStream::kChunk + kLibraryBytes;
  // A screen is weighed from its header alone, so that a giant one with a
  // few bytes after it is refused as such; again below with all it needs.
  if (screen_width > 0 && screen_height > 0)
    budget.Check(screen_width, screen_height, fixed_working);

  Extensions found = ReadToFirstFrame(gif, input);
  const GifImageDesc& frame = gif->Image;
  // A screen without area is taken for none: the frame alone is the picture.
  const bool own_screen = screen_width == 0 || screen_height == 0;
  Placement at;
  at.width = own_screen ? frame.Width : screen_width;
  at.height = own_screen ? frame.Height : screen_height;
  at.left = own_screen ? 0 : frame.Left;
  at.top = own_screen ? 0 : frame.Top;
  at.columns = at.left < at.width ? std::min<std::int64_t>(frame.Width, at.width - at.left) : 0;
  if (at.width == 0 || at.height == 0)
    Fail(ErrorReason::kDamaged, {"GIF", "neither its screen nor its first frame has pixels"});

  DecodedPicture picture;
  picture.format = PictureFormatId::kGif;
  picture.kind = KindOf(gif, version, found);
  picture.stored_width = at.width;
  picture.stored_height = at.height;
  picture.bits_per_sample = 8;
  picture.colour.icc = std::move(found.icc);

  const bool interlaced = frame.Interlace;
  const std::uint64_t row_bytes = std::uint64_t(at.width) * 3;
  budget.Check(at.width, at.height,
               fixed_working + std::uint64_t(frame.Width) + (interlaced ? row_bytes : 0) +
                   picture.colour.icc.size());

  const Palette palette = PaletteOf(frame.ColorMap ? frame.ColorMap : gif->SColorMap);
  std::uint8_t background[3] = {0, 0, 0};
  if (gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
    const GifColorType& c = gif->SColorMap->Colors[gif->SBackGroundColor];
    background[0] = c.Blue;
    background[1] = c.Green;
    background[2] = c.Red;
  }

  OrientedRows rows(at.width, at.height, Orientation::kAsStored,
                    interlaced ? OrientedRows::Order::kAny : OrientedRows::Order::kTopFirst);
  std::vector<std::uint8_t> line(std::size_t(frame.Width));
  // False where the input ends inside the frame: the rest stays black.
  const auto read_line = [&]() {
    // A frame 0 wide has no pixel data to read: giflib would read on past it.
    if (frame.Width == 0) return true;
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_OK) return true;
    stream.ThrowIfReadFailed();
    if (!input.ended) FailWith(gif->Error, input);
    picture.cut_short = true;
    return false;
  };
  const std::int64_t frame_end = std::min<std::int64_t>(at.top + frame.Height, at.height);
  const std::int64_t frame_top = std::min(at.top, at.height);
  if (!interlaced) {
    const auto background_rows = [&](std::int64_t from, std::int64_t to) {
      for (std::int64_t y = from; y < to; ++y) {
        Fill(rows.Row(y), at.width, background);
        rows.Commit(y);
      }
    };
    background_rows(0, frame_top);
    bool whole = true;
    // Rows past the picture's bottom are not read.
    for (std::int64_t y = frame_top; y < frame_end; ++y) {
      if (!read_line()) {
        rows.BlackFrom(y);
        whole = false;
        break;
      }
      ComposeRow(rows.Row(y), line.data(), at, palette, background);
      rows.Commit(y);
    }
    if (whole) background_rows(std::max(frame_top, frame_end), at.height);
  } else {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(row_bytes));
    Fill(row.data(), at.width, background);
    for (std::int64_t y = 0; y < frame_top; ++y) rows.PutPixels(y, 0, 1, row.data(), at.width);
    bool whole = true;
    // Rows past the picture's bottom are read while a later pass has rows
    // above it, and no longer.
    std::int64_t unseen = frame_end - frame_top;
    for (const Pass& pass : kPasses) {
      for (std::int64_t r = pass.y0; whole && unseen > 0 && r < frame.Height; r += pass.dy) {
        whole = read_line();
        if (!whole || at.top + r >= at.height) continue;
        ComposeRow(row.data(), line.data(), at, palette, background);
        rows.PutPixels(at.top + r, 0, 1, row.data(), at.width);
        --unseen;
      }
    }
    if (whole) {
      Fill(row.data(), at.width, background);
      for (std::int64_t y = std::max(frame_top, frame_end); y < at.height; ++y)
        rows.PutPixels(y, 0, 1, row.data(), at.width);
    }
  }
  picture.pixels = rows.Take();
  return picture;
}
