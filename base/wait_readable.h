#pragma once

#include <poll.h>

#include <cerrno>

// Waits up to `timeoutMs` (-1: without end) for `fd` to have something to
// read, going on through interruptions by signals. poll's result: 1 ready,
// 0 timed out, -1 failed (errno says why).
inline int WaitReadable(int fd, int timeoutMs) {
  pollfd wait{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&wait, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready;
}
