// Flows as the exporter measures them from decoded datagrams.
#include "export/flow_cache.h"
#include "packet/datagram_decoder.h"

#include "tests/support/datagram_builder.h"

#include <gtest/gtest.h>

namespace {

// The later fragments of a ping carry no ICMP header: they belong to the
// flow of the type their first fragment named, for either IP version.
TEST(FlowCache, AFragmentedPingIsOneFlowOfItsType) {
  std::vector<uint8_t> first =
      Ipv4Datagram(1, {10, 0, 0, 2}, {10, 0, 0, 1}, 0, 0, Filled(16), 0, 8);
  putBe16(first, 4, 7);      // identification
  putBe16(first, 6, 0x2000); // more fragments
  std::vector<uint8_t> later(first.begin(), first.begin() + 20);
  later.insert(later.end(), 16, 'z');
  putBe16(later, 2, uint16_t(later.size()));
  putBe16(later, 6, 0x0003);

  Ipv6Shape ping6;
  ping6.protocol = 58;
  ping6.icmpType = 128;
  ping6.extensions = {{44, 8, 0x0001}};
  const auto first6 = BuildIpv6Datagram(ping6);
  ping6.extensions = {{44, 8, 0x0008}};
  ping6.payload = Filled(16);
  const auto later6 = BuildIpv6Datagram(ping6);

  struct Case {
    const char *name;
    uint16_t etherType;
    std::vector<uint8_t> first, later;
    uint16_t typeAndCode;
  } cases[] = {
      {"ping", kEtherTypeIPv4, first, later, 8 << 8},
      {"ping6", kEtherTypeIPv6, first6, later6, 128 << 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TFragmentPorts fragments;
    TFlowCache cache(60000, 15000);
    std::vector<TFlowRecord> ended;
    for (const auto *datagram : {&c.first, &c.later}) {
      TPacketInfo info;
      info.EtherType = c.etherType;
      info.FrameLen = int32_t(datagram->size()) + kEthernetHeaderLen;
      DecodeDatagram(info, *datagram, 2001, false, &fragments);
      cache.AddPacket(info, 1000, ended);
    }
    cache.Flush(kForcedEnd, ended);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].Packets, 2u);
    EXPECT_EQ(ended[0].DestinationPort, c.typeAndCode);
  }
}

} // namespace
