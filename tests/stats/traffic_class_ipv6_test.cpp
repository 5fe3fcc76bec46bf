/*
 * Checks that the traffic table applies its IPv4 rules to IPv6 packets. Those rules cover which
 * side is local, which port names a conversation, and how echo replies fold into their requests.
 * Each test feeds packets through AddPacket and reads the result back in one of four ways: by
 * position, as display texts resolved through the table's list of learnt IPv6 addresses, through a
 * statistics view refreshed after each change, or through the host names a recording resolver
 * supplies. IPv4 conversations sort ahead of the IPv6 ones, and service rows are shared by both
 * versions.
 */
#include "pipeline/statistics_view.h"
#include "stats/reverse_resolver.h"
#include "stats/traffic_class.h"

#include "tests/stats/stats_packets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>; // local, remote, type, port, service, then the counters

// Renders every conversation in key order as display texts, resolving IPv6 cells through the
// table's own address list, and keeps only the cells before kFirstNewTrafficColumn so expectations
// can list them as in Row.
std::vector<Row> conversationTexts(TTrafficClass &table) {
  std::vector<Row> rows;
  for (int32_t i = 0; i < table.TotTraffic(); ++i) {
    const TTrafficRowTexts texts =
        TrafficRowTexts(TrafficRowOf(*table.GetTraffic(i)), table.Ip6Addresses().Addresses());
    rows.emplace_back(texts.begin(), texts.begin() + kFirstNewTrafficColumn);
  }
  return rows;
}

TIp6Address address(const char *text) {
  return Ip6(text);
}

TEST(TrafficClassIpv6, ConversationsFollowTheIpv4OnesInKeyOrderWithTheSameRules) {
  const char *me = "2001:db8::10";
  TTrafficClass table;
  const std::vector<TPacketInfo> packets = {
      Ip6Packet(true, me, 40000, "2001:db8::2", 443, 100),
      PortPacket(true, "192.168.1.10", 40000, "10.0.0.1", 443, 60),
      // The answer of the first: one conversation, counted as received.
      Ip6Packet(false, "2001:db8::2", 443, me, 40000, 1500),
      // Another client port to the same service: the same conversation.
      Ip6Packet(true, me, 40001, "2001:db8::2", 443, 100),
      // A service on this host: named after the local port.
      Ip6Packet(false, "2001:db8::2", 50000, me, 22, 90),
      // An address that sorts before the others byte-wise.
      Ip6Packet(true, "2001:db8::10", 40000, "::1", 53, 70, kProtoUdp),
      Ip6Packet(true, "fe80::1", 0, "ff02::2", 0, 70, kProtoIcmpV6),
  };
  for (TPacketInfo p : packets) {
    // The ICMPv6 message type 133 takes the place of a port, so this row is keyed and named by it
    // (rt_sol).
    if (p.IpProto == kProtoIcmpV6)
      p.IcmpMsgType = 133;
    // Their keys hold numbers only the counting hands out: no hash ahead.
    if (p.EtherType == kEtherTypeIPv6)
      EXPECT_EQ(table.PrefetchHash(p), 0u);
    table.AddPacket(p);
  }
  // The IPv4 row sorts first. Under local 2001:db8::10 the remote ::1 precedes 2001:db8::2, and
  // port 22 (low byte 0x16) precedes 443 (low byte 0xBB). The 443 row adds two 100-byte sends to
  // 200 bytes and 2 packets, plus the 1500-byte answer.
  const std::vector<Row> expected = {
      {"192.168.1.10", "10.0.0.1", "TCP", "443", "https", "60", "0", "1", "0"},
      {"2001:db8::10", "::1", "UDP", "53", "dns", "70", "0", "1", "0"},
      {"2001:db8::10", "2001:db8::2", "TCP", "22", "ssh", "0", "90", "0", "1"},
      {"2001:db8::10", "2001:db8::2", "TCP", "443", "https", "200", "1500", "2", "1"},
      {"fe80::1", "ff02::2", "ICMPV6", "133", "rt_sol", "70", "0", "1", "0"},
  };
  EXPECT_EQ(conversationTexts(table), expected);
}

TEST(TrafficClassIpv6, EchoRepliesJoinTheirRequestsAndEachServiceIsOneRowForBothVersions) {
  TTrafficClass table;
  auto icmp6 = [](bool send, const char *src, const char *dst, uint8_t type) {
    TPacketInfo p = Ip6Packet(send, src, 0, dst, 0, 118, kProtoIcmpV6);
    p.IcmpMsgType = type;
    return p;
  };
  for (const TPacketInfo &p : {
           icmp6(true, "2001:db8::10", "2001:db8::2", 128),
           icmp6(false, "2001:db8::2", "2001:db8::10", 129),
           icmp6(true, "2001:db8::10", "ff02::1:ff00:2", 135),
           PortPacket(true, "192.168.1.10", 40000, "10.0.0.1", 443, 60),
           Ip6Packet(true, "2001:db8::10", 40000, "2001:db8::2", 443, 80),
           Ip6Packet(true, "2001:db8::10", 40000, "2001:db8::3", 443, 80),
       })
    table.AddPacket(p);
  // Five rows: the IPv4 one, the echo pair folded into type 128, the 135 message, and the IPv6 443
  // conversations to ::2 and ::3; the 129 reply adds no row.
  ASSERT_EQ(table.TotTraffic(), 5);
  const TTrafficInfo &echo = *table.GetTraffic(1); // port 128 sorts before 443 (low byte first)
  EXPECT_EQ(echo.Port, 128);
  EXPECT_EQ(echo.PacketsSent, 1);
  EXPECT_EQ(echo.PacketsRecv, 1);

  struct Service {
    std::string name;
    int32_t hosts;
    int64_t bytesSent;
  };
  std::vector<Service> services;
  for (int32_t i = 0; i < table.TotService(); ++i) {
    const TServiceInfo &row = *table.GetService(i);
    // IPv6 conversations fold into the same service rows as IPv4 ones, so no row carries an IPv6
    // protocol key.
    EXPECT_FALSE(IsIpv6Key(row.Protocol));
    services.push_back({ServiceCellText(row, kServiceColumn), row.Hosts, row.BytesSent});
  }
  // Rows follow their first conversation: echo from the first packet, nb_sol from the third, https
  // from the fourth. The https row counts three hosts and 60 + 80 + 80 = 220 bytes sent.
  ASSERT_EQ(services.size(), 4u);
  EXPECT_EQ(services[0].hosts, 5); // the totals
  EXPECT_EQ(services[1].name, "echo");
  EXPECT_EQ(services[2].name, "nb_sol");
  EXPECT_EQ(services[3].name, "https");
  EXPECT_EQ(services[3].hosts, 3);
  EXPECT_EQ(services[3].bytesSent, 220);
}

// The view copies the addresses as the table learns them, so rows drawn
// after later ticks still show theirs; a Clear starts the numbering over.
TEST(TrafficClassIpv6, TheViewShowsAddressesLearntAcrossTicksAndAfterAClear) {
  TTrafficClass table;
  TStatisticsView view;
  table.AddPacket(Ip6Packet(true, "2001:db8::10", 40000, "2001:db8::2", 80));
  view.Refresh(table, {});
  table.AddPacket(Ip6Packet(true, "2001:db8::10", 40000, "2001:db8::99", 80));
  view.Refresh(table, {});
  ASSERT_EQ(view.TrafficCount(), 2);
  // This row's remote was learnt only after the first Refresh, so the second Refresh must have
  // brought the view's copy of the addresses up to date.
  EXPECT_EQ(TrafficCellText(view.Traffic(1), kDestIpColumn, view.Ip6Addresses()), "2001:db8::99");

  table.Clear();
  // After Clear, these addresses take the first numbers again. The v4-mapped remote keeps its IPv6
  // text rather than becoming an IPv4 row.
  table.AddPacket(Ip6Packet(true, "2001:db8::77", 40000, "::ffff:10.0.0.1", 80));
  view.Refresh(table, {});
  ASSERT_EQ(view.TrafficCount(), 1);
  EXPECT_EQ(TrafficCellText(view.Traffic(0), kSourceIpColumn, view.Ip6Addresses()), "2001:db8::77");
  EXPECT_EQ(TrafficCellText(view.Traffic(0), kDestIpColumn, view.Ip6Addresses()),
            "::ffff:10.0.0.1");
}

// Resolver that records each requested address text and answers at once with "Host-N", where N is
// the number of requests so far.
class RecordingResolver : public TReverseResolver {
public:
  explicit RecordingResolver(std::vector<std::string> &requests) : requests_(requests) {}
  void Lookup(const std::string &addressText) override {
    requests_.push_back(addressText);
    complete(0, addressText, "Host-" + std::to_string(requests_.size()));
  }

private:
  std::vector<std::string> &requests_;
};

TEST(TrafficClassIpv6, ReverseLookupsAskForIpv6AddressesByTheirText) {
  std::vector<std::string> requests;
  TTrafficClass table(std::make_unique<RecordingResolver>(requests));
  table.AddPacket(PortPacket(true, "192.168.1.10", 40000, "10.0.0.1", 80));
  table.AddPacket(Ip6Packet(true, "2001:db8::10", 40000, "2001:db8::2", 80));
  ASSERT_EQ(table.TotTraffic(), 2);
  EXPECT_NE(std::find(requests.begin(), requests.end(), "2001:db8::2"), requests.end());
  EXPECT_NE(std::find(requests.begin(), requests.end(), "2001:db8::10"), requests.end());
  // The IPv4 conversation sorts first, so position 1 is the IPv6 one. Its name was answered as
  // "Host-N" yet is stored starting with "host-", so names are lower-cased when stored.
  EXPECT_FALSE(table.GetTraffic(1)->RemoteHost.empty());
  EXPECT_EQ(table.GetTraffic(1)->RemoteHost.str().rfind("host-", 0), 0u);
}

TEST(TrafficClassIpv6, ManyAddressesKeepTheirNumbers) {
  TTrafficClass table;
  for (int i = 0; i < 5000; ++i) {
    // Remote i gets i in its last two bytes. The remotes therefore run from 2001:db8:: to
    // 2001:db8::1387 (4999 = 0x1387) and sort in the order of i.
    TIp6Address remote = address("2001:db8::");
    remote[14] = uint8_t(i >> 8);
    remote[15] = uint8_t(i);
    TPacketInfo p = Ip6Packet(true, "2001:db8::10", 40000, "::", 80);
    p.DstAddr6 = remote;
    table.AddPacket(p);
    table.AddPacket(p); // a second packet finds the same conversation
  }
  ASSERT_EQ(table.TotTraffic(), 5000);
  // The local address is among the remote ones (2001:db8::10): one number.
  EXPECT_EQ(table.Ip6Addresses().size(), 5000u);
  const std::vector<Row> rows = conversationTexts(table);
  EXPECT_EQ(rows[0][1], "2001:db8::");
  EXPECT_EQ(rows[4999][1], "2001:db8::1387");
  // Column 7 is packets sent; each remote received two.
  EXPECT_EQ(rows[4999][7], "2");
}

} // namespace
