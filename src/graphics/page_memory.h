// Fresh memory: blocks that nothing has touched yet, each with the page size
// that is cheaper here and now, written in batches of rows that come faulted
// in, one call to the system a batch, on the thread that then writes them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

class FreshRows;

// The page size of one big block of fresh memory, chosen by measuring: on a
// virtual machine neither size is always cheaper (docs/performance.md, "The
// rule for page sizes"). Choose times one 2 MiB page and a run of 4 KiB pages
// and advises the rest of the block for 2 MiB pages unless they cost over
// three times as much a byte; and once the block's batches in 2 MiB pages
// have cost over three times what the 4 KiB run did, on average over at
// least 16 MiB, the rest of the block drops them: the host has taken that
// memory back. Blocks under 12 MiB are left to the system. The 4 KiB run is
// taken from the block's unaligned head or tail where one has room: those
// are small pages whatever is chosen. Its batches are faulted in through
// FreshRows alone.
class FreshPages {
 public:
  FreshPages() = default;
  FreshPages(const FreshPages&) = delete;
  FreshPages& operator=(const FreshPages&) = delete;

  // On a block nothing has touched yet, before any other thread sees it.
  // Writes zeros to the probed pages (their contents are not kept).
  void Choose(void* data, std::size_t bytes) noexcept;
  // Whether the block's rest is in 2 MiB pages now (for tests and figures).
  bool Huge() const noexcept { return huge_.load(std::memory_order_relaxed); }

 private:
  friend class FreshRows;
  friend class FreshBlock;  // a copy fills the whole block at once
  // Makes [data, data + bytes) of the block present and writable in the
  // chosen size, in one call to the system; the contents do not change. On
  // any thread.
  void Populate(void* data, std::size_t bytes) const noexcept;

  std::uintptr_t begin_ = 0, end_ = 0;  // the whole 2 MiB pages past the probes
  double small_ns_per_byte_ = 0;        // what the 4 KiB probe cost
  mutable std::atomic<bool> huge_{false};
  mutable std::atomic<double> huge_ns_{0}, huge_bytes_{0};  // batches so far
};

// Rows of fresh memory in the order a pass writes them: row i (0 <= i <
// Rows()) at row0 + i * step, `step` negative for a pass that fills the
// rows bottom up. The pass gets them in batches already faulted in
// (RowBatches): the one place that calls the system for them. Copies are
// cheap and only compute addresses.
class FreshRows {
 public:
  FreshRows() = default;  // no rows: nothing to fault in
  FreshRows(const FreshPages& pages, void* row0, std::ptrdiff_t step, std::int64_t rows)
      : pages_(&pages), row0_(static_cast<std::uint8_t*>(row0)), step_(step), rows_(rows) {}

  std::int64_t Rows() const { return rows_; }

 private:
  friend class RowBatches;
  // Rows [first, end) of them, clipped to [0, Rows()), present and writable.
  void Ready(std::int64_t first, std::int64_t end) const noexcept;

  const FreshPages* pages_ = nullptr;
  std::uint8_t* row0_ = nullptr;
  std::ptrdiff_t step_ = 0;
  std::int64_t rows_ = 0;
};

// A block of fresh memory and the page size chosen for it when it was made.
// Its first writer takes its rows through FreshRows. Not copied or moved:
// the policy holds the block's addresses.
class FreshBlock {
 public:
  enum class Contents {
    kZero,   // zero-filled (a bitmap's pixels): large blocks come as fresh zero pages
    kUnset,  // whatever the allocator gives (the plane): every byte is written before it is read
  };
  // data() is null where the system refuses the memory: the owner words that.
  FreshBlock(std::size_t bytes, Contents contents) noexcept;
  // A copy of [source, source + bytes), faulted in whole before the copy.
  FreshBlock(const void* source, std::size_t bytes) noexcept;
  ~FreshBlock();
  FreshBlock(const FreshBlock&) = delete;
  FreshBlock& operator=(const FreshBlock&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return bytes_; }
  // Rows of the block from `row0` on, `step` bytes apart, for a pass that
  // writes them first.
  FreshRows Rows(void* row0, std::ptrdiff_t step, std::int64_t rows) const {
    return {pages_, row0, step, rows};
  }

 private:
  std::uint8_t* data_;
  std::size_t bytes_;
  FreshPages pages_;
};

// `size()` elements of T in a fresh block, not initialised: for a plane that
// a pass fills in rows before anyone reads it. Moved, not copied.
template <class T>
class FreshArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  FreshArray() = default;
  FreshArray(FreshArray&& other) noexcept { *this = std::move(other); }
  FreshArray& operator=(FreshArray&& other) noexcept {
    block_ = std::move(other.block_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  // Throws std::bad_alloc where the system refuses the memory, as new[] does.
  explicit FreshArray(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    block_ = std::make_unique<FreshBlock>(count * sizeof(T), FreshBlock::Contents::kUnset);
    if (!block_->data() && count != 0) throw std::bad_alloc();
    data_ = reinterpret_cast<T*>(block_->data());
    size_ = count;
  }

  T& operator[](std::size_t i) const { return data_[i]; }
  T* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Lets the memory go.
  void reset() noexcept { *this = FreshArray(); }

  // The array as rows of `row_elements` each, top first, for the pass that
  // fills it.
  FreshRows Rows(std::size_t row_elements) const {
    if (!block_ || row_elements == 0) return {};
    return block_->Rows(data_, std::ptrdiff_t(row_elements * sizeof(T)),
                        std::int64_t(size_ / row_elements));
  }

 private:
  std::unique_ptr<FreshBlock> block_;
  T* data_ = nullptr;
  std::size_t size_ = 0;
};
