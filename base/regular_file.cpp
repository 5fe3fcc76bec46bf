#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Checked on the open descriptor: the name may be replaced after the open.
bool isOwnFile(const struct stat &info) {
  return (info.st_uid == geteuid() || info.st_uid == 0) &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

TFileContent readRegularFile(const std::string &path, size_t maxBytes, bool ownOnly) {
  TFileContent file;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      file.Result = EFileRead::Failed;
      file.Errno = errno;
    }
    return file;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      size_t(info.st_size) > maxBytes || (ownOnly && !isOwnFile(info))) {
    close(fd);
    return file; // missing, as far as the program is concerned
  }
  file.Content.reserve(size_t(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      file.Errno = errno;
      file.Result = EFileRead::Failed;
      close(fd);
      return file;
    }
    if (got == 0)
      break;
    // A file that grows while it is read is still bounded.
    if (file.Content.size() + size_t(got) > maxBytes) {
      close(fd);
      file.Content.clear();
      return file;
    }
    file.Content.append(buffer, size_t(got));
  }
  close(fd);
  file.Result = EFileRead::Read;
  return file;
}

} // namespace

TFileContent ReadRegularFile(const std::string &path, size_t maxBytes) {
  return readRegularFile(path, maxBytes, false);
}

TFileContent ReadOwnRegularFile(const std::string &path, size_t maxBytes) {
  return readRegularFile(path, maxBytes, true);
}
