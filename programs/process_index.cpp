/*
 * Maps socket inodes to the processes that hold them, by reading a /proc tree. ScanNewProcesses
 * lists the pid folders and drops the records of pids that are gone. For each new pid it reads the
 * uid and the socket links, and it reads the names only for socket holders and for processes whose
 * fds cannot be read. owners_ keeps one pid per inode, and forgetInodes must run before a record's
 * inode list is replaced or erased. Locate tries four steps in turn: the map, the recently found
 * processes, a scan, then a rescan of all of the user's processes. UserName caches uid lookups
 * behind a mutex.
 */
#include "programs/process_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

namespace {

// Only a whole decimal name above zero is accepted: "123" gives 123, while "self", "12a" and "0"
// are rejected, so entries that are not processes are skipped.
bool pidOf(const char *name, int32_t &pid) {
  const char *end = name + std::strlen(name);
  const auto [at, error] = std::from_chars(name, end, pid);
  return error == std::errc() && at == end && pid > 0;
}

// A small file of /proc, at most `limit` bytes; empty when it cannot be read.
std::string readSmallFile(int folder, const char *name, size_t limit) {
  const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  std::string text(limit, '\0');
  size_t used = 0;
  // Loops because read may return fewer bytes than asked. It stops at end of file, on an error, or
  // once `limit` bytes are held, so a longer file is cut off.
  while (used < limit) {
    const ssize_t got = read(fd, text.data() + used, limit - used);
    if (got <= 0)
      break;
    used += size_t(got);
  }
  close(fd);
  text.resize(used);
  return text;
}

// "socket:[12345]" to 12345; 0 for any other link.
uint32_t socketInode(const char *link, size_t length) {
  constexpr std::string_view prefix = "socket:[";
  // The length must exceed the prefix plus the closing bracket, which rejects "socket:[]".
  // from_chars must then use every character up to the ']'.
  if (length <= prefix.size() + 1 || std::memcmp(link, prefix.data(), prefix.size()) != 0 ||
      link[length - 1] != ']')
    return 0;
  uint32_t inode = 0;
  const char *digits = link + prefix.size();
  const auto [at, error] = std::from_chars(digits, link + length - 1, inode);
  return error == std::errc() && at == link + length - 1 ? inode : 0;
}

} // namespace

TProcessIndex::TProcessIndex(std::string procRoot) : root_(std::move(procRoot)) {}

void TProcessIndex::readFds(TProcessRecord &process) {
  // The inodes of the previous read leave owners_ first, but only where this pid still owns them.
  // A re-read then drops the sockets the process closed and keeps those owned by a lower pid.
  forgetInodes(process);
  process.Inodes.clear();
  const std::string path = root_ + "/" + std::to_string(process.Pid) + "/fd";
  DIR *folder = opendir(path.c_str());
  // A folder that cannot be opened marks the record, and Rescan never looks at it again.
  process.FdsReadable = folder != nullptr;
  if (!folder)
    return;
  const int folderFd = dirfd(folder);
  char link[64];
  while (const dirent *entry = readdir(folder)) {
    if (entry->d_name[0] == '.')
      continue;
    const ssize_t length = readlinkat(folderFd, entry->d_name, link, sizeof link);
    // A link that fills the 64-byte buffer may have been cut, so it is skipped. A socket link with
    // a 32-bit inode is far shorter.
    if (length <= 0 || size_t(length) >= sizeof link)
      continue;
    if (const uint32_t inode = socketInode(link, size_t(length))) {
      process.Inodes.push_back(inode);
      // A socket several processes share (a fork's) is the lowest pid's,
      // most often the parent that opened it.
      const auto [owner, isNew] = owners_.try_emplace(inode, process.Pid);
      if (!isNew && process.Pid < owner->second)
        owner->second = process.Pid;
    }
  }
  closedir(folder);
}

void TProcessIndex::readProcess(TProcessRecord &process) {
  const std::string path = root_ + "/" + std::to_string(process.Pid);
  struct stat info {};
  // If the pid ended after the listing, its record stays with uid 0, no sockets and no names.
  if (stat(path.c_str(), &info) != 0)
    return;
  process.Uid = info.st_uid;
  readFds(process);
  // Names only for processes that hold a socket: the others never show.
  if (!process.Inodes.empty() || !process.FdsReadable)
    readNames(process);
}

void TProcessIndex::readNames(TProcessRecord &process) {
  const std::string path = root_ + "/" + std::to_string(process.Pid);
  const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    return;
  process.Name = readSmallFile(folder, "comm", 64);
  if (!process.Name.empty() && process.Name.back() == '\n')
    process.Name.pop_back();
  process.CommandLine = readSmallFile(folder, "cmdline", 4096);
  // cmdline ends each argument with a NUL byte. These become spaces and the trailing ones are
  // trimmed, so "ls\0-l\0" reads "ls -l".
  std::replace(process.CommandLine.begin(), process.CommandLine.end(), '\0', ' ');
  while (!process.CommandLine.empty() && process.CommandLine.back() == ' ')
    process.CommandLine.pop_back();
  close(folder);
}

void TProcessIndex::forgetInodes(const TProcessRecord &process) {
  for (const uint32_t inode : process.Inodes) {
    const auto found = owners_.find(inode);
    if (found != owners_.end() && found->second == process.Pid)
      owners_.erase(found);
  }
}

size_t TProcessIndex::ScanNewProcesses() {
  DIR *folder = opendir(root_.c_str());
  if (!folder)
    return 0;
  // seen_ is sorted so that the walk over the map can find ended pids by binary search.
  seen_.clear();
  while (const dirent *entry = readdir(folder)) {
    int32_t pid;
    if (pidOf(entry->d_name, pid))
      seen_.push_back(pid);
  }
  closedir(folder);
  std::sort(seen_.begin(), seen_.end());
  for (auto at = processes_.begin(); at != processes_.end();) {
    if (std::binary_search(seen_.begin(), seen_.end(), at->first)) {
      ++at;
      continue;
    }
    // Before the record is erased, its inodes leave owners_ and its pid leaves lastFound_.
    forgetInodes(at->second);
    lastFound_.erase(at->first);
    at = processes_.erase(at);
  }
  size_t added = 0;
  for (const int32_t pid : seen_) {
    // try_emplace leaves known records untouched, so only new pids are read. New sockets of a
    // known process are found only by Rescan.
    const auto [at, isNew] = processes_.try_emplace(pid);
    if (!isNew)
      continue;
    at->second.Pid = pid;
    readProcess(at->second);
    ++added;
  }
  return added;
}

const TProcessRecord *TProcessIndex::Find(uint32_t inode) const {
  const auto owner = owners_.find(inode);
  if (owner == owners_.end())
    return nullptr;
  const auto process = processes_.find(owner->second);
  return process == processes_.end() ? nullptr : &process->second;
}

void TProcessIndex::noteFound(int32_t pid) {
  lastFound_[pid] = ++finds_;
}

const TProcessRecord *TProcessIndex::Rescan(uint32_t inode, uint32_t uid, size_t mostProcesses) {
  // With any explicit limit (Locate passes 4), only pids found before are candidates. The default
  // SIZE_MAX takes every readable process of the user, and those never found rank last with time
  // 0.
  const bool foundBeforeOnly = mostProcesses != SIZE_MAX;
  std::vector<std::pair<uint64_t, int32_t>> candidates;
  for (const auto &[pid, process] : processes_)
    if (process.Uid == uid && process.FdsReadable) {
      const auto found = lastFound_.find(pid);
      if (found != lastFound_.end() || !foundBeforeOnly)
        candidates.emplace_back(found == lastFound_.end() ? 0 : found->second, pid);
    }
  // Sorting in reverse puts the highest find counter, the most recently found, first. Ties go to
  // the higher pid.
  std::sort(candidates.rbegin(), candidates.rend());
  if (candidates.size() > mostProcesses)
    candidates.resize(mostProcesses);
  for (const auto &[when, pid] : candidates) {
    TProcessRecord &process = processes_[pid];
    readFds(process);
    // Find goes through owners_, so it may return a lower pid that shares the socket rather than
    // the process just read.
    if (const TProcessRecord *owner = Find(inode)) {
      // It may have run another program since it was first read.
      readNames(process);
      return owner;
    }
  }
  return nullptr;
}

const TProcessRecord *TProcessIndex::Locate(uint32_t inode, uint32_t uid) {
  // A busy program opens one connection after another: its own fds are
  // read before /proc is listed, while a short connection still exists.
  constexpr size_t kRecentProcesses = 4;
  const TProcessRecord *owner = Find(inode);
  if (!owner)
    owner = Rescan(inode, uid, kRecentProcesses);
  // Find runs again only when the scan added processes; a scan that added none added nothing to
  // owners_.
  if (!owner && ScanNewProcesses() > 0)
    owner = Find(inode);
  if (!owner)
    owner = Rescan(inode, uid);
  // Each hit raises the counter, which makes this pid the first of Rescan's recent candidates next
  // time.
  if (owner)
    noteFound(owner->Pid);
  return owner;
}

std::string UserName(uint32_t uid) {
  // One cache is shared by all callers and threads, hence the mutex. Names are never evicted, so
  // the first name seen for a uid is kept.
  static std::mutex lock;
  static std::unordered_map<uint32_t, std::string> names;
  std::lock_guard guard(lock);
  const auto known = names.find(uid);
  if (known != names.end())
    return known->second;
  passwd entry{};
  passwd *result = nullptr;
  std::vector<char> buffer(4096);
  // When the lookup fails or the uid has no entry, the number as text is the name, and that is
  // cached too.
  std::string name = std::to_string(uid);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_name)
    name = result->pw_name;
  names.emplace(uid, name);
  return name;
}
