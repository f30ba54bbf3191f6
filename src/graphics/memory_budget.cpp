/*
 * Weighs what loading, copying or displaying a picture would take against the memory that can
 * still be had. Each check first reckons the bytes needed from the picture's size, then takes the
 * room from its caller or from AvailableMemory, which is the lesser of the kernel's own figure and
 * the tightest cgroup limit. Sums saturate instead of wrapping, so that a huge size cannot come
 * out as a small need. Nothing is reserved: an answer holds for the moment it was asked.
 */
#include "graphics/memory_budget.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "graphics/exceptions.h"
#include "graphics/gray_formats.h"
#include "graphics/picture_size.h"

namespace {

// A plain variable without a lock: set it while no other thread asks for the available memory.
std::optional<std::uint64_t> g_available_for_testing;

// A cgroup v1 "no limit" is a page-rounded 2^63-1; anything this large is none.
constexpr std::uint64_t kNoLimit = std::uint64_t(1) << 62;

// The comparison is made by subtraction, since a + b could already have wrapped when tested.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
// Zero is let through before the division by b. With b = 4, any a above UINT64_MAX / 4 saturates.
std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Reads to the end of the stream instead of asking for a size first, as files under /proc report a
// size of 0.
std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::uint64_t> ReadNumber(const std::string& path) {
  const auto text = ReadText(path);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::uint64_t value = 0;
  if (!(in >> value)) return std::nullopt;  // "max": no limit
  return value;
}

// Headroom of one cgroup folder: the limit less the usage, when a limit is set.
std::optional<std::uint64_t> Headroom(const std::string& dir, const char* limit_file,
                                      const char* usage_file) {
  const auto limit = ReadNumber(dir + "/" + limit_file);
  if (!limit || *limit >= kNoLimit) return std::nullopt;
  // A usage that cannot be read counts as 0, which leaves the whole limit as headroom.
  const std::uint64_t usage = ReadNumber(dir + "/" + usage_file).value_or(0);
  // Usage may stand above the limit, and the unsigned difference would then wrap: limit 100 and
  // usage 120 give 0.
  return usage < *limit ? *limit - usage : 0;
}

// The folder and each folder above it up to `mount`, all limits applying.
std::optional<std::uint64_t> LeastHeadroom(const std::string& mount, std::string path,
                                           const char* limit_file, const char* usage_file) {
  std::optional<std::uint64_t> least;
  while (true) {
    if (const auto room = Headroom(mount + path, limit_file, usage_file))
      least = std::min(least.value_or(UINT64_MAX), *room);
    // Tested after the folder is weighed, so the mount itself is included: "/a/b" weighs
    // mount/a/b, mount/a, then mount.
    if (path.empty() || path == "/") break;
    const auto slash = path.find_last_of('/');
    path = slash == std::string::npos ? "" : path.substr(0, slash);
  }
  return least;
}

}  // namespace

// Adds up everything as if held at the same moment: the decoded bitmap, the decoder's working
// bytes and whatever the reserve asks for later steps.
std::uint64_t LoadPeakBytes(std::int64_t width, std::int64_t height, TPixelFormat decoded,
                            std::uint64_t working_bytes, const LoadReserve& reserve) {
  if (!RepresentableSize(width, height)) ThrowPictureTooLarge(width, height);
  // Sizes past 64 bits saturate: no machine gives them, and the budget says so.
  const auto bytes = [width, height](TPixelFormat format) {
    return BitmapBytesWithin(width, height, format, UINT64_MAX).value_or(UINT64_MAX);
  };
  std::uint64_t peak = SaturatingAdd(bytes(decoded), working_bytes);
  // A picture already decoded to 24 bits needs no second bitmap for the conversion.
  if (reserve.converts_to_24bit && decoded != pf24bit) peak = SaturatingAdd(peak, bytes(pf24bit));
  if (reserve.screen_bitmaps > 0)
    peak =
        SaturatingAdd(peak, SaturatingMul(bytes(pf32bit), std::uint64_t(reserve.screen_bitmaps)));
  // Colour levels hold B,G,R, gray ones a byte (reduced_levels.h).
  const auto levels = [width, height](int bytes_per_pixel, int sets) {
    // A count of zero or less adds nothing; cast to unsigned, a negative one would become
    // enormous.
    return sets > 0 ? SaturatingMul(ReducedLevelBytes(width, height, bytes_per_pixel),
                                    std::uint64_t(sets))
                    : 0;
  };
  peak = SaturatingAdd(peak, levels(3, reserve.colour_levels));
  peak = SaturatingAdd(peak, levels(1, reserve.gray_levels));
  const std::uint64_t pixels = SaturatingMul(std::uint64_t(width), std::uint64_t(height));
  return SaturatingAdd(peak, SaturatingMul(pixels, reserve.bytes_per_pixel));
}

// A need exactly equal to the room passes. A given `available` replaces the measurement
// altogether.
void CheckLoadBudget(std::int64_t width, std::int64_t height, TPixelFormat decoded,
                     std::uint64_t working_bytes, const LoadReserve& reserve,
                     std::optional<std::uint64_t> available) {
  const std::uint64_t needed = LoadPeakBytes(width, height, decoded, working_bytes, reserve);
  const std::uint64_t room = available ? *available : AvailableMemory();
  if (needed <= room) return;
  Fail(ErrorReason::kOverBudget,
       {NotEnoughMemoryText("a picture of " + PixelSizeText(width, height)), HumanBytes(needed),
        HumanBytes(room)});
}

// Counts the offered format's upper bound and one gray plane together. Negative sides become 0
// before the casts to unsigned.
std::uint64_t OfferBytes(int width, int height) {
  const std::uint64_t stride = GrayRowStride(std::max(width, 0));
  const std::uint64_t plane = SaturatingMul(stride, std::uint64_t(std::max(height, 0)));
  return SaturatingAdd(OfferedGrayFormat().size_bound(width, height), plane);
}

void CheckOfferBudget(int width, int height, std::optional<std::uint64_t> available) {
  const std::uint64_t needed = OfferBytes(width, height);
  const std::uint64_t room = available ? *available : AvailableMemory();
  if (needed <= room) return;
  Fail(ErrorReason::kOverBudget,
       {NotEnoughMemoryText("a copy of a picture of " + PixelSizeText(width, height)),
        HumanBytes(needed), HumanBytes(room)});
}

// Answers instead of failing, and asks for twice the copy's size: a copy of 30 MB, reduced levels
// included, fits only when at least 60 MB are available.
bool DisplayCopyFits(int width, int height, std::optional<std::uint64_t> available) {
  const std::uint64_t bytes = SaturatingAdd(
      SaturatingMul(RowStride(std::max(width, 0), 24), std::uint64_t(std::max(height, 0))),
      ReducedLevelBytes(std::max(width, 0), std::max(height, 0), 3));
  const std::uint64_t room = available ? *available : AvailableMemory();
  return bytes <= room / 2;
}

// Measured afresh at each call. A source that cannot be read counts as UINT64_MAX, so it leaves
// the other one to decide.
std::uint64_t AvailableMemory() {
  if (g_available_for_testing) return *g_available_for_testing;
  std::uint64_t available = UINT64_MAX;
  if (const auto meminfo = ReadText("/proc/meminfo"))
    available = ParseMemAvailable(*meminfo).value_or(UINT64_MAX);
  if (const auto self = ReadText("/proc/self/cgroup"))
    available = std::min(available, CgroupHeadroom(*self, "/sys/fs/cgroup").value_or(UINT64_MAX));
  return available;
}

void SetAvailableMemoryForTesting(std::optional<std::uint64_t> bytes) {
  g_available_for_testing = bytes;
}

// The blank in the scan format matches any run of spaces, and other lines fail on the label. A
// figure of 2048 kB returns 2097152.
std::optional<std::uint64_t> ParseMemAvailable(const std::string& meminfo) {
  std::istringstream in(meminfo);
  std::string line;
  while (std::getline(in, line)) {
    std::uint64_t kib = 0;
    if (std::sscanf(line.c_str(), "MemAvailable: %lu kB", &kib) == 1)
      return SaturatingMul(kib, 1024);
  }
  return std::nullopt;
}

// Takes the least headroom over all lines that concern memory; nullopt means that no limit was
// found, not that no room is left.
std::optional<std::uint64_t> CgroupHeadroom(const std::string& self_cgroup,
                                            const std::string& cgroup_root) {
  std::optional<std::uint64_t> least;
  const auto take = [&least](std::optional<std::uint64_t> room) {
    if (room) least = std::min(least.value_or(UINT64_MAX), *room);
  };
  std::istringstream in(self_cgroup);
  std::string line;
  while (std::getline(in, line)) {
    // "hierarchy-id:controllers:path"; v2 is "0::path".
    const auto first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    // "5:cpu,memory:/a" gives the controllers "cpu,memory" and the path "/a". The commas put round
    // the list below make the test match a whole controller name.
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    // An empty path stands for the mount itself, which LeastHeadroom weighs once before it stops.
    if (path == "/") path.clear();
    if (controllers.empty()) {
      take(LeastHeadroom(cgroup_root, path, "memory.max", "memory.current"));
      if (!path.empty()) take(Headroom(cgroup_root, "memory.max", "memory.current"));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      // In a container the path may name the host's view: then the
      // container's own cgroup is the mount's root.
      const std::string mount = cgroup_root + "/memory";
      take(LeastHeadroom(mount, path, "memory.limit_in_bytes", "memory.usage_in_bytes"));
      if (!path.empty()) take(Headroom(mount, "memory.limit_in_bytes", "memory.usage_in_bytes"));
    }
  }
  return least;
}
