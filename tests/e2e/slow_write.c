/* Preloaded into the program by the e2e tests: every write(2) to a file whose
 * name holds "slow" waits SLOW_WRITE_MS milliseconds (50 unless set) first,
 * so that a save there lasts seconds without a picture of gigabytes. Nothing
 * else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>

#include "slow_file.h"

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real_write)(int, const void*, size_t);
  if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  WaitIfSlow(fd, "SLOW_WRITE_MS", 50);
  return real_write(fd, data, size);
}
