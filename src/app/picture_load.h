// The by-content open's work off the GUI thread: the file decoded into a
// picture of its own while other threads make its gray (gray_outputs.h) from
// the rows already final, all into fresh memory that the GUI thread adopts
// when the load is over. No program object is touched: the load gets a path,
// a method and a cancel flag, and hands back plain data.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "app/gray_methods.h"
#include "graphics/byte_source.h"
#include "graphics/colour_space.h"
#include "graphics/decoded_picture.h"
#include "graphics/page_memory.h"

// The file a load reads: FileSource(path) in the program; tests put a source
// of their own between (one that blocks until they let it go, and ends its
// wait once `cancel` is set). May throw what opening the file throws. Called
// on the load's thread.
using OpenPictureSource = std::function<std::unique_ptr<ByteSource>(
    const std::string& path, const std::atomic<bool>& cancel)>;
std::unique_ptr<ByteSource> OpenPictureFile(const std::string& path,
                                            const std::atomic<bool>& cancel);

struct LoadedPicture {
  std::string path;
  int method = 0;  // the method the plane and the view were made by
  std::uint64_t file_bytes = 0;
  // The picture as shown, pf24bit (a 32-bit BMP converted too).
  DecodedPicture picture;
  FreshArray<double> plane;  // its levels, row-major
  BitmapHandle view;         // its gray, pf32bit
  PictureGray gray;          // the picture's colour space, for the methods that use it
  ColourSpace space;         // what its colours are, for the views and the information
  // What the load threw (the file named where the reason says so); then
  // nothing else is set.
  std::exception_ptr error;
  bool cancelled = false;  // the cancel flag was seen: nothing is to be shown
};

// Decodes `path` (through `open`) against `budget` on this thread and makes
// the gray by `method` on `threads - 1` others beside it (kPassThreads after
// it for what cannot be converted while it is decoded), then re-makes it in
// the picture's own colour space where the method uses one. Once `cancel` is
// set, the file reads as ended and no batch is begun; the result is then
// `cancelled` alone.
LoadedPicture LoadPicture(const OpenPictureSource& open, const std::string& path,
                          const LoadBudget& budget, int method, const std::atomic<bool>& cancel,
                          int threads) noexcept;
