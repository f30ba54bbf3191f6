// All input bytes go through a cursor: every read is checked against the
// span, so no decoder computes `base + offset` with a length from elsewhere.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "graphics/exceptions.h"

class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint16_t U16() {
    const auto b = Take(2);
    return std::uint16_t(b[0] | b[1] << 8);
  }
  std::uint32_t U32() {
    const auto b = Take(4);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
  }
  std::int32_t I32() { return std::int32_t(U32()); }

  // The next `size` bytes; EReadError when the input ends first.
  std::span<const std::uint8_t> Take(std::uint64_t size) {
    const auto b = Bytes(position_, size);
    position_ += size;
    return b;
  }

  // `size` bytes at `offset`; EReadError unless they are all there.
  std::span<const std::uint8_t> Bytes(std::uint64_t offset, std::uint64_t size) const {
    if (offset > bytes_.size() || size > bytes_.size() - offset) throw EReadError();
    return bytes_.subspan(offset, size);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};
