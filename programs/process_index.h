#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// A process that holds sockets.
struct TProcessRecord {
  int32_t Pid = 0;
  uint32_t Uid = 0;
  std::string Name;         // /proc/PID/comm
  std::string CommandLine;  // /proc/PID/cmdline, arguments joined by spaces
  bool FdsReadable = false; // false: another user's, and no right to look
  std::vector<uint32_t> Inodes;
};

// Which process holds which socket: the `socket:[INODE]` links under
// /proc/PID/fd, gathered once per process and then only for processes that
// are new since the last scan, or again for one whose sockets are asked
// for and not known. Not thread-safe.
class TProcessIndex {
public:
  explicit TProcessIndex(std::string procRoot = "/proc");

  // Reads the processes that appeared since the last call and forgets the
  // ones that ended. Returns how many were new.
  size_t ScanNewProcesses();
  // The process holding socket `inode`, or null when no known one does.
  const TProcessRecord *Find(uint32_t inode) const;
  // Reads again the fd folders of the known processes of `uid`, the most
  // recently found first, until one holds `inode`: a process that was known
  // opened a socket since. At most `mostProcesses` of them; with a limit,
  // only processes found before.
  const TProcessRecord *Rescan(uint32_t inode, uint32_t uid, size_t mostProcesses = SIZE_MAX);
  // Find, the few processes found last, new processes, then Rescan.
  const TProcessRecord *Locate(uint32_t inode, uint32_t uid);

  size_t ProcessCount() const { return processes_.size(); }
  size_t SocketCount() const { return owners_.size(); }

private:
  void readProcess(TProcessRecord &process);
  void readFds(TProcessRecord &process);
  void readNames(TProcessRecord &process);
  void forgetInodes(const TProcessRecord &process);
  void noteFound(int32_t pid);

  std::string root_;
  std::unordered_map<int32_t, TProcessRecord> processes_;
  std::unordered_map<uint32_t, int32_t> owners_; // socket inode to pid
  // Pids in the order they last held a socket someone asked for.
  std::unordered_map<int32_t, uint64_t> lastFound_;
  uint64_t finds_ = 0;
  std::vector<int32_t> seen_; // reused by ScanNewProcesses
};

// The user name of `uid` ("alice"), or its number when it has none.
std::string UserName(uint32_t uid);
