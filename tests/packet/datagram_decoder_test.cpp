#include "packet/datagram_decoder.h"

#include "tests/support/datagram_builder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TPacketInfo decode(const std::vector<uint8_t> &d, int32_t limit = 2001, bool ignoreData = false,
                   size_t present = SIZE_MAX) {
  TPacketInfo info;
  std::span<const uint8_t> bytes(d.data(), std::min(present, d.size()));
  DecodeDatagram(info, bytes, limit, ignoreData);
  return info;
}

TEST(HeaderLengths, UseTheLowAndHighNibbles) {
  const uint8_t ip[20] = {0x46};
  EXPECT_EQ(IpHeaderLen(ip), 24);
  const uint8_t shortIp[20] = {0x42};
  EXPECT_EQ(IpHeaderLen(shortIp), 8) << "a length below 20 is used unchanged";
  uint8_t tcp[20] = {};
  tcp[12] = 0xF0;
  EXPECT_EQ(TcpHeaderLen(tcp), 60);
  EXPECT_EQ(IpHeaderLen({}), 0);
  EXPECT_EQ(TcpHeaderLen(std::span<const uint8_t>(tcp, 12)), 0) << "byte 12 missing reads as 0";
}

TEST(DecodeDatagram, TcpSegmentWithPayload) {
  DatagramShape shape;
  shape.src = {192, 168, 1, 10};
  shape.srcPort = 0xC350;
  shape.dstPort = 443;
  shape.payload = Filled(20, 'a');
  const auto d = BuildDatagram(shape);
  ASSERT_EQ(d.size(), 60u);
  const TPacketInfo info = decode(d);
  EXPECT_EQ(info.SrcAddr, 0x0A01A8C0u) << "first octet in the lowest byte";
  EXPECT_EQ(info.DstAddr, 0x0100000Au);
  EXPECT_EQ(info.IpProto, 6);
  EXPECT_EQ(info.SrcPort, 50000);
  EXPECT_EQ(info.DstPort, 443);
  EXPECT_EQ(info.TcpFlagWord, 0x5018);
  EXPECT_EQ(info.PayloadLen, 20);
  ASSERT_EQ(info.Payload.size(), 20u);
  EXPECT_EQ(0, std::memcmp(info.Payload.data(), shape.payload.data(), 20));
  EXPECT_EQ(info.IcmpMsgType, 0);
}

TEST(DecodeDatagram, UdpIcmpAndOtherProtocols) {
  DatagramShape udp;
  udp.protocol = 17;
  udp.srcPort = 53;
  udp.dstPort = 33000;
  const TPacketInfo u = decode(BuildDatagram(udp));
  EXPECT_EQ(u.SrcPort, 53);
  EXPECT_EQ(u.DstPort, 33000);
  EXPECT_EQ(u.PayloadLen, 0) << "total length 28";
  EXPECT_TRUE(u.Payload.empty());
  EXPECT_EQ(u.TcpFlagWord, 0);

  DatagramShape icmp;
  icmp.protocol = 1;
  icmp.icmpType = 8;
  icmp.payload = Filled(56);
  const auto icmpBytes = BuildDatagram(icmp);
  ASSERT_EQ(icmpBytes.size(), 84u);
  const TPacketInfo i = decode(icmpBytes);
  EXPECT_EQ(i.IcmpMsgType, 8);
  EXPECT_EQ(i.SrcPort, 0);
  EXPECT_EQ(i.DstPort, 0);
  EXPECT_EQ(i.PayloadLen, 64) << "the payload starts with the ICMP header";
  ASSERT_EQ(i.Payload.size(), 64u);
  EXPECT_EQ(i.Payload.data()[0], 8);

  DatagramShape igmp;
  igmp.protocol = 2;
  igmp.payload = Filled(8);
  const TPacketInfo g = decode(BuildDatagram(igmp));
  EXPECT_EQ(g.IpProto, 2);
  EXPECT_EQ(g.SrcPort, 0);
  EXPECT_EQ(g.IcmpMsgType, 0);
  EXPECT_EQ(g.PayloadLen, 0);
  EXPECT_TRUE(g.Payload.empty());
}

TEST(DecodeDatagram, IgnoreDataMeasuresButCopiesNothing) {
  DatagramShape shape;
  shape.payload = Filled(100);
  const TPacketInfo info = decode(BuildDatagram(shape), 2001, true);
  EXPECT_EQ(info.PayloadLen, 100);
  EXPECT_TRUE(info.Payload.empty());
}

// The payload length follows min(total length, limit, bytes present) - offset
// when copying; a lying header can never make the decoder read past the bytes.
struct PayloadCase {
  const char *name;
  int totalLength; // -1: true length
  size_t payload;  // payload bytes actually built
  size_t present;  // bytes handed to the decoder (SIZE_MAX: all)
  int32_t limit;
  bool ignoreData;
  int32_t expectedLen;
  size_t expectedCopied;
  size_t expectedOffset = 40; // where the copied bytes start in the datagram
};

class PayloadRule : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadRule, NeverReadsPastThePresentBytes) {
  const PayloadCase &c = GetParam();
  DatagramShape shape;
  shape.totalLength = c.totalLength;
  shape.payload = Filled(c.payload, 1);
  const auto d = BuildDatagram(shape);
  const TPacketInfo info = decode(d, c.limit, c.ignoreData, c.present);
  EXPECT_EQ(info.PayloadLen, c.expectedLen);
  ASSERT_EQ(info.Payload.size(), c.expectedCopied);
  for (size_t i = 0; i < info.Payload.size(); ++i)
    ASSERT_EQ(info.Payload.data()[i], d[c.expectedOffset + i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadRule,
    ::testing::Values(
        // A total length of 4000 in a full 2001-byte receive buffer: limited by the buffer.
        PayloadCase{"raw_limit", 4000, 1961, SIZE_MAX, 2001, false, 2001 - 40, 1961},
        // The same claim with IgnoreData: measured against the engine limit alone.
        PayloadCase{"raw_limit_ignore", 4000, 1961, SIZE_MAX, 2001, true, 1961, 0},
        // The header claims 1500 bytes but only 100 arrived: cut to what is present.
        PayloadCase{"claims_more_than_present", 1500, 60, SIZE_MAX, 2001, false, 60, 60},
        // Driver engine with a short capture: the limit is the wire length, the bytes are fewer.
        PayloadCase{"snap_cut", -1, 1460, 68, 1500, false, 28, 28},
        PayloadCase{"snap_cut_ignore", -1, 1460, 68, 1500, true, 1460, 0},
        // Total length smaller than the headers: negative, nothing copied.
        PayloadCase{"negative", 30, 10, SIZE_MAX, 2001, false, -10, 0},
        // The TCP header cut short: none of its bytes is taken for payload.
        PayloadCase{"tcp_header_missing", -1, 0, 30, 2001, false, 0, 0, 20}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DecodeDatagram, TruncatedHeadersLeaveFieldsZero) {
  DatagramShape shape;
  shape.payload = Filled(10);
  const auto d = BuildDatagram(shape);
  for (size_t present = 0; present <= d.size(); ++present) {
    const TPacketInfo info = decode(d, 2001, false, present);
    if (present < 16) {
      EXPECT_EQ(info.SrcAddr, 0u) << present;
    }
    if (present < 22) {
      EXPECT_EQ(info.SrcPort, 0) << present;
    }
    if (present < 34) {
      EXPECT_EQ(info.TcpFlagWord, 0) << present;
    }
    EXPECT_LE(info.Payload.size(), present);
    if (!info.Payload.empty()) {
      EXPECT_EQ(int32_t(info.Payload.size()), info.PayloadLen);
    }
  }
}

TEST(DecodeDatagram, LongIpHeaderWithOptions) {
  DatagramShape shape;
  shape.ipHeaderWords = 6;
  shape.tcpDataWords = 8; // 32-byte TCP header with options
  shape.payload = Filled(5, 9);
  const TPacketInfo info = decode(BuildDatagram(shape));
  EXPECT_EQ(info.SrcPort, 1025);
  EXPECT_EQ(info.TcpFlagWord, 0x8018);
  EXPECT_EQ(info.PayloadLen, 5);
  ASSERT_EQ(info.Payload.size(), 5u);
  EXPECT_EQ(info.Payload.data()[0], 9);
}

// What a capture cut short is flagged, and its fields stay zero: no
// addresses without a whole IPv4 header, no ports, flags or type without a
// whole transport header, and no header bytes taken for payload.
TEST(DecodeDatagram, HeadersNotCapturedWholeAreFlaggedAndMakeNothingUp) {
  struct Case {
    const char *name;
    uint8_t protocol;
    uint8_t ihl;
    size_t present;
    uint8_t headers;
  } cases[] = {
      {"IPv4 header cut", 6, 5, 19, kIpHeaderCut},
      {"IHL below five", 6, 4, 60, kIpHeaderCut},
      {"IHL beyond the bytes", 17, 15, 40, kIpHeaderCut},
      {"TCP header cut", 6, 5, 39, kTransportHeaderCut},
      {"TCP header whole", 6, 5, 40, 0},
      {"UDP header cut", 17, 5, 27, kTransportHeaderCut},
      {"UDP header whole", 17, 5, 28, 0},
      {"ICMP without its type", 1, 5, 20, kTransportHeaderCut},
      {"ICMP header whole", 1, 5, 24, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DatagramShape shape;
    shape.protocol = c.protocol;
    shape.ipHeaderWords = c.ihl;
    shape.payload = Filled(40, 'p');
    const TPacketInfo info = decode(BuildDatagram(shape), 2001, false, c.present);
    EXPECT_EQ(info.Headers, c.headers);
    EXPECT_EQ(info.IpProto, c.protocol) << "the protocol byte is real";
    if (c.headers & kIpHeaderCut) {
      EXPECT_EQ(info.SrcAddr | info.DstAddr, 0u);
    }
    if (c.headers) {
      EXPECT_EQ(info.SrcPort | info.DstPort | info.TcpFlagWord | info.IcmpMsgType, 0);
      EXPECT_EQ(info.PayloadLen, 0);
      EXPECT_TRUE(info.Payload.empty());
    }
  }
}

// The later fragments of a datagram carry data, not a header: they take the
// ports the first fragment named, or none when it was not seen.
TEST(DecodeDatagram, LaterFragmentsTakeTheFirstFragmentsPorts) {
  const auto fragmentOf = [](uint16_t id, uint16_t flagsAndOffset, size_t payload) {
    DatagramShape shape;
    shape.protocol = 17;
    shape.srcPort = 5353;
    shape.dstPort = 20817;
    shape.payload = Filled(payload, 'f');
    auto d = BuildDatagram(shape);
    putBe16(d, 4, id);
    putBe16(d, 6, flagsAndOffset);
    return d;
  };
  TFragmentPorts fragments;
  const auto decodeWith = [&](const std::vector<uint8_t> &d) {
    TPacketInfo info;
    DecodeDatagram(info, d, 2001, false, &fragments);
    return info;
  };
  const TPacketInfo first = decodeWith(fragmentOf(77, 0x2000, 32)); // more fragments
  EXPECT_EQ(first.Headers, 0);
  EXPECT_EQ(first.DstPort, 20817);

  // The second fragment's first bytes are data ('f'), not ports.
  auto later = fragmentOf(77, 0x0004, 32);
  const TPacketInfo second = decodeWith(later);
  EXPECT_EQ(second.Headers, kLaterFragment);
  EXPECT_EQ(second.SrcPort, 5353);
  EXPECT_EQ(second.DstPort, 20817);
  EXPECT_EQ(second.PayloadLen, int32_t(later.size()) - 20) << "all after the IPv4 header";
  EXPECT_EQ(second.Payload.data()[0], later[20]);

  const TPacketInfo unknown = decodeWith(fragmentOf(78, 0x0004, 32));
  EXPECT_EQ(unknown.Headers, kLaterFragment);
  EXPECT_EQ(unknown.SrcPort | unknown.DstPort, 0) << "no first fragment was seen";

  fragments.Clear();
  EXPECT_EQ(decodeWith(fragmentOf(77, 0x0004, 32)).DstPort, 0);
}

// Decodes `d` as the datagram an EtherType names.
TPacketInfo decodeAs(uint16_t etherType, const std::vector<uint8_t> &d,
                     TFragmentPorts *fragments = nullptr) {
  TPacketInfo info;
  info.EtherType = etherType;
  DecodeDatagram(info, d, 2001, false, fragments);
  return info;
}

// An IPv4 datagram with an Authentication Header of `authLength` bytes (a
// multiple of 4, at least 12) between its header and `inner`'s transport.
std::vector<uint8_t> behindAuthentication(const std::vector<uint8_t> &inner, size_t authLength) {
  std::vector<uint8_t> d(inner.begin(), inner.begin() + 20);
  std::vector<uint8_t> auth(authLength, 0xA5);
  auth[0] = inner[9];
  auth[1] = uint8_t(authLength / 4 - 2);
  d.insert(d.end(), auth.begin(), auth.end());
  d.insert(d.end(), inner.begin() + 20, inner.end());
  d[9] = 51;
  putBe16(d, 2, uint16_t(d.size()));
  return d;
}

// A header of another version than the link names is no header of this one:
// the datagram is damaged, and none of its fields is read.
TEST(DecodeDatagram, AHeaderOfAnotherIpVersionIsDamaged) {
  auto version = [](std::vector<uint8_t> d, uint8_t nibble) {
    d[0] = uint8_t(nibble << 4 | (d[0] & 0x0F));
    return d;
  };
  Ipv6Shape udp6;
  udp6.protocol = 17;
  udp6.dstPort = 53;
  const auto v4 = Ipv4Datagram(17, {10, 0, 0, 2}, {10, 0, 0, 1}, 5353, 53, Filled(8));
  const auto v6 = BuildIpv6Datagram(udp6);
  constexpr uint8_t kDamaged = kIpHeaderCut | kWrongIpVersion;
  struct Case {
    const char *name;
    uint16_t etherType;
    std::vector<uint8_t> datagram;
    uint8_t headers;
  } cases[] = {
      {"IPv6 behind the IPv4 EtherType", kEtherTypeIPv4, v6, kDamaged},
      {"version 0 behind the IPv4 EtherType", kEtherTypeIPv4, version(v4, 0), kDamaged},
      {"version 5 behind the IPv4 EtherType", kEtherTypeIPv4, version(v4, 5), kDamaged},
      {"IPv4 behind the IPv6 EtherType", kEtherTypeIPv6, v4, kDamaged},
      {"version 0 behind the IPv6 EtherType", kEtherTypeIPv6, version(v6, 0), kDamaged},
      {"an IPv6 header of one byte", kEtherTypeIPv6, {0x00}, kDamaged},
      {"an IPv4 header of one byte is cut, not damaged", kEtherTypeIPv4, {0x45}, kIpHeaderCut},
      {"no byte at all is cut", kEtherTypeIPv6, {}, kIpHeaderCut},
      {"IPv4", kEtherTypeIPv4, v4, 0},
      {"IPv6", kEtherTypeIPv6, v6, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TPacketInfo info = decodeAs(c.etherType, c.datagram);
    EXPECT_EQ(info.Headers, c.headers);
    if (c.headers == 0) {
      EXPECT_EQ(info.DstPort, 53);
      continue;
    }
    EXPECT_EQ(info.SrcAddr | info.DstAddr, 0u);
    EXPECT_EQ(info.SrcAddr6, TIp6Address{});
    EXPECT_EQ(info.SrcPort | info.DstPort, 0);
    EXPECT_TRUE(info.Payload.empty());
  }
}

// TCP and UDP behind an IPv4 Authentication Header are read as IPv6 reads
// them: the ports and payload past it.
TEST(DecodeDatagram, TransportBehindAnAuthenticationHeader) {
  const auto tcp = Ipv4Datagram(6, {10, 0, 0, 2}, {10, 0, 0, 1}, 50000, 443, BytesOf("data"));
  const auto udp = Ipv4Datagram(17, {10, 0, 0, 2}, {10, 0, 0, 1}, 5353, 53, BytesOf("query"));
  const auto twice = behindAuthentication(behindAuthentication(udp, 16), 24);
  struct Case {
    const char *name;
    std::vector<uint8_t> datagram;
    size_t present;
    uint8_t protocol;
    int32_t dstPort;
    std::string payload;
    uint8_t headers;
  } cases[] = {
      {"TCP", behindAuthentication(tcp, 24), SIZE_MAX, 6, 443, "data", 0},
      {"UDP", behindAuthentication(udp, 12), SIZE_MAX, 17, 53, "query", 0},
      {"two headers", twice, SIZE_MAX, 17, 53, "query", 0},
      {"the header cut short", behindAuthentication(tcp, 24), 43, 51, 0, "", kTransportHeaderCut},
      {"the TCP header cut short", behindAuthentication(tcp, 24), 60, 6, 0, "",
       kTransportHeaderCut},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TPacketInfo info = decode(c.datagram, 2001, false, c.present);
    EXPECT_EQ(info.Headers, c.headers);
    EXPECT_EQ(info.IpProto, c.protocol);
    EXPECT_EQ(info.DstPort, c.dstPort);
    EXPECT_EQ(info.Payload.view(), c.payload);
  }
}

// A fragmented ping, and TCP fragmented behind an Authentication Header: the
// later fragments take the first one's ICMP type, or its protocol and ports.
TEST(DecodeDatagram, LaterFragmentsTakeTheFirstFragmentsTypeOrProtocol) {
  // IPv4: the first fragment with More Fragments, the later one at offset 8
  // words, carrying data only.
  const auto fragmentsOf4 = [](std::vector<uint8_t> first) {
    putBe16(first, 4, 99);
    putBe16(first, 6, 0x2000);
    std::vector<uint8_t> later(first.begin(), first.begin() + 20);
    later.insert(later.end(), 24, 'z');
    putBe16(later, 2, uint16_t(later.size()));
    putBe16(later, 6, 0x0008);
    return std::make_pair(first, later);
  };
  // IPv6: the Fragment header first, then `extensions` and the transport.
  const auto fragmentsOf6 = [](Ipv6Shape shape, std::vector<Ipv6Extension> extensions) {
    shape.extensions = {{44, 8, 0x0001}};
    shape.extensions.insert(shape.extensions.end(), extensions.begin(), extensions.end());
    shape.payload = Filled(32);
    const auto first = BuildIpv6Datagram(shape);
    // A later fragment names the header after the Fragment header, as the first does.
    shape.protocol = extensions.empty() ? shape.protocol : extensions.front().type;
    shape.extensions = {{44, 8, 0x0010}};
    shape.payload = Filled(24, 'z');
    return std::make_pair(first, BuildIpv6Datagram(shape));
  };
  Ipv6Shape ping6;
  ping6.protocol = 58;
  ping6.icmpType = 128;
  Ipv6Shape tcp6;
  tcp6.dstPort = 443;
  struct Case {
    const char *name;
    uint16_t etherType;
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> fragments;
    uint8_t protocol;
    uint8_t icmpType;
    int32_t dstPort;
  } cases[] = {
      {"ping", kEtherTypeIPv4,
       fragmentsOf4(Ipv4Datagram(1, {10, 0, 0, 2}, {10, 0, 0, 1}, 0, 0, Filled(16), 0, 8)), 1, 8,
       0},
      {"ping6", kEtherTypeIPv6, fragmentsOf6(ping6, {}), 58, 128, 0},
      {"TCP behind an Authentication Header", kEtherTypeIPv4,
       fragmentsOf4(behindAuthentication(
           Ipv4Datagram(6, {10, 0, 0, 2}, {10, 0, 0, 1}, 50000, 443, Filled(16)), 12)),
       6, 0, 443},
      {"TCP over IPv6 behind an Authentication Header", kEtherTypeIPv6,
       fragmentsOf6(tcp6, {{51, 16}}), 6, 0, 443},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TFragmentPorts fragments;
    const TPacketInfo first = decodeAs(c.etherType, c.fragments.first, &fragments);
    EXPECT_EQ(first.Headers, 0);
    EXPECT_EQ(first.IpProto, c.protocol);
    const TPacketInfo later = decodeAs(c.etherType, c.fragments.second, &fragments);
    EXPECT_EQ(later.Headers, kLaterFragment);
    EXPECT_EQ(later.IpProto, c.protocol);
    EXPECT_EQ(later.IcmpMsgType, c.icmpType);
    EXPECT_EQ(later.DstPort, c.dstPort);
    EXPECT_EQ(later.PayloadLen, 24) << "all of it is data";
    const TPacketInfo unseen = decodeAs(c.etherType, c.fragments.second);
    EXPECT_EQ(unseen.IcmpMsgType | unseen.DstPort, 0) << "no first fragment, nothing made up";
  }
}

TEST(FragmentPorts, OnlyTheMostRecentDatagramsAreRemembered) {
  TFragmentPorts fragments;
  for (uint32_t i = 0; i <= TFragmentPorts::kMostRemembered; ++i)
    fragments.Remember(i, 1, 17, uint16_t(i), {17, int32_t(i), 9});
  EXPECT_FALSE(fragments.Find(0, 1, 17, 0)) << "the oldest gave way";
  EXPECT_TRUE(fragments.Find(1, 1, 17, 1));
  EXPECT_FALSE(fragments.Find(1, 1, 6, 1)) << "another protocol";
}

} // namespace

namespace {

// The datagram's own length: its header's word, bounded by the wire; the
// wire alone where the header says less than itself or was not captured.
TEST(DecodeDatagram, IpLengthIsTheHeadersBoundedByTheWire) {
  struct Case {
    const char *why;
    bool v6;
    int claimed;    // the length field as written; -1: the true one
    int32_t wire;   // datagram bytes on the wire (FrameLen less 14)
    size_t present; // bytes captured
    int32_t ipLen;
  };
  // IPv4: 20 + 20 bytes; IPv6: 40 + 20 bytes, both TCP without data.
  const Case cases[] = {
      {"IPv4 behind padding", false, -1, 46, SIZE_MAX, 40},
      {"IPv4 cut by the snap length", false, -1, 40, 34, 40},
      {"IPv4 claiming more than the wire", false, 9000, 46, SIZE_MAX, 46},
      {"IPv4 total length 0 (captured before segmentation)", false, 0, 3000, SIZE_MAX, 3000},
      {"IPv4 header of 3 bytes", false, -1, 46, 3, 46},
      {"IPv6 behind padding", true, -1, 66, SIZE_MAX, 60},
      {"IPv6 jumbogram", true, 0, 70000, SIZE_MAX, 70000},
      {"IPv6 claiming more than the wire", true, 4000, 66, SIZE_MAX, 66},
      {"IPv6 header of 5 bytes", true, -1, 66, 5, 66},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> d;
    if (c.v6) {
      Ipv6Shape shape;
      shape.payloadLength = c.claimed;
      d = BuildIpv6Datagram(shape);
    } else {
      DatagramShape shape;
      shape.totalLength = c.claimed;
      d = BuildDatagram(shape);
    }
    TPacketInfo info;
    info.EtherType = c.v6 ? kEtherTypeIPv6 : kEtherTypeIPv4;
    info.FrameLen = c.wire + kEthernetHeaderLen;
    DecodeAddresses(info, std::span<const uint8_t>(d.data(), std::min(c.present, d.size())));
    EXPECT_EQ(info.IpLen, c.ipLen);
  }
}

} // namespace
