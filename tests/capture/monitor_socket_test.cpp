/*
 * Tests TMonitorSocket from two sides: built IPv4 datagrams are handed straight to HandleDatagram,
 * and what it passes to OnPacketEvent and adds to its send and receive counters is checked, while
 * StartCapture is tried for its failures and, as root, for a real capture on loopback.
 * PrepareCapture resets the counters and takes Addr, AddrMask, IgnoreLAN and IgnoreData as they
 * stand, so every test sets those fields first and calls it before feeding datagrams. The live
 * captures are driven by running the Qt event loop until probes arrive.
 */
#include "capture/capture_error.h"
#include "capture/monitor_socket.h"

#include "tests/support/datagram_builder.h"
#include "tests/support/saved_environment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Compared directly with TPacketInfo::SrcAddr, which holds addresses in the same byte order.
constexpr uint32_t kLocal = 0x0501A8C0; // 192.168.1.5 in network byte order

// A monitor prepared on 192.168.1.5 that records what it delivers.
class HandleDatagramTest : public ::testing::Test {
protected:
  void SetUp() override {
    monitor.Addr = "192.168.1.5";
    // Each delivery is checked to come from the monitor itself, and its info is copied so tests
    // can look at it afterwards.
    monitor.OnPacketEvent = [this](TPacketSource &sender, const TPacketInfo &info) {
      EXPECT_EQ(&sender, static_cast<TPacketSource *>(&monitor));
      delivered.push_back(info);
    };
  }

  void feed(const std::vector<uint8_t> &datagram) {
    // Passing the vector's size as the true length makes the counted length equal to the bytes
    // given.
    monitor.HandleDatagram(datagram, datagram.size());
  }

  // The built datagram has a 20-byte IP header and a 20-byte TCP header before the payload; the
  // default 20-byte payload gives 60 bytes, and the delivered frame length adds 14 for an Ethernet
  // header, 74 in all.
  static std::vector<uint8_t> datagram(std::vector<uint8_t> src, std::vector<uint8_t> dst,
                                       size_t payloadBytes = 20) {
    DatagramShape shape;
    shape.src = std::move(src);
    shape.dst = std::move(dst);
    shape.payload = Filled(payloadBytes, 'a');
    return BuildDatagram(shape);
  }

  TMonitorSocket monitor;
  std::vector<TPacketInfo> delivered;
};

// IsSend is decided by the source address alone: only a datagram from Addr, including one to
// itself, is a send, and everything else is counted as received, even one to neither address.
TEST_F(HandleDatagramTest, CountsByTheSourceAddressOnly) {
  struct Case {
    const char *name;
    std::vector<uint8_t> src, dst;
    bool isSend;
  };
  const Case cases[] = {
      {"from Addr", {192, 168, 1, 5}, {10, 0, 0, 1}, true},
      {"to Addr", {10, 0, 0, 1}, {192, 168, 1, 5}, false},
      {"from Addr to itself", {192, 168, 1, 5}, {192, 168, 1, 5}, true},
      {"neither", {10, 0, 0, 1}, {10, 0, 0, 2}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Calling PrepareCapture in every case zeroes the counters, so each case's totals hold that
    // case's datagram only.
    monitor.PrepareCapture();
    delivered.clear();
    const auto d = datagram(c.src, c.dst);
    ASSERT_EQ(d.size(), 60u);
    feed(d);
    ASSERT_EQ(delivered.size(), 1u);
    const TPacketInfo &info = delivered[0];
    EXPECT_EQ(info.FrameLen, 74);
    EXPECT_EQ(info.EtherType, 0x0800);
    EXPECT_EQ(info.IsSend, c.isSend);
    // These datagrams carry no link-layer header, so the source MAC is all zeros while FrameLen
    // still counts 14 header bytes.
    EXPECT_EQ(info.SrcMac, (std::array<uint8_t, 6>{}));
    EXPECT_EQ(info.SrcPort, 1025);
    EXPECT_EQ(info.DstPort, 80);
    // Ports 1025 and 80, the flag word 0x5018 and the payload that counts up from 'a' are the
    // values the builder produces for this shape.
    EXPECT_EQ(info.TcpFlagWord, 0x5018);
    EXPECT_EQ(info.PayloadLen, 20);
    EXPECT_EQ(info.Payload.view(), "abcdefghijklmnopqrst");
    EXPECT_GT(info.CaptureTime, 0.0);
    EXPECT_EQ(monitor.TotSendBytes(), c.isSend ? 74 : 0);
    EXPECT_EQ(monitor.TotSendPackets(), c.isSend ? 1 : 0);
    EXPECT_EQ(monitor.TotRecvBytes(), c.isSend ? 0 : 74);
    EXPECT_EQ(monitor.TotRecvPackets(), c.isSend ? 0 : 1);
  }
}

// The packet socket says which datagrams left: one sent from the adapter's
// second address is sent, not received.
TEST_F(HandleDatagramTest, ThePacketSocketsDirectionWinsOverTheAddress) {
  monitor.PrepareCapture();
  const auto fromSecond = datagram({192, 168, 1, 6}, {10, 0, 0, 1});
  monitor.HandleDatagram(fromSecond, fromSecond.size(), true);
  const auto toUs = datagram({10, 0, 0, 1}, {192, 168, 1, 5});
  monitor.HandleDatagram(toUs, toUs.size(), false);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_TRUE(delivered[0].IsSend);
  EXPECT_FALSE(delivered[1].IsSend);
  EXPECT_EQ(monitor.TotSendPackets(), 1);
  EXPECT_EQ(monitor.TotRecvPackets(), 1);
}

TEST_F(HandleDatagramTest, IgnoreLanDropsInsideTheSubnetOnlyWithAMask) {
  struct Case {
    const char *mask;
    bool ignoreLan;
    const char *storedMask;
    bool dropsLan; // 192.168.1.5 -> 192.168.1.9 and anything -> 0.0.0.0
  };
  const Case cases[] = {
      {"255.255.255.0", true, "255.255.255.0", true},
      {" \t255.255.255.0\r\n", true, "255.255.255.0", true},
      {"255.255.255.0", false, "255.255.255.0", false},
      {"", true, "", false},
      {"   ", true, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("mask '") + c.mask + "'");
    monitor.AddrMask = c.mask;
    monitor.IgnoreLAN = c.ignoreLan;
    monitor.PrepareCapture();
    EXPECT_EQ(monitor.AddrMask, c.storedMask);
    delivered.clear();

    feed(datagram({192, 168, 1, 5}, {192, 168, 1, 9}));
    feed(datagram({10, 0, 0, 7}, {0, 0, 0, 0}));
    feed(datagram({192, 168, 1, 5}, {10, 0, 0, 1}));

    // Worked counts: when dropping, only the third datagram survives, giving one send and no
    // receive; otherwise all three arrive, the first and third as sends and the second as a
    // receive.
    const int lanCount = c.dropsLan ? 0 : 2;
    EXPECT_EQ(int(delivered.size()), lanCount + 1);
    EXPECT_EQ(monitor.TotSendPackets(), (c.dropsLan ? 0 : 1) + 1);
    EXPECT_EQ(monitor.TotSendBytes(), monitor.TotSendPackets() * 74);
    EXPECT_EQ(monitor.TotRecvPackets(), c.dropsLan ? 0 : 1);
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.back().DstAddr, 0x0100000Au) << "the datagram leaving the subnet";
  }
}

TEST_F(HandleDatagramTest, WithoutAReceiverDatagramsAreCountedOnly) {
  monitor.OnPacketEvent = nullptr;
  monitor.PrepareCapture();
  feed(datagram({192, 168, 1, 5}, {10, 0, 0, 1}));
  // A 100-byte payload gives 20 + 20 + 100 + 14 = 154 counted bytes.
  feed(datagram({10, 0, 0, 1}, {192, 168, 1, 5}, 100));
  EXPECT_EQ(monitor.TotSendPackets(), 1);
  EXPECT_EQ(monitor.TotSendBytes(), 74);
  EXPECT_EQ(monitor.TotRecvPackets(), 1);
  EXPECT_EQ(monitor.TotRecvBytes(), 154);
}

TEST_F(HandleDatagramTest, PrepareCaptureStartsTheCountersAgain) {
  monitor.PrepareCapture();
  feed(datagram({192, 168, 1, 5}, {10, 0, 0, 1}));
  feed(datagram({10, 0, 0, 1}, {192, 168, 1, 5}));
  ASSERT_EQ(monitor.TotSendPackets() + monitor.TotRecvPackets(), 2);
  monitor.Addr = "10.0.0.1";
  monitor.PrepareCapture();
  EXPECT_EQ(monitor.TotSendPackets(), 0);
  EXPECT_EQ(monitor.TotRecvPackets(), 0);
  EXPECT_EQ(monitor.TotSendBytes(), 0);
  EXPECT_EQ(monitor.TotRecvBytes(), 0);
  delivered.clear();
  feed(datagram({10, 0, 0, 1}, {192, 168, 1, 5}));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(delivered[0].IsSend) << "the new Addr decides";
}

// Offload hands over datagrams far beyond the buffer: counted in full, the
// payload taken only from the bytes received.
TEST_F(HandleDatagramTest, DatagramBeyondTheBufferCountsItsTrueLength) {
  DatagramShape shape;
  shape.src = {10, 0, 0, 1};
  shape.dst = {192, 168, 1, 5};
  // 9000 bytes in all: 40 bytes of IP and TCP headers plus 8960 bytes of payload.
  shape.payload = Filled(9000 - 40, 1);
  const auto big = BuildDatagram(shape);
  ASSERT_EQ(big.size(), 9000u);
  const size_t offset = 40;
  // The case name gives kBufferSize as 2001, so the payload that can be taken is 2001 minus the 40
  // header bytes, 1961.
  const std::span<const uint8_t> received(big.data(), TMonitorSocket::kBufferSize);

  struct Case {
    const char *name;
    std::span<const uint8_t> bytes;
    bool ignoreData;
  };
  const Case cases[] = {
      {"2001 bytes received", received, false},
      {"more bytes offered than the buffer holds", big, false},
      {"IgnoreData", received, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    monitor.IgnoreData = c.ignoreData;
    monitor.PrepareCapture();
    delivered.clear();
    // The second argument is the datagram's true length: FrameLen and the counters use 9000 + 14 =
    // 9014, while the payload comes only from the first kBufferSize bytes, even when a longer span
    // is offered.
    monitor.HandleDatagram(c.bytes, 9000);
    ASSERT_EQ(delivered.size(), 1u);
    const TPacketInfo &info = delivered[0];
    EXPECT_EQ(info.FrameLen, 9014);
    EXPECT_EQ(monitor.TotRecvBytes(), 9014);
    EXPECT_EQ(info.PayloadLen, int32_t(2001 - offset));
    if (c.ignoreData) {
      EXPECT_TRUE(info.Payload.empty());
    } else {
      ASSERT_EQ(info.Payload.size(), 2001 - offset);
      EXPECT_EQ(0, std::memcmp(info.Payload.data(), big.data() + offset, 2001 - offset));
    }
  }
}

TEST_F(HandleDatagramTest, IgnoreDataMeasuresButDoesNotCopy) {
  monitor.IgnoreData = true;
  monitor.PrepareCapture();
  // The length is still measured as 20 while no payload bytes are copied.
  feed(datagram({10, 0, 0, 1}, {192, 168, 1, 5}, 20));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].PayloadLen, 20);
  EXPECT_TRUE(delivered[0].Payload.empty());
}

// Worked cases: an empty datagram is counted as 14 bytes with no addresses; 14 bytes are too few
// for the 20-byte IP header, so no addresses are read, the datagram counts as received and its
// Headers say kIpHeaderCut; 24 bytes with a true length of 60 hold the whole IP header, so the
// source makes it a send of 74 bytes.
TEST_F(HandleDatagramTest, ShortAndEmptyDatagramsAreSafe) {
  monitor.PrepareCapture();
  monitor.HandleDatagram({}, 0);
  const auto d = datagram({192, 168, 1, 5}, {10, 0, 0, 1});
  monitor.HandleDatagram(std::span<const uint8_t>(d.data(), 14), 14); // addresses cut off
  monitor.HandleDatagram(std::span<const uint8_t>(d.data(), 24), 60); // ports cut off
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0].FrameLen, 14);
  EXPECT_EQ(delivered[0].SrcAddr, 0u);
  EXPECT_EQ(delivered[0].IpProto, 0);
  EXPECT_TRUE(delivered[0].Payload.empty());
  EXPECT_EQ(delivered[1].SrcAddr, 0u);
  EXPECT_FALSE(delivered[1].IsSend);
  EXPECT_EQ(delivered[2].SrcAddr, kLocal);
  EXPECT_TRUE(delivered[2].IsSend);
  EXPECT_EQ(delivered[2].FrameLen, 74);
  EXPECT_EQ(delivered[1].Headers, kIpHeaderCut);
  // Four TCP bytes are no TCP header: no ports are made of them.
  EXPECT_EQ(delivered[2].Headers, kTransportHeaderCut);
  EXPECT_EQ(delivered[2].SrcPort, 0);
  EXPECT_EQ(delivered[2].TcpFlagWord, 0);
  EXPECT_EQ(delivered[2].PayloadLen, 0);
  EXPECT_TRUE(delivered[2].Payload.empty());
  // Both datagrams without a readable source count as received, and only the one from Addr counts
  // as a send.
  EXPECT_EQ(monitor.TotRecvPackets(), 2);
  EXPECT_EQ(monitor.TotSendPackets(), 1);
}

// The message is "Error", the errno number, "in function" and the call's name, then a newline and
// strerror's text. ErrnoText has text even for an unknown number, and ThrowSocketError throws
// ECaptureError carrying that same message.
TEST(SocketErrorMessage, NamesTheCallAndTheErrno) {
  EXPECT_EQ(SocketErrorMessage(EPERM, "socket"),
            std::string("Error 1 in function socket\n") + std::strerror(EPERM));
  EXPECT_FALSE(ErrnoText(123456).empty());
  try {
    ThrowSocketError(ENODEV, "setsockopt");
    FAIL() << "no exception";
  } catch (const ECaptureError &e) {
    EXPECT_EQ(std::string(e.what()), SocketErrorMessage(ENODEV, "setsockopt"));
  }
}

TEST(MonitorSocketStart, AnAddressNoInterfaceHoldsFailsLikeBind) {
  // 192.0.2.0/24 is reserved for documentation (RFC 5737), held by nobody.
  for (const char *addr : {"192.0.2.77", "not an address", ""}) {
    SCOPED_TRACE(addr);
    TMonitorSocket monitor;
    monitor.Addr = addr;
    try {
      monitor.StartCapture();
      FAIL() << "StartCapture succeeded";
    } catch (const ECaptureError &e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Error 99 in function bind\n") + std::strerror(EADDRNOTAVAIL));
    }
    monitor.StopCapture();
    EXPECT_FALSE(monitor.IsOpen());
  }
}

// Capabilities are per thread: the monitor is started on a thread that gave
// up CAP_NET_RAW but, like a program with file capabilities, still holds
// others. It does not open the socket itself but asks the capture helper,
// and never the one its user names: with none beside the test program, the
// start fails naming the places it looked at.
TEST(MonitorSocketStart, WithoutCapNetRawItAsksTheHelperButNeverOneTheUserNames) {
  // Only a process that holds capabilities can show what happens once one of them is given up.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs capabilities to give one up";
  // SavedEnvironment puts the variable back when the test ends. The variable names the test
  // build's helper, and the message must not mention that path, since a helper named by the user
  // is never used.
  SavedEnvironment environment({"VANTOR_CAPTURE_HELPER"});
  SavedEnvironment::Put("VANTOR_CAPTURE_HELPER", std::string(VANTOR_HELPER_PATH));
  std::string message;
  std::string setupFailure;
  bool stillOpen = true;
  std::thread worker([&] {
    // capget and capset called with pid 0 act on the calling thread only, so dropping the right on
    // the worker leaves the main thread's capabilities as they were.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
      setupFailure = std::string("capget: ") + std::strerror(errno);
      return;
    }
    // Only the effective bit of CAP_NET_RAW is cleared; CAP_TO_INDEX picks its 32-bit word and
    // CAP_TO_MASK its bit, and all other capabilities stay as they were.
    data[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
    if (syscall(SYS_capset, &header, data) != 0) {
      setupFailure = std::string("capset: ") + std::strerror(errno);
      return;
    }
    TMonitorSocket monitor;
    monitor.Addr = "127.0.0.1";
    try {
      monitor.StartCapture();
    } catch (const ECaptureError &e) {
      message = e.what();
    }
    monitor.StopCapture();
    stillOpen = monitor.IsOpen();
  });
  // The worker only records its results; the checks run here after join, where a failed ASSERT
  // ends the test itself and not just the lambda.
  worker.join();
  ASSERT_EQ(setupFailure, "");
  EXPECT_NE(message.find("the capture helper vantor-capture, which was not found"),
            std::string::npos)
      << message;
  // The message names /libexec/vantor-capture as one of the places the monitor looked.
  EXPECT_NE(message.find("/libexec/vantor-capture"), std::string::npos) << message;
  EXPECT_EQ(message.find(VANTOR_HELPER_PATH), std::string::npos) << message;
  EXPECT_FALSE(stillOpen);
}

// A real capture on the loopback interface. Only traffic the test sends to
// itself on 127.0.0.1 is looked at.
class LoopbackCaptureTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "capturing needs CAP_NET_RAW; run as root";
    sink_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sink_, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(sink_, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(sink_, reinterpret_cast<sockaddr *>(&local), &len), 0);
    port_ = ntohs(local.sin_port);
    source_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(source_, 0);

    monitor.Addr = "127.0.0.1";
    monitor.OnPacketEvent = [this](TPacketSource &, const TPacketInfo &info) {
      // 17 is UDP's protocol number; the filter keeps only the test's own datagrams to the sink's
      // port and ignores other loopback traffic.
      if (info.IpProto == 17 && info.DstPort == port_) {
        probes.push_back(info);
        if (onProbe)
          onProbe();
      }
    };
  }

  void TearDown() override {
    monitor.StopCapture();
    if (sink_ >= 0)
      close(sink_);
    if (source_ >= 0)
      close(source_);
  }

  void send(const std::vector<uint8_t> &payload) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    ASSERT_EQ(sendto(source_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to),
                     sizeof to),
              ssize_t(payload.size()))
        << std::strerror(errno);
  }

  // Runs the event loop until `count` probes arrived or the time is up, then
  // a little longer so that a duplicate would show.
  void processEventsFor(size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Each processEvents call runs the Qt event loop for at most 20 ms, letting the monitor read
    // its socket and deliver.
    while (probes.size() < count && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < settle)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  TMonitorSocket monitor;
  std::vector<TPacketInfo> probes;
  std::function<void()> onProbe;
  int sink_ = -1;
  int source_ = -1;
  uint16_t port_ = 0;
};

TEST_F(LoopbackCaptureTest, ReadsOwnDatagramOnceAndStopsReading) {
  monitor.StartCapture();
  ASSERT_TRUE(monitor.IsOpen());
  const auto payload = BytesOf("vantor loopback probe");
  send(payload);
  processEventsFor(1, std::chrono::seconds(5));
  ASSERT_EQ(probes.size(), 1u) << "loopback datagrams must be counted once";
  const TPacketInfo &info = probes[0];
  EXPECT_TRUE(info.IsSend) << "from Addr to itself";
  EXPECT_EQ(info.SrcAddr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(info.DstAddr, htonl(INADDR_LOOPBACK));
  // The expected frame length is the payload plus 28 bytes of IP and UDP headers (20 + 8) plus 14
  // for the Ethernet header.
  EXPECT_EQ(info.FrameLen, int32_t(payload.size() + 28 + 14));
  EXPECT_EQ(info.PayloadLen, int32_t(payload.size()));
  EXPECT_EQ(info.Payload.view(), "vantor loopback probe");
  EXPECT_GE(monitor.TotSendBytes(), info.FrameLen);
  EXPECT_GE(monitor.TotSendPackets(), 1);

  monitor.StopCapture();
  EXPECT_FALSE(monitor.IsOpen());
  const int32_t sentAfterStop = monitor.TotSendPackets();
  send(payload);
  processEventsFor(2, std::chrono::milliseconds(200));
  EXPECT_EQ(probes.size(), 1u) << "nothing is read after StopCapture";
  // StopCapture closes the socket, but the counters keep their values until the next
  // PrepareCapture.
  EXPECT_EQ(monitor.TotSendPackets(), sentAfterStop) << "counters keep their values";
}

TEST_F(LoopbackCaptureTest, DatagramLargerThanTheBufferCountsInFull) {
  monitor.StartCapture();
  // Because 5000 bytes of payload exceed the buffer, the frame is counted at 5000 + 28 + 14 = 5042
  // bytes, while the payload is cut to what the buffer holds after the 28 header bytes.
  const auto payload = Filled(5000, 7);
  send(payload);
  processEventsFor(1, std::chrono::seconds(5));
  ASSERT_EQ(probes.size(), 1u);
  const TPacketInfo &info = probes[0];
  EXPECT_EQ(info.FrameLen, 5000 + 28 + 14);
  EXPECT_EQ(info.PayloadLen, TMonitorSocket::kBufferSize - 28);
  ASSERT_EQ(info.Payload.size(), size_t(TMonitorSocket::kBufferSize - 28));
  EXPECT_EQ(0, std::memcmp(info.Payload.data(), payload.data(), info.Payload.size()));
}

TEST_F(LoopbackCaptureTest, ReceiverMayStopTheCapture) {
  monitor.StartCapture();
  // The receiver stops the capture from inside a delivery. Three probes are sent, yet only the
  // first is delivered, so reading ends as soon as the capture stops, even within the same event.
  onProbe = [this] { monitor.StopCapture(); };
  for (int i = 0; i < 3; ++i)
    send(BytesOf("probe"));
  processEventsFor(1, std::chrono::seconds(5));
  EXPECT_EQ(probes.size(), 1u) << "reading ends with the capture";
  EXPECT_FALSE(monitor.IsOpen());
}

} // namespace
