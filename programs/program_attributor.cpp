#include "programs/program_attributor.h"

#include "programs/socket_diag.h"

#include <netinet/in.h>

#include <algorithm>
#include <span>
#include <sys/socket.h>

TProgramAttributor::TProgramAttributor(std::string procRoot)
    : diag_(std::make_unique<TSocketDiag>()), processes_(std::move(procRoot)) {
  // Processes already running are read here, not on the first packet's
  // clock; the worker starts after, so nothing races the index.
  processes_.ScanNewProcesses();
  worker_ = std::thread([this] { run(); });
}

TProgramAttributor::~TProgramAttributor() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

bool TProgramAttributor::Ready() const {
  return diag_->Ready();
}

std::string TProgramAttributor::Error() const {
  return diag_->Error();
}

void TProgramAttributor::SetOwnerSource(std::unique_ptr<TOwnerSource> source) {
  std::lock_guard guard(lock_);
  ownerSource_ = std::move(source);
}

bool TProgramAttributor::Ask(uint32_t flow, const TFlowKey &key) {
  {
    std::lock_guard guard(lock_);
    if (asked_.size() >= kMostQuestions)
      return false;
    asked_.emplace_back(flow, key);
  }
  wake_.notify_one();
  return true;
}

void TProgramAttributor::Refresh(std::vector<std::pair<uint32_t, TFlowKey>> flows) {
  {
    std::lock_guard guard(lock_);
    refresh_.insert(refresh_.end(), flows.begin(), flows.end());
    refreshAsked_ = true;
  }
  wake_.notify_one();
}

void TProgramAttributor::TakeAnswers(std::vector<TFlowAnswer> &answers) {
  std::lock_guard guard(lock_);
  answers.insert(answers.end(), std::make_move_iterator(answers_.begin()),
                 std::make_move_iterator(answers_.end()));
  answers_.clear();
  hasAnswers_.store(false, std::memory_order_release);
}

void TProgramAttributor::WaitIdle() {
  std::unique_lock guard(lock_);
  idle_.wait(guard, [this] { return stopping_ || (!busy_ && asked_.empty() && !refreshAsked_); });
}

void TProgramAttributor::deliver(std::vector<TFlowAnswer> &answers) {
  if (answers.empty())
    return;
  std::lock_guard guard(lock_);
  answers_.insert(answers_.end(), std::make_move_iterator(answers.begin()),
                  std::make_move_iterator(answers.end()));
  hasAnswers_.store(true, std::memory_order_release);
  answers.clear();
}

void TProgramAttributor::run() {
  std::vector<std::pair<uint32_t, TFlowKey>> asked;
  std::vector<std::pair<uint32_t, TFlowKey>> refresh;
  for (;;) {
    bool refreshNow = false;
    {
      std::unique_lock guard(lock_);
      busy_ = false;
      idle_.notify_all();
      wake_.wait(guard, [this] { return stopping_ || !asked_.empty() || refreshAsked_; });
      if (stopping_)
        return;
      busy_ = true;
      asked.swap(asked_);
      refresh.swap(refresh_);
      refreshNow = refreshAsked_;
      refreshAsked_ = false;
    }
    // New flows first: their sockets may close at any moment.
    answerNew(asked);
    asked.clear();
    if (refreshNow)
      answerRefresh(refresh);
    refresh.clear();
  }
}

TSocketOwner TProgramAttributor::ownerOf(const TSocketEntry *socket) {
  TSocketOwner owner;
  if (!socket)
    return owner;
  if (socket->Inode == 0) {
    // Its uid reads 0 whoever owned it: nothing of it names anyone.
    owner.Kind = TSocketOwner::kClosed;
    return owner;
  }
  owner.Uid = socket->Uid;
  const TProcessRecord *process = processes_.Locate(socket->Inode, socket->Uid);
  // A process that ended while it was read has no name left: only its user
  // is known.
  if (process && !process->Name.empty()) {
    owner.Kind = TSocketOwner::kProcess;
    owner.Pid = process->Pid;
    owner.Name = process->Name;
    owner.CommandLine = process->CommandLine;
    return owner;
  }
  owner.Kind = TSocketOwner::kUser;
  if (ownerSource_ && ownerSource_->Find(socket->Inode, owner))
    owner.Kind = TSocketOwner::kProcess;
  return owner;
}

void TProgramAttributor::answerNew(const std::vector<std::pair<uint32_t, TFlowKey>> &asked) {
  std::vector<TFlowAnswer> answers;
  for (const auto &[flow, key] : asked) {
    sockets_.clear();
    diag_->LookUp(key, sockets_);
    const TSocketEntry *socket = MatchSocket(sockets_, key);
    // A connection not yet accepted has no file: its listener's process
    // takes it, which only a look at the port's sockets finds. An IPv4 flow
    // may belong to a dual-stack IPv6 listener.
    if (!socket && !sockets_.empty() && key.Protocol == IPPROTO_TCP) {
      for (const int family : {AF_INET, AF_INET6}) {
        if (family == AF_INET && !IsMappedAddress(key.Local))
          continue;
        sockets_.clear();
        diag_->DumpPorts(key.Protocol, uint8_t(family), key.LocalPort, 0, sockets_);
        if ((socket = MatchSocket(sockets_, key)))
          break;
      }
    }
    answers.push_back({flow, ownerOf(socket)});
  }
  deliver(answers);
}

void TProgramAttributor::answerRefresh(const std::vector<std::pair<uint32_t, TFlowKey>> &flows) {
  processes_.ScanNewProcesses();
  if (flows.empty())
    return;
  sockets_.clear();
  for (const uint8_t protocol : {uint8_t(IPPROTO_TCP), uint8_t(IPPROTO_UDP)})
    for (const int family : {AF_INET, AF_INET6})
      diag_->Dump(protocol, uint8_t(family), sockets_);
  // By protocol and local port, so each flow compares only the sockets
  // that could be its own.
  const auto portOrder = [](const TSocketEntry &a, const TSocketEntry &b) {
    return std::pair(a.Key.Protocol, a.Key.LocalPort) < std::pair(b.Key.Protocol, b.Key.LocalPort);
  };
  std::sort(sockets_.begin(), sockets_.end(), portOrder);
  std::vector<TFlowAnswer> answers;
  answers.reserve(flows.size());
  for (const auto &[flow, key] : flows) {
    TSocketEntry probe;
    probe.Key = key;
    const auto [first, last] = std::equal_range(sockets_.begin(), sockets_.end(), probe, portOrder);
    answers.push_back({flow, ownerOf(MatchSocket(std::span(first, last), key))});
  }
  deliver(answers);
}
