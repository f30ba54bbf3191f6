#include "graphics/picture_formats.h"

#include <algorithm>
#include <iterator>

#include "graphics/bmp_decoder.h"
#include "graphics/exceptions.h"
#include "graphics/heif_decoder.h"
#include "graphics/jxl_decoder.h"
#include "graphics/tiff_decoder.h"
#include "graphics/webp_decoder.h"

namespace {

// In PictureFormatId's order, every format once.
constexpr PictureFormat kFormats[] = {
    {PictureFormatId::kBmp, "BMP", "*.bmp *.dib", IsBmp, DecodeBmpPicture},
    {PictureFormatId::kTiff, "TIFF", "*.tif *.tiff", IsTiff, DecodeTiffPicture},
    {PictureFormatId::kWebp, "WebP", "*.webp", IsWebp, DecodeWebpPicture},
    {PictureFormatId::kHeif, "HEIF", "*.heic *.heif *.hif", IsHeif, DecodeHeifPicture},
    {PictureFormatId::kAvif, "AVIF", "*.avif", IsAvif, DecodeAvifPicture},
    {PictureFormatId::kJxl, "JPEG XL", "*.jxl", IsJxl, DecodeJxlPicture},
};

// Ids in increasing order, each once (a branch may hold some formats' rows
// before the others').
constexpr bool EveryFormatInOrder() {
  for (std::size_t i = 1; i < std::size(kFormats); ++i)
    if (kFormats[i - 1].id >= kFormats[i].id) return false;
  return true;
}
static_assert(EveryFormatInOrder(), "a row for every format, in PictureFormatId's order");

}  // namespace

std::span<const PictureFormat> PictureFormats() { return kFormats; }

const PictureFormat& PictureFormatOf(PictureFormatId id) {
  return *std::lower_bound(std::begin(kFormats), std::end(kFormats), id,
                           [](const PictureFormat& f, PictureFormatId i) { return f.id < i; });
}

const PictureFormat* FormatOfContent(std::span<const std::uint8_t> head) {
  for (const PictureFormat& format : kFormats)
    if (format.matches(head)) return &format;
  return nullptr;
}

DecodedPicture DecodePicture(ByteSource& source, const LoadBudget& budget) {
  std::uint8_t head[kMagicBytes];
  const std::uint64_t got = source.ReadAt(0, head);
  const PictureFormat* format = FormatOfContent({head, std::size_t(got)});
  if (!format) Fail(ErrorReason::kNotAPicture);
  return format->decode(source, budget);
}
