// vantor-cli exporting the flows of a capture file to a real collector
// (nfdump's nfcapd on the loopback), read back with nfdump: every flow
// with its addresses, ports, protocol, packets and IP bytes, split where
// the idle and active time-outs end it, on the file's own time line.
#include "tests/support/datagram_builder.h"
#include "tests/support/netns.h"
#include "tests/support/pcap_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::array<uint8_t, 6> kOurMac{0x02, 0, 0, 0, 0, 1};
const std::array<uint8_t, 6> kGatewayMac{0x02, 0, 0, 0, 0, 2};
constexpr uint32_t kStart = 1700000000;

// A UDP port of the loopback nobody listens on now.
uint16_t freeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

PcapRecord ipv4(uint32_t second, bool sent, uint8_t protocol, std::vector<uint8_t> src,
                std::vector<uint8_t> dst, uint16_t srcPort, uint16_t dstPort, size_t payload,
                uint8_t tcpFlags = 0x18) {
  return {kStart + second, 0,
          EthernetFrame(sent ? kGatewayMac : kOurMac, sent ? kOurMac : kGatewayMac, 0x0800,
                        Ipv4Datagram(protocol, std::move(src), std::move(dst), srcPort, dstPort,
                                     Filled(payload), tcpFlags))};
}

class IpfixCollector : public ::testing::Test {
protected:
  void SetUp() override {
    if (RunCommand("command -v nfcapd && command -v nfdump").status != 0)
      GTEST_SKIP() << "nfdump's nfcapd is the collector (Debian package nfdump)";
    std::filesystem::create_directories(flows_);
    std::filesystem::create_directories(base_ + "Vantor");
  }
  void TearDown() override {
    if (collector_ > 0)
      RunCommand("kill -INT " + std::to_string(collector_) + " 2>/dev/null");
  }

  // Starts nfcapd on a free loopback port; returns the port.
  uint16_t startCollector() {
    const uint16_t port = freeUdpPort();
    const CommandOutput started =
        RunCommand("nfcapd -b 127.0.0.1 -p " + std::to_string(port) + " -w '" + flows_ +
                   "' -t 3600 -B 4000000 -P '" + base_ +
                   "nfcapd.pid' -D >/dev/null 2>&1; sleep 0.5; cat '" + base_ + "nfcapd.pid'");
    collector_ = std::atoi(started.output.c_str());
    EXPECT_GT(collector_, 0) << started.output;
    return port;
  }
  // Ends the collector (it writes its file then) and lists the flows it
  // stored as "protocol source:port > destination:port packets bytes
  // seconds" (nfdump writes an IPv6 address's port after a dot), sorted.
  std::vector<std::string> storedFlows() {
    RunCommand("kill -INT " + std::to_string(collector_) + "; while kill -0 " +
               std::to_string(collector_) + " 2>/dev/null; do sleep 0.1; done");
    collector_ = 0;
    const CommandOutput out =
        RunCommand("nfdump -q -N -R '" + flows_ + "' -o 'fmt:%pr %sap > %dap %pkt %byt %td'");
    EXPECT_EQ(out.status, 0) << out.output;
    std::vector<std::string> lines;
    std::istringstream text(out.output);
    for (std::string line; std::getline(text, line);) {
      // nfdump pads its columns; one space between fields is enough here.
      std::string squeezed;
      for (const char c : line)
        if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' '))
          squeezed += c;
      while (!squeezed.empty() && squeezed.back() == ' ')
        squeezed.pop_back();
      if (!squeezed.empty())
        lines.push_back(squeezed);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  TempFolder temp_{"ipfix"};
  std::string base_ = temp_.path() + "/";
  std::string flows_ = base_ + "flows/";
  int collector_ = 0;
};

TEST_F(IpfixCollector, EveryFlowOfAFileReachesNfcapdAsVantorCountedIt) {
  const std::vector<uint8_t> us{10, 0, 0, 1}, web{93, 184, 216, 34}, dns{8, 8, 8, 8},
      peer{10, 0, 0, 9}, neighbour{10, 0, 0, 7};
  std::vector<PcapRecord> records;
  // A web exchange of 3 segments out and 2 back; the last out ends it (FIN).
  for (uint32_t s = 0; s < 3; ++s)
    records.push_back(ipv4(s, true, 6, us, web, 40000, 80, 100, s == 2 ? 0x11 : 0x18));
  for (uint32_t s = 0; s < 2; ++s)
    records.push_back(ipv4(s, false, 6, web, us, 80, 40000, 500));
  // Two queries 20 s apart: the idle time-out (15 s) ends the first.
  records.push_back(ipv4(0, true, 17, us, dns, 5353, 53, 30));
  records.push_back(ipv4(20, true, 17, us, dns, 5353, 53, 30));
  // A datagram every 10 s for 130 s: the active time-out (60 s) cuts it
  // into three flows of 6, 6 and 2 datagrams.
  for (uint32_t s = 0; s <= 130; s += 10)
    records.push_back(ipv4(s, true, 17, us, peer, 6000, 7000, 72));
  // An echo request from a neighbour: ICMP type 8, code 0 as port 2048.
  records.push_back(ipv4(5, false, 1, neighbour, us, 0, 0, 56));
  // An IPv6 query.
  Ipv6Shape v6;
  v6.protocol = 17;
  v6.srcPort = 1025;
  v6.dstPort = 53;
  v6.payload = Filled(20);
  records.push_back(
      {kStart + 7, 0, EthernetFrame(kGatewayMac, kOurMac, 0x86DD, BuildIpv6Datagram(v6))});
  std::stable_sort(records.begin(), records.end(),
                   [](const PcapRecord &a, const PcapRecord &b) { return a.seconds < b.seconds; });
  const std::string capture = base_ + "flows.pcap";
  ASSERT_TRUE(WritePcapFile(capture, 1, records));

  const uint16_t port = startCollector();
  const std::string json = base_ + "stats.json";
  const CommandOutput run =
      RunCommand("APPDATA='" + base_ + "' LC_ALL=C " VANTOR_CLI_PATH " -r '" + capture +
                 "' --mac 02-00-00-00-00-01 --ipfix 127.0.0.1:" + std::to_string(port) +
                 " --json '" + json + "' 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("exported 9 flows in 1 IPFIX messages"), std::string::npos)
      << run.output;

  // IP bytes: 20 + 20 + payload for TCP, 20 + 8 + payload for UDP and
  // ICMP, 40 + 8 + payload for UDP over IPv6.
  const std::vector<std::string> expected{
      "1 10.0.0.7:0 > 10.0.0.1:8.0 1 84 0.000",
      "17 10.0.0.1:5353 > 8.8.8.8:53 1 58 0.000",
      "17 10.0.0.1:5353 > 8.8.8.8:53 1 58 0.000",
      "17 10.0.0.1:6000 > 10.0.0.9:7000 2 200 10.000",
      "17 10.0.0.1:6000 > 10.0.0.9:7000 6 600 50.000",
      "17 10.0.0.1:6000 > 10.0.0.9:7000 6 600 50.000",
      "17 2001:db8::2.1025 > 2001:db8::1.53 1 68 0.000",
      "6 10.0.0.1:40000 > 93.184.216.34:80 3 420 2.000",
      "6 93.184.216.34:80 > 10.0.0.1:40000 2 1080 1.000",
  };

  const std::vector<std::string> stored = storedFlows();
  EXPECT_EQ(stored, expected);

  // The same packets and bytes as Vantor's own totals (which count the
  // 14-byte Ethernet header of each frame besides the IP bytes).
  std::ifstream file(json);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  const QJsonObject counters = QJsonDocument::fromJson(QByteArray::fromStdString(text))
                                   .object()
                                   .value("counters")
                                   .toObject();
  const int64_t packets =
      counters.value("TotSendPackets").toInteger() + counters.value("TotRecvPackets").toInteger();
  const int64_t bytes =
      counters.value("TotSendBytes").toInteger() + counters.value("TotRecvBytes").toInteger();
  EXPECT_EQ(packets, int64_t(records.size()));
  int64_t storedPackets = 0, storedBytes = 0;
  for (const std::string &line : stored) {
    std::istringstream fields(line);
    std::string protocol, from, arrow, to;
    int64_t p = 0, b = 0;
    fields >> protocol >> from >> arrow >> to >> p >> b; // the duration last
    storedPackets += p;
    storedBytes += b;
  }
  EXPECT_EQ(storedPackets, packets);
  EXPECT_EQ(storedBytes, bytes - 14 * packets);
}

// Octets are the IP datagram's length (RFC 7012, octetDeltaCount): ten TCP
// ACKs of 40 bytes (IPv4) or 60 (IPv6) give 400 or 600, whatever VLAN tags
// and Ethernet padding the frames carried around them.
TEST_F(IpfixCollector, OctetsAreTheDatagramsLengthWithoutTagsOrPadding) {
  struct Case {
    uint16_t port;
    bool v6;
    int tags;            // 802.1Q tags before the EtherType
    size_t frameAtLeast; // padded up to this many bytes
  };
  const Case cases[] = {
      {1001, false, 0, 60}, {1002, false, 1, 64}, {1003, false, 2, 68},
      {1004, true, 0, 80},  {1005, true, 1, 96},  {1006, true, 2, 0},
  };
  std::vector<PcapRecord> records;
  for (const Case &c : cases) {
    std::vector<uint8_t> datagram;
    if (c.v6) {
      Ipv6Shape shape;
      shape.srcPort = c.port;
      shape.dstPort = 80;
      shape.tcpFlags = 0x10;
      datagram = BuildIpv6Datagram(shape);
    } else {
      datagram = Ipv4Datagram(6, {10, 0, 0, 1}, {10, 0, 0, 9}, c.port, 80, {}, 0x10);
    }
    std::vector<uint8_t> frame =
        EthernetFrame(kGatewayMac, kOurMac, c.v6 ? 0x86DD : 0x0800, datagram);
    for (int tag = 0; tag < c.tags; ++tag)
      frame.insert(frame.begin() + 12, {0x81, 0x00, 0x00, uint8_t(10 + tag)});
    if (frame.size() < c.frameAtLeast)
      frame.resize(c.frameAtLeast, 0xEE);
    for (uint32_t s = 0; s < 10; ++s)
      records.push_back({kStart + s, c.port, frame});
  }
  const std::string capture = base_ + "acks.pcap";
  ASSERT_TRUE(WritePcapFile(capture, 1, records));

  const uint16_t port = startCollector();
  const CommandOutput run =
      RunCommand("APPDATA='" + base_ + "' LC_ALL=C " VANTOR_CLI_PATH " -r '" + capture +
                 "' --mac 02-00-00-00-00-01 --ipfix 127.0.0.1:" + std::to_string(port) + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> expected{
      "6 10.0.0.1:1001 > 10.0.0.9:80 10 400 9.000",
      "6 10.0.0.1:1002 > 10.0.0.9:80 10 400 9.000",
      "6 10.0.0.1:1003 > 10.0.0.9:80 10 400 9.000",
      "6 2001:db8::2.1004 > 2001:db8::1.80 10 600 9.000",
      "6 2001:db8::2.1005 > 2001:db8::1.80 10 600 9.000",
      "6 2001:db8::2.1006 > 2001:db8::1.80 10 600 9.000",
  };
  EXPECT_EQ(storedFlows(), expected);
}

// Many messages at once, to a collector and to a port nobody listens on
// (the loopback answers each datagram with ICMP port unreachable): a
// message counts as sent only when no refusal came back for it.
TEST_F(IpfixCollector, MessagesCountAsSentOnlyWhenTheCollectorDidNotRefuseThem) {
  std::vector<PcapRecord> records;
  constexpr uint16_t kFlows = 600; // some twenty messages
  for (uint16_t i = 0; i < kFlows; ++i)
    records.push_back(
        ipv4(i / 100, true, 17, {10, 0, 0, 1}, {10, 0, 0, 9}, uint16_t(20000 + i), 7000, 40));
  const std::string capture = base_ + "many.pcap";
  ASSERT_TRUE(WritePcapFile(capture, 1, records));

  struct Case {
    const char *why;
    bool listening;
    int status;
    const char *said; // then the count of refused messages, " of ", the count of all
    size_t stored;
  };
  const Case cases[] = {
      {"nfcapd takes every message", true, 0, "exported 600 flows in ", kFlows},
      {"nothing listens: every message refused", false, 1, "the collector refused ", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    const uint16_t port = c.listening ? startCollector() : freeUdpPort();
    const CommandOutput run =
        RunCommand("APPDATA='" + base_ + "' LC_ALL=C " VANTOR_CLI_PATH " -r '" + capture +
                   "' --mac 02-00-00-00-00-01 --ipfix 127.0.0.1:" + std::to_string(port) + " 2>&1");
    EXPECT_EQ(run.status, c.status) << run.output;
    const size_t at = run.output.find(c.said);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("not sent"), std::string::npos) << run.output;
    if (c.listening) {
      EXPECT_EQ(run.output.find("refused"), std::string::npos) << run.output;
      EXPECT_EQ(storedFlows().size(), c.stored);
      continue;
    }
    std::istringstream counts(run.output.substr(at + std::strlen(c.said)));
    int64_t refused = 0, all = 0;
    std::string of, messages;
    counts >> refused >> of >> all >> messages;
    EXPECT_GT(all, 1) << run.output;
    EXPECT_EQ(refused, all) << run.output;
    EXPECT_EQ(of + " " + messages, "of IPFIX") << run.output;
  }
}

TEST_F(IpfixCollector, ABadCollectorIsRefusedBeforeTheCapture) {
  const std::pair<const char *, const char *> cases[] = {
      {"127.0.0.1", "--ipfix needs the collector as HOST:PORT"},
      {"127.0.0.1:0", "--ipfix needs the collector as HOST:PORT"},
      {"[::1]:70000", "--ipfix needs the collector as HOST:PORT"},
      {"::1:4739", "--ipfix needs the collector as HOST:PORT or [IPv6]:PORT"},
      {"no-such-host.invalid:4739", "cannot find the collector"},
  };
  for (const auto &[collector, reason] : cases) {
    SCOPED_TRACE(collector);
    const CommandOutput run =
        RunCommand("APPDATA='" + base_ + "' " VANTOR_CLI_PATH " -r /dev/null --ipfix '" +
                   std::string(collector) + "' 2>&1");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(reason), std::string::npos) << run.output;
  }
}

} // namespace
