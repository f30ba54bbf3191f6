#include "graphics/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "graphics/exceptions.h"

namespace {

constexpr std::size_t kPopulateLimit = std::size_t(256) << 20;

}  // namespace

MappedFile::MappedFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO with no writer must not wait for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw EFOpenError(path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EFOpenError(path);
  }
  size_ = std::size_t(st.st_size);
  if (size_ > 0) {
    // Reading the pages in up front pays for pictures, but a file far larger
    // than any picture (a disk image, a sparse file named .bmp) must not be
    // read whole: past the limit, only the pages the reader touches are read.
    const int populate = size_ <= kPopulateLimit ? MAP_POPULATE : 0;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | populate, fd, 0);
    if (p == MAP_FAILED) {
      ::close(fd);
      throw EFOpenError(path);
    }
    data_ = static_cast<const std::uint8_t*>(p);
  }
  ::close(fd);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}
