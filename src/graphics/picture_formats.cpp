/*
 * Picks a decoder from a file's leading bytes and runs it. A constant table holds one row per
 * format: lookup by id indexes it directly, while lookup by content walks it from the top and
 * takes the first row whose test passes. Decoding reads the head, finds the row, then hands the
 * same source to that row's decoder.
 */
#include "graphics/picture_formats.h"

#include <algorithm>
#include <iterator>

#include "graphics/bmp_decoder.h"
#include "graphics/exceptions.h"
#include "graphics/gif_decoder.h"
#include "graphics/heif_decoder.h"
#include "graphics/jpeg_decoder.h"
#include "graphics/jxl_decoder.h"
#include "graphics/png_decoder.h"
#include "graphics/pnm_decoder.h"
#include "graphics/tiff_decoder.h"
#include "graphics/webp_decoder.h"

namespace {

// In PictureFormatId's order, every format once.
constexpr PictureFormat kFormats[] = {
    {PictureFormatId::kBmp, "BMP", "*.bmp *.dib", IsBmp, DecodeBmpPicture,
     "image/bmp;image/x-bmp;"},
    {PictureFormatId::kPng, "PNG", "*.png", IsPng, DecodePngPicture, "image/png;"},
    {PictureFormatId::kJpeg, "JPEG", "*.jpg *.jpeg *.jpe *.jfif", IsJpeg, DecodeJpegPicture,
     "image/jpeg;"},
    {PictureFormatId::kPnm, "PNM", "*.pnm *.pbm *.pgm *.ppm", IsPnm, DecodePnmPicture,
     "image/x-portable-anymap;image/x-portable-bitmap;image/x-portable-graymap;image/"
     "x-portable-pixmap;"},
    {PictureFormatId::kGif, "GIF", "*.gif", IsGif, DecodeGifPicture, "image/gif;"},
    {PictureFormatId::kTiff, "TIFF", "*.tif *.tiff", IsTiff, DecodeTiffPicture, "image/tiff;"},
    {PictureFormatId::kWebp, "WebP", "*.webp", IsWebp, DecodeWebpPicture, "image/webp;"},
    {PictureFormatId::kHeif, "HEIF", "*.heic *.heif *.hif", IsHeif, DecodeHeifPicture,
     "image/heif;image/heic;"},
    {PictureFormatId::kAvif, "AVIF", "*.avif", IsAvif, DecodeAvifPicture, "image/avif;"},
    {PictureFormatId::kJxl, "JPEG XL", "*.jxl", IsJxl, DecodeJxlPicture, "image/jxl;"},
};

constexpr bool EveryFormatInOrder() {
  // PictureFormatOf uses the id as an index with no bounds check, so two swapped rows would make
  // it return another format's name and decoder.
  for (std::size_t i = 0; i < std::size(kFormats); ++i)
    if (std::size_t(kFormats[i].id) != i) return false;
  // The count is compared as well: with the last row missing, the rows before it would still be in
  // order.
  return std::size(kFormats) == kPictureFormatCount;
}
static_assert(EveryFormatInOrder(), "a row for every format, in PictureFormatId's order");

}  // namespace

std::span<const PictureFormat> PictureFormats() { return kFormats; }

const PictureFormat& PictureFormatOf(PictureFormatId id) { return kFormats[std::size_t(id)]; }

// The pointer refers to the constant table, so it stays valid for the whole run and is never the
// caller's to free.
const PictureFormat* FormatOfContent(std::span<const std::uint8_t> head) {
  for (const PictureFormat& format : kFormats)
    if (format.matches(head)) return &format;
  return nullptr;
}

DecodedPicture DecodePicture(ByteSource& source, const LoadBudget& budget) {
  std::uint8_t head[kMagicBytes];
  const std::uint64_t got = source.ReadAt(0, head);
  // Only the bytes read are passed on: a 5-byte file gives a span of 5, and the rest of `head` is
  // uninitialized.
  const PictureFormat* format = FormatOfContent({head, std::size_t(got)});
  if (!format) Fail(ErrorReason::kNotAPicture);
  // BMP is decoded outside the try, so its kStreamRead reaches the caller unchanged.
  if (format->id == PictureFormatId::kBmp) return format->decode(source, budget);
  try {
    return format->decode(source, budget);
  } catch (const EReadError& e) {
    // "Stream read error" is the BMP reader's words; the other formats say
    // which picture could not be read (the file shrank meanwhile, or the
    // system failed a read).
    if (e.Reason() != ErrorReason::kStreamRead) throw;
    Fail(ErrorReason::kDamaged, {format->name, "the file cannot be read to its end"});
  }
}
