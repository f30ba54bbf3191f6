// The thumbnail's sampling of each kind of pixel source: the third column of
// the reader's table of kinds (BmpKindOf). Each fills the sampled rows and
// columns of a black pf32bit thumbnail without decoding the whole picture
// where the kind allows it. Internal to the graphics layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "graphics/bmp_format.h"
#include "graphics/exceptions.h"
#include "graphics/pixel_buffer.h"

struct ThumbnailSamples {
  std::vector<std::int64_t> columns, rows;  // picture columns and rows, ascending
};

// Bounds of the work and memory one thumbnail may take: RLE and the fax code
// are walked up to kThumbnailRleBytes of stream; a JPEG or PNG stream has to
// be decoded whole, up to kThumbnailDecodeBytes for the decoded picture and
// the decoder's own memory (a 12 MP photo fits). Past either, only the size.
constexpr std::uint64_t kThumbnailRleBytes = std::uint64_t(16) << 20;
constexpr std::uint64_t kThumbnailDecodeBytes = std::uint64_t(128) << 20;

// Uncompressed rows: each sampled row read in windows around the sampled columns.
ThumbnailOutcome SampleStoredRows(ByteSource& source, const BmpLayout& layout,
                                  const ThumbnailSamples& samples, PixelBuffer& out,
                                  const std::atomic<bool>& cancelled);
// RLE and the fax code: walked under kThumbnailRleBytes.
ThumbnailOutcome SampleWalkedStream(ByteSource& source, const BmpLayout& layout,
                                    const ThumbnailSamples& samples, PixelBuffer& out,
                                    const std::atomic<bool>& cancelled);
// JPEG and PNG: decoded whole under kThumbnailDecodeBytes, then sampled.
ThumbnailOutcome SampleEmbeddedStream(ByteSource& source, const BmpLayout& layout,
                                      const ThumbnailSamples& samples, PixelBuffer& out,
                                      const std::atomic<bool>& cancelled);
