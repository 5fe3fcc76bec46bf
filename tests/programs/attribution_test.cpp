// Finding the process behind a flow with this process's own sockets on the
// loopback: the kernel's socket diagnostics, the /proc index, the matching
// rules, and the table that counts each flow's bytes into its program.
#include "pipeline/row_order.h"
#include "pipeline/statistics_view.h"
#include "programs/process_index.h"
#include "programs/program_table.h"
#include "programs/socket_diag.h"
#include "stats/traffic_class.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x0100007F; // 127.0.0.1 in network order

uint32_t inodeOf(int fd) {
  struct stat info {};
  EXPECT_EQ(fstat(fd, &info), 0);
  return uint32_t(info.st_ino);
}

uint16_t portOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
  return ntohs(address.sin_port);
}

// A TCP connection over the loopback, both ends in this process.
struct LoopbackConnection {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int server = -1;
  LoopbackConnection() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = kLoopback;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 4), 0);
    address.sin_port = htons(portOf(listener));
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~LoopbackConnection() {
    close(server);
    close(client);
    close(listener);
  }
  // The client's side of the connection, as the client's host sees it.
  TFlowKey clientFlow() const {
    TFlowKey key;
    key.Local = key.Remote = MappedAddress(kLoopback);
    key.LocalPort = portOf(client);
    key.RemotePort = portOf(listener);
    key.Protocol = IPPROTO_TCP;
    return key;
  }
};

// A packet of `flow` as an engine delivers it.
TPacketInfo packetOf(const TFlowKey &flow, bool send, int32_t length) {
  TPacketInfo packet;
  packet.EtherType = kEtherTypeIPv4;
  packet.IpVersion = 4;
  packet.IpProto = flow.Protocol;
  uint32_t local, remote;
  std::memcpy(&local, &flow.Local[12], 4);
  std::memcpy(&remote, &flow.Remote[12], 4);
  packet.SrcAddr = send ? local : remote;
  packet.DstAddr = send ? remote : local;
  packet.SrcPort = send ? flow.LocalPort : flow.RemotePort;
  packet.DstPort = send ? flow.RemotePort : flow.LocalPort;
  packet.IsSend = send;
  packet.FrameLen = length;
  return packet;
}

std::string ownName() {
  char name[17] = {};
  prctl(PR_GET_NAME, name);
  return name;
}

// A child process named `name` that runs `body` and reports the number it
// returns, then waits until ended (no test macro runs in the child).
class ReportingChild {
public:
  ReportingChild(const char *name, const std::function<uint32_t()> &body) {
    if (pipe(ready_) != 0 || pipe(done_) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(done_[1]); // a parent that ends early ends the wait
      prctl(PR_SET_NAME, name);
      const uint32_t value = body();
      (void)!write(ready_[1], &value, sizeof value);
      char byte;
      (void)!read(done_[0], &byte, 1);
      _exit(0);
    }
    if (pid_ > 0 && read(ready_[0], &reported_, sizeof reported_) != ssize_t(sizeof reported_))
      reported_ = 0;
  }
  ~ReportingChild() {
    end();
    for (const int fd : {ready_[0], ready_[1], done_[0], done_[1]})
      if (fd >= 0)
        close(fd);
  }
  void end() {
    if (pid_ <= 0)
      return;
    (void)!write(done_[1], "x", 1);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  uint32_t reported() const { return reported_; }

private:
  int ready_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t pid_ = -1;
  uint32_t reported_ = 0;
};

TEST(SocketDiag, FindsThisProcesssSocketsWithTheirInodesAndUser) {
  TSocketDiag diag;
  ASSERT_TRUE(diag.Ready()) << diag.Error();
  LoopbackConnection connection;
  const TFlowKey flow = connection.clientFlow();

  std::vector<TSocketEntry> all;
  ASSERT_TRUE(diag.Dump(IPPROTO_TCP, AF_INET, all)) << diag.Error();
  const TSocketEntry *client = MatchSocket(all, flow);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Inode, inodeOf(connection.client));
  EXPECT_EQ(client->Uid, getuid());

  // Asked by ports, the kernel leaves out every other socket.
  std::vector<TSocketEntry> some;
  ASSERT_TRUE(diag.DumpPorts(IPPROTO_TCP, AF_INET, flow.LocalPort, flow.RemotePort, some));
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(some[0].Inode, client->Inode);
  some.clear();
  ASSERT_TRUE(diag.DumpPorts(IPPROTO_TCP, AF_INET, flow.RemotePort, 0, some));
  EXPECT_EQ(some.size(), 2u) << "the listener and the accepted end share the port";
}

TEST(SocketMatch, PrefersTheExactSocketThenABoundOneThenAny) {
  const TIp6Address here = MappedAddress(0x0A00000A);
  const TIp6Address there = MappedAddress(0x0B00000B);
  const TIp6Address any4 = MappedAddress(0);
  const TIp6Address any6{};
  TIp6Address v6here{};
  v6here[0] = 0xFD;
  v6here[15] = 1;
  const auto socketOf = [](uint8_t protocol, TIp6Address local, uint16_t localPort,
                           TIp6Address remote, uint16_t remotePort, uint8_t state, uint32_t inode) {
    TSocketEntry entry;
    entry.Key = {local, remote, localPort, remotePort, protocol};
    entry.State = state;
    entry.Inode = inode;
    return entry;
  };
  const std::vector<TSocketEntry> sockets{
      socketOf(IPPROTO_TCP, here, 80, there, 5000, 1, 1), // 0 established
      socketOf(IPPROTO_TCP, any4, 80, any6, 0, kTcpListenState, 2),
      socketOf(IPPROTO_UDP, any4, 53, any6, 0, 7, 3),     // 2 unconnected, any address
      socketOf(IPPROTO_UDP, here, 53, any6, 0, 7, 4),     // 3 unconnected, bound
      socketOf(IPPROTO_UDP, here, 53, there, 7000, 1, 5), // 4 connected
      socketOf(IPPROTO_UDP, any6, 123, any6, 0, 7, 6),    // 5 dual-stack
      socketOf(IPPROTO_UDP, any4, 500, any6, 0, 7, 7),    // 6 IPv4 only
      socketOf(IPPROTO_TCP, here, 22, there, 6000, 4, 8), // 7 another port
      // No file holds these:
      socketOf(IPPROTO_TCP, here, 80, there, 5002, 3, 0),  // 8 SYN_RECV, not yet accepted
      socketOf(IPPROTO_TCP, here, 80, there, 5003, 6, 0),  // 9 TIME_WAIT beside a listener
      socketOf(IPPROTO_TCP, here, 22, there, 6001, 6, 0),  // 10 TIME_WAIT
      socketOf(IPPROTO_TCP, here, 443, there, 6002, 6, 0), // 11 TIME_WAIT, a new one
      socketOf(IPPROTO_TCP, here, 443, there, 6002, 2, 9), // 12 reusing its ports
  };
  struct Case {
    const char *what;
    TFlowKey flow;
    int socket; // its place in `sockets`; -1 none
  };
  const Case cases[] = {
      {"exact TCP", {here, there, 80, 5000, IPPROTO_TCP}, 0},
      {"not yet accepted: the listener", {here, there, 80, 5001, IPPROTO_TCP}, 1},
      {"a request socket: the listener", {here, there, 80, 5002, IPPROTO_TCP}, 1},
      {"closed beside a listener: the listener", {here, there, 80, 5003, IPPROTO_TCP}, 1},
      {"closed: its TIME_WAIT entry", {here, there, 22, 6001, IPPROTO_TCP}, 10},
      {"a live socket beats a closed one", {here, there, 443, 6002, IPPROTO_TCP}, 12},
      {"UDP connected to this peer", {here, there, 53, 7000, IPPROTO_UDP}, 4},
      {"UDP: bound to the address beats any", {here, there, 53, 7001, IPPROTO_UDP}, 3},
      {"UDP on another address: any", {there, here, 53, 7001, IPPROTO_UDP}, 2},
      {"IPv4 through a dual-stack socket", {here, there, 123, 9, IPPROTO_UDP}, 5},
      {"IPv6 through a dual-stack socket", {v6here, v6here, 123, 9, IPPROTO_UDP}, 5},
      {"IPv6 never through an IPv4 socket", {v6here, v6here, 500, 9, IPPROTO_UDP}, -1},
      {"no socket on the port", {here, there, 8080, 5000, IPPROTO_TCP}, -1},
      {"TCP never takes a UDP socket", {here, there, 53, 7000, IPPROTO_TCP}, -1},
      {"a listener never takes UDP", {here, there, 80, 5000, IPPROTO_UDP}, -1},
  };
  for (const Case &c : cases) {
    const TSocketEntry *found = MatchSocket(sockets, c.flow);
    EXPECT_EQ(found ? int(found - sockets.data()) : -1, c.socket) << c.what;
  }
}

TEST(ProcessIndex, FindsSocketsOfKnownAndOfNewProcesses) {
  TProcessIndex index;
  index.ScanNewProcesses();
  EXPECT_GT(index.ProcessCount(), 1u);

  // Opened after the scan: a known process with a socket the index lacks.
  LoopbackConnection connection;
  const uint32_t inode = inodeOf(connection.client);
  EXPECT_EQ(index.Find(inode), nullptr);
  const TProcessRecord *owner = index.Locate(inode, getuid());
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->Pid, getpid());
  EXPECT_EQ(owner->Name, ownName());

  // A process that is new since the scan, with a name of its own.
  ReportingChild child("vt-new-child", [] {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct stat info {};
    fstat(fd, &info);
    return uint32_t(info.st_ino);
  });
  ASSERT_GT(child.pid(), 0);
  const uint32_t childInode = child.reported();
  ASSERT_NE(childInode, 0u);
  const TProcessRecord *found = index.Locate(childInode, getuid());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Pid, child.pid());
  EXPECT_EQ(found->Name, "vt-new-child");
  EXPECT_EQ(index.Locate(0xFFFFFFF0u, getuid()), nullptr) << "an inode nobody holds";

  child.end();
  index.ScanNewProcesses();
  EXPECT_EQ(index.Find(childInode), nullptr) << "an ended process is forgotten";
}

class ProgramTableTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto attributor = std::make_unique<TProgramAttributor>();
    if (!attributor->Ready())
      GTEST_SKIP() << attributor->Error();
    attributor_ = attributor.get();
    table_ = std::make_unique<TProgramTable>(std::move(attributor));
  }
  // A tick once every question asked so far is answered.
  void settledTick() {
    attributor_->WaitIdle();
    table_->Tick();
    attributor_->WaitIdle();
  }
  TProgramAttributor *attributor_ = nullptr;
  std::unique_ptr<TProgramTable> table_;
};

TEST_F(ProgramTableTest, BytesBeforeTheAnswerGoToTheProgramFoundLater) {
  LoopbackConnection connection;
  const TFlowKey flow = connection.clientFlow();
  table_->AddPacket(packetOf(flow, true, 100), 0);
  table_->AddPacket(packetOf(flow, false, 60), 0);
  table_->AddPacket(packetOf(flow, true, 40), 0);
  settledTick();

  ASSERT_EQ(table_->ProgramCount(), 1);
  const TProgramRow &program = table_->Program(0);
  EXPECT_EQ(program.Pid, getpid());
  EXPECT_EQ(program.Name, ownName());
  EXPECT_EQ(program.BytesSent, 140);
  EXPECT_EQ(program.BytesRecv, 60);
  EXPECT_EQ(program.PacketsSent, 2);
  EXPECT_EQ(program.PacketsRecv, 1);
  EXPECT_EQ(program.Conversations, 1);
  EXPECT_EQ(table_->ConversationText(0), ownName() + " (" + std::to_string(getpid()) + ")");
  EXPECT_EQ(table_->AttributedBytes(), 200);

  table_->AddPacket(packetOf(flow, true, 10), 0);
  EXPECT_EQ(table_->LastProgram(), ownName()) << "known at once for later packets";
  EXPECT_EQ(table_->Program(0).BytesSent, 150);
  EXPECT_EQ(table_->FlowBytes(), 210);
}

TEST_F(ProgramTableTest, AFlowWithoutASocketHereIsNotOwnAfterItsTries) {
  TFlowKey stranger;
  stranger.Local = MappedAddress(0x0200000A);
  stranger.Remote = MappedAddress(0x0300000A);
  stranger.LocalPort = 1;
  stranger.RemotePort = 2;
  stranger.Protocol = IPPROTO_UDP;
  table_->AddPacket(packetOf(stranger, false, 80), 7);
  std::vector<uint32_t> changed;
  for (int tick = 0; tick <= TProgramTable::kRefreshTries; ++tick) {
    EXPECT_EQ(table_->ConversationText(7), "") << "not yet given up at tick " << tick;
    settledTick();
  }
  settledTick();
  EXPECT_EQ(table_->ConversationText(7), "\u2014");
  table_->TakeChangedConversations(changed);
  EXPECT_EQ(changed, std::vector<uint32_t>{7});
  EXPECT_EQ(table_->ProgramCount(), 0);
  EXPECT_EQ(table_->AttributedBytes(), 0);
  EXPECT_EQ(table_->FlowBytes(), 80);
}

// More new flows than the attributor takes questions for, and more than one
// tick searches for: every stranger still ends as "not this host's own", and
// this host's connection, asked last, is still found.
TEST_F(ProgramTableTest, AFloodOfNewFlowsIsSearchedForOverSeveralTicks) {
  const uint32_t strangers = TProgramTable::kMostRefreshedPerTick + 1000;
  TFlowKey stranger;
  stranger.Local = MappedAddress(0x0200000A);
  stranger.Protocol = IPPROTO_UDP;
  for (uint32_t n = 0; n < strangers; ++n) {
    stranger.Remote = MappedAddress(htonl(0x0A000000u | (n >> 16)));
    stranger.RemotePort = uint16_t(n);
    table_->AddPacket(packetOf(stranger, false, 60), n);
  }
  LoopbackConnection connection;
  table_->AddPacket(packetOf(connection.clientFlow(), true, 100), strangers);

  const uint32_t rounds = strangers / TProgramTable::kMostRefreshedPerTick + 1;
  for (uint32_t tick = 0; tick < (TProgramTable::kRefreshTries + 1) * rounds + 1; ++tick)
    settledTick();
  std::vector<uint32_t> changed;
  table_->TakeChangedConversations(changed);
  EXPECT_EQ(changed.size(), size_t(strangers) + 1);
  for (const uint32_t n : {0u, strangers / 2, strangers - 1})
    EXPECT_EQ(table_->ConversationText(n), "\u2014") << "stranger " << n;
  EXPECT_EQ(table_->ConversationText(strangers), ownName() + " (" + std::to_string(getpid()) + ")");
  EXPECT_EQ(table_->AttributedBytes(), 100);
}

// Once most flows' conversations went to others, the flows are numbered
// anew: those kept are still found by their keys, with what was learnt.
TEST_F(ProgramTableTest, FlowsKeptWhenMostAreLetGoAreStillFound) {
  constexpr uint32_t kFlows = 3000;
  TFlowKey stranger;
  stranger.Local = MappedAddress(0x0200000A);
  stranger.Remote = MappedAddress(0x0300000A);
  stranger.Protocol = IPPROTO_UDP;
  for (uint32_t n = 0; n < kFlows; ++n) {
    stranger.RemotePort = uint16_t(n + 1);
    table_->AddPacket(packetOf(stranger, false, 60), n);
  }
  LoopbackConnection connection;
  const TFlowKey own = connection.clientFlow();
  table_->AddPacket(packetOf(own, true, 100), kFlows);
  settledTick();
  ASSERT_EQ(table_->ConversationText(kFlows), ownName() + " (" + std::to_string(getpid()) + ")");

  for (uint32_t n = 0; n < kFlows - 10; ++n)
    table_->ForgetConversation(n);
  settledTick(); // renumbers the flows kept

  table_->AddPacket(packetOf(own, true, 10), kFlows);
  EXPECT_EQ(table_->LastProgram(), ownName()) << "the kept flow is found, not made anew";
  EXPECT_EQ(table_->Program(0).BytesSent, 110);
  stranger.RemotePort = uint16_t(kFlows);
  table_->AddPacket(packetOf(stranger, false, 60), kFlows - 1);
  EXPECT_EQ(table_->LastProgram(), "");
  EXPECT_EQ(table_->ProgramCount(), 1);
}

// A connection that closed before it was looked up leaves only its
// TIME_WAIT entry (uid 0, no file): it names no one, not even root, and it
// is not "not this host's own" either.
TEST_F(ProgramTableTest, AConnectionClosedBeforeItsLookUpStaysUnknown) {
  TFlowKey flow;
  {
    LoopbackConnection connection;
    flow = connection.clientFlow();
    // The client closes first, so its end is the one that waits.
    close(connection.client);
    connection.client = -1;
    char byte;
    ASSERT_EQ(read(connection.server, &byte, 1), 0);
  }
  table_->AddPacket(packetOf(flow, true, 60), 3);
  for (int tick = 0; tick <= TProgramTable::kRefreshTries + 1; ++tick)
    settledTick();
  EXPECT_EQ(table_->ConversationText(3), "");
  EXPECT_EQ(table_->ProgramCount(), 0);
  EXPECT_EQ(table_->AttributedBytes(), 0);
}

TEST_F(ProgramTableTest, AConversationOfSeveralProgramsNamesTheFirstAndCountsTheOthers) {
  LoopbackConnection connection;
  // A child holds its own connection to the same listener: same conversation
  // key (the same service port), another process.
  ReportingChild child("vt-second", [&connection] {
    // Its own socket only: the parent's stay the parent's.
    close(connection.client);
    close(connection.server);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = kLoopback;
    address.sin_port = htons(portOf(connection.listener));
    const bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    sockaddr_in own{};
    socklen_t length = sizeof own;
    getsockname(fd, reinterpret_cast<sockaddr *>(&own), &length);
    return connected ? uint32_t(ntohs(own.sin_port)) : 0u;
  });
  ASSERT_GT(child.pid(), 0);
  const uint16_t childPort = uint16_t(child.reported());
  ASSERT_NE(childPort, 0);
  TFlowKey second = connection.clientFlow();
  second.LocalPort = childPort;

  table_->AddPacket(packetOf(connection.clientFlow(), true, 50), 3);
  settledTick();
  table_->AddPacket(packetOf(second, true, 70), 3);
  settledTick();
  EXPECT_EQ(table_->ConversationText(3), ownName() + " +1");
  ASSERT_EQ(table_->ProgramCount(), 2);
  EXPECT_EQ(table_->Program(1).Name, "vt-second");
  EXPECT_EQ(table_->Program(1).Pid, child.pid());
  EXPECT_EQ(table_->Program(1).BytesSent, 70);
  EXPECT_EQ(table_->ProgramsOf(3), (std::vector<int32_t>{0, 1}));
}

// The statistics, the programs table and the lists together: the Program
// column, the programs list, and the conversation list narrowed to one
// program or found by its name.
TEST_F(ProgramTableTest, TheListsShowEachConversationsProgramAndNarrowToOne) {
  LoopbackConnection connection;
  const TFlowKey own = connection.clientFlow();
  TFlowKey stranger;
  stranger.Local = MappedAddress(0x0200000A);
  stranger.Remote = MappedAddress(0x0300000A);
  stranger.LocalPort = 5000;
  stranger.RemotePort = 53;
  stranger.Protocol = IPPROTO_UDP;
  TTrafficClass statistics;
  const auto count = [&](const TPacketInfo &packet) {
    statistics.AddPacket(packet);
    ASSERT_NE(statistics.LastConversation(), TTrafficClass::kNoConversation);
    table_->AddPacket(packet, statistics.LastConversation());
  };
  count(packetOf(own, true, 100));
  count(packetOf(own, false, 300));
  count(packetOf(stranger, false, 80));
  for (int tick = 0; tick <= TProgramTable::kRefreshTries; ++tick)
    settledTick();

  TStatisticsView view;
  view.Refresh(statistics, {});
  view.RefreshPrograms(*table_);
  const std::string pid = std::to_string(getpid());
  EXPECT_EQ(view.TextOf(0, kProgramColumn), ownName() + " (" + pid + ")");
  EXPECT_EQ(view.TextOf(1, kProgramColumn), "\u2014");
  ASSERT_EQ(view.ProgramCount(), 1);
  const std::vector<std::pair<int32_t, std::string>> cells{
      {kProgramNameColumn, ownName()},   {kProgramPidColumn, pid},
      {kProgramSendBytesColumn, "100"},  {kProgramReceiveBytesColumn, "300"},
      {kProgramSendPackagesColumn, "1"}, {kProgramConversationsColumn, "1"},
      {kProgramSendRateColumn, "100/s"}};
  for (const auto &[column, text] : cells)
    EXPECT_EQ(view.ProgramText(0, column), text) << "column " << column;

  TRowOrder order;
  order.SetProgramFilter(0);
  order.Update(view);
  ASSERT_EQ(order.size(), 1);
  EXPECT_EQ(order.IndexAt(0), 0u);
  order.SetProgramFilter(-1);
  order.SetFilter(ownName());
  order.Update(view);
  ASSERT_EQ(order.size(), 1) << "the find box searches the Program column too";
  EXPECT_EQ(order.IndexAt(0), 0u);
}

} // namespace
