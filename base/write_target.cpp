#include "base/write_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// The kernel's own bound on the links one name may pass through.
constexpr int kMostLinks = 40;

bool mayFollow(const struct stat &link) {
  return link.st_uid == geteuid() || link.st_uid == 0;
}

// Our own standard streams are ours to write whoever owns them (a pipe of
// the user who ran us through sudo, his terminal): "/dev/stdout" names them.
bool isOurStandardStream(const struct stat &info) {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (fstat(fd, &stream) == 0 && stream.st_dev == info.st_dev && stream.st_ino == info.st_ino)
      return true;
  }
  return false;
}

// A FIFO or socket another user made may be a trap laid for us; a device
// node no ordinary user can make (containers give /dev/null to other uids).
bool ownedByOther(const struct stat &info) {
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
    return false;
  return info.st_uid != geteuid() && info.st_uid != 0 && !isOurStandardStream(info);
}

std::string joined(const std::string &folder, const std::string &name) {
  if (folder.empty())
    return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Pushes the steps of `path` so that the first is taken next.
void pushSteps(std::vector<std::string> &todo, const std::string &path) {
  std::vector<std::string> steps;
  for (size_t at = 0; at <= path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos)
      slash = path.size();
    if (slash > at)
      steps.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  todo.insert(todo.end(), steps.rbegin(), steps.rend());
}

std::string rest(std::string done, std::vector<std::string> &todo) {
  while (!todo.empty()) {
    done = joined(done, todo.back());
    todo.pop_back();
  }
  return done;
}

bool readLink(const std::string &path, std::string &target) {
  char text[PATH_MAX];
  const ssize_t size = readlink(path.c_str(), text, sizeof text);
  if (size < 0 || size_t(size) >= sizeof text)
    return false;
  target.assign(text, size_t(size));
  return true;
}

} // namespace

bool ResolveForWriting(const std::string &path, std::string &resolved, std::string &error) {
  std::string done = !path.empty() && path[0] == '/' ? "/" : "";
  std::vector<std::string> todo;
  pushSteps(todo, path);
  int links = 0;
  while (!todo.empty()) {
    const std::string step = todo.back();
    todo.pop_back();
    if (step == ".")
      continue;
    const std::string next = joined(done, step);
    struct stat info {};
    // What does not exist (or cannot be seen) is left to the write itself,
    // which creates it or says why it cannot.
    if (lstat(next.c_str(), &info) != 0) {
      resolved = rest(next, todo);
      struct stat named {};
      if (lstat(resolved.c_str(), &named) != 0 && lstat(path.c_str(), &named) == 0 &&
          S_ISLNK(named.st_mode))
        resolved = path;
      return true;
    }
    if (!S_ISLNK(info.st_mode)) {
      done = next;
      continue;
    }
    if (!mayFollow(info)) {
      error = "the link \"" + next +
              "\" belongs to another user; links are followed only when they are yours or root's";
      return false;
    }
    std::string target;
    if (++links > kMostLinks || !readLink(next, target)) {
      error = "\"" + next + "\": " + std::strerror(links > kMostLinks ? ELOOP : errno);
      return false;
    }
    // A link of /proc names what its text does not ("pipe:[1234]"): the
    // kernel follows it to standard output's pipe, and so do we.
    struct stat followed {
    }, named{};
    const bool absolute = !target.empty() && target[0] == '/';
    const std::string targetPath = absolute ? target : joined(done, target);
    if (stat(next.c_str(), &followed) == 0 && lstat(targetPath.c_str(), &named) != 0) {
      resolved = rest(next, todo);
      return true;
    }
    if (absolute)
      done = "/";
    pushSteps(todo, target);
  }
  resolved = done.empty() ? path : done;
  return true;
}

int OpenInPlace(const std::string &path, std::string &error) {
  // Checked before opening too: opening a device can have effects of its own.
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && ownedByOther(info)) {
    error = "it belongs to another user";
    return -1;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ENXIO ? std::string("nothing reads from it") : std::strerror(errno);
    return -1;
  }
  // What was opened, not what the name showed a moment before.
  if (fstat(fd, &info) != 0 || ownedByOther(info) || S_ISREG(info.st_mode)) {
    error = S_ISREG(info.st_mode) ? "it was replaced while it was opened"
                                  : "it belongs to another user";
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}
