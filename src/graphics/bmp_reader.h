// The BMP reader: a function over the bytes of a file, read from a byte
// source (a file read with plain reads, or a span in memory).
#pragma once

#include <cstdint>
#include <span>

#include "graphics/bmp_format.h"
#include "graphics/bmp_sampling.h"
#include "graphics/byte_source.h"
#include "graphics/memory_budget.h"
#include "graphics/pixel_buffer.h"

// Decodes `bytes` as a BMP file. 32-bit files give pf32bit pixels, every
// other depth pf24bit; an empty input gives nullptr (a 0 x 0 picture), and so
// does a valid header announcing a width or height of 0.
// Throws EReadError, EInvalidGraphic or EOSError (the decode does not fit the
// memory available, as LoadBmp with nothing reserved). The messages are the
// reader's own reasons; naming the file is the caller's.
BitmapHandle DecodeBmp(std::span<const std::uint8_t> bytes);

// The same weighed against `available_bytes` rather than the system's
// memory: a decode needing more fails with EOSError before anything is
// allocated. The fuzzers use it to stay within their own memory limit while
// still reaching every check.
BitmapHandle DecodeBmp(std::span<const std::uint8_t> bytes, std::uint64_t available_bytes);
BitmapHandle DecodeBmp(ByteSource& source, std::uint64_t available_bytes);

// What loading does: the headers, then the memory budget of the open
// (CheckLoadBudget, with what the caller will create for the picture) before
// anything large is allocated, then the pixels. The budget is the only limit
// on the picture's size.
BitmapHandle LoadBmp(ByteSource& source, const LoadReserve& reserve);

// The pixels of a checked layout (nullptr when it is empty).
BitmapHandle DecodeBmpPixels(ByteSource& source, const BmpLayout& layout);

// Memory the decode holds besides the picture (its scratch rows, about 1 MiB
// of them, or its 64 KiB stream chunk), for the budget of an open.
std::uint64_t BmpDecodeWorkingBytes(const BmpLayout& layout);

// What is done with each kind of pixel source, in one row per kind: its
// full decode, the memory that decode holds besides the picture, and the
// thumbnail's sampling (bmp_sampling.h). A new kind is a row, and both
// readers have it.
struct BmpKind {
  // The picture of a checked layout that is not empty, in its Format().
  BitmapHandle (*decode)(ByteSource& source, const BmpLayout& layout);
  std::uint64_t (*working_bytes)(const BmpLayout& layout);
  ThumbnailOutcome (*sample)(ByteSource& source, const BmpLayout& layout,
                             const ThumbnailSamples& samples, PixelBuffer& out,
                             const std::atomic<bool>& cancelled);
};
const BmpKind& BmpKindOf(BmpPixels pixels);
