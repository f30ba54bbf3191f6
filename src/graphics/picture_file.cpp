#include "graphics/picture_file.h"

#include "graphics/byte_source.h"
#include "graphics/exceptions.h"
#include "graphics/picture_formats.h"

namespace {

// Runs `decode`, the file named in front of the reasons that say so.
template <class Decode>
void NamingFile(const std::string& path, Decode&& decode) {
  try {
    decode();
  } catch (const Exception& e) {
    // Every failure names the file, the program's standard texts too (a
    // BMP's "Stream read error"): only "Cannot open file <path>" has it.
    if (e.Reason() == ErrorReason::kCannotOpen) throw;
    FailNamingFile(e, path);
  }
}

}  // namespace

PictureFile DecodePictureFile(const std::string& path, const LoadBudget& budget) {
  PictureFile file;
  NamingFile(path, [&] {
    FileSource source(path);
    file.file_bytes = source.Size();
    file.picture = DecodePicture(source, budget);
  });
  return file;
}

ConvertedPictureFile DecodePictureFileConverting(ByteSource& source, const std::string& path,
                                                 const LoadBudget& budget,
                                                 RowConversion& conversion, int threads) {
  ConvertedPictureFile file;
  NamingFile(path, [&] {
    file.file_bytes = source.Size();
    file.converted = DecodePictureConverting(source, budget, conversion, threads);
  });
  return file;
}
