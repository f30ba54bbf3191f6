// A file written under a temporary name beside its target and renamed over
// the target only once complete, so that a failed or cancelled write leaves
// an existing target as it was and no partial file behind. The temporary is
// a hidden ".<name>.XXXXXX" beside the target, made 0666 less the umask; a
// failure keeps its errno for the save's reason (SaveReasonOf). Plain POSIX
// calls, safe on any thread; no Qt here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

// The system calls a ReplacingFile makes that can fail once the temporary
// file is open: tests make one fail, or wait, in their place.
struct FileCalls {
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;  // as write(2)
  std::function<int(int fd)> fsync;                                          // as fsync(2)
  std::function<int(const char* from, const char* to)> rename;               // as rename(2)

  // The system's own.
  static FileCalls System();
};

// The system's text for an errno value ("No space left on device").
std::string SystemErrorText(int error);

class ReplacingFile {
 public:
  // Nothing is touched until Open.
  explicit ReplacingFile(std::string target, FileCalls calls = FileCalls::System());
  // Removes the temporary file unless Commit put it in place.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates the temporary file in the target's folder (the folder of the file
  // a symbolic link names), with the target's permissions when it exists. An
  // existing target we may not write is refused, as the system refuses to
  // open it for writing.
  bool Open() noexcept;
  // All of `size` bytes, or false.
  bool Write(const void* data, std::size_t size) noexcept;
  // fsync, close and rename over the target (through FileCalls). On
  // failure the temporary file is removed and the target is untouched.
  bool Commit() noexcept;
  // Closes and removes the temporary file.
  void Discard() noexcept;

  // The errno value of the first failure, 0 while none.
  int Error() const { return error_; }
  // Where the bytes go until Commit; empty before Open.
  const std::string& TemporaryPath() const { return temporary_; }

 private:
  bool Fail(int error) noexcept;

  std::string target_;
  FileCalls calls_;
  std::string temporary_;
  int fd_ = -1;
  int error_ = 0;
};
