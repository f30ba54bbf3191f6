// A byte source read in order, a chunk at a time, for the decoders whose
// libraries pull their input: libpng, libjpeg, giflib and the PNM rows. The
// calls the libraries make through it never throw; a read the system fails
// ends the stream, and the decoder throws it once the library has returned.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <vector>

#include "graphics/byte_source.h"

class SourceStream {
 public:
  static constexpr std::size_t kChunk = std::size_t(64) << 10;

  explicit SourceStream(ByteSource& source) : source_(source), buffer_(kChunk) {}

  // The bytes held and not yet taken, reading the next chunk when none are
  // (empty at the end of the input).
  std::span<const std::uint8_t> Peek() noexcept {
    if (position_ == held_) Refill();
    return {buffer_.data() + position_, held_ - position_};
  }
  void Advance(std::size_t n) noexcept { position_ += n; }
  // Copies up to `size` bytes into `out`; fewer only at the end of the input.
  std::size_t Read(std::uint8_t* out, std::size_t size) noexcept;
  // Steps over up to `size` bytes; fewer only at the end.
  std::uint64_t Skip(std::uint64_t size) noexcept;
  // The next byte, or -1 at the end.
  int Byte() noexcept {
    const auto held = Peek();
    if (held.empty()) return -1;
    ++position_;
    return held[0];
  }

  // Throws the error of a read the system failed, if one did (EReadError).
  void ThrowIfReadFailed() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void Refill() noexcept;

  ByteSource& source_;
  std::uint64_t next_ = 0;  // the source offset of the byte after those held
  std::vector<std::uint8_t> buffer_;
  std::size_t position_ = 0, held_ = 0;
  bool ended_ = false;
  std::exception_ptr failure_;
};
