// One memory budget per open: before a picture's pixels are allocated, all
// that the open will hold at its peak is weighed against what the system can
// give, so that a small file with a huge header fails at once with a clear
// error instead of reaching the allocator or the out-of-memory killer. It is
// the only size limit a picture meets, and a refused open costs no time and
// no memory beyond its headers.
//
// What an open of a 24-bit or palette picture holds at its peak: the decoded
// source (the source view shares it), the 32-bit result view and the plane
// of doubles, 3 + 4 + 8 = 15 bytes a pixel, and 1 + 1/3 more for the reduced
// levels of both views built after it. A 32-bit file counts its decode and
// the conversion to 24 bits on top of the view and the plane (19 bytes a
// pixel), 4 more than ever exist at once. docs/performance.md ("600 MP
// pictures", and "Zoom: frames and reduced levels") sets these against what
// a process really holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "graphics/color.h"

// What the caller of an open creates for the picture it loads, besides the
// decoded pixels; handed to the open with the file. Copies that share the
// loaded pixels (TBitmap::Assign) cost nothing and are not declared.
struct LoadReserve {
  bool converts_to_24bit = false;     // a 32-bit picture is converted (both held meanwhile)
  int screen_bitmaps = 0;             // pf32bit bitmaps of the picture's size
  std::uint64_t bytes_per_pixel = 0;  // other memory per pixel (e.g. a plane of doubles)
  // Sets of reduced levels (reduced_levels.h) built for the picture's size
  // after the open: of B,G,R pictures, and of gray ones.
  int colour_levels = 0;
  int gray_levels = 0;
};

// The peak of an open of a width x height picture that decodes to `decoded`
// and needs `working_bytes` besides, with `reserve` created for it (saturated
// at UINT64_MAX). Throws EOSError (too large) for a size no picture can have
// (RepresentableSize); no bitmap has a size limit of its own.
std::uint64_t LoadPeakBytes(std::int64_t width, std::int64_t height, TPixelFormat decoded,
                            std::uint64_t working_bytes, const LoadReserve& reserve);

// Throws EOSError naming the picture's size, the memory it needs and the
// memory available when LoadPeakBytes passes `available` (nullopt:
// AvailableMemory()). The only size limit of an open.
void CheckLoadBudget(std::int64_t width, std::int64_t height, TPixelFormat decoded,
                     std::uint64_t working_bytes, const LoadReserve& reserve,
                     std::optional<std::uint64_t> available = std::nullopt);

// What a copy or a drag of a width x height picture holds besides the
// picture (whose pixels its copy shares): the room the offered file reserves
// (its format's size bound) and a plane of one byte a pixel, rows of
// GrayRowStride (saturated at UINT64_MAX).
std::uint64_t OfferBytes(int width, int height);
// Throws EOSError naming the picture's size, the memory the offer needs and
// the memory available when OfferBytes passes `available` (nullopt:
// AvailableMemory()).
void CheckOfferBudget(int width, int height, std::optional<std::uint64_t> available = std::nullopt);

// Whether a view may hold a copy of a width x height picture converted to
// the screen's colours (pf24bit rows and their colour levels): it is a speed-up the view does
// without, so it takes at most half of what the system can give (nullopt: AvailableMemory()),
// leaving the rest to the next open and the levels.
bool DisplayCopyFits(int width, int height, std::optional<std::uint64_t> available = std::nullopt);

// What the system can give now: MemAvailable, or less where the process's
// cgroup (v2 or v1, or one above it) sets a lower limit.
std::uint64_t AvailableMemory();
// Replaces AvailableMemory's answer (nullopt: ask the system again).
void SetAvailableMemoryForTesting(std::optional<std::uint64_t> bytes);

// The parts AvailableMemory reads, over text and a folder, for tests.
// MemAvailable of /proc/meminfo's text, in bytes.
std::optional<std::uint64_t> ParseMemAvailable(const std::string& meminfo);
// The least headroom (limit less usage) of the cgroups that `self_cgroup`
// (the text of /proc/self/cgroup) names, under the cgroup file system at
// `cgroup_root`; nullopt where none sets a limit.
std::optional<std::uint64_t> CgroupHeadroom(const std::string& self_cgroup,
                                            const std::string& cgroup_root);
