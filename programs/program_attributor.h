#pragma once

#include "programs/flow_key.h"
#include "programs/process_index.h"
#include "programs/socket_diag.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Who owns a flow's socket.
struct TSocketOwner {
  enum EKind : uint8_t {
    kNone,    // no socket of this host's has the flow (yet)
    kProcess, // Pid and the names are known
    kUser,    // the socket's user is known, its process is not ours to see
    kClosed,  // this host's connection, closed before its process was seen
              // (the kernel keeps only its TIME_WAIT entry, which no file holds)
  };
  EKind Kind = kNone;
  int32_t Pid = 0;
  uint32_t Uid = 0;
  std::string Name;
  std::string CommandLine;
};

struct TFlowAnswer {
  uint32_t Flow = 0; // the asker's number for the flow
  TSocketOwner Owner;
};

// Processes the caller may not look into, asked of someone who may (the
// capture helper holding CAP_SYS_PTRACE): the process holding a socket.
class TOwnerSource {
public:
  virtual ~TOwnerSource() = default;
  // Sets the process's pid and names in `owner` (whose Uid is the socket's).
  virtual bool Find(uint32_t inode, TSocketOwner &owner) = 0;
};

// Finds the process behind flows on a thread of its own, so the capture
// thread never waits for the kernel or /proc: Ask queues a new flow, which
// is looked up at once by its ports (the kernel filters the sockets), so a
// connection that lasts milliseconds is still found while it exists; Refresh
// looks up the flows still without an owner among all sockets, once a tick.
// The socket diagnostics are those of the network namespace of the thread
// that creates the object.
class TProgramAttributor {
public:
  explicit TProgramAttributor(std::string procRoot = "/proc");
  ~TProgramAttributor();
  TProgramAttributor(const TProgramAttributor &) = delete;
  TProgramAttributor &operator=(const TProgramAttributor &) = delete;

  // False when the kernel's socket diagnostics cannot be reached; Error says why.
  bool Ready() const;
  std::string Error() const;
  // Before the first Ask.
  void SetOwnerSource(std::unique_ptr<TOwnerSource> source);

  // Never waits for the lookup. False, and nothing asked, while
  // kMostQuestions wait already: a flood of new flows outruns the lookups,
  // and its flows are better searched for among all sockets by Refresh.
  bool Ask(uint32_t flow, const TFlowKey &key);
  static constexpr size_t kMostQuestions = 4096;
  void Refresh(std::vector<std::pair<uint32_t, TFlowKey>> flows);
  // Whether answers wait: a cheap test before TakeAnswers.
  bool HasAnswers() const { return hasAnswers_.load(std::memory_order_acquire); }
  void TakeAnswers(std::vector<TFlowAnswer> &answers);
  // Waits until every question asked so far is answered (tests, Stop).
  void WaitIdle();

private:
  void run();
  void answerNew(const std::vector<std::pair<uint32_t, TFlowKey>> &asked);
  void answerRefresh(const std::vector<std::pair<uint32_t, TFlowKey>> &flows);
  TSocketOwner ownerOf(const TSocketEntry *socket);
  void deliver(std::vector<TFlowAnswer> &answers);

  std::unique_ptr<TSocketDiag> diag_;
  TProcessIndex processes_;
  std::unique_ptr<TOwnerSource> ownerSource_;
  std::vector<TSocketEntry> sockets_; // reused by the lookups

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<std::pair<uint32_t, TFlowKey>> asked_;
  std::vector<std::pair<uint32_t, TFlowKey>> refresh_;
  bool refreshAsked_ = false;
  bool busy_ = false;
  bool stopping_ = false;
  std::vector<TFlowAnswer> answers_;
  std::atomic<bool> hasAnswers_{false};
  std::thread worker_;
};
