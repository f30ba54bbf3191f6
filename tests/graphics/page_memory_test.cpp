// The page size chosen for a big fresh block must be the one the system is
// told for the rest of it, faulting memory in must never change what it
// holds, on any thread, and a pass's rows come faulted in, those it will
// write and no others.
#include "graphics/page_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "graphics/parallel_rows.h"

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// Fresh anonymous memory nothing has touched, unmapped at the end.
class Block {
 public:
  explicit Block(std::size_t bytes) : bytes_(bytes) {
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::runtime_error("mmap failed");
    data_ = static_cast<std::uint8_t*>(at);
  }
  ~Block() { ::munmap(data_, bytes_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return bytes_; }

 private:
  std::size_t bytes_;
  std::uint8_t* data_;
};

// The VmFlags line of the mapping that holds `at` (" hg": advised for 2 MiB
// pages, " nh": advised against them), from /proc/self/smaps.
std::string VmFlagsAt(const void* at) {
  const auto address = reinterpret_cast<std::uintptr_t>(at);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= address && address < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line + " ";
    }
  }
  return "(no mapping)";
}

bool AdvisedHuge(const void* at) { return VmFlagsAt(at).find(" hg ") != std::string::npos; }
bool AdvisedSmall(const void* at) { return VmFlagsAt(at).find(" nh ") != std::string::npos; }

bool AllZero(const std::uint8_t* data, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    if (data[i] != 0) return false;
  return true;
}

// Fills with a pattern that no zero page matches.
void Fill(std::uint8_t* data, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) data[i] = std::uint8_t(i * 131 + (i >> 12) + 1);
}

bool Holds(const std::uint8_t* data, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    if (data[i] != std::uint8_t(i * 131 + (i >> 12) + 1)) return false;
  return true;
}

// Two threads fault the block in at once, in batches of odd sizes, as a
// pass does: the block as rows of one byte, dealt out by the pass's loop.
void FaultInOnTwoThreads(const FreshPages& pages, std::uint8_t* data, std::size_t bytes) {
  RowBatches batches(std::int64_t(bytes), std::int64_t(3 * kMiB + 4096 * 5),
                     FreshRows(pages, data, 1, std::int64_t(bytes)));
  ForEachRowBatch(batches, 2, [](std::int64_t, std::int64_t) noexcept {});
}

TEST(FreshPagesTest, LeavesBlocksUnderTwelveMiBToTheSystem) {
  for (const std::size_t bytes : {std::size_t(4096), 8 * kMiB, 11 * kMiB}) {
    Block block(bytes);
    FreshPages pages;
    pages.Choose(block.data(), bytes);
    EXPECT_FALSE(pages.Huge()) << bytes;
    const std::uint8_t* last = block.data() + bytes - 1;
    EXPECT_FALSE(AdvisedHuge(last) || AdvisedSmall(last)) << bytes << ": " << VmFlagsAt(last);
    FaultInOnTwoThreads(pages, block.data(), bytes);
    EXPECT_TRUE(AllZero(block.data(), bytes)) << bytes << ": not zero any more";
  }
}

TEST(FreshPagesThreads, TellsTheSystemThePageSizeItChoseForTheRestOfABigBlock) {
  // Unaligned at both ends, as a block from malloc is.
  Block block(40 * kMiB);
  std::uint8_t* const data = block.data() + 4096 * 3;
  const std::size_t bytes = 36 * kMiB + 100;
  FreshPages pages;
  pages.Choose(data, bytes);
  // The last whole 2 MiB page of the block belongs to the rest.
  const auto end =
      (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~((std::uintptr_t(2) << 20) - 1);
  const void* rest = reinterpret_cast<const void*>(end - 4096);
  if (pages.Huge())
    EXPECT_TRUE(AdvisedHuge(rest)) << VmFlagsAt(rest);
  else
    EXPECT_TRUE(AdvisedSmall(rest)) << VmFlagsAt(rest);
  // Nothing outside the block was advised.
  EXPECT_FALSE(AdvisedHuge(block.data()) || AdvisedSmall(block.data())) << VmFlagsAt(block.data());
  const std::uint8_t* after = block.data() + block.size() - 1;
  EXPECT_FALSE(AdvisedHuge(after) || AdvisedSmall(after)) << VmFlagsAt(after);

  FaultInOnTwoThreads(pages, data, bytes);
  EXPECT_TRUE(AllZero(data, bytes)) << "fresh memory is not zero after faulting in";
  // Every page is present: a write now faults nothing in.
  std::vector<unsigned char> present((bytes + 4096 * 2) / 4096);
  const auto page = reinterpret_cast<std::uintptr_t>(data) & ~std::uintptr_t(4095);
  ASSERT_EQ(::mincore(reinterpret_cast<void*>(page), bytes, present.data()), 0);
  std::size_t missing = 0;
  for (std::size_t i = 0; i < bytes / 4096; ++i) missing += !(present[i] & 1);
  EXPECT_EQ(missing, 0u);
}

// The 4 KiB pages are timed in the block's unaligned head or tail where one
// has room, so that every whole 2 MiB page past the probe gets the chosen
// size; only where neither has room is the second one kept in 4 KiB pages.
TEST(FreshPagesThreads, TimesSmallPagesWhereTheBlockHasThemAnyway) {
  constexpr std::size_t kHuge = 2 * kMiB;
  const struct {
    std::size_t head, tail;  // bytes before the first whole 2 MiB page, after the last
    bool second_page_kept_small;
  } cases[] = {{kMiB, 8192, false}, {8192, kMiB, false}, {8192, 8192, true}};
  for (const auto& c : cases) {
    Block block(48 * kMiB);
    const auto aligned =
        (reinterpret_cast<std::uintptr_t>(block.data()) + kHuge - 1) & ~(kHuge - 1);
    auto* const data = reinterpret_cast<std::uint8_t*>(aligned + kHuge - c.head);
    const std::size_t bytes = c.head + 16 * kHuge + c.tail;
    FreshPages pages;
    pages.Choose(data, bytes);
    const std::uint8_t* second = data + c.head + kHuge + 4096;
    const std::uint8_t* last = data + c.head + 16 * kHuge - 4096;
    const std::string where = "head " + std::to_string(c.head) + ", tail " + std::to_string(c.tail);
    EXPECT_EQ(pages.Huge() ? AdvisedHuge(last) : AdvisedSmall(last), true)
        << where << ": " << VmFlagsAt(last);
    if (c.second_page_kept_small)
      EXPECT_TRUE(AdvisedSmall(second)) << where << ": " << VmFlagsAt(second);
    else
      EXPECT_EQ(VmFlagsAt(second), VmFlagsAt(last)) << where;
    // The head and the tail keep the system's own policy.
    EXPECT_FALSE(AdvisedHuge(data) || AdvisedSmall(data)) << where << ": " << VmFlagsAt(data);
    const std::uint8_t* end = data + bytes - 1;
    EXPECT_FALSE(AdvisedHuge(end) || AdvisedSmall(end)) << where << ": " << VmFlagsAt(end);
    FaultInOnTwoThreads(pages, data, bytes);
    EXPECT_TRUE(AllZero(data, bytes)) << where;
  }
}

TEST(FreshPagesThreads, FaultingInKeepsWhatTheBlockHolds) {
  Block block(24 * kMiB);
  FreshPages pages;
  pages.Choose(block.data(), block.size());
  // Half written before, the rest faulted in on two threads around it.
  Fill(block.data(), block.size() / 2);
  FaultInOnTwoThreads(pages, block.data(), block.size());
  EXPECT_TRUE(Holds(block.data(), block.size() / 2));
  EXPECT_TRUE(AllZero(block.data() + block.size() / 2, block.size() / 2));
  Fill(block.data(), block.size());
  FaultInOnTwoThreads(pages, block.data(), block.size());
  EXPECT_TRUE(Holds(block.data(), block.size()));
}

// A block made zero is zero, a block made as a copy holds the copied bytes,
// at sizes the system's page size is left to and sizes with a probe.
TEST(FreshBlockTest, HoldsZerosOrTheBytesItCopies) {
  for (const std::size_t bytes : {std::size_t(1), std::size_t(5000), 13 * kMiB + 7}) {
    SCOPED_TRACE(bytes);
    const FreshBlock zero(bytes, FreshBlock::Contents::kZero);
    ASSERT_NE(zero.data(), nullptr);
    EXPECT_EQ(zero.size(), bytes);
    EXPECT_TRUE(AllZero(zero.data(), bytes));
    std::vector<std::uint8_t> source(bytes);
    Fill(source.data(), bytes);
    const FreshBlock copy(source.data(), bytes);
    ASSERT_NE(copy.data(), nullptr);
    EXPECT_EQ(copy.size(), bytes);
    EXPECT_TRUE(Holds(copy.data(), bytes));
  }
}

// The plane's array: its rows are the pass's rows, and it moves, leaving
// nothing behind.
TEST(FreshArrayTest, GivesItsRowsAndMoves) {
  FreshArray<double> plane(7 * 5);
  ASSERT_NE(plane.data(), nullptr);
  EXPECT_EQ(plane.size(), 35u);
  EXPECT_EQ(plane.Rows(7).Rows(), 5);
  EXPECT_EQ(plane.Rows(0).Rows(), 0);
  plane[34] = 2.5;
  double* const at = plane.data();
  FreshArray<double> moved = std::move(plane);
  EXPECT_EQ(plane.data(), nullptr);  // NOLINT: a moved-from plane is empty
  EXPECT_EQ(plane.size(), 0u);
  EXPECT_EQ(plane.Rows(7).Rows(), 0);
  EXPECT_EQ(moved.data(), at);
  EXPECT_EQ(moved[34], 2.5);
  moved.reset();
  EXPECT_EQ(moved.data(), nullptr);
  EXPECT_EQ(FreshArray<double>(0).size(), 0u);
}

}  // namespace
