// A whole file mapped read-only into memory, for decoding in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class MappedFile {
 public:
  // Throws EFOpenError(path) when the path is not a regular file that can be
  // opened for reading. Never blocks on a FIFO or a device.
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};
