/*
 * Tests how the IP filter handles IPv6 packets. It covers address conditions, protocol 58, header
 * lines, return-traffic pairs, the record size each plug-in handler is given, and the DNS plug-in
 * reading the extended record. Packets are built as extended records by ip6Packet and ip4Packet.
 * Each fixture test fixes the text separators, rebuilds the handler table from the built-in
 * handlers, and restores both in TearDown. Filters start from headerFilter, whose single proc
 * writes to sink. runHeader clears gItems before each run, so it reads only that run's line.
 */
#include "base/date_time.h"
#include "filters/builtin_handlers.h"
#include "filters/handler_table.h"
#include "filters/ip_filter.h"
#include "filters/return_pairs.h"
#include "packet/ip6_text.h"
#include "packet/text_separators.h"

#include "tests/filters/filter_packets.h"
#include "tests/filters/output_sink.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Half a day, so every header line in these tests starts with 12:00:00:000.
constexpr TDateTime kNoon = 0.5;

// A fatal assertion inside a void helper only returns from the helper, so a bad text fails the
// test but leaves out unwritten.
void setAddress(uint8_t (&out)[16], const char *text) {
  TIp6Address address;
  ASSERT_TRUE(TryTextToIp6(text, address)) << text;
  std::memcpy(out, address.data(), sizeof out);
}

TFilterPacketV2 ip6Packet(uint8_t proto, const char *src, int32_t sport, const char *dst,
                          int32_t dport, int32_t payloadLen = 10) {
  // Setting RecordSize to the full struct size marks this as the extended record that carries the
  // 16-byte addresses.
  TFilterPacketV2 p{};
  p.RecordSize = sizeof p;
  p.IpVersion = 6;
  setAddress(p.SrcAddr6, src);
  setAddress(p.DstAddr6, dst);
  p.Packet.EtherType = 0x86DD;
  p.Packet.IpProto = proto;
  p.Packet.SrcPort = sport;
  p.Packet.DstPort = dport;
  p.Packet.PayloadLen = payloadLen;
  // The 74 bytes are 14 of Ethernet, 40 of IPv6 and 20 of TCP, so the default payload of 10 gives
  // the PackLen=84 seen in the expected lines.
  p.Packet.FrameLen = 74 + payloadLen;
  p.Packet.Payload = kFilterPayload;
  p.Packet.CaptureTime = kNoon;
  return p;
}

TFilterPacketV2 ip4Packet(uint8_t proto, uint32_t src, int32_t sport, uint32_t dst, int32_t dport) {
  // Both address versions then reach RunFilter as the same record type.
  return ExtendedRecordOf(Ipv4Packet(proto, src, sport, dst, dport));
}

class Ipv6Filters : public ::testing::Test {
protected:
  void SetUp() override {
    // The separators are saved first and fixed to ".", ",", ":" so the expected texts don't depend
    // on what an earlier test left set.
    saved_ = CurrentTextSeparators();
    SetTextSeparators(TextSeparators{".", ",", ":"});
    // Clearing before registering keeps FilterProcs[0] the built-in handler, whatever earlier
    // tests registered.
    ClearFilterProcs();
    RegisterBuiltinHandlers();
    gItems.clear();
  }
  void TearDown() override {
    ClearFilterProcs();
    SetTextSeparators(saved_);
  }
  static TIPFilter headerFilter() {
    TIPFilter f;
    f.OutProc = sink;
    f.Procs[0] = FilterProcs[0];
    f.ProcCount = 1;
    return f;
  }
  // The header line the filter's run wrote, or "" when it did not pass.
  static std::string runHeader(TIPFilter &f, const TFilterPacketV2 &p) {
    gItems.clear();
    if (!RunFilter(f, p))
      return {};
    // "?" stands for a pass that wrote nothing, so it can't be confused with the "" of a
    // filtered-out packet.
    return gItems.empty() ? std::string("?") : gItems.back();
  }
  TextSeparators saved_;
};

// IPv6 conditions match by address value, so other spellings of 2001:db8::2 pass, while IPv4 texts
// must match exactly. A condition never matches the other version, and an IPv4-mapped address is
// not the IPv4 address. Empty conditions pass both packets.
TEST_F(Ipv6Filters, AddressConditionsCompareAddressesOfTheirOwnVersion) {
  const struct {
    const char *sip;
    const char *dip;
    bool v6Passes; // 2001:db8::2 -> 2001:db8::1
    bool v4Passes; // 10.0.0.2 -> 10.0.0.1
  } cases[] = {
      {"2001:db8::2", "", true, false},
      {"2001:DB8:0:0:0:0:0:2", "", true, false}, // another spelling of one address
      {"2001:0db8::0002", "2001:db8::1", true, false},
      {"2001:db8::3", "", false, false},
      {"", "2001:db8::2", false, false},
      {"10.0.0.2", "", false, true},
      {"10.0.0.02", "", false, false}, // IPv4 texts stay exact
      {"::ffff:10.0.0.2", "", false, false},
      {"", "", true, true},
  };
  const TFilterPacketV2 v6 = ip6Packet(6, "2001:db8::2", 1025, "2001:db8::1", 80);
  const TFilterPacketV2 v4 = ip4Packet(6, addr(10, 0, 0, 2), 1025, addr(10, 0, 0, 1), 80);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.sip) + " / " + c.dip);
    TIPFilter f = headerFilter();
    f.SIP = c.sip;
    f.DIP = c.dip;
    EXPECT_EQ(RunFilter(f, v6), c.v6Passes);
    EXPECT_EQ(RunFilter(f, v4), c.v4Passes);
  }
}

TEST_F(Ipv6Filters, Protocol58SelectsIcmpV6AndTheTypeListIsIcmpsAlone) {
  TIPFilter f = headerFilter();
  f.AllProto = 0;
  // Every slot is filled with 255 before the first slot is set, so only slot 0 holds a real value.
  f.Protos.fill(255);
  f.IcmpTypes.fill(255);
  f.Protos[0] = 58;
  // The ICMP type list does not narrow ICMPv6: the neighbour solicitation (type 135) below still
  // passes, printed as nb_sol.
  f.IcmpTypes[0] = 8; // echo, for ICMP only
  TFilterPacketV2 ns = ip6Packet(58, "fe80::1", 0, "ff02::1:ff00:2", 0);
  ns.Packet.IcmpMsgType = 135;
  EXPECT_EQ(runHeader(f, ns), "12:00:00:000 ICMPV6 PackLen=84 [fe80::1]:0 -> [ff02::1:ff00:2]:0 "
                              "nb_sol Len=10 ");
  EXPECT_FALSE(RunFilter(f, ip6Packet(6, "2001:db8::2", 1, "2001:db8::1", 2)));
  f.Protos[0] = 1;
  // Protocol 1 must not select protocol 58 packets.
  EXPECT_FALSE(RunFilter(f, ns)) << "ICMP is not ICMPv6";
}

// A cut transport header drops the ports. A cut IP header replaces both addresses with "?". The
// wrong-version flag names the version that the EtherType promised.
TEST_F(Ipv6Filters, HeaderLinesOfIpv6Packets) {
  TIPFilter f = headerFilter();
  TFilterPacketV2 tcp = ip6Packet(6, "2001:db8::2", 50000, "2001:db8::1", 443);
  EXPECT_EQ(runHeader(f, tcp),
            "12:00:00:000 TCP  PackLen=84 [2001:db8::2]:50000 -> [2001:db8::1]:443 https Len=10 ");
  TFilterPacketV2 cut = tcp;
  cut.Packet.Headers = VANTOR_HEADERS_TRANSPORT_CUT;
  EXPECT_EQ(runHeader(f, cut), "12:00:00:000 TCP  PackLen=84 [2001:db8::2] -> [2001:db8::1] "
                               "(TCP header cut short) Len=10 ");
  TFilterPacketV2 noHeader = tcp;
  noHeader.Packet.Headers = VANTOR_HEADERS_IP_CUT;
  EXPECT_EQ(runHeader(f, noHeader),
            "12:00:00:000 IPV6 PackLen=84 ? -> ? (IP header cut short) Len=10 ");
  // Damaged rather than cut: the bytes there are no header of this version.
  TFilterPacketV2 damaged = tcp;
  damaged.Packet.Headers = VANTOR_HEADERS_IP_CUT | VANTOR_HEADERS_WRONG_VERSION;
  EXPECT_EQ(runHeader(f, damaged),
            "12:00:00:000 IPV6 PackLen=84 ? -> ? (not an IPv6 header) Len=10 ");
  damaged.Packet.EtherType = 0x0800;
  EXPECT_EQ(runHeader(f, damaged),
            "12:00:00:000 IP   PackLen=84 ? -> ? (not an IPv4 header) Len=10 ");
}

TEST_F(Ipv6Filters, ReturnTrafficOfIpv6PairsPasses) {
  TIPFilter f = headerFilter();
  // With ReturnPkg set, the first matching packet records its destination address and port in
  // Returns. A packet coming back from that pair then passes even though its DIP does not match.
  f.ReturnPkg = 1;
  f.DIP = "2001:db8::53";
  EXPECT_TRUE(RunFilter(f, ip6Packet(17, "2001:db8::2", 40000, "2001:db8::53", 53)));
  ASSERT_TRUE(f.Returns);
  EXPECT_EQ(f.Returns->RetIPs(), std::vector<std::string>{"2001:db8::53"});
  EXPECT_EQ(f.Returns->RetPorts(), std::vector<std::string>{"53"});
  gItems.clear();
  EXPECT_TRUE(RunFilter(f, ip6Packet(17, "2001:db8::53", 53, "2001:db8::2", 40000)));
  ASSERT_GE(gItems.size(), 3u);
  // The third item written is expected to carry the return note.
  EXPECT_NE(gItems[2].find("UDP Return Package Got"), std::string::npos) << gItems[2];
  EXPECT_FALSE(RunFilter(f, ip6Packet(17, "2001:db8::54", 53, "2001:db8::2", 40000)));
  // An IPv4 packet from an address whose 4 first bytes would match is no return.
  EXPECT_FALSE(RunFilter(f, ip4Packet(17, addr(0x20, 0x01, 0x0d, 0xb8), 53, 0, 40000)));
}

// Each handler gets the record its module asked for: the 64-byte one keeps
// its layout (IPv4 addresses 0), the extended one carries the addresses.
std::vector<std::pair<int32_t, TFilterPacketV2>> gCalls;
// Only min(size, sizeof seen) bytes are copied, so after a 64-byte record the extended fields stay
// zero, RecordSize included.
int32_t recordingHandler(const void *data, int32_t size, TOutputProc) {
  TFilterPacketV2 seen{};
  std::memcpy(&seen, data, size_t(std::min<int32_t>(size, sizeof seen)));
  gCalls.emplace_back(size, seen);
  return 0;
}

TEST_F(Ipv6Filters, PlugInsGetTheRecordVersionTheyAskFor) {
  TIPFilter f = headerFilter();
  // The version each module declares picks the record it gets: version 1 gets the 64-byte record,
  // version 2 the 104-byte one. Calls are recorded in proc order.
  f.Procs[0] = TCustFilters{recordingHandler, "LTOld.so", "Old", "", VANTOR_RECORD_VERSION_1};
  f.Procs[1] = TCustFilters{recordingHandler, "LTNew.so", "New", "", VANTOR_RECORD_VERSION_2};
  gCalls.clear();
  const TFilterPacketV2 p = ip6Packet(17, "2001:db8::2", 5353, "ff02::fb", 5353);
  ASSERT_TRUE(RunFilter(f, p));
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0].first, 64);
  EXPECT_EQ(gCalls[0].second.Packet.EtherType, 0x86DD);
  EXPECT_EQ(gCalls[0].second.Packet.SrcAddr, 0u);
  EXPECT_EQ(gCalls[0].second.Packet.DstPort, 5353);
  EXPECT_EQ(gCalls[0].second.RecordSize, 0u) << "nothing past the 64 bytes";
  EXPECT_EQ(gCalls[1].first, 104);
  EXPECT_EQ(gCalls[1].second.RecordSize, 104u);
  EXPECT_EQ(gCalls[1].second.IpVersion, 6);
  EXPECT_EQ(std::memcmp(gCalls[1].second.DstAddr6, p.DstAddr6, 16), 0);
}

TEST(Ipv6Conditions, TheEditorAcceptsIpv6AddressesInAnySpelling) {
  for (const char *good : {"", "10.0.0.1", "2001:db8::1", "2001:DB8:0::1", "::", "::ffff:1.2.3.4"})
    EXPECT_TRUE(ValidAddressCondition(good)) << good;
  for (const char *bad : {"10.0.0.01", "2001:db8::1::", "[2001:db8::1]", "fe80::1%eth0", "x"})
    EXPECT_FALSE(ValidAddressCondition(bad)) << bad;
}

TEST(LTDnsIpv6, TakesTheExtendedRecordAndWritesTheAddresses) {
  // The DNS plug-in is loaded through dlopen and its exports, as the host loads it.
  void *handle = dlopen(VANTOR_LTDNS_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const auto version = reinterpret_cast<int32_t (*)()>(dlsym(handle, "GetFilterRecordVersion"));
  const auto handler = reinterpret_cast<TFilterProc>(dlsym(handle, "FL_PrintDns"));
  ASSERT_NE(version, nullptr);
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(version(), VANTOR_RECORD_VERSION_2);
  // A query for "a." of type A, and its trailing zero.
  const uint8_t query[] = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0,
                           0,    0,    1,    'a',  0, 0, 1, 0, 1, 0};
  // 19 bytes: a 12-byte header with one question, then 1 'a' 0, type 1 and class 1. The array's
  // last zero stays outside PayloadLen.
  TFilterPacketV2 p = ip6Packet(17, "2001:db8::2", 40000, "2001:db8::53", 53, 19);
  p.Packet.Payload = query;
  gItems.clear();
  handler(&p, sizeof p, sink);
  ASSERT_EQ(gItems.size(), 1u);
  // With the extended record, the line starts with both bracketed addresses and ports.
  EXPECT_EQ(gItems[0].rfind("[2001:db8::2]:40000 -> [2001:db8::53]:53 ", 0), 0u) << gItems[0];
  const std::string summary =
      gItems[0].substr(std::string("[2001:db8::2]:40000 -> [2001:db8::53]:53 ").size());
  // The 64-byte record of the same packet: the same summary, no addresses.
  gItems.clear();
  // p.Packet is the 64-byte part of the same packet, so the same summary is expected with no
  // address prefix.
  handler(&p.Packet, sizeof p.Packet, sink);
  ASSERT_EQ(gItems.size(), 1u);
  EXPECT_EQ(gItems[0], summary);
  EXPECT_NE(summary, "malformed DNS message");
  dlclose(handle);
}

} // namespace
