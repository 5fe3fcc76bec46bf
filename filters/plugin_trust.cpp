/*
 * Opens a plug-in file only after checking, from the root down, that every folder on its resolved
 * path and the file itself could have been written only by root or this user. Each check runs on
 * an already open descriptor, one folder at a time, so what was checked is what is opened and
 * handed back.
 */
#include "filters/plugin_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Root (uid 0) or the effective user counts as the owner.
bool ownedByUs(const struct stat &info) {
  return info.st_uid == 0 || info.st_uid == geteuid();
}

// Only group and other write bits matter; the owner may write.
bool othersMayWrite(const struct stat &info) {
  return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A folder others may write is safe only when sticky: then they cannot
// rename or remove what they do not own, and what we find in it is judged
// by its own owner.
bool trustedFolder(int fd, const std::string &path, std::string &why) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  if (!ownedByUs(info)) {
    why = "the folder " + path + " belongs to another user";
    return false;
  }
  if (othersMayWrite(info) && (info.st_mode & S_ISVTX) == 0) {
    why = "others may write to the folder " + path;
    return false;
  }
  return true;
}

} // namespace

int OpenTrustedPlugin(const std::string &folder, const std::string &name, std::string &why) {
  // Links are resolved once here; the walk below never follows one again.
  std::unique_ptr<char, void (*)(void *)> real(realpath(folder.c_str(), nullptr), std::free);
  if (!real) {
    why = folder + ": " + std::strerror(errno);
    return -1;
  }
  int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || !trustedFolder(dir, "/", why)) {
    if (dir >= 0)
      close(dir);
    return -1;
  }
  std::string walked;
  std::string_view rest = real.get();
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    // With no slash left, the whole rest is consumed; empty parts from the leading slash or
    // doubled slashes are skipped.
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (part.empty())
      continue;
    walked += "/" + part;
    // A link that appeared since the path was resolved is not followed.
    const int next = openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The parent is closed before the child is checked, so only one folder descriptor is ever
    // open.
    close(dir);
    dir = next;
    if (dir < 0) {
      why = walked + ": " + std::strerror(errno);
      return -1;
    }
    if (!trustedFolder(dir, walked, why)) {
      close(dir);
      return -1;
    }
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test then refuses.
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // Saved because close below may change errno.
  const int openError = errno;
  close(dir);
  if (fd < 0) {
    why = name + ": " + std::strerror(openError);
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    why = name + " is not a regular file";
  else if (!ownedByUs(info))
    why = name + " belongs to another user";
  else if (othersMayWrite(info))
    why = "others may write to " + name;
  else
    return fd;
  close(fd);
  return -1;
}

// For example, descriptor 7 gives "/proc/self/fd/7".
std::string DescriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}
