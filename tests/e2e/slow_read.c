/* Preloaded into the program by the e2e tests: every preadv(2) from a file
 * whose name holds "slow" waits SLOW_READ_MS milliseconds (500 unless set)
 * first, so that an open lasts seconds as from a slow disk or a network
 * share, without a picture of gigabytes. Nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/uio.h>

#include "slow_file.h"

ssize_t preadv(int fd, const struct iovec* iov, int count, off_t offset) {
  static ssize_t (*real_preadv)(int, const struct iovec*, int, off_t);
  if (!real_preadv)
    real_preadv = (ssize_t(*)(int, const struct iovec*, int, off_t))dlsym(RTLD_NEXT, "preadv");
  WaitIfSlow(fd, "SLOW_READ_MS", 500);
  return real_preadv(fd, iov, count, offset);
}
