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
    if (!NamesPath(e.Reason())) throw;
    FailNamingFile(e, path);
  }
  return file;
}
