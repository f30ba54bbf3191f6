#include "graphics/picture_formats.h"

#include <algorithm>
#include <iterator>

#include "graphics/bmp_decoder.h"
#include "graphics/exceptions.h"
#include "graphics/gif_decoder.h"
#include "graphics/jpeg_decoder.h"
#include "graphics/png_decoder.h"
#include "graphics/pnm_decoder.h"

namespace {

// In PictureFormatId's order, every format once.
constexpr PictureFormat kFormats[] = {
    {PictureFormatId::kBmp, "BMP", "*.bmp *.dib", IsBmp, DecodeBmpPicture},
    {PictureFormatId::kPng, "PNG", "*.png", IsPng, DecodePngPicture},
    {PictureFormatId::kJpeg, "JPEG", "*.jpg *.jpeg *.jpe *.jfif", IsJpeg, DecodeJpegPicture},
    {PictureFormatId::kPnm, "PNM", "*.pnm *.pbm *.pgm *.ppm", IsPnm, DecodePnmPicture},
    {PictureFormatId::kGif, "GIF", "*.gif", IsGif, DecodeGifPicture},
};

constexpr bool EveryFormatInOrder() {
  for (std::size_t i = 0; i < std::size(kFormats); ++i)
    if (std::size_t(kFormats[i].id) != i) return false;
  return std::size(kFormats) == kPictureFormatCount;
}
static_assert(EveryFormatInOrder(), "a row for every format, in PictureFormatId's order");

}  // namespace

std::span<const PictureFormat> PictureFormats() { return kFormats; }

const PictureFormat& PictureFormatOf(PictureFormatId id) { return kFormats[std::size_t(id)]; }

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
