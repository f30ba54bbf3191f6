/* Preloaded into the program by the e2e tests: every write(2) to a file whose
 * name holds "slow" waits SLOW_WRITE_MS milliseconds (50 unless set) first,
 * so that a save there lasts seconds without a picture of gigabytes. Nothing
 * else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real_write)(int, const void*, size_t);
  if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  char link[64], name[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, name, sizeof name - 1);
  if (length > 0) {
    name[length] = '\0';
    if (strstr(name, "slow")) {
      const char* ms = getenv("SLOW_WRITE_MS");
      const long wait = ms ? atol(ms) : 50;
      const struct timespec pause = {wait / 1000, wait % 1000 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
  }
  return real_write(fd, data, size);
}
