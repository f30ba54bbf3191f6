// The open dialog's preview of a file of any format the dispatch by content
// reads. A BMP file takes the BMP thumbnail reader's bounded sampling; every
// other format is decoded whole, the decode weighed against a small fixed
// budget (kThumbnailDecodeBytes) before anything large is allocated, so that
// a giant is refused at its header, then area-averaged down to the pane.
// Safe to call from a worker thread (no Qt, no shared state).
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "graphics/bmp_thumbnail.h"
#include "graphics/byte_source.h"
#include "graphics/pixel_buffer.h"

// The size from the headers alone where that needs no decode (BMP);
// nullopt for the other formats, whose thumbnail brings it. Throws what
// opening the file throws, and EInvalidGraphic (kNotAPicture) for a file no
// format reads.
std::optional<BmpSize> ReadPictureSize(const std::string& path);

// A BMP file's thumbnail as ReadBmpThumbnail gives it. Any other format: the
// picture as shown (turned as its file says) in at most max_side x max_side
// (and kMaxThumbnailSide), each pixel the mean of the picture pixels it
// covers, with the size as shown; kSizeOnly, with a size of 0 x 0, where the
// budget refuses the decode (the pane then says the picture is too large to
// preview). `cancelled` is polled between rows, and once it is set the file
// reads as ended, so that a decode in progress stops soon; the outcome is
// then kCancelled. Throws EReadError, EInvalidGraphic or EOSError(kNoMemory)
// for a file that cannot be previewed.
BmpThumbnail ReadPictureThumbnail(const std::string& path, int max_side,
                                  const std::atomic<bool>& cancelled);
BmpThumbnail ReadPictureThumbnail(ByteSource& source, int max_side,
                                  const std::atomic<bool>& cancelled);

// The thumbnail of a file of `format` (no BMP) as ReadPictureThumbnail
// makes it: decoded under the preview's budget, then averaged down.
struct PictureFormat;
BmpThumbnail DecodedThumbnail(const PictureFormat& format, ByteSource& source, int max_side,
                              const std::atomic<bool>& cancelled);

// `picture` (pf24bit or pf32bit) area-averaged to the thumbnail's size for
// max_side (ThumbnailSide), in pf32bit; nullptr when cancelled meanwhile.
BitmapHandle ShrinkToThumbnail(const PixelBuffer& picture, int max_side,
                               const std::atomic<bool>& cancelled);
