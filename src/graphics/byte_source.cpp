/*
 * Copies bytes from memory or a regular file into a list of caller buffers, treating them as one
 * continuous run from a given offset. Both sources stop at the end of their data and return the
 * count; ReadExactly is what turns a shortage into EReadError. The file source takes its size
 * once, at opening, and passes an explicit offset to every read, so calls share no file position.
 */
#include "graphics/byte_source.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "graphics/exceptions.h"

std::vector<std::uint8_t> ByteSource::ReadExactly(std::uint64_t offset, std::uint64_t size) {
  // Subtracting after the first test cannot wrap, while offset + size could. Checking before the
  // allocation also keeps a huge size from a header from asking for more memory than the source is
  // long.
  if (offset > Size() || size > Size() - offset) throw EReadError();
  std::vector<std::uint8_t> bytes(size);
  if (ReadAt(offset, bytes) != size) throw EReadError();  // the file shrank meanwhile
  return bytes;
}

std::uint64_t MemorySource::ReadInto(std::uint64_t offset,
                                     std::span<const std::span<std::uint8_t>> buffers) {
  std::uint64_t done = 0;
  for (const auto buffer : buffers) {
    if (offset >= bytes_.size()) break;
    const std::size_t n =
        std::size_t(std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset));
    // An empty buffer may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(buffer.data(), bytes_.data() + offset, n);
    offset += n;
    done += n;
    if (n < buffer.size()) break;
  }
  return done;
}

FileSource::FileSource(const std::string& path) {
  // O_NONBLOCK: opening a FIFO with no writer must not wait for one.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) throw EFOpenError(path);
  struct stat st {};
  // Checks the open descriptor, not the path, so the file examined is the file read. The
  // destructor does not run when a constructor throws, hence the close here.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw EFOpenError(path);
  }
  size_ = std::uint64_t(st.st_size);
}

FileSource::~FileSource() { ::close(fd_); }

std::uint64_t FileSource::ReadInto(std::uint64_t offset,
                                   std::span<const std::span<std::uint8_t>> buffers) {
  std::uint64_t done = 0;
  std::size_t next = 0;    // the first buffer not yet full
  std::size_t filled = 0;  // bytes already in buffers[next]
  iovec iov[IOV_MAX];
  while (next < buffers.size() && offset < size_) {
    // As many buffers as one call takes, none reaching past the size.
    int count = 0;
    std::uint64_t room = size_ - offset;
    for (std::size_t i = next; i < buffers.size() && count < IOV_MAX && room > 0; ++i) {
      const std::size_t skip = i == next ? filled : 0;
      const std::size_t n = std::size_t(std::min<std::uint64_t>(buffers[i].size() - skip, room));
      if (n == 0) continue;
      iov[count++] = {buffers[i].data() + skip, n};
      room -= n;
    }
    // Only empty buffers were left, so there is nothing to ask the system for.
    if (count == 0) break;
    const ssize_t got = ::preadv(fd_, iov, count, off_t(offset));
    if (got < 0) {
      // A signal came before any byte was read; nothing has advanced, so the same request is built
      // again.
      if (errno == EINTR) continue;
      throw EReadError();
    }
    if (got == 0) break;  // the file is shorter now than when it was opened
    offset += std::uint64_t(got);
    done += std::uint64_t(got);
    // Step over what was filled.
    std::size_t left = std::size_t(got);
    // preadv may stop in the middle of a buffer. With buffers of 4 and 6 bytes and 7 read, next
    // becomes 1 and filled 3, and the following round asks for the last 3 bytes.
    while (left > 0 && next < buffers.size()) {
      const std::size_t n = std::min(left, buffers[next].size() - filled);
      left -= n;
      filled += n;
      if (filled == buffers[next].size()) {
        ++next;
        filled = 0;
      }
    }
    while (next < buffers.size() && buffers[next].empty()) ++next;
  }
  return done;
}
