#include "base/atomic_file.h"

#include "base/write_all.h"
#include "base/write_target.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string_view>

namespace {

constexpr std::string_view kTemporaryMark = ".vantor-tmp-";
constexpr int kTemporaryLetters = 6;
constexpr time_t kStaleAfterSeconds = 60;

std::string errnoText(int code) {
  return std::strerror(code);
}

std::string folderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string randomLetters() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string letters;
  for (int i = 0; i < kTemporaryLetters; ++i)
    letters += kLetters[pick(random)];
  return letters;
}

// An unused name beside `path` in our own pattern, so that one a killed
// process left can be told from the user's files.
std::string temporaryName(const std::string &path) {
  const std::string folder = folderOf(path);
  return (folder == "/" ? "" : folder) + "/." + baseName(path) + std::string(kTemporaryMark) +
         randomLetters();
}

// A named temporary, created with 0666 so the umask decides, as it does for
// any new file.
int createNamedTemporary(const std::string &path, std::string &tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = temporaryName(path);
    int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  errno = EEXIST;
  return -1;
}

// Makes the rename itself durable. A folder that cannot be opened or synced
// does not make the write fail: the content is already safe in the file.
void syncFolder(const std::string &folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  fsync(fd);
  close(fd);
}

// Hands the producer's pieces to `fd`, keeping the first write error: the
// producer may call other code that sets errno.
int produceInto(int fd, const std::function<void(const TFileWriter &write)> &produce) {
  int writeError = 0;
  const TFileWriter write = [&](std::string_view piece) {
    if (writeError == 0 && !WriteAll(fd, piece.data(), piece.size()))
      writeError = errno;
    return writeError == 0;
  };
  produce(write);
  return writeError;
}

// A device, FIFO or socket: written where it is.
bool writeInPlace(const std::string &path,
                  const std::function<void(const TFileWriter &write)> &produce,
                  std::string &error) {
  const int fd = OpenInPlace(path, error);
  if (fd < 0)
    return false;
  int writeError;
  try {
    writeError = produceInto(fd, produce);
  } catch (...) {
    close(fd);
    throw;
  }
  const int closed = close(fd);
  if (writeError != 0 || closed != 0) {
    error = errnoText(writeError != 0 ? writeError : errno);
    return false;
  }
  return true;
}

} // namespace

bool WriteFileAtomically(const std::string &path, std::string_view content, std::string &error) {
  return WriteFileAtomically(
      path, [content](const TFileWriter &write) { write(content); }, error);
}

bool WriteFileAtomically(const std::string &requested,
                         const std::function<void(const TFileWriter &write)> &produce,
                         std::string &error) {
  if (requested.empty()) {
    error = "no file name";
    return false;
  }
  // A link to a regular file: the file it names is replaced, the link stays.
  std::string path;
  if (!ResolveForWriting(requested, path, error))
    return false;
  struct stat old {};
  const bool exists = stat(path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) {
    error = errnoText(EISDIR);
    return false;
  }
  if (exists && !S_ISREG(old.st_mode))
    return writeInPlace(path, produce, error);
  if (exists && ((old.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0)) {
    error = "the file is read-only (" + errnoText(EACCES) + ")";
    return false;
  }

  const std::string folder = folderOf(path);
  std::string tempPath;
  // Unnamed until it is complete: a process killed while writing leaves
  // nothing behind.
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  const bool unnamed = fd >= 0;
  if (!unnamed)
    fd = createNamedTemporary(path, tempPath);
  if (fd < 0) {
    error = errnoText(errno);
    return false;
  }
  auto discard = [&] {
    if (fd >= 0)
      close(fd);
    if (!tempPath.empty())
      unlink(tempPath.c_str());
  };
  auto fail = [&](int code) {
    discard();
    error = errnoText(code);
    return false;
  };
  // The user may have narrowed (or widened) the old file's permissions; the
  // replacement keeps them, but no set-ID bit, which would lend it our rights.
  if (exists && fchmod(fd, old.st_mode & 0777) != 0)
    return fail(errno);
  int writeError;
  try {
    writeError = produceInto(fd, produce);
  } catch (...) {
    discard();
    throw;
  }
  if (writeError != 0)
    return fail(writeError);
  if (fsync(fd) != 0)
    return fail(errno);
  if (unnamed) {
    // The complete file gets a name only now, for the instant of the rename.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
      tempPath = temporaryName(path);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
        break;
      const int code = errno;
      tempPath.clear();
      if (code != EEXIST)
        return fail(code);
    }
    if (tempPath.empty())
      return fail(EEXIST);
  }
  const int closed = close(fd);
  fd = -1;
  if (closed != 0)
    return fail(errno);
  if (rename(tempPath.c_str(), path.c_str()) != 0)
    return fail(errno);
  syncFolder(folder);
  return true;
}

int RemoveStaleTemporaries(const std::string &folder) {
  std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder.c_str()), closedir);
  if (!dir)
    return 0;
  int removed = 0;
  const time_t now = time(nullptr);
  while (const dirent *entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    const size_t mark = name.rfind(kTemporaryMark);
    if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 2 ||
        name.size() != mark + kTemporaryMark.size() + kTemporaryLetters)
      continue;
    struct stat info {};
    if (fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || now - info.st_mtime < kStaleAfterSeconds)
      continue;
    if (unlinkat(dirfd(dir.get()), entry->d_name, 0) == 0)
      ++removed;
  }
  return removed;
}
