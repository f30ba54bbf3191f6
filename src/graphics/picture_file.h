// A picture file opened by its content, as every road in but the described
// "Open" > "*.Bmp" opens it: the file read once, its format chosen by its
// first bytes (picture_formats.h), never by its name.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/byte_source.h"
#include "graphics/decode_pipeline.h"
#include "graphics/decoded_picture.h"

struct PictureFile {
  std::uint64_t file_bytes = 0;  // the file's size when it was opened
  DecodedPicture picture;
};

// Decodes `path` by its content against `budget`. Throws the decoders'
// reasons, every one with the file named in front ("<path>: <reason>"), the
// program's standard texts too (TBitmap::LoadFromFile, the described road,
// names it only where NamesPath says); "Cannot open file <path>" for a file
// that cannot be opened.
PictureFile DecodePictureFile(const std::string& path, const LoadBudget& budget);

// The same from `source` (the file at `path`, opened by the caller), with
// `conversion` run over the rows as DecodePictureConverting runs it; the
// reasons named as above.
struct ConvertedPictureFile {
  std::uint64_t file_bytes = 0;
  ConvertedPicture converted;
};
ConvertedPictureFile DecodePictureFileConverting(ByteSource& source, const std::string& path,
                                                 const LoadBudget& budget,
                                                 RowConversion& conversion, int threads);
