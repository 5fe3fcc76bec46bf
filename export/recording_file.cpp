/*
 * Creates, renames and removes a recording's files so that nothing at a name is written through,
 * waited on or removed unless it is a regular file of the effective user. CreatePartFile opens the
 * name exclusively; when something is already there, it removes it only if it is such a file and
 * otherwise refuses with a text naming what is there. MoveIntoPlace renames without replacing
 * unless asked, falling back to a hard link where the kernel or file system lacks
 * RENAME_NOREPLACE. RemoveWrittenFile checks device and inode through one directory descriptor
 * before it unlinks.
 */
#include "export/recording_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// With O_CREAT|O_EXCL the open fails with EEXIST for anything at the name, a dangling link
// included, so nothing existing is ever opened through.
int createNew(const std::string &part) {
  // O_NONBLOCK: whatever O_EXCL lets through, nothing here may wait.
  return open(part.c_str(),
              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
}

// Reached only for what is refused: every case but a regular file owned by the effective user, so
// a regular file that falls through to the end belongs to another user.
const char *kindOf(const struct stat &info) {
  if (S_ISLNK(info.st_mode))
    return "a link";
  if (S_ISFIFO(info.st_mode))
    return "a FIFO";
  if (S_ISDIR(info.st_mode))
    return "a folder";
  if (!S_ISREG(info.st_mode))
    return "a device or socket";
  return "a file of another user";
}

} // namespace

int CreatePartFile(const std::string &part, std::string &error) {
  int fd = createNew(part);
  struct stat there {};
  // lstat rather than stat, so a link is judged as a link and not as what it points to.
  if (fd < 0 && errno == EEXIST && lstat(part.c_str(), &there) == 0) {
    if (S_ISREG(there.st_mode) && there.st_uid == geteuid()) {
      // If the unlink does not take, the second exclusive open fails and that error is reported
      // below.
      unlink(part.c_str());
      fd = createNew(part);
    } else {
      error = "\"" + part + "\" is in the way: it is " + kindOf(there) + ", which is never " +
              "written through or removed";
      return -1;
    }
  }
  if (fd < 0) {
    error = "\"" + part + "\": " + std::strerror(errno);
    return -1;
  }
  // Blocking is restored only once the descriptor is known to be a new regular file, so later
  // writes wait as usual.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool MoveIntoPlace(const std::string &part, const std::string &name, bool replace) {
  if (replace)
    return rename(part.c_str(), name.c_str()) == 0;
  if (renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // Only EINVAL or ENOSYS mean the flag itself is unsupported; every other error, EEXIST included,
  // is the answer.
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  // A file system without RENAME_NOREPLACE: a hard link fails as well when
  // the name exists; one without hard links is asked before the rename.
  if (link(part.c_str(), name.c_str()) == 0) {
    unlink(part.c_str());
    return true;
  }
  struct stat there {};
  // A failed link with EEXIST means the name is taken; for any other failure the name is checked
  // with lstat before the plain rename.
  if (errno == EEXIST || lstat(name.c_str(), &there) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(part.c_str(), name.c_str()) == 0;
}

bool RemoveWrittenFile(const TWrittenFile &file) {
  const size_t slash = file.Name.rfind('/');
  // "a/b.pcapng" splits into "a" and "b.pcapng", "/x" into "/" and "x", and "x" into "." and "x".
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : file.Name.substr(0, slash));
  const std::string name = slash == std::string::npos ? file.Name : file.Name.substr(slash + 1);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return false;
  struct stat info {};
  // The check and the unlink both go through the same directory descriptor, without following a
  // final link.
  const bool ours = fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                    info.st_dev == file.Device && info.st_ino == file.Inode;
  const bool removed = ours && unlinkat(dir, name.c_str(), 0) == 0;
  close(dir);
  return removed;
}
