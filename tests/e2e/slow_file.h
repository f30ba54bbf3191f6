/* What the preloaded slow_read and slow_write modules share: a call on a
 * file whose name holds "slow" first waits the milliseconds the environment
 * variable `variable` gives (`default_ms` unless set). */
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void WaitIfSlow(int fd, const char* variable, long default_ms) {
  char link[64], name[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, name, sizeof name - 1);
  if (length <= 0) return;
  name[length] = '\0';
  if (!strstr(name, "slow")) return;
  const char* ms = getenv(variable);
  const long wait = ms ? atol(ms) : default_ms;
  const struct timespec pause = {wait / 1000, wait % 1000 * 1000 * 1000};
  nanosleep(&pause, NULL);
}
