#include "graphics/memory_budget.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/exceptions.h"
#include "graphics/picture_size.h"
#include "graphics/png_writer.h"
#include "support/bmp_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The reserve the program declares: the 24-bit copy, the result view, the plane.
constexpr LoadReserve kProgram{
    .converts_to_24bit = true, .screen_bitmaps = 1, .bytes_per_pixel = 8};

class BudgetTest : public testing::Test {
 protected:
  void TearDown() override { SetAvailableMemoryForTesting(std::nullopt); }
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ / name;
    bmp::WriteFile(path, bytes);
    return path;
  }
  static void Text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  TempDir dir_{"budget"};
};

TEST(HumanBytesTest, PicksTheUnitAndOneDecimal) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 bytes"},         {999, "999 bytes"},      {1000, "1.0 kB"},
      {1536000, "1.5 MB"},    {999949999, "999.9 MB"}, {999950000, "1.0 GB"},
      {7935000000, "7.9 GB"}, {2147483648, "2.1 GB"},  {UINT64_MAX, "18.4 EB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(HumanBytes(bytes), text) << bytes;
}

TEST(AvailableMemoryTest, ReadsMemAvailable) {
  EXPECT_EQ(ParseMemAvailable("MemTotal:       24000000 kB\nMemFree:  100 kB\n"
                              "MemAvailable:   8000000 kB\nBuffers: 1 kB\n"),
            8000000ull * 1024);
  EXPECT_EQ(ParseMemAvailable("MemTotal: 1 kB\n"), std::nullopt);
}

// Limits at any level above the process apply; "max" and v1's "unlimited"
// (a huge number) are no limit; the least headroom wins.
TEST_F(BudgetTest, CgroupHeadroomIsTheLeastOverTheHierarchy) {
  const fs::path v2 = dir_ / "v2";
  Text(v2 / "user.slice/memory.max", "max\n");
  Text(v2 / "user.slice/app/memory.max", "4000000000\n");
  Text(v2 / "user.slice/app/memory.current", "1000000000\n");
  Text(v2 / "user.slice/app/job/memory.max", "max\n");
  Text(v2 / "user.slice/app/job/memory.current", "900000000\n");
  EXPECT_EQ(CgroupHeadroom("0::/user.slice/app/job\n", v2), 3000000000ull);
  Text(v2 / "user.slice/memory.max", "2000000000\n");
  Text(v2 / "user.slice/memory.current", "1500000000\n");
  EXPECT_EQ(CgroupHeadroom("0::/user.slice/app/job\n", v2), 500000000ull);
  EXPECT_EQ(CgroupHeadroom("0::/other\n", v2), std::nullopt);
  // Usage past the limit leaves nothing.
  Text(v2 / "full/memory.max", "100\n");
  Text(v2 / "full/memory.current", "200\n");
  EXPECT_EQ(CgroupHeadroom("0::/full\n", v2), 0u);

  const fs::path v1 = dir_ / "v1";
  Text(v1 / "memory/docker/abc/memory.limit_in_bytes", "1073741824\n");
  Text(v1 / "memory/docker/abc/memory.usage_in_bytes", "73741824\n");
  Text(v1 / "memory/memory.limit_in_bytes", "9223372036854771712\n");
  EXPECT_EQ(CgroupHeadroom("12:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n", v1),
            1000000000ull);
  // In a container the host's path is not there; the mount's root is the
  // container's own cgroup.
  const fs::path inside = dir_ / "inside";
  Text(inside / "memory/memory.limit_in_bytes", "2000000000\n");
  Text(inside / "memory/memory.usage_in_bytes", "500000000\n");
  EXPECT_EQ(CgroupHeadroom("4:memory:/docker/abc\n", inside), 1500000000ull);
}

// What an open holds at its peak, for each kind of file.
TEST_F(BudgetTest, PeakCountsThePictureItsCopiesAndThePlane) {
  EXPECT_EQ(LoadPeakBytes(100, 10, pf24bit, 0, {}), 300u * 10);
  EXPECT_EQ(LoadPeakBytes(101, 10, pf24bit, 77, {}), 304u * 10 + 77);  // rows padded
  // 24 bits: the picture, the 32-bit result view, the plane of doubles.
  EXPECT_EQ(LoadPeakBytes(100, 10, pf24bit, 0, kProgram), (3 + 4 + 8) * 1000u);
  // 32 bits: the decode and its 24-bit conversion are held together.
  EXPECT_EQ(LoadPeakBytes(100, 10, pf32bit, 0, kProgram), (4 + 3 + 4 + 8) * 1000u);
  // 23000 x 23000 at 24 bits: the figure the machine must give.
  EXPECT_EQ(HumanBytes(LoadPeakBytes(23000, 23000, pf24bit, 0, kProgram)), "7.9 GB");
  // Sides at the end of their range: more than 64 bits can count, saturated.
  constexpr std::int64_t kSide = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(LoadPeakBytes(kSide, kSide, pf32bit, 0, kProgram), UINT64_MAX);
  EXPECT_EQ(LoadPeakBytes(kSide, 1, pf24bit, UINT64_MAX, {}), UINT64_MAX);
  // A side past them is no picture at all.
  try {
    LoadPeakBytes(kSide + 1, 1, pf24bit, 0, kProgram);
    ADD_FAILURE() << "weighed a side past INT32_MAX";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), "The picture is too large: 2147483648 x 1 pixels");
  }
}

TEST_F(BudgetTest, AnOpenPastTheBudgetIsRefusedNamingFileSizeAndMemory) {
  const std::string path =
      Write("big.bmp", bmp::Bmp24(2000, 1000, std::vector<std::uint32_t>(2000000, 0x123456)));
  TBitmap bitmap;
  SetAvailableMemoryForTesting(30000000);  // needs 30.0 MB exactly: it fits
  bitmap.LoadFromFile(path, kProgram);
  EXPECT_EQ(bitmap.Width(), 2000);

  SetAvailableMemoryForTesting(29999999);
  try {
    bitmap.LoadFromFile(path, kProgram);
    ADD_FAILURE() << "loaded past the budget";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOMEM);
    EXPECT_EQ(e.Message(), path +
                               ": Not enough memory for a picture of 2000 x 1000 pixels: "
                               "it needs 30.0 MB, 30.0 MB available");
  }
  EXPECT_TRUE(bitmap.Empty());

  SetAvailableMemoryForTesting(1500000);
  try {
    bitmap.LoadFromFile(path, kProgram);
    ADD_FAILURE() << "loaded past the budget";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), path +
                               ": Not enough memory for a picture of 2000 x 1000 pixels: "
                               "it needs 30.0 MB, 1.5 MB available");
  }
}

// No bitmap has a size cap of its own: a 24-bit picture whose 32-bit result
// view passes 2 GiB (537 MP and more) opens when the budget has room for all
// the open holds, and is refused with the budget's words when it has not.
TEST_F(BudgetTest, OnlyTheBudgetLimitsAPicturesSize) {
  // RLE8, one pixel then the end of the picture: one thread decodes it, and
  // the rest of the rows stay black, never touched.
  bmp::BmpFields f;
  f.width = f.height = 24600;
  f.bit_count = 8;
  f.compression = bmp::kBiRle8;
  f.palette = {0x000000, 0x0A141E};
  f.colors_used = 2;
  f.pixels = {1, 1, 0, 1};
  const std::string path = Write("huge.bmp", bmp::BuildBmp(f));
  // 1.8 GB of pixels, 2.4 GB of result view, 4.8 GB of plane, a chunk of
  // the stream.
  const std::uint64_t needed = 1'815'480'000 + 2'420'640'000 + 4'841'280'000 + 65'536;
  EXPECT_EQ(LoadPeakBytes(24600, 24600, pf24bit, 65'536, kProgram), needed);

  TBitmap bitmap;
  SetAvailableMemoryForTesting(needed - 1);
  try {
    bitmap.LoadFromFile(path, kProgram);
    ADD_FAILURE() << "loaded past the budget";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), path +
                               ": Not enough memory for a picture of 24600 x 24600 pixels: "
                               "it needs 9.1 GB, 9.1 GB available");
  }
  EXPECT_TRUE(bitmap.Empty());

  SetAvailableMemoryForTesting(needed);
  bitmap.LoadFromFile(path, kProgram);
  EXPECT_EQ(bitmap.Width(), 24600);
  EXPECT_EQ(bitmap.Height(), 24600);
  // The stream's one pixel bottom left, black beside it and at the top.
  EXPECT_EQ(bitmap.Canvas()->Pixels(0, 24599), RGBColor(0x0A, 0x14, 0x1E));
  EXPECT_EQ(bitmap.Canvas()->Pixels(1, 24599), clBlack);
  EXPECT_EQ(bitmap.Canvas()->Pixels(24599, 0), clBlack);
}

TEST(GrayRowStrideTest, IsTheWidthInBytesRoundedUpToFour) {
  const std::pair<std::int64_t, std::uint64_t> cases[] = {
      {0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {kMaxPictureSide, 2147483648u}};
  for (const auto& [width, stride] : cases) EXPECT_EQ(GrayRowStride(width), stride) << width;
}

// A copy or a drag weighs the offered file's room and a plane of levels in
// rows of 4 bytes, against the test seam's memory as against the system's.
TEST_F(BudgetTest, AnOfferWeighsTheFilesRoomAndThePlane) {
  EXPECT_EQ(OfferBytes(5, 3), GrayPngSizeBound(5, 3) + 8 * 3);
  EXPECT_EQ(OfferBytes(8, 2), GrayPngSizeBound(8, 2) + 8 * 2);
  const std::uint64_t needed = OfferBytes(4000, 3000);
  EXPECT_GT(needed, 2 * 12'000'000u) << "the PNG's bound is past the levels";
  CheckOfferBudget(4000, 3000, needed);
  try {
    CheckOfferBudget(4000, 3000, needed - 1);
    ADD_FAILURE() << "an offer past the budget";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Reason(), ErrorReason::kOverBudget);
    EXPECT_EQ(e.Message(),
              "Not enough memory for a copy of a picture of 4000 x 3000 pixels: "
              "it needs " +
                  HumanBytes(needed) + ", " + HumanBytes(needed - 1) + " available");
  }
  SetAvailableMemoryForTesting(needed - 1);
  EXPECT_THROW(CheckOfferBudget(4000, 3000), EOSError);
  SetAvailableMemoryForTesting(needed);
  EXPECT_NO_THROW(CheckOfferBudget(4000, 3000));
}

// Messages the program words itself name the file in front; the standard
// texts stay exactly as they are.
TEST_F(BudgetTest, MessagesNameTheFileExceptTheStandardTexts) {
  SetAvailableMemoryForTesting(std::uint64_t(1) << 30);
  const bmp::BmpFields rgb = bmp::EncodeDirect({2, 2, {0xFF, 0xFF00, 0xFF0000, 0}}, 24);
  const auto with = [&rgb](auto change) {
    bmp::BmpFields f = rgb;
    change(f);
    return bmp::BuildBmp(f);
  };
  struct Case {
    std::string name;
    Bytes bytes;
    std::string reason;  // after "<path>: "; empty: the message is `exact`
    std::string exact = {};
  };
  const std::vector<Case> cases = {
      {"header size", with([](auto& f) { f.header_size = 100; }),
       "Unsupported bitmap header size 100"},
      {"bit count", with([](auto& f) { f.bit_count = 3; }), "Unsupported bitmap bit count 3"},
      {"compression", with([](auto& f) { f.compression = 4; }),
       "Unsupported bitmap compression JPEG for 24-bit pixels"},
      {"JPEG stream not valid", with([](auto& f) {
         f.bit_count = 0;
         f.compression = bmp::kBiJpeg;
         f.pixels = {0x00, 0x25, 0x4A, 0x6F};
       }),
       "Embedded JPEG stream is not valid: Not a JPEG file: starts with 0x00 0x25"},
      {"masks", with([](auto& f) {
         f.bit_count = 16;
         f.compression = bmp::kBiBitFields;
         f.masks = {0xF800, 0x0FE0, 0x1F, 0};
       }),
       "Bitmap colour masks are not valid"},
      {"RLE top-down", with([](auto& f) {
         f.bit_count = 8;
         f.compression = bmp::kBiRle8;
         f.height = -2;
       }),
       "Run-length encoded bitmap cannot be top-down"},
      {"dimensions", with([](auto& f) { f.width = -2; }), "Bitmap dimensions are not valid"},
      {"past the budget", with([](auto& f) { f.width = f.height = 1000000; }),
       "Not enough memory for a picture of 1000000 x 1000000 pixels: it needs 3.0 TB, 1.1 GB "
       "available"},
      {"not BM", with([](auto& f) {
         f.signature = {'P', 'K'};
       }),
       "", "Bitmap image is not valid"},
      {"planes", with([](auto& f) { f.planes = 3; }), "", "Bitmap image is not valid"},
      {"cut header", Bytes{'B', 'M', 1, 2, 3}, "", "Stream read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("case.bmp", c.bytes);
    TBitmap bitmap;
    try {
      bitmap.LoadFromFile(path);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.reason.empty() ? c.exact : path + ": " + c.reason);
    }
  }
  const std::string missing = dir_ / "missing.bmp";
  TBitmap bitmap;
  try {
    bitmap.LoadFromFile(missing);
    ADD_FAILURE() << "loaded a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file " + missing);
  }
}

}  // namespace
