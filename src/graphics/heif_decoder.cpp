#include "graphics/heif_decoder.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "graphics/exceptions.h"
#include "graphics/oriented_rows.h"

namespace {

// The largest side libheif is let take (its own check, before it decodes);
// the budget weighs the rest.
constexpr int kMostSide = 1 << 16;

// ---- The file, through libheif's reader ----

// libheif pulls through these; none throws into its frames: a failed read is
// kept and thrown once libheif has returned.
struct HeifInput {
  explicit HeifInput(ByteSource& s) : source(s) {}
  ByteSource& source;
  std::int64_t at = 0;
  std::exception_ptr read_failure;
};

std::int64_t Position(void* user) { return static_cast<HeifInput*>(user)->at; }

int Read(void* out, size_t size, void* user) {
  auto& in = *static_cast<HeifInput*>(user);
  try {
    const std::uint64_t at = std::uint64_t(in.at);
    const std::uint64_t got =
        at >= in.source.Size() ? 0 : in.source.ReadAt(at, {static_cast<std::uint8_t*>(out), size});
    in.at += std::int64_t(got);
    if (got == size) return 0;
  } catch (...) {
    if (!in.read_failure) in.read_failure = std::current_exception();
  }
  return 1;
}

int Seek(std::int64_t position, void* user) {
  auto& in = *static_cast<HeifInput*>(user);
  if (position < 0 || std::uint64_t(position) > in.source.Size()) return 1;
  in.at = position;
  return 0;
}

heif_reader_grow_status WaitForSize(std::int64_t target, void* user) {
  auto& in = *static_cast<HeifInput*>(user);
  if (target >= 0 && std::uint64_t(target) <= in.source.Size())
    return heif_reader_grow_status_size_reached;
  return heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kReader = {1, Position, Read, Seek, WaitForSize};

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// A libheif error as one of our reasons, the library's words after ours.
[[noreturn]] void FailFor(const heif_error& error, const HeifInput& in, std::string_view name,
                          const std::string& where) {
  if (in.read_failure) std::rethrow_exception(in.read_failure);
  // libheif asks past the end while it looks for boxes: only its own "end
  // of data" says the file was cut. libheif decodes a picture whole, so a
  // cut one has no rows to show.
  if (error.subcode == heif_suberror_End_of_data)
    Fail(ErrorReason::kDamaged, {name, "the file is cut short, so " + where});
  std::string said = error.message ? error.message : "";
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  const std::string words = where + " (" + said + ")";
  switch (error.code) {
    case heif_error_Memory_allocation_error:
      if (error.subcode == heif_suberror_Security_limit_exceeded)
        Fail(ErrorReason::kKindNotRead, {name, "a picture larger than libheif reads " + words});
      Fail(ErrorReason::kNoMemory, {"the " + std::string(name) + " decoder"});
    case heif_error_Unsupported_feature:
    case heif_error_Unsupported_filetype:
      Fail(ErrorReason::kKindNotRead, {name, words});
    default:
      Fail(ErrorReason::kDamaged, {name, words});
  }
}

void ReadColour(const heif_image_handle* handle, ColourInfo& colour) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    colour.icc.resize(size);
    if (size == 0 ||
        heif_image_handle_get_raw_color_profile(handle, colour.icc.data()).code != heif_error_Ok)
      colour.icc.clear();
  }
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
    colour.nclx =
        Nclx{std::uint16_t(nclx->color_primaries), std::uint16_t(nclx->transfer_characteristics),
             std::uint16_t(nclx->matrix_coefficients), nclx->full_range_flag != 0};
  }
  heif_nclx_color_profile_free(nclx);
}

// Samples of `bits` (9-16) to 8, by the one rounding rule for 16-bit
// samples, stretched to their range.
inline std::uint8_t WideTo8(std::uint16_t v, std::uint32_t top) {
  return std::uint8_t((std::min<std::uint32_t>(v, top) * 255 + top / 2) / top);
}

DecodedPicture Decode(ByteSource& source, const LoadBudget& budget, PictureFormatId id,
                      std::string_view name, heif_compression_format compression,
                      std::string_view codec) {
  if (!heif_have_decoder_for_format(compression))
    Fail(ErrorReason::kKindNotRead, {name, "libheif has no " + std::string(codec) + " decoder"});
  HeifInput in(source);
  const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) Fail(ErrorReason::kNoMemory, {"the " + std::string(name) + " decoder"});
  heif_context_set_maximum_image_size_limit(context.get(), kMostSide);
  heif_context_set_max_decoding_threads(context.get(), 0);
  heif_error error = heif_context_read_from_reader(context.get(), &kReader, &in, nullptr);
  if (error.code != heif_error_Ok) FailFor(error, in, name, "its boxes cannot be read");
  heif_image_handle* raw_handle = nullptr;
  error = heif_context_get_primary_image_handle(context.get(), &raw_handle);
  const std::unique_ptr<heif_image_handle, HandleRelease> handle(raw_handle);
  if (error.code != heif_error_Ok) FailFor(error, in, name, "it has no primary picture");

  DecodedPicture picture;
  picture.format = id;
  // libheif applies the file's crop, rotation and mirroring itself, and
  // says only the size as shown (ispe's is the coded picture's, before the
  // crop): that is the stored size too. No EXIF turn after it.
  const std::int64_t width = heif_image_handle_get_width(handle.get());
  const std::int64_t height = heif_image_handle_get_height(handle.get());
  picture.stored_width = width;
  picture.stored_height = height;
  const int bits = std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle.get()));
  picture.bits_per_sample = bits;
  picture.kind =
      std::string(name) + ", " + std::string(codec) + ", " + std::to_string(bits) + "-bit";
  if (heif_image_handle_has_alpha_channel(handle.get())) picture.kind += ", alpha";
  if (width <= 0 || height <= 0) Fail(ErrorReason::kDamaged, {name, "it has no size"});
  ReadColour(handle.get(), picture.colour);

  // libheif decodes whole: the coded planes (up to 3 samples of 2 bytes a
  // pixel), then its interleaved R,G,B picture; the file's coded data is
  // read into memory too.
  // The coded planes are of ispe's size, before the crop, padded by the
  // codec to its blocks (HEVC's 64, AV1's up to 128 pixels); a grid's output
  // is allocated at the size its own box gives. libheif is told the largest
  // side weighed here, so that a part announcing more is refused rather than
  // allocated past the budget.
  const auto coded = [](std::int64_t shown, int ispe) {
    return (std::max<std::int64_t>(shown, ispe) + 127) / 128 * 128;
  };
  const std::int64_t coded_width = coded(width, heif_image_handle_get_ispe_width(handle.get()));
  const std::int64_t coded_height = coded(height, heif_image_handle_get_ispe_height(handle.get()));
  const std::uint64_t pixels = std::uint64_t(coded_width) * std::uint64_t(coded_height);
  const std::uint64_t sample_bytes = bits > 8 ? 2 : 1;
  budget.Check(width, height, pixels * sample_bytes * 6 + source.Size());
  heif_context_set_maximum_image_size_limit(
      context.get(),
      int(std::min<std::int64_t>(std::max(coded_width, coded_height) + 1, kMostSide)));

  const std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) Fail(ErrorReason::kNoMemory, {"the " + std::string(name) + " decoder"});
  options->ignore_transformations = 0;
  options->convert_hdr_to_8bit = 0;
  heif_image* raw_image = nullptr;
  error = heif_decode_image(
      handle.get(), &raw_image, heif_colorspace_RGB,
      bits > 8 ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB, options.get());
  const std::unique_ptr<heif_image, ImageRelease> image(raw_image);
  // Past the size weighed: a part (a grid's output, say) says it is larger
  // than the picture it makes.
  if (error.code != heif_error_Ok && error.subcode == heif_suberror_Security_limit_exceeded)
    Fail(ErrorReason::kDamaged, {name, "a part of it is larger than the picture it makes"});
  if (error.code != heif_error_Ok) FailFor(error, in, name, "its picture cannot be decoded");
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!plane || heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
      heif_image_get_height(image.get(), heif_channel_interleaved) != height)
    Fail(ErrorReason::kDamaged, {name, "its decoded picture is not its size"});
  const int range = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
  const std::uint32_t top = (1u << std::clamp(range, 9, 16)) - 1;

  OrientedRows out(width, height, Orientation::kAsStored);
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* src = plane + std::size_t(y) * std::size_t(stride);
    std::uint8_t* dst = out.Row(y);
    if (bits > 8) {
      for (std::int64_t x = 0; x < width; ++x, src += 6, dst += 3) {
        dst[0] = WideTo8(std::uint16_t(src[4] | src[5] << 8), top);
        dst[1] = WideTo8(std::uint16_t(src[2] | src[3] << 8), top);
        dst[2] = WideTo8(std::uint16_t(src[0] | src[1] << 8), top);
      }
    } else {
      for (std::int64_t x = 0; x < width; ++x, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
    }
    out.Commit(y);
  }
  picture.pixels = out.Take();
  return picture;
}

bool MajorBrandIn(std::span<const std::uint8_t> head, std::initializer_list<const char*> brands) {
  if (head.size() < 12 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
  for (const char* brand : brands)
    if (std::memcmp(head.data() + 8, brand, 4) == 0) return true;
  return false;
}

}  // namespace

bool IsHeif(std::span<const std::uint8_t> head) {
  return MajorBrandIn(
      head, {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1"});
}

bool IsAvif(std::span<const std::uint8_t> head) { return MajorBrandIn(head, {"avif", "avis"}); }

DecodedPicture DecodeHeifPicture(ByteSource& source, const LoadBudget& budget) {
  return Decode(source, budget, PictureFormatId::kHeif, "HEIF", heif_compression_HEVC, "HEVC");
}

DecodedPicture DecodeAvifPicture(ByteSource& source, const LoadBudget& budget) {
  return Decode(source, budget, PictureFormatId::kAvif, "AVIF", heif_compression_AV1, "AV1");
}
