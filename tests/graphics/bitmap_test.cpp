/*
 * Checks a bitmap against written-out expectations: row layout, pixel writes and the change
 * signal, format conversion, resizing, copying, giving up the pixel block, and which sizes are
 * allowed. Many tests build a picture with Patterned, act on it, then compare through Bytes or
 * ExpectPatternWithin. Bytes also sees row padding and the fourth byte of a pf32bit pixel, which a
 * comparison of colours does not. Where a signal is counted, the handler is attached first,
 * AcknowledgeChange then clears any earlier mark, and only then does the counted action run. The
 * final tests cover refusals, by size from a table and by a memory limit in a child process.
 */
#include "graphics/bitmap.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "graphics/exceptions.h"
#include "support/sanitizers.h"

namespace {

constexpr TPixelFormat kFormats[] = {pf24bit, pf32bit};

// A different colour at every position, so a pixel that moves is noticed.
TColor Pattern(int x, int y) { return RGBColor(17 * x + 1, 29 * y + 2, 5 * x + 11 * y + 3); }

void Fill(TBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) bitmap.Canvas()->SetPixels(x, y, Pattern(x, y));
}

std::unique_ptr<TBitmap> Patterned(int width, int height, TPixelFormat format) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, height);
  Fill(*bitmap);
  return bitmap;
}

// Every byte of the pixel memory, padding included.
std::vector<std::uint8_t> Bytes(const TBitmap& bitmap) {
  // Collected row by row through ScanLine, so a bitmap without rows gives an empty vector instead
  // of an exception.
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < bitmap.Height(); ++y)
    bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.BytesPerLine());
  return bytes;
}

// Pixels inside `width` x `height` show the pattern, the rest is black.
void ExpectPatternWithin(const TBitmap& bitmap, int width, int height) {
  // The cast is there to reach Canvas(); only Pixels is called through it, so nothing is drawn on
  // the caller's bitmap.
  TBitmap& b = const_cast<TBitmap&>(bitmap);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      ASSERT_EQ(b.Canvas()->Pixels(x, y), x < width && y < height ? Pattern(x, y) : clBlack)
          << "at " << x << "," << y;
}

// Turns the outcome into text so that one comparison checks both that the call threw and what it
// said. An exception of another type passes through and fails the test.
std::string ScanLineError(const TBitmap& bitmap, int row) {
  try {
    bitmap.ScanLine(row);
  } catch (const EInvalidGraphicOperation& e) {
    return e.Message();
  }
  return "no error";
}

TEST(BitmapScanLine, RejectsRowsOutsideThePicture) {
  for (const TPixelFormat format : kFormats) {
    SCOPED_TRACE(format);
    const auto bitmap = Patterned(3, 4, format);
    // Row 4 is the first past a height of 4 and -1 the last before row 0; the two extremes catch a
    // check that does arithmetic on the index before comparing it.
    for (const int row : {-1, 4, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})
      EXPECT_EQ(ScanLineError(*bitmap, row), "Scan line index out of range") << row;
    EXPECT_EQ(ScanLineError(*bitmap, 0), "no error");
    EXPECT_EQ(ScanLineError(*bitmap, 3), "no error");
  }
  EXPECT_EQ(ScanLineError(TBitmap(), 0), "Scan line index out of range");
}

struct StrideCase {
  int width;
  TPixelFormat format;
  // Expected bytes from one row to the next, padding included: width 5 in pf24bit uses 15 bytes
  // and takes 16.
  std::size_t stride;
};

void PrintTo(const StrideCase& c, std::ostream* os) {
  *os << "width " << c.width << (c.format == pf24bit ? " pf24bit" : " pf32bit");
}

class BitmapRows : public ::testing::TestWithParam<StrideCase> {};

// Rows are padded to 4 bytes; pixels must never spill into the padding.
TEST_P(BitmapRows, ArePaddedToFourBytes) {
  const auto [width, format, stride] = GetParam();
  const auto bitmap = Patterned(width, 3, format);
  EXPECT_EQ(bitmap->BytesPerLine(), stride);
  const std::size_t used = std::size_t(width) * BytesPerPixel(format);
  for (int y = 0; y < 3; ++y) {
    if (y > 0) {
      // Rows ascend in memory: row y starts exactly one stride after row y - 1, with no gap and no
      // bottom-up order.
      EXPECT_EQ(bitmap->ScanLine(y) - bitmap->ScanLine(y - 1), std::ptrdiff_t(stride));
    }
    const std::uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const TColor c = Pattern(x, y);
      const std::uint8_t* p = row + x * BytesPerPixel(format);
      // Memory holds blue, green, red, so the bytes are passed in reverse to get the colour back.
      EXPECT_EQ(RGBColor(p[2], p[1], p[0]), c) << x << "," << y;
    }
    // For pf32bit the used bytes already equal the stride and this loop has nothing to check.
    for (std::size_t i = used; i < stride; ++i) EXPECT_EQ(row[i], 0) << "padding " << i;
  }
}

// The pf24bit widths 1 to 5 use 3, 6, 9, 12 and 15 bytes, so padding of 1, 2, 3, 0 and 1 bytes is
// covered. The pf32bit rows need none at any width.
INSTANTIATE_TEST_SUITE_P(Widths, BitmapRows,
                         ::testing::Values(StrideCase{1, pf24bit, 4}, StrideCase{2, pf24bit, 8},
                                           StrideCase{3, pf24bit, 12}, StrideCase{4, pf24bit, 12},
                                           StrideCase{5, pf24bit, 16}, StrideCase{1, pf32bit, 4},
                                           StrideCase{3, pf32bit, 12}, StrideCase{5, pf32bit, 20}));

TEST(CanvasSetPixels, WritesTheColourInTheBitmapsByteOrder) {
  const TColor color = 0x00332211;  // blue 0x33, green 0x22, red 0x11
  for (const TPixelFormat format : kFormats) {
    SCOPED_TRACE(format);
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(3, 2);
    bitmap.Canvas()->SetPixels(1, 1, color);

    // Zero everywhere, so for pf32bit this also states that pixels never written after SetSize
    // keep a fourth byte of 0, while a written one gets 0xFF below.
    std::vector<std::uint8_t> expected(bitmap.BytesPerLine() * 2, 0);
    // Row 1, column 1: both formats have a stride of 12 at width 3, so the pixel starts at byte 15
    // in pf24bit and at byte 16 in pf32bit.
    std::uint8_t* p = expected.data() + bitmap.BytesPerLine() + BytesPerPixel(format);
    p[0] = 0x33, p[1] = 0x22, p[2] = 0x11;
    if (format == pf32bit) p[3] = 0xFF;
    EXPECT_EQ(Bytes(bitmap), expected);
    EXPECT_EQ(bitmap.Canvas()->Pixels(1, 1), color);
  }
}

// Both pixel setters ignore positions outside the bitmap and mark nothing for
// them: SetPixels, and a row (outside the bitmap, or of an empty one) with
// every pixel set in it; a row inside ignores the columns outside.
TEST(CanvasSetPixels, IgnoresPositionsOutsideTheBitmap) {
  constexpr int kMin = std::numeric_limits<int>::min();
  for (const TPixelFormat format : kFormats) {
    SCOPED_TRACE(format);
    const auto bitmap = Patterned(3, 2, format);
    const std::vector<std::uint8_t> before = Bytes(*bitmap);
    int changes = 0;
    bitmap->OnChange = [&] { ++changes; };
    const std::pair<int, int> outside[] = {{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {kMin, 0}, {0, kMin}};
    for (const auto& [x, y] : outside) bitmap->Canvas()->SetPixels(x, y, clWhite);
    for (const int y : {-1, 2, kMin})
      for (const int x : {0, 1, 2}) bitmap->Canvas()->Row(y).SetPixel(x, clWhite);
    EXPECT_EQ(changes, 0);
    const PixelRow row = bitmap->Canvas()->Row(1);
    // In pf24bit, column 3 of this row would fall on its padding, bytes 9 to 11. The byte
    // comparison that follows includes padding and would show such a write.
    for (const int x : {-1, 3, kMin}) row.SetPixel(x, clWhite);
    EXPECT_EQ(Bytes(*bitmap), before);
    // Reading outside the bitmap yields black; it does not throw as ScanLine does.
    EXPECT_EQ(bitmap->Canvas()->Pixels(-1, 0), clBlack);

    TBitmap empty;
    empty.SetPixelFormat(format);
    // With a height of 2, row 0 is within range, yet there is no pixel in it to write.
    empty.SetSize(0, 2);
    empty.OnChange = [&] { ++changes; };
    empty.Canvas()->Row(0).SetPixel(0, clWhite);
    EXPECT_EQ(changes, 0);
  }
}

// The row marks the bitmap changed as SetPixels does: once until acknowledged,
// and the pixels set through it land in the row asked for.
TEST(CanvasRow, MarksTheChangeAndWritesItsOwnRow) {
  for (const TPixelFormat format : kFormats) {
    SCOPED_TRACE(format);
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(4, 3);
    int changes = 0;
    bitmap.OnChange = [&] { ++changes; };
    // SetSize ran before the handler was attached; this clears any mark it left, so the next
    // change is signalled.
    bitmap.AcknowledgeChange();
    const PixelRow row = bitmap.Canvas()->Row(1);
    // Asking for the row is what signals, before a pixel is set. Code that takes a row and writes
    // nothing has still marked the bitmap changed.
    EXPECT_EQ(changes, 1);
    for (int x = 0; x < 4; ++x) row.SetPixel(x, Pattern(x, 1));
    (void)bitmap.Canvas()->Row(2);
    EXPECT_EQ(changes, 1);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(bitmap.Canvas()->Pixels(x, y), y == 1 ? Pattern(x, 1) : clBlack);
  }
}

TEST(CanvasSetPixels, SignalsChangeOnceUntilAcknowledged) {
  TBitmap bitmap;
  bitmap.SetSize(4, 4);
  int changes = 0;
  bitmap.OnChange = [&] { ++changes; };
  bitmap.AcknowledgeChange();
  for (int x = 0; x < 4; ++x) bitmap.Canvas()->SetPixels(x, 0, clWhite);
  // Four writes give one signal. After the next acknowledgement two more writes add one, which
  // makes 2 in all.
  EXPECT_EQ(changes, 1);
  bitmap.AcknowledgeChange();
  bitmap.Canvas()->SetPixels(0, 1, clWhite);
  bitmap.Canvas()->SetPixels(1, 1, clWhite);
  EXPECT_EQ(changes, 2);
}

TEST(BitmapPixelFormat, RoundTripKeepsEveryPixel) {
  for (const TPixelFormat first : kFormats) {
    const TPixelFormat second = first == pf24bit ? pf32bit : pf24bit;
    SCOPED_TRACE(first);
    const auto bitmap = Patterned(5, 3, first);
    // The bytes can match exactly even when starting from pf32bit: every pixel was written by
    // SetPixels and so has 0xFF as its fourth byte, the value the conversion back from pf24bit
    // also puts there.
    const std::vector<std::uint8_t> original = Bytes(*bitmap);

    bitmap->SetPixelFormat(second);
    EXPECT_EQ(bitmap->PixelFormat(), second);
    // Five pixels: 15 bytes padded to 16, or 20 already whole.
    EXPECT_EQ(bitmap->BytesPerLine(), second == pf24bit ? 16u : 20u);
    ExpectPatternWithin(*bitmap, 5, 3);
    // A pf24bit pixel has no fourth byte to carry over, so the conversion must supply 0xFF itself.
    if (second == pf32bit) {
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(bitmap->ScanLine(y)[4 * x + 3], 0xFF);
    }

    bitmap->SetPixelFormat(first);
    EXPECT_EQ(Bytes(*bitmap), original);
  }
}

TEST(BitmapSize, KeepsTheOverlapAndBlackensNewPixels) {
  for (const TPixelFormat format : kFormats) {
    SCOPED_TRACE(format);
    const auto bitmap = Patterned(4, 3, format);
    bitmap->SetSize(7, 2);  // wider and shorter
    EXPECT_EQ(bitmap->PixelFormat(), format);
    ExpectPatternWithin(*bitmap, 4, 2);
    // Row 2 held the pattern before the height went down to 2; it must return black, like rows 3
    // and 4.
    bitmap->SetHeight(5);
    ExpectPatternWithin(*bitmap, 4, 2);
    bitmap->SetWidth(2);  // what is cut off must not come back
    bitmap->SetWidth(4);
    ExpectPatternWithin(*bitmap, 2, 2);
    // A width of 0 leaves no pixels although the height is 5, so nothing of the old picture may
    // appear when it grows again.
    bitmap->SetSize(0, 5);
    bitmap->SetSize(3, 3);
    ExpectPatternWithin(*bitmap, 0, 0);
  }
}

// INT32_MAX x INT32_MAX is more than one block of memory can span: refused
// before the allocator is asked.
TEST(BitmapSize, TooLargeThrowsAndKeepsThePicture) {
  const auto bitmap = Patterned(3, 2, pf24bit);
  const std::vector<std::uint8_t> before = Bytes(*bitmap);
  const int side = std::numeric_limits<std::int32_t>::max();
  EXPECT_THROW(bitmap->SetSize(side, side), EOSError);
  // The old size must survive along with the bytes: a size stored before the memory was obtained
  // would describe a block that does not exist.
  EXPECT_EQ(bitmap->Width(), 3);
  EXPECT_EQ(bitmap->Height(), 2);
  EXPECT_EQ(Bytes(*bitmap), before);
}

TEST(BitmapAssign, MakesAnIndependentExactCopy) {
  for (const TPixelFormat format : kFormats) {
    SCOPED_TRACE(format);
    const auto source = Patterned(5, 3, format);
    TBitmap copy;
    // The copy starts larger and in the other format, so Assign has to replace width, height and
    // format; anything left of the 9 x 9 bitmap would show.
    copy.SetPixelFormat(format == pf24bit ? pf32bit : pf24bit);
    copy.SetSize(9, 9);
    copy.Assign(source.get());
    EXPECT_EQ(copy.Width(), 5);
    EXPECT_EQ(copy.Height(), 3);
    EXPECT_EQ(copy.PixelFormat(), format);
    EXPECT_EQ(Bytes(copy), Bytes(*source));

    // Taken before either side is written, then used to show that a write to the source does not
    // reach the copy. The write to the copy is checked the other way round.
    const std::vector<std::uint8_t> copied = Bytes(copy);
    source->Canvas()->SetPixels(0, 0, clWhite);
    EXPECT_EQ(Bytes(copy), copied);
    copy.Canvas()->SetPixels(1, 1, clWhite);
    EXPECT_EQ(source->Canvas()->Pixels(1, 1), Pattern(1, 1));

    // Copying onto itself must not drop the pixels first. The white pixel exists only in this
    // bitmap, so it shows that its current content was kept.
    copy.Assign(&copy);
    EXPECT_EQ(copy.Canvas()->Pixels(1, 1), clWhite);
  }
}

TEST(BitmapAssign, NothingOrAnEmptyBitmapEmpties) {
  const auto bitmap = Patterned(3, 2, pf32bit);
  int changes = 0;
  bitmap->OnChange = [&] { ++changes; };
  bitmap->AcknowledgeChange();
  bitmap->Assign(nullptr);
  EXPECT_TRUE(bitmap->Empty());
  EXPECT_EQ(bitmap->Width(), 0);
  EXPECT_EQ(bitmap->Height(), 0);
  // Emptying the bitmap counts as a change and is signalled once.
  EXPECT_EQ(changes, 1);
  EXPECT_THROW(bitmap->ScanLine(0), EInvalidGraphicOperation);

  const auto other = Patterned(3, 2, pf24bit);
  const TBitmap empty;
  other->Assign(&empty);
  EXPECT_EQ(other->Width(), 0);
  EXPECT_EQ(other->Height(), 0);
}

// The open command's sequence for giving up the old picture.
TEST(BitmapReleaseHandle, HandsThePixelsOverAndLeavesTheBitmapEmpty) {
  const auto bitmap = Patterned(5, 3, pf32bit);
  const std::vector<std::uint8_t> pixels = Bytes(*bitmap);
  // These two calls come before the release and must leave the pixels intact, as the comparison
  // with the handle's data shows.
  bitmap->Dormant();
  bitmap->FreeImage();
  BitmapHandle handle = bitmap->ReleaseHandle();

  // Fatal, because the handle is dereferenced from here on.
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->Width(), 5);
  EXPECT_EQ(handle->Height(), 3);
  EXPECT_EQ(handle->Format(), pf32bit);
  // Also fatal: std::equal reads pixels.size() bytes from the handle, here 5 x 4 x 3 = 60, and a
  // smaller block would be read past its end.
  ASSERT_EQ(handle->Size(), pixels.size());
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), handle->Data()));

  EXPECT_TRUE(bitmap->Empty());
  EXPECT_EQ(bitmap->Width(), 0);
  EXPECT_EQ(bitmap->Height(), 0);
  EXPECT_THROW(bitmap->ScanLine(0), EInvalidGraphicOperation);
  // A bitmap with nothing to give returns null, so a caller must check the handle before using it.
  EXPECT_EQ(bitmap->ReleaseHandle(), nullptr);

  // The bitmap object is reused for the next picture; the handle frees itself.
  bitmap->SetSize(2, 2);
  Fill(*bitmap);
  ExpectPatternWithin(*bitmap, 2, 2);
  // The old block is still held while the new picture is drawn and checked, so the two must not
  // depend on each other.
  handle.reset();
}

TEST(BitmapLoad, EmptyInputGivesAnEmptyPicture) {
  const auto bitmap = Patterned(3, 2, pf24bit);
  // Input of no bytes is not an error: the call returns and the previous picture is gone.
  bitmap->LoadFromMemory({});
  EXPECT_TRUE(bitmap->Empty());
  EXPECT_EQ(bitmap->Width(), 0);
}

// What CheckedBitmapBytes makes of a size: its bytes, or which refusal.
enum class SizeOutcome { kBytes, kTooLarge, kNoMemory };

// The sides are 64-bit so that the table can hold negative ones and ones past INT32_MAX, which an
// int could not carry to the check.
struct SizeCase {
  std::int64_t width;
  std::int64_t height;
  TPixelFormat format;
  SizeOutcome outcome;
  // Compared only when the outcome is kBytes; the refusal rows leave it at 0.
  std::uint64_t bytes = 0;  // kBytes
};

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
// Short names that keep each table row on one line.
constexpr SizeOutcome kBytes = SizeOutcome::kBytes, kTooLarge = SizeOutcome::kTooLarge,
                      kNoMemory = SizeOutcome::kNoMemory;

// No size has a cap of its own: a side past INT32_MAX is too large, bytes
// past what one block can span (PTRDIFF_MAX) are memory no system gives.
const SizeCase kSizeCases[] = {
    {0, 0, pf24bit, kBytes, 0},
    {1, 1, pf24bit, kBytes, 4},
    {3, 2, pf24bit, kBytes, 24},
    {0, kInt32Max, pf32bit, kBytes, 0},
    {kInt32Max, 0, pf32bit, kBytes, 0},
    {20000, 20000, pf32bit, kBytes, 1'600'000'000},
    // Where the old 2 GiB cap of one bitmap was, and past it.
    {16384, 32768, pf32bit, kBytes, std::uint64_t(1) << 31},
    {16384, 32769, pf32bit, kBytes, 2'147'549'184},
    {24600, 24600, pf32bit, kBytes, 2'420'640'000},
    {24600, 24600, pf24bit, kBytes, 1'815'480'000},
    // Rows padded to 4 bytes: 3 x 5 + 1.
    {5, 3, pf24bit, kBytes, 48},
    {1'000'000, 1'000'000, pf24bit, kBytes, 3'000'000'000'000},
    {kInt32Max, 1, pf32bit, kBytes, 8'589'934'588},
    {1, kInt32Max, pf24bit, kBytes, 8'589'934'588},
    // 2^31 - 1 sides: about 2^63.6 and 2^64 bytes, past any block.
    {kInt32Max, kInt32Max, pf24bit, kNoMemory},
    {kInt32Max, kInt32Max, pf32bit, kNoMemory},
    // 2^31 x 2^31 x 4 bytes is 2^64: a product taken first wraps to 0.
    {kInt32Max + 1, kInt32Max + 1, pf32bit, kTooLarge},
    {kInt32Max + 1, 1, pf24bit, kTooLarge},
    {1, kInt32Max + 1, pf24bit, kTooLarge},
    {kInt64Max, 1, pf24bit, kTooLarge},
    {1, kInt64Max, pf24bit, kTooLarge},
    {-1, 1, pf24bit, kTooLarge},
    {1, -1, pf24bit, kTooLarge},
    {kInt64Min, kInt64Min, pf32bit, kTooLarge},
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.width << " x " << c.height << (c.format == pf24bit ? " pf24bit" : " pf32bit");
}

class CheckedBitmapBytesTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CheckedBitmapBytesTest, AllowsOrRefusesWithoutOverflow) {
  const SizeCase c = GetParam();
  // Allowed sizes end here; everything after this block expects an exception.
  if (c.outcome == kBytes) {
    EXPECT_EQ(CheckedBitmapBytes(c.width, c.height, c.format), c.bytes);
    return;
  }
  try {
    const std::uint64_t bytes = CheckedBitmapBytes(c.width, c.height, c.format);
    // Reached only if no exception came. The returned value is reported because a small one would
    // point to a product that wrapped.
    ADD_FAILURE() << "allowed " << bytes << " bytes";
  } catch (const EOSError& e) {
    const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height) + " pixels";
    // The message repeats the sides as they were asked for, negative ones included, so they must
    // not be narrowed or clamped before it is built.
    EXPECT_EQ(e.Message(), c.outcome == kTooLarge ? "The picture is too large: " + size
                                                  : "Not enough memory for a picture of " + size);
    EXPECT_EQ(e.Reason(), c.outcome == kTooLarge ? ErrorReason::kTooLarge : ErrorReason::kNoMemory);
    // Both refusals carry the same system error code; only Reason and the message tell them apart.
    EXPECT_EQ(e.ErrorCode(), ENOMEM);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckedBitmapBytesTest, ::testing::ValuesIn(kSizeCases));

// Memory the system refuses below the limit is reported as an operating-system
// error of the program's family, not as an escaping std::bad_alloc.
[[noreturn]] void AllocateWithLittleAddressSpace() {
  // Soft and hard limit are both 1 GiB, or 1,073,741,824 bytes. The buffer below needs 20000 x
  // 20000 x 4 = 1,600,000,000, a size the table above allows, so the refusal has to come from the
  // allocation.
  const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
  ::setrlimit(RLIMIT_AS, &limit);
  try {
    PixelBuffer buffer(20000, 20000, pf32bit);
  } catch (const EOSError& e) {
    // The exit code tells what happened: 0 is the expected error, 2 the right type with another
    // code, 3 a different exception, and 4 further down means the memory was granted.
    std::_Exit(e.ErrorCode() == ENOMEM ? 0 : 2);
  } catch (...) {
    std::_Exit(3);
  }
  std::_Exit(4);
}

TEST(BitmapDeathTest, RefusedMemoryIsAnOperatingSystemError) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator reserves the address space";
  // The function runs in a child process, so the lowered limit and the exit do not touch the other
  // tests.
  EXPECT_EXIT(AllocateWithLittleAddressSpace(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
