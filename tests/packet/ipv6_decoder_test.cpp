/*
 * Checks how DecodeDatagram reads IPv6 datagrams made by BuildIpv6Datagram from an Ipv6Shape. It
 * covers addresses, the walk through extension headers to the transport, and later fragments that
 * borrow an earlier first fragment's ports. It also covers the payload length worked out from the
 * length field, the capture and the limit, and truncation at every byte. Every decode goes through
 * the local helper, which hands the decoder only the bytes said to be present. The last test
 * round-trips TryTextToIp6 and Ip6ToText over a table of spellings.
 */
#include "packet/datagram_decoder.h"
#include "packet/ip6_text.h"

#include "tests/support/datagram_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The defaults decode the whole buffer with the payload data kept and no fragment table, so a
// later fragment gets no ports.
TPacketInfo decode(const std::vector<uint8_t> &d, size_t present = SIZE_MAX, int32_t limit = 2001,
                   bool ignoreData = false, TFragmentPorts *fragments = nullptr) {
  TPacketInfo info;
  // Set before decoding so the bytes are taken as an IPv6 datagram.
  info.EtherType = kEtherTypeIPv6;
  // A copy of exactly the present bytes, so the sanitizer sees any read past them.
  const std::vector<uint8_t> bytes(d.begin(),
                                   d.begin() + std::ptrdiff_t(std::min(present, d.size())));
  DecodeDatagram(info, bytes, limit, ignoreData, fragments);
  return info;
}

TEST(DecodeIpv6, TcpSegmentGivesAddressesPortsFlagsAndPayload) {
  Ipv6Shape shape;
  shape.srcPort = 50000;
  shape.dstPort = 443;
  shape.payload = Filled(60, 'a');
  const auto d = BuildIpv6Datagram(shape);
  const TPacketInfo info = decode(d);
  EXPECT_EQ(info.IpVersion, 6);
  EXPECT_EQ(Ip6ToText(info.SrcAddr6), "2001:db8::2");
  EXPECT_EQ(Ip6ToText(info.DstAddr6), "2001:db8::1");
  EXPECT_EQ(info.SrcAddr, 0u);
  EXPECT_EQ(info.DstAddr, 0u);
  EXPECT_EQ(info.IpProto, 6);
  EXPECT_EQ(info.SrcPort, 50000);
  EXPECT_EQ(info.DstPort, 443);
  // The high nibble 5 is the TCP data offset of 20 bytes, and 0x18 is the PSH and ACK flags.
  EXPECT_EQ(info.TcpFlagWord, 0x5018);
  EXPECT_EQ(info.Headers, 0);
  EXPECT_EQ(info.PayloadLen, 60);
  ASSERT_EQ(info.Payload.size(), 60u);
  EXPECT_EQ(0, std::memcmp(info.Payload.data(), shape.payload.data(), 60));
}

TEST(DecodeIpv6, EveryExtensionHeaderIsWalkedToTheTransport) {
  const struct {
    const char *name;
    std::vector<Ipv6Extension> extensions;
  } cases[] = {
      {"none", {}},
      {"hop-by-hop", {{0}}},
      {"routing, 24 bytes", {{43, 24}}},
      {"first fragment", {{44, 8, 0x0001}}},
      {"destination options", {{60, 16}}},
      {"authentication, 24 bytes", {{51, 24}}},
      {"mobility", {{135, 8}}},
      {"all of them", {{0}, {60}, {43, 16}, {44}, {51, 12}, {60, 8}}},
  };
  // Each chain runs once with UDP and once with ICMPv6, so ports and the ICMPv6 type must be found
  // after every mix of extension headers.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const uint8_t protocol : {uint8_t(17), uint8_t(58)}) {
      Ipv6Shape shape;
      shape.extensions = c.extensions;
      shape.protocol = protocol;
      shape.srcPort = 53;
      shape.dstPort = 33000;
      shape.icmpType = 135;
      shape.payload = Filled(10);
      const TPacketInfo info = decode(BuildIpv6Datagram(shape));
      EXPECT_EQ(info.IpProto, protocol);
      EXPECT_EQ(info.Headers, 0);
      if (protocol == 17) {
        EXPECT_EQ(info.SrcPort, 53);
        EXPECT_EQ(info.DstPort, 33000);
        EXPECT_EQ(info.PayloadLen, 10);
      } else {
        EXPECT_EQ(info.IcmpMsgType, 135);
        EXPECT_EQ(info.SrcPort, 0);
        // 18 is the 8-byte ICMPv6 header plus the 10 payload bytes, which is why the first payload
        // byte is the type.
        EXPECT_EQ(info.PayloadLen, 18) << "the ICMPv6 header counts as payload";
        ASSERT_EQ(info.Payload.size(), 18u);
        EXPECT_EQ(info.Payload.data()[0], 135);
      }
    }
  }
}

TEST(DecodeIpv6, TheChainStopsAtNoNextHeaderEspAndOtherProtocols) {
  // 59 is No Next Header and 50 is ESP; 4, 1 and 132 are protocols this decoder leaves undecoded,
  // so each keeps its number but gets no ports, type or payload.
  for (const uint8_t protocol : {uint8_t(59), uint8_t(50), uint8_t(4), uint8_t(1), uint8_t(132)}) {
    SCOPED_TRACE(int(protocol));
    Ipv6Shape shape;
    shape.extensions = {{0}};
    shape.protocol = protocol;
    shape.payload = Filled(32);
    const TPacketInfo info = decode(BuildIpv6Datagram(shape));
    EXPECT_EQ(info.IpProto, protocol);
    EXPECT_EQ(info.SrcPort, 0);
    EXPECT_EQ(info.IcmpMsgType, 0);
    EXPECT_EQ(info.Headers, 0);
    EXPECT_EQ(info.PayloadLen, 0) << "no payload for a protocol not decoded, as for IPv4";
  }
}

TEST(DecodeIpv6, LaterFragmentsCarryNoHeaderAndTakeTheFirstFragmentsPorts) {
  // Shared by both decodes, so the second can look up what the first fragment stored.
  TFragmentPorts fragments;
  Ipv6Shape first;
  first.extensions = {{44, 8, 0x0001}}; // offset 0, more fragments
  first.protocol = 17;
  first.srcPort = 5000;
  first.dstPort = 6000;
  first.payload = Filled(100);
  const TPacketInfo a = decode(BuildIpv6Datagram(first), SIZE_MAX, 2001, false, &fragments);
  EXPECT_EQ(a.SrcPort, 5000);
  EXPECT_EQ(a.Headers, 0);

  Ipv6Shape later = first;
  later.extensions = {{44, 8, 0x00B0}}; // offset 22 words, the last one
  later.payload = Filled(40);
  const auto d = BuildIpv6Datagram(later);
  const TPacketInfo b = decode(d, SIZE_MAX, 2001, false, &fragments);
  // A later fragment starts straight with data, so its ports come from the table rather than from
  // its own bytes.
  EXPECT_EQ(b.Headers, kLaterFragment);
  EXPECT_EQ(b.IpProto, 17);
  EXPECT_EQ(b.SrcPort, 5000);
  EXPECT_EQ(b.DstPort, 6000);
  EXPECT_EQ(b.PayloadLen, 40) << "all of it is data";

  const TPacketInfo unknown = decode(d);
  EXPECT_EQ(unknown.Headers, kLaterFragment);
  EXPECT_EQ(unknown.SrcPort, 0) << "without the first fragment nothing is made up";
}

TEST(DecodeIpv6, PayloadLengthRules) {
  Ipv6Shape shape;
  shape.extensions = {{60}};
  shape.payload = Filled(100);
  // 40 + 8 (options) + 20 (TCP) = 68 bytes before the payload.
  const struct {
    const char *name;
    int payloadLength;
    size_t present;
    int32_t limit;
    bool ignoreData;
    int32_t expected;
  } cases[] = {
      {"true length", -1, SIZE_MAX, 2001, false, 100},
      {"the field says less", 60, SIZE_MAX, 2001, false, 32},
      {"the field says more than present", 1000, SIZE_MAX, 2001, false, 100},
      {"the field says more, data ignored", 1000, SIZE_MAX, 300, true, 232},
      {"the field ends inside the headers", 20, SIZE_MAX, 2001, false, -8},
      {"jumbo: 0 takes what is present", 0, SIZE_MAX, 2001, false, 100},
      {"jumbo, data ignored: the limit", 0, SIZE_MAX, 500, true, 432},
      {"capture cut in the payload", -1, 100, 2001, false, 32},
  };
  // Worked from the 68 header bytes. A field of 60 ends the datagram at byte 100, leaving 32. A
  // field of 20 ends it at byte 60, 8 bytes inside TCP, giving -8. With data ignored, a limit of
  // 300 caps the 1040 bytes the field claims and leaves 232. A field of 0 counts as jumbo: it
  // takes the present bytes, or the limit of 500 (giving 432) when data is ignored. 100 present
  // bytes leave 32.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    shape.payloadLength = c.payloadLength;
    const TPacketInfo info = decode(BuildIpv6Datagram(shape), c.present, c.limit, c.ignoreData);
    EXPECT_EQ(info.PayloadLen, c.expected);
    // Payload bytes are copied only when data is kept and the length is positive; otherwise the
    // vector stays empty.
    EXPECT_EQ(info.Payload.size(), c.ignoreData || c.expected <= 0 ? 0u : size_t(c.expected));
  }
}

// Cut at every byte: nothing is read past the bytes present (the sanitizer
// would tell), and only headers present whole give fields.
TEST(DecodeIpv6, AChainCutAtEachByteMakesNothingUp) {
  Ipv6Shape shape;
  shape.extensions = {{0}, {43, 16}, {44, 8, 0x0001}, {51, 16}, {60}};
  shape.srcPort = 1234;
  shape.dstPort = 80;
  shape.payload = Filled(12);
  const auto d = BuildIpv6Datagram(shape);
  // 96 is the fixed 40 plus hop-by-hop 8, routing 16, fragment 8, authentication 16 and
  // destination options 8; the 20-byte TCP header follows.
  const size_t transportAt = 40 + 8 + 16 + 8 + 16 + 8;
  for (size_t present = 0; present <= d.size(); ++present) {
    SCOPED_TRACE(present);
    const TPacketInfo info = decode(d, present);
    if (present < 40) {
      EXPECT_EQ(info.Headers, kIpHeaderCut);
      EXPECT_EQ(info.SrcAddr6, TIp6Address{});
      continue;
    }
    EXPECT_EQ(Ip6ToText(info.SrcAddr6), "2001:db8::2");
    // Until the whole TCP header is present, no ports or payload are reported; the protocol reads
    // 6 only once the walk has reached the transport at byte 96.
    if (present < transportAt + 20) {
      EXPECT_EQ(info.Headers, kTransportHeaderCut);
      EXPECT_EQ(info.SrcPort, 0);
      EXPECT_EQ(info.PayloadLen, 0);
      if (present >= transportAt)
        EXPECT_EQ(info.IpProto, 6) << "the chain was read whole";
      else
        EXPECT_NE(info.IpProto, 6);
    } else {
      EXPECT_EQ(info.Headers, 0);
      EXPECT_EQ(info.IpProto, 6);
      EXPECT_EQ(info.SrcPort, 1234);
      EXPECT_EQ(info.PayloadLen, int32_t(present - transportAt - 20));
    }
  }
}

// Each spelling is parsed and written back in RFC 5952 form. That form is lower case with leading
// zeros dropped. The longest zero run is shortened to ::, the first of equal runs wins and a
// single zero group is never shortened. An ::ffff: address keeps a dotted IPv4 tail.
TEST(Ip6Text, WritesRfc5952AndReadsEverySpelling) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"}, // the first of equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},                 // one zero group stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},                          // the longest run
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"fe80::0201:02ff:fe03:0405", "fe80::201:2ff:fe03:405"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::ffff:c000:0201", "::ffff:192.0.2.1"},
      {"::1:2", "::1:2"}, // not written as an embedded IPv4 address
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    TIp6Address address;
    ASSERT_TRUE(TryTextToIp6(c.in, address));
    EXPECT_EQ(Ip6ToText(address), c.out);
  }
  // Rejected in turn: empty text, bare IPv4, two ::, brackets, a zone suffix, a five-digit group
  // and a non-hex digit; a failed parse must leave the address at its default.
  for (const char *bad : {"", "1.2.3.4", "2001:db8::1::2", "[::1]", "::1%eth0", "12345::", "g::"}) {
    TIp6Address address;
    EXPECT_FALSE(TryTextToIp6(bad, address)) << bad;
    EXPECT_EQ(address, TIp6Address{});
  }
}

} // namespace
