// The formats the program reads, one row each, and the one dispatch by
// content (the bytes a file begins with, never its name) that every road in
// uses but the described "Open" > "*.Bmp", which reads BMP alone.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "graphics/byte_source.h"
#include "graphics/decoded_picture.h"

// The most of a file's first bytes any format's test looks at.
constexpr std::size_t kMagicBytes = 16;

struct PictureFormat {
  PictureFormatId id;
  std::string_view name;      // in messages and in the picture's kind: "PNG"
  std::string_view patterns;  // the open dialog's line for it: "*.png"
  // Whether a file beginning with `head` (its first kMagicBytes bytes, fewer
  // for a shorter file) is of this format.
  bool (*matches)(std::span<const std::uint8_t> head);
  // Headers, then budget.Check before anything large is allocated, then the
  // rows, turned as the file says. Throws the layer's reasons
  // (exceptions.h); naming the file is the caller's (FailNamingFile).
  DecodedPicture (*decode)(ByteSource& source, const LoadBudget& budget);
  // The MIME types of its files, each followed by ';' as the desktop entry
  // lists them ("image/bmp;image/x-bmp;"): the entry and the AppStream
  // metadata claim every one (tests/app/picture_roads_test.cpp checks).
  std::string_view mime_types;
};

// Every format, in PictureFormatId's order.
std::span<const PictureFormat> PictureFormats();
const PictureFormat& PictureFormatOf(PictureFormatId id);

// The format whose test `head` passes; nullptr for none.
const PictureFormat* FormatOfContent(std::span<const std::uint8_t> head);

// Reads the file's first bytes and decodes it by its format. Throws
// EInvalidGraphic (kNotAPicture) for a file no format matches (an empty one
// included), else what the format's decoder throws.
DecodedPicture DecodePicture(ByteSource& source, const LoadBudget& budget);
