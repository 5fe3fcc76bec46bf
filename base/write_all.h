#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

// Writes all `size` bytes of `data` to `fd`, going on after short writes and
// interruptions by signals. False when a write failed (errno says why; EIO
// for a write that took nothing).
inline bool WriteAll(int fd, const void *data, size_t size) {
  const auto *next = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t done = write(fd, next, size);
    if (done < 0 && errno == EINTR)
      continue;
    if (done <= 0) {
      if (done == 0)
        errno = EIO;
      return false;
    }
    next += done;
    size -= size_t(done);
  }
  return true;
}
