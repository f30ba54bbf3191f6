#include "graphics/jxl_decoder.h"

#include <dlfcn.h>
#include <jxl/decode.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/exceptions.h"
#include "graphics/oriented_rows.h"

// ---- What libjxl prints ----

// Debian's libjxl 0.7 prints a line to the terminal for every failure inside
// it, through the C library's __vfprintf_chk (its only printing calls, with
// __fprintf_chk and __printf_chk); it has no call, hook or variable of the
// environment that stops it. So the program defines those entries itself:
// on a thread inside a JPEG XL decode (libjxl runs on the caller's thread
// alone: no parallel runner is given), what is printed is kept for the
// reason and goes nowhere else; any other call goes on to the C library's.
// A flag a thread rather than the terminal's descriptor moved aside, which
// would silence every thread meanwhile: thumbnails decode on workers while
// the GUI thread may print.
namespace {

struct LibraryWords {
  bool inside = false;  // this thread is in DecodeJxlPicture
  char last[240] = {};
};
thread_local LibraryWords t_words;

using VfprintfChk = int (*)(FILE*, int, const char*, va_list);

int ForwardVfprintfChk(FILE* stream, int flag, const char* format, va_list args) {
  // The C library's own: the next definition after the program's.
  static const auto real = reinterpret_cast<VfprintfChk>(dlsym(RTLD_NEXT, "__vfprintf_chk"));
  return real ? real(stream, flag, format, args) : std::vfprintf(stream, format, args);
}

// Whether the call is libjxl's, kept here. It prints a line where a check
// fails, then one for each caller that passes the failure on, and recovers
// from some (a group cut short): the last line that is no caller's is the
// one that says why the decode failed.
bool KeptFromTerminal(FILE* stream, const char* format, va_list args) {
  LibraryWords& words = t_words;
  if (!words.inside || (stream != stderr && stream != stdout)) return false;
  char line[sizeof words.last];
  std::vsnprintf(line, sizeof line, format, args);
  if (!std::strstr(line, "JXL_RETURN_IF_ERROR")) std::memcpy(words.last, line, sizeof line);
  return true;
}

// Kept, or printed by the C library: `args` is read by one of the two only,
// since KeptFromTerminal reads it where it keeps the call.
int Print(FILE* stream, int flag, const char* format, va_list args) {
  return KeptFromTerminal(stream, format, args) ? 0
                                                : ForwardVfprintfChk(stream, flag, format, args);
}

// While it lives, what libjxl prints on this thread is kept.
struct KeepLibraryWords {
  KeepLibraryWords() { t_words = {true, {}}; }
  ~KeepLibraryWords() { t_words.inside = false; }
  KeepLibraryWords(const KeepLibraryWords&) = delete;
  KeepLibraryWords& operator=(const KeepLibraryWords&) = delete;

  // " (what libjxl said)", without its source file, line and check's name;
  // empty when it said nothing.
  static std::string Said() {
    std::string_view said = t_words.last;
    // "./lib/jxl/decode.cc:1972: file type box ...": from after the line number.
    const std::size_t colon = said.find(": ");
    if (colon != std::string_view::npos && colon > 0 &&
        std::isdigit(static_cast<unsigned char>(said[colon - 1])))
      said.remove_prefix(colon + 2);
    constexpr std::string_view kCheck = "JXL_FAILURE: ";
    if (said.substr(0, kCheck.size()) == kCheck) said.remove_prefix(kCheck.size());
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.remove_suffix(1);
    return said.empty() ? std::string() : " (" + std::string(said) + ")";
  }
};

}  // namespace

extern "C" int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args) {
  return Print(stream, flag, format, args);
}

extern "C" int __fprintf_chk(FILE* stream, int flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = Print(stream, flag, format, args);
  va_end(args);
  return written;
}

extern "C" int __printf_chk(int flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = Print(stdout, flag, format, args);
  va_end(args);
  return written;
}

namespace {

constexpr std::string_view kName = "JPEG XL";
constexpr std::size_t kChunk = std::size_t(64) << 10;
// What libjxl may hold before the header has been weighed.
constexpr std::uint64_t kHeaderBytes = std::uint64_t(64) << 20;
// libjxl works on planes of 32-bit floats or integers, a few a sample: what
// a pixel of the frame costs it, besides the picture.
constexpr std::uint64_t kLibraryBytesPerPixel = 24;

// Every allocation libjxl makes goes through here and is held to the limit
// the budget weighed: a header that lies cannot make it take more.
struct Allowance {
  std::uint64_t limit = kHeaderBytes;
  std::uint64_t held = 0;
};
constexpr std::size_t kPrefix = 16;  // the size, kept in front (keeps malloc's alignment)

void* Allocate(void* opaque, size_t size) {
  auto& a = *static_cast<Allowance*>(opaque);
  if (size > a.limit - std::min(a.limit, a.held)) return nullptr;
  auto* block = static_cast<std::uint8_t*>(std::malloc(size + kPrefix));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  a.held += size;
  return block + kPrefix;
}

void Free(void* opaque, void* address) {
  if (!address) return;
  auto* block = static_cast<std::uint8_t*>(address) - kPrefix;
  size_t size;
  std::memcpy(&size, block, sizeof size);
  static_cast<Allowance*>(opaque)->held -= size;
  std::free(block);
}

struct DecoderDestroy {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};

// The rows as libjxl gives them (any order, a run of a row at a time),
// converted to B,G,R and placed through the turn.
struct Sink {
  OrientedRows* out = nullptr;
  int channels = 3;   // 1: gray
  bool wide = false;  // 16-bit samples
  std::vector<std::uint8_t> bgr;
  std::atomic<bool> any{false};  // a run of pixels came
};

void TakeRun(void* opaque, size_t x, size_t y, size_t n, const void* pixels) {
  auto& s = *static_cast<Sink*>(opaque);
  if (s.bgr.size() < n * 3) return;  // never: sized for a whole row
  std::uint8_t* dst = s.bgr.data();
  if (s.wide) {
    const auto* src = static_cast<const std::uint16_t*>(pixels);
    for (size_t i = 0; i < n; ++i, dst += 3, src += s.channels) {
      dst[2] = SampleTo8(src[0]);
      dst[1] = SampleTo8(src[s.channels == 3 ? 1 : 0]);
      dst[0] = SampleTo8(src[s.channels == 3 ? 2 : 0]);
    }
  } else {
    const auto* src = static_cast<const std::uint8_t*>(pixels);
    for (size_t i = 0; i < n; ++i, dst += 3, src += s.channels) {
      dst[2] = src[0];
      dst[1] = src[s.channels == 3 ? 1 : 0];
      dst[0] = src[s.channels == 3 ? 2 : 0];
    }
  }
  s.out->PutPixels(std::int64_t(y), std::int64_t(x), 1, s.bgr.data(), std::int64_t(n));
  s.any.store(true, std::memory_order_relaxed);
}

bool IsSrgb(const JxlColorEncoding& c) {
  return c.color_space == JXL_COLOR_SPACE_RGB && c.white_point == JXL_WHITE_POINT_D65 &&
         c.primaries == JXL_PRIMARIES_SRGB && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The file's own colours: its ICC profile; for colours it names rather than
// profiles, libjxl's profile of them, unless they are sRGB (what an
// untagged picture is taken as).
void ReadColour(const JxlDecoder* decoder, ColourInfo& colour) {
  JxlColorEncoding encoding;
  if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                         &encoding) == JXL_DEC_SUCCESS &&
      (IsSrgb(encoding) || encoding.color_space == JXL_COLOR_SPACE_GRAY))
    return;
  size_t size = 0;
  if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &size) !=
          JXL_DEC_SUCCESS ||
      size == 0)
    return;
  colour.icc.resize(size);
  if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                     colour.icc.data(), size) != JXL_DEC_SUCCESS)
    colour.icc.clear();
}

}  // namespace

bool IsJxl(std::span<const std::uint8_t> head) {
  static constexpr std::uint8_t kBox[12] = {0,   0,   0,    12,   'J',  'X',
                                            'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return (head.size() >= 2 && head[0] == 0xFF && head[1] == 0x0A) ||
         (head.size() >= 12 && std::memcmp(head.data(), kBox, 12) == 0);
}

DecodedPicture DecodeJxlPicture(ByteSource& source, const LoadBudget& budget) {
  const KeepLibraryWords keep;  // first: libjxl prints as late as its decoder's end
  Allowance allowance;
  const JxlMemoryManager manager{&allowance, Allocate, Free};
  const std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(JxlDecoderCreate(&manager));
  if (!decoder) Fail(ErrorReason::kNoMemory, {"the JPEG XL decoder"});
  JxlDecoder* const d = decoder.get();
  if (JxlDecoderSubscribeEvents(
          d, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(d, JXL_TRUE) != JXL_DEC_SUCCESS)
    Fail(ErrorReason::kNoMemory, {"the JPEG XL decoder"});

  DecodedPicture picture;
  picture.format = PictureFormatId::kJxl;
  std::optional<OrientedRows> out;
  Sink sink;
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};

  // The file a chunk at a time; what libjxl has not taken stays in front.
  // The input is never closed: libjxl then answers a cut file by asking for
  // more (closed, it would fail without saying it was cut).
  std::vector<std::uint8_t> input;
  std::uint64_t next = 0;
  const auto more = [&]() {
    const std::size_t kept = JxlDecoderReleaseInput(d);
    input.erase(input.begin(), input.end() - std::ptrdiff_t(std::min(kept, input.size())));
    const std::size_t held = input.size();
    input.resize(held + kChunk);
    const std::uint64_t got =
        next < source.Size() ? source.ReadAt(next, {input.data() + held, kChunk}) : 0;
    input.resize(held + std::size_t(got));
    next += got;
    JxlDecoderSetInput(d, input.data(), input.size());
  };
  more();

  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(d);
    if (status == JXL_DEC_NEED_MORE_INPUT) {
      if (next >= source.Size()) {  // libjxl holds all there is
        if (!out) Fail(ErrorReason::kDamaged, {kName, "the file ends inside its header"});
        // No group came: a black picture would pass for one.
        if (!sink.any.load(std::memory_order_relaxed))
          Fail(ErrorReason::kDamaged, {kName, "the file ends before its pixels"});
        picture.cut_short = true;  // the groups decoded before the cut are there
        break;
      }
      more();
    } else if (status == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info;
      if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS)
        Fail(ErrorReason::kDamaged, {kName, "its header cannot be read"});
      picture.stored_width = info.xsize;
      picture.stored_height = info.ysize;
      picture.bits_per_sample = int(info.bits_per_sample);
      picture.orientation = OrientationOf(info.orientation);
      picture.kind = std::string(kName) + (info.uses_original_profile ? ", lossless" : ", lossy") +
                     ", " + std::to_string(info.bits_per_sample) + "-bit" +
                     (info.num_color_channels == 1 ? " gray" : "");
      if (info.xsize == 0 || info.ysize == 0)
        Fail(ErrorReason::kDamaged, {kName, "it has no size"});
      const std::uint64_t pixels = std::uint64_t(info.xsize) * info.ysize;
      const std::uint64_t library = pixels * kLibraryBytesPerPixel + kHeaderBytes;
      budget.Check(info.xsize, info.ysize,
                   library + OrientedRows::WorkingBytes(info.xsize, picture.orientation));
      allowance.limit = library;
      sink.channels = info.num_color_channels == 1 ? 1 : 3;
      sink.wide = info.bits_per_sample > 8;
      format = {std::uint32_t(sink.channels), sink.wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                JXL_NATIVE_ENDIAN, 0};
      sink.bgr.resize(std::size_t(info.xsize) * 3);
      out.emplace(info.xsize, info.ysize, picture.orientation, OrientedRows::Order::kAny);
      sink.out = &*out;
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      ReadColour(d, picture.colour);
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      if (JxlDecoderSetImageOutCallback(d, &format, TakeRun, &sink) != JXL_DEC_SUCCESS)
        Fail(ErrorReason::kKindNotRead, {kName, "its samples cannot be given as 8 or 16 bits"});
    } else if (status == JXL_DEC_FULL_IMAGE || status == JXL_DEC_SUCCESS) {
      break;  // the first frame
    } else {
      if (allowance.held >= allowance.limit / 2 && out)
        Fail(ErrorReason::kNoMemory, {"the JPEG XL decoder"});
      Fail(ErrorReason::kDamaged,
           {kName, std::string(out ? "its pixels cannot be decoded" : "its header cannot be read") +
                       KeepLibraryWords::Said()});
    }
  }
  if (!out) Fail(ErrorReason::kDamaged, {kName, "the file ends inside its header"});
  picture.pixels = out->Take();
  return picture;
}
