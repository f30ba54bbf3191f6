/*
 * Bytes go to a randomly named file in the target's own folder, and a rename puts it in place. The
 * calls run Open, then Write as often as needed, then Commit. An fd_ of 0 or more means the file
 * is open, and a non-empty temporary_ means there is a file to unlink. Failures go through Fail,
 * which cleans up, so later writes and commits fail too.
 */
#include "graphics/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

FileCalls FileCalls::System() {
  return {
      .write = [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
      .fsync = [](int fd) { return ::fsync(fd); },
      .rename = [](const char* from, const char* to) { return ::rename(from, to); }};
}

std::string SystemErrorText(int error) {
  char buffer[256];
  // GNU strerror_r: the text may or may not be put in the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

ReplacingFile::ReplacingFile(std::string target, FileCalls calls)
    : target_(std::move(target)), calls_(std::move(calls)) {}

ReplacingFile::~ReplacingFile() { Discard(); }

// Keeps the first error, with EIO standing in for 0, and returns false so that callers can return
// its result directly.
bool ReplacingFile::Fail(int error) noexcept {
  if (!error_) error_ = error ? error : EIO;
  Discard();
  return false;
}

bool ReplacingFile::Open() noexcept {
  try {
    struct stat existing {};
    bool exists = ::lstat(target_.c_str(), &existing) == 0;
    if (exists && S_ISLNK(existing.st_mode)) {
      // The link stays a link: what it names is replaced.
      if (char* real = ::realpath(target_.c_str(), nullptr)) {
        target_ = real;
        std::free(real);
      }
      exists = ::stat(target_.c_str(), &existing) == 0;
    }
    // A rename needs write permission on the folder only, so without this check a read-only target
    // would be replaced.
    if (exists && ::access(target_.c_str(), W_OK) != 0) return Fail(errno);

    const std::size_t slash = target_.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // A hidden name no other file has; created with 0666 less the umask, as
    // any new file, then given the target's permissions if it has any.
    std::random_device seed;
    std::mt19937 random(seed());
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string candidate = folder + "." + name + ".";
      for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
      // O_EXCL makes a name already in use fail with EEXIST, which leads to another try; other
      // errors end the search.
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        temporary_ = std::move(candidate);
        break;
      }
      if (errno != EEXIST) return Fail(errno);
    }
    if (fd_ < 0) return Fail(EEXIST);
    // The umask does not apply to fchmod, so the target's mode bits arrive whole.
    if (exists && ::fchmod(fd_, existing.st_mode & 07777) != 0) return Fail(errno);
    return true;
  } catch (...) {
    return Fail(ENOMEM);
  }
}

bool ReplacingFile::Write(const void* data, std::size_t size) noexcept {
  if (fd_ < 0) return Fail(error_ ? error_ : EBADF);
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    // A write may take only part: if 4096 of 10000 bytes go, the next pass offers the remaining
    // 5904.
    const ssize_t written = calls_.write(fd_, at, std::min<std::size_t>(size, SSIZE_MAX));
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (written == 0) return Fail(ENOSPC);  // nothing taken: the device is full
    at += written;
    size -= std::size_t(written);
  }
  return true;
}

bool ReplacingFile::Commit() noexcept {
  if (fd_ < 0) return Fail(error_ ? error_ : EBADF);
  // Syncing before the rename keeps the target's name from reaching data not yet on disk.
  if (calls_.fsync(fd_) != 0) return Fail(errno);
  // fd_ is cleared first, so that Discard after a failed close does not close the number again.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return Fail(errno);
  if (calls_.rename(temporary_.c_str(), target_.c_str()) != 0) return Fail(errno);
  // With no name left, the destructor's Discard unlinks nothing.
  temporary_.clear();
  return true;
}

void ReplacingFile::Discard() noexcept {
  const int saved = errno;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  errno = saved;
}
