#include "graphics/picture_file.h"

#include "graphics/byte_source.h"
#include "graphics/exceptions.h"
#include "graphics/picture_formats.h"

PictureFile DecodePictureFile(const std::string& path, const LoadBudget& budget) {
  PictureFile file;
  try {
    FileSource source(path);
    file.file_bytes = source.Size();
    file.picture = DecodePicture(source, budget);
  } catch (const Exception& e) {
    // Every failure names the file, the program's standard texts too (a
    // BMP's "Stream read error"): only "Cannot open file <path>" has it.
    if (e.Reason() == ErrorReason::kCannotOpen) throw;
    FailNamingFile(e, path);
  }
  return file;
}
