// What finding the program behind a flow costs, on a host of 10,000 open
// sockets held by 1,000 processes (children of the benchmark, 10 UDP sockets
// each): a new connection of a process already known, one of a process that
// is new, a tick's look over all sockets, and what a packet costs the
// capture thread with attribution on beside off.
#include "programs/program_table.h"
#include "stats/traffic_class.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kProcesses = 1000;
constexpr int kSocketsEach = 10;
constexpr uint32_t kLoopback = 0x0100007F;

uint16_t portOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  return ntohs(address.sin_port);
}

// The processes and their sockets, made once and ended with the benchmark.
class Population {
public:
  Population() {
    for (int i = 0; i < kProcesses; ++i) {
      int ready[2];
      if (pipe(ready) != 0)
        break;
      const pid_t child = fork();
      if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (int s = 0; s < kSocketsEach; ++s) {
          const int fd = socket(AF_INET, SOCK_DGRAM, 0);
          sockaddr_in address{};
          address.sin_family = AF_INET;
          address.sin_addr.s_addr = kLoopback;
          bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
      }
      char byte;
      (void)!read(ready[0], &byte, 1);
      close(ready[0]);
      close(ready[1]);
      children_.push_back(child);
    }
  }
  ~Population() {
    for (const pid_t child : children_)
      kill(child, SIGKILL);
    for (const pid_t child : children_)
      waitpid(child, nullptr, 0);
  }

private:
  std::vector<pid_t> children_;
};

Population &population() {
  static Population made;
  return made;
}

// A listener on the loopback that connections of the cases go to; it never
// blocks, so drain() ends when the queue is empty.
struct Listener {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  Listener() {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = kLoopback;
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(fd, 64);
    address.sin_port = htons(portOf(fd));
  }
  ~Listener() { close(fd); }
  // A client socket connected to it (the accepted end is left queued).
  int connect() const {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    return client;
  }
  TFlowKey flowOf(uint16_t clientPort) const {
    TFlowKey key;
    key.Local = key.Remote = MappedAddress(kLoopback);
    key.LocalPort = clientPort;
    key.RemotePort = ntohs(address.sin_port);
    key.Protocol = IPPROTO_TCP;
    return key;
  }
  void drain() const {
    for (int fd; (fd = accept4(this->fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
      close(fd);
  }
};

// Asks for one flow and waits for the answer; false unless it names `pid`.
bool lookUp(TProgramAttributor &attributor, const TFlowKey &key, pid_t pid) {
  attributor.Ask(1, key);
  attributor.WaitIdle();
  std::vector<TFlowAnswer> answers;
  attributor.TakeAnswers(answers);
  return answers.size() == 1 && answers[0].Owner.Kind == TSocketOwner::kProcess &&
         answers[0].Owner.Pid == pid;
}

// A tick with 100 flows still without an owner: every socket is listed
// and matched, and new processes are read. First, before the connections
// of the other cases leave thousands of TIME_WAIT entries to list.
void BM_TickOverAllSockets(benchmark::State &state) {
  population();
  TProgramAttributor attributor;
  std::vector<std::pair<uint32_t, TFlowKey>> searching;
  for (uint32_t i = 0; i < 100; ++i) {
    TFlowKey key;
    key.Local = MappedAddress(0x0200000A);
    key.Remote = MappedAddress(0x0300000A + (i << 24));
    key.LocalPort = uint16_t(20000 + i);
    key.RemotePort = 443;
    key.Protocol = IPPROTO_TCP;
    searching.emplace_back(i, key);
  }
  std::vector<TFlowAnswer> answers;
  for (auto _ : state) {
    attributor.Refresh(searching);
    attributor.WaitIdle();
    attributor.TakeAnswers(answers);
    answers.clear();
  }
}
BENCHMARK(BM_TickOverAllSockets)->Unit(benchmark::kMillisecond);

void BM_NewConnectionOfAKnownProcess(benchmark::State &state) {
  population();
  Listener listener;
  TProgramAttributor attributor;
  for (auto _ : state) {
    state.PauseTiming();
    const int client = listener.connect();
    const TFlowKey key = listener.flowOf(portOf(client));
    state.ResumeTiming();
    const bool found = lookUp(attributor, key, getpid());
    state.PauseTiming();
    close(client);
    listener.drain();
    state.ResumeTiming();
    if (!found) {
      state.SkipWithError("the connection was not attributed");
      break;
    }
  }
}
BENCHMARK(BM_NewConnectionOfAKnownProcess)->Unit(benchmark::kMicrosecond);

void BM_NewConnectionOfANewProcess(benchmark::State &state) {
  population();
  Listener listener;
  TProgramAttributor attributor;
  for (auto _ : state) {
    state.PauseTiming();
    int ready[2];
    (void)!pipe(ready);
    const pid_t child = fork();
    if (child == 0) {
      const int client = listener.connect();
      const uint16_t port = portOf(client);
      (void)!write(ready[1], &port, sizeof port);
      pause();
      _exit(0);
    }
    uint16_t port = 0;
    (void)!read(ready[0], &port, sizeof port);
    close(ready[0]);
    close(ready[1]);
    const TFlowKey key = listener.flowOf(port);
    state.ResumeTiming();
    const bool found = lookUp(attributor, key, child);
    state.PauseTiming();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    listener.drain();
    state.ResumeTiming();
    if (!found) {
      state.SkipWithError("the connection was not attributed");
      break;
    }
  }
}
BENCHMARK(BM_NewConnectionOfANewProcess)->Unit(benchmark::kMicrosecond);

// The capture thread's work per packet: the statistics alone, or with the
// programs table (arg 1), over 10,000 UDP flows of another host, each asked
// for once.
void BM_CountPacket(benchmark::State &state) {
  const bool attribute = state.range(0) != 0;
  TTrafficClass statistics;
  TProgramTable programs(attribute ? std::make_unique<TProgramAttributor>() : nullptr);
  std::vector<TPacketInfo> packets(10000);
  for (uint32_t i = 0; i < packets.size(); ++i) {
    TPacketInfo &packet = packets[i];
    packet.EtherType = kEtherTypeIPv4;
    packet.IpVersion = 4;
    packet.IpProto = kProtoUdp;
    packet.SrcAddr = 0x0200000A;
    packet.DstAddr = 0x0300000A + ((i % 200) << 24);
    packet.SrcPort = int32_t(10000 + i / 200);
    packet.DstPort = 53;
    packet.IsSend = true;
    packet.FrameLen = 100;
  }
  size_t next = 0;
  for (auto _ : state) {
    const TPacketInfo &packet = packets[next];
    next = next + 1 == packets.size() ? 0 : next + 1;
    statistics.AddPacket(packet);
    programs.AddPacket(packet, statistics.LastConversation());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CountPacket)->Arg(0)->Arg(1);

} // namespace
