/* Preloaded into the program by the e2e tests: every preadv(2) from a file
 * whose name holds "slow" waits SLOW_READ_MS milliseconds (500 unless set)
 * first, so that an open lasts seconds as from a slow disk or a network
 * share, without a picture of gigabytes. Nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

ssize_t preadv(int fd, const struct iovec* iov, int count, off_t offset) {
  static ssize_t (*real_preadv)(int, const struct iovec*, int, off_t);
  if (!real_preadv)
    real_preadv = (ssize_t(*)(int, const struct iovec*, int, off_t))dlsym(RTLD_NEXT, "preadv");
  char link[64], name[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, name, sizeof name - 1);
  if (length > 0) {
    name[length] = '\0';
    if (strstr(name, "slow")) {
      const char* ms = getenv("SLOW_READ_MS");
      const long wait = ms ? atol(ms) : 500;
      const struct timespec pause = {wait / 1000, wait % 1000 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
  }
  return real_preadv(fd, iov, count, offset);
}
