// The per-record path of the driver engine, fed with synthetic records: what
// is counted, dropped and delivered, for Ethernet and Linux cooked captures,
// including records whose headers lie or are cut short.
#include "capture/monitor_pcap.h"

#include "base/date_time.h"

#include "tests/support/datagram_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

using Mac = std::array<uint8_t, 6>;
// This is the adapter address given to PrepareDecoder in most tests. On Ethernet, a frame whose
// source equals it counts as sent.
constexpr Mac kOurMac{0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
constexpr Mac kOtherMac{0x02, 0x00, 0x5E, 0x10, 0x00, 0x02};
constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// All zeros stands for three things: no adapter address, the source of a cooked record without a
// 6-byte address, and a MAC field that was not captured.
constexpr Mac kZeroMac{};
// ARP serves as the non-IP EtherType throughout.
constexpr uint16_t kEtherTypeArp = 0x0806;

// With the default 18-byte payload, the Ethernet frame around it is 60 bytes: 14 + 20 IPv4 + 8 UDP
// + 18. Filled starts at 'a', and the direction test reads the payload back as abcdefghijklmnopqr.
std::vector<uint8_t> udpDatagram(std::vector<uint8_t> src, std::vector<uint8_t> dst,
                                 size_t payloadBytes = 18) {
  DatagramShape layout;
  layout.protocol = 17;
  layout.src = std::move(src);
  layout.dst = std::move(dst);
  layout.srcPort = 5353;
  layout.dstPort = 53;
  layout.payload = Filled(payloadBytes, 'a');
  return BuildDatagram(layout);
}

// LINUX_SLL: packet type, ARPHRD type, address length, 8 address bytes, protocol.
std::vector<uint8_t> sll(uint16_t packetType, const Mac &address, uint16_t addressLen,
                         uint16_t protocol, const std::vector<uint8_t> &body) {
  // The layout is: packet type at 0, hardware type at 2, address length at 4, eight address bytes
  // at 6 (the last two stay zero), and protocol at 14. The body follows at 16.
  std::vector<uint8_t> frame(16, 0);
  putBe16(frame, 0, packetType);
  putBe16(frame, 2, 1); // ARPHRD_ETHER
  putBe16(frame, 4, addressLen);
  std::copy(address.begin(), address.end(), frame.begin() + 6);
  putBe16(frame, 14, protocol);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// LINUX_SLL2: protocol, reserved, interface index, ARPHRD type, packet type,
// address length, 8 address bytes.
std::vector<uint8_t> sll2(uint8_t packetType, const Mac &address, uint8_t addressLen,
                          uint16_t protocol, const std::vector<uint8_t> &body) {
  // The layout is twenty bytes: protocol at 0, interface index as the big-endian word at 4 to 7,
  // hardware type at 8, packet type at 10, address length at 11, and address at 12. The body
  // follows at 20.
  std::vector<uint8_t> frame(20, 0);
  putBe16(frame, 0, protocol);
  frame[7] = 3; // interface index 3
  putBe16(frame, 8, 1);
  frame[10] = packetType;
  frame[11] = addressLen;
  std::copy(address.begin(), address.end(), frame.begin() + 12);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// Each test gets a fresh promiscuous monitor prepared for Ethernet with kOurMac, and a receiver
// that keeps every delivered record.
class FrameDecoder : public ::testing::Test {
protected:
  void SetUp() override {
    // Promiscuous, as the window starts; directed mode has its own tests.
    monitor.Promiscuous = true;
    monitor.PrepareDecoder(DLT_EN10MB, kOurMac);
    attachReceiver();
  }

  void attachReceiver() {
    // The receiver checks that each event names the monitor itself as sender, then keeps a copy of
    // the record and of its payload bytes.
    monitor.OnPacketEvent = [this](TPacketSource &sender, const TPacketInfo &info) {
      EXPECT_EQ(&sender, static_cast<TPacketSource *>(&monitor));
      delivered.push_back(info);
      // What the record points at lives only for the call.
      deliveredBytes.emplace_back(info.PayloadBytes.begin(), info.PayloadBytes.end());
      // The kept record drops its view of the bytes, so no check reads them after the call;
      // deliveredBytes holds them instead.
      delivered.back().PayloadBytes = {};
    };
  }

  // One record: `captured` bytes of the frame are present (all by default),
  // `wireLen` is the length on the wire (the frame's size by default). The
  // captured bytes get a heap block of their own, so a read past them is an
  // address-sanitizer report.
  void feed(const std::vector<uint8_t> &frame, std::optional<uint32_t> wireLen = {},
            std::optional<size_t> captured = {}, timeval ts = {1200000000, 0}) {
    // A `captured` larger than the frame is clamped to it. For example, 2000 for a 1514-byte frame
    // gives all 1514 bytes.
    const size_t caplen = std::min(captured.value_or(frame.size()), frame.size());
    // With nothing captured, HandleFrame gets caplen 0 and a null pointer.
    std::unique_ptr<uint8_t[]> bytes(caplen ? new uint8_t[caplen] : nullptr);
    if (caplen)
      std::memcpy(bytes.get(), frame.data(), caplen);
    pcap_pkthdr header{};
    header.ts = ts;
    header.caplen = uint32_t(caplen);
    // The wire length is set apart from caplen, so a record can claim more, or less, than was
    // captured.
    header.len = wireLen.value_or(uint32_t(frame.size()));
    monitor.HandleFrame(header, bytes.get());
  }

  // The records delivered for `frame` on a link of `linkType`, from counts
  // started afresh.
  const std::vector<TPacketInfo> &decodeOn(int linkType, const std::vector<uint8_t> &frame) {
    // PrepareDecoder sets the link type and restarts the counts, so the result and the counts
    // cover this one frame.
    monitor.PrepareDecoder(linkType, kOurMac);
    delivered.clear();
    feed(frame);
    return delivered;
  }

  // Packets and bytes are counted apart for each direction, at the frame's length on the wire.
  void expectCounts(int32_t sendPackets, int64_t sendBytes, int32_t recvPackets,
                    int64_t recvBytes) {
    EXPECT_EQ(monitor.TotSendPackets(), sendPackets);
    EXPECT_EQ(monitor.TotSendBytes(), sendBytes);
    EXPECT_EQ(monitor.TotRecvPackets(), recvPackets);
    EXPECT_EQ(monitor.TotRecvBytes(), recvBytes);
  }

  TMonitorPcap monitor;
  // The delivered records, in order, each with PayloadBytes emptied.
  std::vector<TPacketInfo> delivered;
  std::vector<std::vector<uint8_t>> deliveredBytes; // PayloadBytes of each, during the call
};

TEST_F(FrameDecoder, DirectionComesFromTheSourceHardwareAddress) {
  struct Case {
    const char *name;
    Mac adapter, dst, src;
    bool isSend;
  };
  const Case cases[] = {
      {"sent by us", kOurMac, kOtherMac, kOurMac, true},
      {"addressed to us", kOurMac, kOurMac, kOtherMac, false},
      {"broadcast from another host", kOurMac, kBroadcast, kOtherMac, false},
      {"our broadcast", kOurMac, kBroadcast, kOurMac, true},
      {"after a failed address query", kZeroMac, kOurMac, kOtherMac, false},
  };
  // The cases vary only the MAC addresses, so the IP addresses play no part in the direction here.
  const auto datagram = udpDatagram({10, 0, 0, 2}, {10, 0, 0, 1});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets its own adapter address and starts from zero counts.
    monitor.PrepareDecoder(DLT_EN10MB, c.adapter);
    delivered.clear();
    const auto frame = EthernetFrame(c.dst, c.src, kEtherTypeIPv4, datagram);
    ASSERT_EQ(frame.size(), 60u);
    feed(frame);
    if (c.isSend)
      expectCounts(1, 60, 0, 0);
    else
      expectCounts(0, 0, 1, 60);
    ASSERT_EQ(delivered.size(), 1u);
    const TPacketInfo &info = delivered[0];
    EXPECT_EQ(info.IsSend, c.isSend);
    EXPECT_EQ(info.FrameLen, 60);
    EXPECT_EQ(info.EtherType, kEtherTypeIPv4);
    EXPECT_EQ(info.SrcMac, c.src);
    EXPECT_EQ(info.DstMac, c.dst);
    // This is the four bytes 10, 0, 0, 2 as they lie in the datagram, read as one 32-bit value; on
    // a little-endian host that is 0x0200000A.
    EXPECT_EQ(info.SrcAddr, 0x0200000Au);
    EXPECT_EQ(info.DstAddr, 0x0100000Au);
    EXPECT_EQ(info.IpProto, 17);
    EXPECT_EQ(info.SrcPort, 5353);
    EXPECT_EQ(info.DstPort, 53);
    EXPECT_EQ(info.PayloadLen, 18);
    EXPECT_EQ(info.Payload.view(), "abcdefghijklmnopqr");
  }
}

TEST_F(FrameDecoder, CountsFramesWithoutAReceiver) {
  monitor.OnPacketEvent = nullptr;
  feed(
      EthernetFrame(kOtherMac, kOurMac, kEtherTypeIPv4, udpDatagram({10, 0, 0, 2}, {10, 0, 0, 1})));
  feed(EthernetFrame(kOurMac, kOtherMac, kEtherTypeArp, Filled(46)));
  feed(EthernetFrame(kOurMac, kOtherMac, kEtherTypeIPv4,
                     udpDatagram({10, 0, 0, 1}, {10, 0, 0, 2}, 100)));
  // Traced: the first frame is from us, so 60 bytes are sent. ARP at 14 + 46 = 60 and the 100-byte
  // datagram at 14 + 20 + 8 + 100 = 142 are received. Counting needs no receiver and includes
  // non-IP frames.
  expectCounts(1, 60, 2, 60 + 142);
}

TEST_F(FrameDecoder, NonIpFramesCarryEverythingAfterTheEthernetHeader) {
  const auto body = Filled(46, 0x10);
  const auto arp = EthernetFrame(kBroadcast, kOtherMac, kEtherTypeArp, body);
  ASSERT_EQ(arp.size(), 60u);
  feed(arp);
  expectCounts(0, 0, 1, 60);
  ASSERT_EQ(delivered.size(), 1u);
  const TPacketInfo &info = delivered[0];
  EXPECT_EQ(info.EtherType, kEtherTypeArp);
  EXPECT_EQ(info.PayloadLen, 46);
  ASSERT_EQ(info.Payload.size(), 46u);
  EXPECT_EQ(0, std::memcmp(info.Payload.data(), body.data(), 46));
  // A non-IP frame leaves every IP and transport field at 0.
  EXPECT_EQ(info.SrcAddr, 0u);
  EXPECT_EQ(info.DstAddr, 0u);
  EXPECT_EQ(info.SrcPort, 0);
  EXPECT_EQ(info.DstPort, 0);
  EXPECT_EQ(info.IpProto, 0);
  EXPECT_EQ(info.IcmpMsgType, 0);
  EXPECT_EQ(info.TcpFlagWord, 0);

  // With IgnoreNonIP, the ARP frame is neither counted nor delivered.
  monitor.IgnoreNonIP = true;
  monitor.PrepareDecoder(DLT_EN10MB, kOurMac);
  delivered.clear();
  feed(arp);
  expectCounts(0, 0, 0, 0);
  EXPECT_TRUE(delivered.empty());

  // A bare header is counted but carries nothing to deliver.
  monitor.IgnoreNonIP = false;
  feed(EthernetFrame(kBroadcast, kOtherMac, kEtherTypeArp, {}));
  expectCounts(0, 0, 1, 14);
  EXPECT_TRUE(delivered.empty());
}

TEST_F(FrameDecoder, IgnoreLanDropsTrafficInsideTheSubnet) {
  struct Case {
    const char *name;
    const char *mask;
    std::vector<uint8_t> dst;
    bool kept;
  };
  const Case cases[] = {
      {"inside the subnet", "255.255.255.0", {192, 168, 1, 9}, false},
      {"leaving the subnet", "255.255.255.0", {10, 0, 0, 1}, true},
      {"to 0.0.0.0", "255.255.255.0", {0, 0, 0, 0}, false},
      {"no mask, inside", "", {192, 168, 1, 9}, true},
      {"no mask, to 0.0.0.0", "", {0, 0, 0, 0}, true},
  };
  monitor.IgnoreLAN = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    monitor.AddrMask = c.mask;
    monitor.PrepareDecoder(DLT_EN10MB, kOurMac);
    delivered.clear();
    feed(EthernetFrame(kOtherMac, kOurMac, kEtherTypeIPv4, udpDatagram({192, 168, 1, 5}, c.dst)));
    EXPECT_EQ(delivered.size(), c.kept ? 1u : 0u);
    // A dropped datagram never reaches the counts.
    EXPECT_EQ(monitor.TotSendPackets(), c.kept ? 1 : 0) << "dropped before counting";
  }
  // The rule is off without IgnoreLAN, mask or not.
  monitor.IgnoreLAN = false;
  monitor.AddrMask = "255.255.255.0";
  monitor.PrepareDecoder(DLT_EN10MB, kOurMac);
  feed(EthernetFrame(kOtherMac, kOurMac, kEtherTypeIPv4,
                     udpDatagram({192, 168, 1, 5}, {192, 168, 1, 9})));
  EXPECT_EQ(monitor.TotSendPackets(), 1);
}

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
public:
  // tzset follows each setenv, so bias and local-time conversions see the new TZ at once.
  explicit ScopedTimeZone(const char *zone) {
    if (const char *old = std::getenv("TZ"))
      old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  // This is empty when TZ was unset, so the destructor unsets TZ rather than setting it to an
  // empty text.
  std::optional<std::string> old_;
};

TEST_F(FrameDecoder, TimeStampIsLocalTimeFromTheRecordHeader) {
  ScopedTimeZone zone("UTC-1"); // one hour east of UTC: bias -60 minutes
  ASSERT_EQ(GetTimeZoneBias(), -60);
  monitor.PrepareDecoder(DLT_EN10MB, kOurMac);
  feed(EthernetFrame(kOurMac, kOtherMac, kEtherTypeArp, Filled(46)), {}, {}, {1200000000, 500000});
  ASSERT_EQ(delivered.size(), 1u);
  // Traced: 1200000000 s is 1200000000 / 86400 days, plus 25569 days, plus 500000 µs = 0.5 s as
  // 0.5 / 86400 days, plus 1/24 day for the bias of -60 minutes.
  EXPECT_DOUBLE_EQ(delivered[0].CaptureTime, 1200000000.0 / 86400 + 25569 + 0.5 / 86400 + 1.0 / 24);
}

TEST_F(FrameDecoder, SnapLengthCutsThePayloadNeverTheCounts) {
  DatagramShape layout;
  layout.payload = Filled(1460, 'x');
  // A shape with only a payload set gives 1514 bytes: 14 link bytes, 40 bytes of IP and transport
  // headers, and 1460 bytes of payload. The cases take this frame as TCP.
  const auto tcp = EthernetFrame(kOurMac, kOtherMac, kEtherTypeIPv4, BuildDatagram(layout));
  // 14 + 986 = 1000 bytes.
  const auto other = EthernetFrame(kOurMac, kOtherMac, 0x88B5,
                                   Filled(986)); // a local experimental EtherType: not IP
  ASSERT_EQ(tcp.size(), 1514u);
  struct Case {
    const char *name;
    const std::vector<uint8_t> &frame;
    size_t captured;
    bool ignoreData;
    int32_t payloadLen;
    size_t payloadBytes;
  };
  // Traced: 100 captured leaves 100 - 54 = 46 payload bytes, and 54 captured leaves none. The
  // non-IP frame with 68 captured gives 68 - 14 = 54. Without IgnoreData, PayloadLen is cut to
  // what was captured. With IgnoreData, it keeps the full 1460 or 986 while no bytes are
  // delivered.
  const Case cases[] = {
      {"TCP, all captured", tcp, 2000, false, 1460, 1460},
      {"TCP, 100 of 1514 captured", tcp, 100, false, 46, 46},
      {"TCP, headers only captured", tcp, 54, false, 0, 0},
      {"TCP, 68 captured, IgnoreData", tcp, 68, true, 1460, 0},
      {"non-IP, 68 of 1000 captured", other, 68, false, 54, 54},
      {"non-IP, 68 captured, IgnoreData", other, 68, true, 986, 0},
      {"non-IP, link header only", other, 14, false, 0, 0},
  };
  // Deferred, the record points at the same bytes instead of holding a copy.
  for (const bool defer : {false, true})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (defer ? ", copy deferred" : ""));
      monitor.IgnoreData = c.ignoreData;
      // With DeferPayloadCopy, Payload stays empty and the bytes reach the receiver only through
      // PayloadBytes during the call.
      monitor.DeferPayloadCopy = defer;
      monitor.PrepareDecoder(DLT_EN10MB, kOurMac);
      delivered.clear();
      deliveredBytes.clear();
      feed(c.frame, {}, c.captured);
      // The frame is counted at 1514 or 1000 bytes, however little was captured.
      expectCounts(0, 0, 1, int64_t(c.frame.size()));
      ASSERT_EQ(delivered.size(), 1u);
      const TPacketInfo &info = delivered[0];
      EXPECT_EQ(info.FrameLen, int32_t(c.frame.size()));
      EXPECT_EQ(info.PayloadLen, c.payloadLen);
      ASSERT_EQ(info.Payload.size(), defer ? 0 : c.payloadBytes);
      ASSERT_EQ(deliveredBytes[0].size(), c.payloadBytes);
      // IPv4 payload starts after the 14 link bytes and 40 header bytes; non-IP payload starts
      // right after the Ethernet header.
      const size_t payloadOffset = info.EtherType == kEtherTypeIPv4 ? 14 + 40 : 14;
      const std::vector<uint8_t> expected(c.frame.begin() + std::ptrdiff_t(payloadOffset),
                                          c.frame.begin() +
                                              std::ptrdiff_t(payloadOffset + c.payloadBytes));
      EXPECT_EQ(deliveredBytes[0], expected);
      if (!defer)
        EXPECT_EQ(std::vector<uint8_t>(info.Payload.data(), info.Payload.data() + c.payloadBytes),
                  expected);
    }
}

TEST_F(FrameDecoder, ShortRecordsAreReadOnlyAsFarAsCaptured) {
  const auto frame =
      EthernetFrame(kOurMac, kOtherMac, kEtherTypeIPv4, udpDatagram({10, 0, 0, 2}, {10, 0, 0, 1}));
  // Captured lengths 0 to 42 cover every cut up to the end of the UDP header: 14 Ethernet, 20 IP,
  // 8 UDP.
  for (size_t captured = 0; captured <= 42; ++captured) {
    SCOPED_TRACE("captured " + std::to_string(captured));
    monitor.PrepareDecoder(DLT_EN10MB, kOurMac);
    delivered.clear();
    feed(frame, {}, captured);
    // Counted at its length on the wire whatever was captured.
    expectCounts(0, 0, 1, 60);
    ASSERT_EQ(delivered.size(), 1u);
    const TPacketInfo &info = delivered[0];
    EXPECT_EQ(info.FrameLen, 60);
    // A field not wholly captured reads as 0; addresses and ports come only
    // from a header captured whole, and the record says which one was cut.
    EXPECT_EQ(info.EtherType, captured >= 14 ? kEtherTypeIPv4 : 0);
    EXPECT_EQ(info.DstMac, captured >= 6 ? kOurMac : kZeroMac);
    EXPECT_EQ(info.SrcMac, captured >= 12 ? kOtherMac : kZeroMac);
    EXPECT_EQ(info.SrcAddr, captured >= 34 ? 0x0200000Au : 0u);
    EXPECT_EQ(info.DstAddr, captured >= 34 ? 0x0100000Au : 0u);
    EXPECT_EQ(info.DstPort, captured >= 42 ? 53 : 0);
    // Traced: 20 captured holds the Ethernet header but not the whole IP header, giving
    // kIpHeaderCut. 40 holds IP but not all of UDP, giving kTransportHeaderCut. Below 14 there is
    // no EtherType and no flag.
    const uint8_t cut = captured < 14   ? 0
                        : captured < 34 ? kIpHeaderCut
                        : captured < 42 ? kTransportHeaderCut
                                        : 0;
    EXPECT_EQ(info.Headers, cut);
    EXPECT_TRUE(info.Payload.empty());
    // No payload byte is ever captured here, so PayloadLen never goes above 0.
    EXPECT_LE(info.PayloadLen, 0);
  }
}

TEST_F(FrameDecoder, LyingLengthsNeverReachPastTheCapturedBytes) {
  struct Case {
    const char *name;
    int ipHeaderWords;
    int totalLength;                 // -1: the true length
    size_t udpPayload;               // bytes after the UDP header
    std::optional<uint32_t> wireLen; // none: the frame's size
    size_t captured;                 // bytes present
    bool counted;
    int32_t frameLen;
    int32_t payloadLen;
  };
  // Traced: total length 4000 in the 60-byte frame still gives 18, bounded by what was captured.
  // 100 of 1514 captured gives 100 - 42 = 58. Total length 20 gives 20 - 20 - 8 = -8. Wire length
  // 20 gives 20 - 14 - 28 = -22. IHL 15 names a 60-byte header past the frame's end and IHL 0
  // names none, so both give 0. Wire lengths 0 and 0x80000000 are not counted at all.
  const Case cases[] = {
      {"total length 4000 in a 60-byte frame", 5, 4000, 18, {}, 60, true, 60, 18},
      {"total length 4000, 100 of 1514 captured", 5, 4000, 1472, 1514, 100, true, 1514, 58},
      {"total length below the headers", 5, 20, 18, {}, 60, true, 60, -8},
      {"IHL 15, the frame ends inside the header", 15, -1, 18, {}, 60, true, 60, 0},
      {"IHL 0: no header to read ports or payload from", 0, -1, 18, {}, 60, true, 60, 0},
      {"wire length shorter than captured", 5, -1, 18, 20, 60, true, 20, -22},
      {"wire length 0", 5, -1, 18, 0, 60, false, 0, 0},
      {"wire length beyond 32-bit signed", 5, -1, 18, 0x80000000u, 60, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DatagramShape layout;
    layout.protocol = 17;
    layout.ipHeaderWords = uint8_t(c.ipHeaderWords);
    layout.totalLength = c.totalLength;
    layout.payload = Filled(c.udpPayload, 'a');
    auto frame = EthernetFrame(kOurMac, kOtherMac, kEtherTypeIPv4, BuildDatagram(layout));
    // This keeps only the first `captured` bytes, so the heap block feed makes ends where the
    // capture does.
    frame.resize(std::min<size_t>(frame.size(), c.captured));
    monitor.PrepareDecoder(DLT_EN10MB, kOurMac);
    delivered.clear();
    // When c.wireLen is absent, the wire length is the size of the possibly shortened frame.
    feed(frame, c.wireLen.value_or(uint32_t(frame.size())));
    EXPECT_EQ(monitor.TotRecvPackets(), c.counted ? 1 : 0);
    if (!c.counted) {
      EXPECT_TRUE(delivered.empty());
      continue;
    }
    ASSERT_EQ(delivered.size(), 1u);
    const TPacketInfo &info = delivered[0];
    EXPECT_EQ(info.FrameLen, c.frameLen);
    EXPECT_EQ(info.PayloadLen, c.payloadLen);
    EXPECT_EQ(info.Payload.size(), c.payloadLen > 0 ? size_t(c.payloadLen) : 0u);
    // However far the headers claim, the payload never reaches past the captured bytes.
    EXPECT_LE(info.Payload.size(), c.captured);
  }
}

TEST_F(FrameDecoder, CookedCapturesTakeTheDirectionFromThePacketType) {
  const auto datagram = udpDatagram({10, 0, 0, 2}, {10, 0, 0, 1});
  struct Case {
    const char *name;
    int linkType;
    std::vector<uint8_t> frame;
    bool isSend;
    Mac srcMac;
  };
  // Packet types follow Linux's values: 0 to us, 1 broadcast, 2 multicast, 3 another host, 4
  // outgoing. Here only 4 counts as sent. The source MAC is taken only from a 6-byte address;
  // lengths 0 and 8 leave it zero.
  const Case cases[] = {
      {"SLL outgoing", DLT_LINUX_SLL, sll(4, kOurMac, 6, kEtherTypeIPv4, datagram), true, kOurMac},
      {"SLL to us", DLT_LINUX_SLL, sll(0, kOtherMac, 6, kEtherTypeIPv4, datagram), false,
       kOtherMac},
      {"SLL broadcast", DLT_LINUX_SLL, sll(1, kOtherMac, 6, kEtherTypeIPv4, datagram), false,
       kOtherMac},
      {"SLL, no hardware address", DLT_LINUX_SLL, sll(4, kOtherMac, 0, kEtherTypeIPv4, datagram),
       true, kZeroMac},
      {"SLL2 outgoing", DLT_LINUX_SLL2, sll2(4, kOurMac, 6, kEtherTypeIPv4, datagram), true,
       kOurMac},
      {"SLL2 to us", DLT_LINUX_SLL2, sll2(0, kOtherMac, 6, kEtherTypeIPv4, datagram), false,
       kOtherMac},
      {"SLL2 multicast from another host", DLT_LINUX_SLL2,
       sll2(2, kOtherMac, 6, kEtherTypeIPv4, datagram), false, kOtherMac},
      {"SLL2, 8-byte address", DLT_LINUX_SLL2, sll2(0, kOtherMac, 8, kEtherTypeIPv4, datagram),
       false, kZeroMac},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The adapter address plays no part: a cooked capture has none.
    monitor.PrepareDecoder(c.linkType, kZeroMac);
    delivered.clear();
    feed(c.frame);
    // Counted as the same Ethernet frame the Ethernet link would show.
    if (c.isSend)
      expectCounts(1, 60, 0, 0);
    else
      expectCounts(0, 0, 1, 60);
    ASSERT_EQ(delivered.size(), 1u);
    const TPacketInfo &info = delivered[0];
    EXPECT_EQ(info.IsSend, c.isSend);
    EXPECT_EQ(info.FrameLen, 60);
    EXPECT_EQ(info.EtherType, kEtherTypeIPv4);
    EXPECT_EQ(info.SrcMac, c.srcMac);
    // A cooked header carries one address only, so DstMac stays zero.
    EXPECT_EQ(info.DstMac, kZeroMac);
    EXPECT_EQ(info.SrcAddr, 0x0200000Au);
    EXPECT_EQ(info.DstPort, 53);
    EXPECT_EQ(info.PayloadLen, 18);
    EXPECT_EQ(info.Payload.size(), 18u);
  }
}

TEST_F(FrameDecoder, CookedNonIpAndShortRecords) {
  // An SLL2 ARP record with a 28-byte body is counted as 14 + 28 = 42.
  monitor.PrepareDecoder(DLT_LINUX_SLL2, kZeroMac);
  const auto body = Filled(28, 0x40);
  feed(sll2(0, kOtherMac, 6, kEtherTypeArp, body));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].FrameLen, 42);
  EXPECT_EQ(delivered[0].PayloadLen, 28);
  EXPECT_EQ(0, std::memcmp(delivered[0].Payload.data(), body.data(), 28));

  // Wire lengths are measured as Ethernet frames: a record no longer than its
  // cooked header is an empty 14-byte frame, a shorter one is no frame.
  monitor.PrepareDecoder(DLT_LINUX_SLL, kZeroMac);
  delivered.clear();
  // A wire length of 2 is shorter than the 16-byte cooked header, so the record is not counted.
  feed(sll(0, kOtherMac, 6, kEtherTypeIPv4, {}), 2);
  expectCounts(0, 0, 0, 0);
  // A wire length of 16 with 10 captured is counted as an empty 14-byte frame, with nothing
  // delivered.
  feed(sll(0, kOtherMac, 6, kEtherTypeIPv4, {}), 16, 10);
  expectCounts(0, 0, 1, 14);
  EXPECT_TRUE(delivered.empty()) << "nothing after the link header";
}

TEST_F(FrameDecoder, UnsupportedLinkTypesAreNotDecoded) {
  monitor.PrepareDecoder(105, kOurMac); // IEEE 802.11
  // A datagram on this link is neither counted nor delivered.
  feed(udpDatagram({10, 0, 0, 2}, {10, 0, 0, 1}));
  expectCounts(0, 0, 0, 0);
  EXPECT_TRUE(delivered.empty());
}

// tun and WireGuard (raw IP), BSD loopback files (NULL, LOOP) and 802.1Q
// tags: IPv4 behind each of them is IPv4.
TEST_F(FrameDecoder, IPv4BehindOtherLinkHeadersIsDecoded) {
  const auto datagram = udpDatagram({10, 0, 0, 2}, {10, 0, 0, 1});
  // This puts a 4-byte family word before the datagram, as the NULL and LOOP links carry it.
  // Family 2 is accepted in either byte order on NULL, and is tested big-endian on LOOP.
  const auto prefixed = [&](std::vector<uint8_t> header) {
    header.insert(header.end(), datagram.begin(), datagram.end());
    return header;
  };
  // This builds a frame to us from another host with `tags` tags, each a tag type and TCI 0x0005,
  // and ends with type 0x0800. With two tags the outer type is 0x88A8 and the inner 0x8100.
  auto tagged = [&](int tags) {
    std::vector<uint8_t> frame(kOurMac.begin(), kOurMac.end());
    frame.insert(frame.end(), kOtherMac.begin(), kOtherMac.end());
    for (int i = 0; i < tags; ++i)
      frame.insert(frame.end(), {uint8_t(i == 0 && tags == 2 ? 0x88 : 0x81),
                                 uint8_t(i == 0 && tags == 2 ? 0xA8 : 0x00), 0x00, 0x05});
    frame.insert(frame.end(), {0x08, 0x00});
    frame.insert(frame.end(), datagram.begin(), datagram.end());
    return frame;
  };
  struct Case {
    const char *name;
    int linkType;
    std::vector<uint8_t> frame;
  } cases[] = {
      {"raw IP", DLT_RAW, datagram},
      {"IPv4 link type", 228, datagram},
      {"NULL, little-endian family", DLT_NULL, prefixed({2, 0, 0, 0})},
      {"NULL, big-endian family", DLT_NULL, prefixed({0, 0, 0, 2})},
      {"LOOP", DLT_LOOP, prefixed({0, 0, 0, 2})},
      {"one 802.1Q tag", DLT_EN10MB, tagged(1)},
      {"802.1ad and 802.1Q", DLT_EN10MB, tagged(2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Addr is the datagram's destination, and on the Ethernet cases the source MAC belongs to
    // another host. Both ways, the datagram counts as received.
    monitor.Addr = "10.0.0.1";
    monitor.PrepareDecoder(c.linkType, kOurMac);
    delivered.clear();
    feed(c.frame);
    ASSERT_EQ(delivered.size(), 1u);
    const TPacketInfo &info = delivered[0];
    EXPECT_EQ(info.EtherType, kEtherTypeIPv4);
    EXPECT_EQ(info.SrcAddr, 0x0200000Au);
    EXPECT_EQ(info.DstPort, 53);
    EXPECT_FALSE(info.IsSend);
    // The datagram's own size plus 14, whatever link header carried it.
    EXPECT_EQ(info.FrameLen, int32_t(datagram.size()) + 14) << "counted as an Ethernet frame";
  }
  // Without hardware addresses the source address tells what was sent.
  monitor.PrepareDecoder(DLT_RAW, kOurMac);
  delivered.clear();
  feed(udpDatagram({10, 0, 0, 1}, {10, 0, 0, 2}));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(delivered[0].IsSend);
}

// Without promiscuous mode only what was sent to this adapter, or sent by
// it, is counted: not other hosts' frames, broadcasts or multicasts.
TEST_F(FrameDecoder, DirectedModeKeepsOnlyThisAdaptersFrames) {
  const auto datagram = udpDatagram({10, 0, 0, 2}, {10, 0, 0, 1});
  const Mac multicast{0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};
  struct Case {
    const char *name;
    std::vector<uint8_t> frame;
    int linkType;
    bool kept;
  } cases[] = {
      {"to us", EthernetFrame(kOurMac, kOtherMac, kEtherTypeIPv4, datagram), DLT_EN10MB, true},
      {"sent by us", EthernetFrame(kOtherMac, kOurMac, kEtherTypeIPv4, datagram), DLT_EN10MB, true},
      {"to another host", EthernetFrame(kOtherMac, kOtherMac, kEtherTypeIPv4, datagram), DLT_EN10MB,
       false},
      {"broadcast", EthernetFrame(kBroadcast, kOtherMac, kEtherTypeIPv4, datagram), DLT_EN10MB,
       false},
      {"multicast", EthernetFrame(multicast, kOtherMac, kEtherTypeIPv4, datagram), DLT_EN10MB,
       false},
      {"cooked, to us", sll(0, kOtherMac, 6, kEtherTypeIPv4, datagram), DLT_LINUX_SLL, true},
      {"cooked, outgoing", sll(4, kOurMac, 6, kEtherTypeIPv4, datagram), DLT_LINUX_SLL, true},
      {"cooked, broadcast", sll(1, kOtherMac, 6, kEtherTypeIPv4, datagram), DLT_LINUX_SLL, false},
      {"cooked, another host", sll(3, kOtherMac, 6, kEtherTypeIPv4, datagram), DLT_LINUX_SLL,
       false},
  };
  // Promiscuous is set once; each PrepareDecoder below keeps it off.
  monitor.Promiscuous = false;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    monitor.PrepareDecoder(c.linkType, kOurMac);
    delivered.clear();
    feed(c.frame);
    EXPECT_EQ(delivered.size(), c.kept ? 1u : 0u);
    // A frame is either dropped before counting or counted once, in whichever direction.
    EXPECT_EQ(monitor.TotRecvPackets() + monitor.TotSendPackets(), c.kept ? 1 : 0);
  }
}

// A file read without the adapter's hardware address: nothing counts as
// sent, not even frames from an all-zero source.
TEST_F(FrameDecoder, WithoutAnAdapterAddressNothingCountsAsSent) {
  // The zero source equals the zero adapter address, yet the frame is still received.
  monitor.PrepareDecoder(DLT_EN10MB, kZeroMac);
  feed(EthernetFrame(kOurMac, kZeroMac, kEtherTypeIPv4, udpDatagram({10, 0, 0, 2}, {10, 0, 0, 1})));
  expectCounts(0, 0, 1, 60);
}

} // namespace

namespace {

// A UDP datagram over IPv6 from 2001:db8::2 to 2001:db8::1 (the builder's
// addresses), ports 5353 and 53.
std::vector<uint8_t> udp6Datagram() {
  // Same ports and payload as udpDatagram; with the 40-byte IPv6 header the Ethernet frame would
  // be 14 + 40 + 8 + 18 = 80 bytes.
  Ipv6Shape shape;
  shape.protocol = 17;
  shape.srcPort = 5353;
  shape.dstPort = 53;
  shape.payload = Filled(18, 'a');
  return BuildIpv6Datagram(shape);
}

TEST_F(FrameDecoder, Ipv6BehindEveryLinkHeaderIsDecodedAsIp) {
  const auto datagram = udp6Datagram();
  const auto prefixed = [&](std::vector<uint8_t> header) {
    header.insert(header.end(), datagram.begin(), datagram.end());
    return header;
  };
  // An Ethernet frame with one 802.1Q tag, TCI 0x0005, then the IPv6 EtherType 0x86DD.
  std::vector<uint8_t> tagged(kOurMac.begin(), kOurMac.end());
  tagged.insert(tagged.end(), kOtherMac.begin(), kOtherMac.end());
  tagged.insert(tagged.end(), {0x81, 0x00, 0x00, 0x05, 0x86, 0xDD});
  tagged.insert(tagged.end(), datagram.begin(), datagram.end());
  struct Case {
    const char *name;
    int linkType;
    std::vector<uint8_t> frame;
  } cases[] = {
      {"Ethernet", DLT_EN10MB, EthernetFrame(kOurMac, kOtherMac, kEtherTypeIPv6, datagram)},
      {"one 802.1Q tag", DLT_EN10MB, tagged},
      {"raw IP", DLT_RAW, datagram},
      {"NULL, Linux's family 10", DLT_NULL, prefixed({10, 0, 0, 0})},
      {"NULL, a BSD's family 24", DLT_NULL, prefixed({24, 0, 0, 0})},
      {"LOOP, family 30", DLT_LOOP, prefixed({0, 0, 0, 30})},
      {"cooked", DLT_LINUX_SLL, sll(0, kOtherMac, 6, kEtherTypeIPv6, datagram)},
      {"cooked v2", DLT_LINUX_SLL2, sll2(0, kOtherMac, 6, kEtherTypeIPv6, datagram)},
  };
  monitor.IgnoreNonIP = true; // IPv6 is IP
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(decodeOn(c.linkType, c.frame).size(), 1u);
    const TPacketInfo &info = delivered[0];
    EXPECT_EQ(info.EtherType, kEtherTypeIPv6);
    EXPECT_EQ(info.IpVersion, 6);
    EXPECT_EQ(info.IpProto, 17);
    // The last byte of the source address 2001:db8::2.
    EXPECT_EQ(info.SrcAddr6[15], 2);
    EXPECT_EQ(info.DstPort, 53);
    EXPECT_EQ(info.PayloadLen, 18);
    EXPECT_FALSE(info.IsSend);
    EXPECT_EQ(info.FrameLen, int32_t(datagram.size()) + 14) << "counted as an Ethernet frame";
  }
}

TEST_F(FrameDecoder, Ipv6DirectionByAddressAndIgnoreLanByPrefix) {
  const auto datagram = udp6Datagram(); // from 2001:db8::2 to 2001:db8::1
  struct Case {
    const char *name;
    std::vector<std::string> addresses;
    bool ignoreLan;
    bool kept;
    bool sent;
  } cases[] = {
      {"the source is ours", {"2001:db8::2/64"}, false, true, true},
      {"the destination is ours", {"fe80::1/64", "2001:db8::1/64"}, false, true, false},
      {"both in our prefix", {"2001:db8::2/64"}, true, false, false},
      {"the prefix holds the source only", {"2001:db8::2/127"}, true, true, true},
      {"no addresses", {}, true, true, false},
      {"texts that are no address are skipped", {"10.0.0.1/24", "x"}, true, true, false},
  };
  // Traced: a source equal to a listed address counts as sent. /127 covers only ::2 and ::3, so
  // the destination ::1 lies outside and IgnoreLAN keeps the datagram. Under /64 both ends are
  // inside and it is dropped. Texts that are not IPv6 addresses are skipped, leaving none: the
  // datagram is kept and received.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    monitor.Addrs6 = c.addresses;
    monitor.IgnoreLAN = c.ignoreLan;
    // A raw link has no MACs, so only the addresses decide direction.
    monitor.PrepareDecoder(DLT_RAW, kOurMac);
    delivered.clear();
    feed(datagram);
    ASSERT_EQ(delivered.size(), c.kept ? 1u : 0u);
    if (c.kept)
      EXPECT_EQ(delivered[0].IsSend, c.sent);
  }
}

} // namespace

namespace {

std::vector<uint8_t> joined(std::vector<uint8_t> head, const std::vector<uint8_t> &tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A PPPoE session header (version and type 1, code 0, session 0x1234) with
// its payload length.
std::vector<uint8_t> pppoe(const std::vector<uint8_t> &payload) {
  // Version and type share the first byte, 0x11. The length at offset 4 counts only the payload,
  // not these 6 bytes.
  std::vector<uint8_t> header{0x11, 0x00, 0x12, 0x34, 0, 0};
  putBe16(header, 4, uint16_t(payload.size()));
  return joined(header, payload);
}

// An MPLS label stack entry: label, bottom of stack, TTL 64.
std::vector<uint8_t> mplsLabel(uint32_t label, bool bottom) {
  // Traced for label 100 at the bottom of the stack: 100 << 12 = 0x64000, which with 0x100 and 64
  // gives 0x00064140, written most significant byte first.
  const uint32_t entry = label << 12 | (bottom ? 0x100 : 0) | 64;
  return {uint8_t(entry >> 24), uint8_t(entry >> 16), uint8_t(entry >> 8), uint8_t(entry)};
}

// Everything between the link and IP: each frame holds the same UDP
// datagram (10.0.0.2 or 2001:db8::2, port 5353, to port 53 with 18 bytes),
// is counted as that datagram in an Ethernet frame, and is decoded as the
// datagram; or, when no IP can be found, as the EtherType it ends on; or
// damaged, when the datagram is of another version than the link names.
TEST_F(FrameDecoder, EveryLinkAndEncapsulationReachesTheDatagram) {
  const auto v4 = udpDatagram({10, 0, 0, 2}, {10, 0, 0, 1});
  const auto v6 = udp6Datagram();
  const auto ether = [](uint16_t type, const std::vector<uint8_t> &body) {
    return EthernetFrame(kOurMac, kOtherMac, type, body);
  };
  // `tags` VLAN tags, each naming an 802.1Q tag after it, the last `type`.
  const auto tagged = [](int tags, uint16_t type, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> tail;
    for (int i = 0; i < tags; ++i) {
      const uint16_t next = i + 1 < tags ? 0x8100 : type;
      tail.insert(tail.end(), {0x00, uint8_t(i + 1), uint8_t(next >> 8), uint8_t(next)});
    }
    return joined(tail, body);
  };
  const auto stacked = [](std::initializer_list<std::vector<uint8_t>> labels,
                          const std::vector<uint8_t> &body) {
    std::vector<uint8_t> stack;
    for (const auto &label : labels)
      stack.insert(stack.end(), label.begin(), label.end());
    return joined(stack, body);
  };
  // These are the 802.1ad tag, the PPPoE session and the MPLS unicast EtherTypes.
  constexpr uint16_t kQinQ = 0x88A8, kPppoe = 0x8864, kMpls = 0x8847;
  // A datagram of another version than the link names is expected with both flags.
  constexpr uint8_t kDamaged = kIpHeaderCut | kWrongIpVersion;
  struct Case {
    const char *name;
    int linkType;
    std::vector<uint8_t> frame;
    uint16_t etherType; // what the payload was taken for
    uint8_t headers = 0;
  } cases[] = {
      {"three VLAN tags", DLT_EN10MB, ether(kQinQ, tagged(3, 0x0800, v4)), kEtherTypeIPv4},
      {"an old 0x9100 tag", DLT_EN10MB, ether(0x9100, tagged(1, 0x86DD, v6)), kEtherTypeIPv6},
      {"sixteen tags", DLT_EN10MB, ether(0x8100, tagged(16, 0x0800, v4)), kEtherTypeIPv4},
      {"more tags than any network stacks", DLT_EN10MB, ether(0x8100, tagged(17, 0x0800, v4)),
       0x8100},
      {"PPPoE, IPv4", DLT_EN10MB, ether(kPppoe, pppoe(joined({0x00, 0x21}, v4))), kEtherTypeIPv4},
      {"PPPoE, IPv6", DLT_EN10MB, ether(kPppoe, pppoe(joined({0x00, 0x57}, v6))), kEtherTypeIPv6},
      {"PPPoE, compressed protocol", DLT_EN10MB, ether(kPppoe, pppoe(joined({0x21}, v4))),
       kEtherTypeIPv4},
      {"PPPoE behind a VLAN tag", DLT_EN10MB,
       ether(0x8100, tagged(1, kPppoe, pppoe(joined({0x00, 0x21}, v4)))), kEtherTypeIPv4},
      {"PPPoE, LCP", DLT_EN10MB, ether(kPppoe, pppoe(joined({0xC0, 0x21}, Filled(12)))), kPppoe},
      {"PPPoE discovery", DLT_EN10MB, ether(0x8863, Filled(20)), 0x8863},
      {"MPLS, one label", DLT_EN10MB, ether(kMpls, stacked({mplsLabel(100, true)}, v4)),
       kEtherTypeIPv4},
      {"MPLS, two labels", DLT_EN10MB,
       ether(kMpls, stacked({mplsLabel(100, false), mplsLabel(200, true)}, v6)), kEtherTypeIPv6},
      {"MPLS multicast", DLT_EN10MB, ether(0x8848, stacked({mplsLabel(7, true)}, v4)),
       kEtherTypeIPv4},
      {"MPLS, IPv6 explicit null", DLT_EN10MB, ether(kMpls, stacked({mplsLabel(2, true)}, v6)),
       kEtherTypeIPv6},
      {"MPLS, IPv4 explicit null over IPv6", DLT_EN10MB,
       ether(kMpls, stacked({mplsLabel(0, true)}, v6)), kEtherTypeIPv4, kDamaged},
      {"MPLS over something else", DLT_EN10MB, ether(kMpls, stacked({mplsLabel(100, true)}, {0})),
       kMpls},
      {"IPv6 behind the IPv4 EtherType", DLT_EN10MB, ether(0x0800, v6), kEtherTypeIPv4, kDamaged},
      {"cooked, a VLAN tag", DLT_LINUX_SLL,
       sll(0, kOtherMac, 6, 0x8100, joined({0x00, 0x05, 0x08, 0x00}, v4)), kEtherTypeIPv4},
      {"cooked v2, a VLAN tag", DLT_LINUX_SLL2,
       sll2(0, kOtherMac, 6, 0x8100, joined({0x00, 0x05, 0x86, 0xDD}, v6)), kEtherTypeIPv6},
      {"cooked, PPPoE", DLT_LINUX_SLL,
       sll(0, kOtherMac, 6, kPppoe, pppoe(joined({0x00, 0x21}, v4))), kEtherTypeIPv4},
      {"PPP", DLT_PPP, joined({0xFF, 0x03, 0x00, 0x21}, v4), kEtherTypeIPv4},
      {"PPP, no address and control", DLT_PPP, joined({0x00, 0x57}, v6), kEtherTypeIPv6},
      {"PPP, compressed protocol", DLT_PPP, joined({0x21}, v4), kEtherTypeIPv4},
      {"PPP, MPLS", DLT_PPP, joined({0x02, 0x81}, stacked({mplsLabel(9, true)}, v6)),
       kEtherTypeIPv6},
      {"PPP, LCP", DLT_PPP, joined({0xFF, 0x03, 0xC0, 0x21}, Filled(12)), 0},
      {"PPP in HDLC framing", DLT_PPP_SERIAL, joined({0xFF, 0x03, 0x00, 0x57}, v6), kEtherTypeIPv6},
      {"Cisco HDLC", DLT_PPP_SERIAL, joined({0x0F, 0x00, 0x08, 0x00}, v4), kEtherTypeIPv4},
      {"Cisco HDLC broadcast", DLT_PPP_SERIAL, joined({0x8F, 0x00, 0x86, 0xDD}, v6),
       kEtherTypeIPv6},
      {"PPPoE link", DLT_PPP_ETHER, pppoe(joined({0x00, 0x21}, v4)), kEtherTypeIPv4},
      {"raw, IPv4", DLT_RAW, v4, kEtherTypeIPv4},
      {"raw, IPv6", DLT_RAW, v6, kEtherTypeIPv6},
      {"raw IPv6", 229, v6, kEtherTypeIPv6},
      {"raw IPv6 holding IPv4", 229, v4, kEtherTypeIPv6, kDamaged},
      {"raw IPv4 holding IPv6", 228, v6, kEtherTypeIPv4, kDamaged},
  };
  // Traced: 16 tags are followed to IP, while 17 leave the EtherType at 0x8100. PPP protocol
  // 0x0021 or compressed 0x21 means IPv4 and 0x0057 IPv6. LCP leaves PPPoE's type, or 0 on a PPP
  // link. MPLS label 0 names IPv4 and 2 IPv6, so label 0 over IPv6 is damaged. A body of {0} after
  // a label leaves the MPLS type.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(decodeOn(c.linkType, c.frame).size(), 1u);
    // The bytes received equal the delivered FrameLen.
    expectCounts(0, 0, 1, delivered[0].FrameLen);
    const TPacketInfo &info = delivered[0];
    EXPECT_EQ(info.EtherType, c.etherType);
    EXPECT_EQ(info.Headers, c.headers);
    // A non-IP ending has only its EtherType and flags to check.
    if (!IsIpEtherType(c.etherType))
      continue;
    if (c.headers) {
      // Damaged: counted, but nothing is read from it.
      EXPECT_EQ(info.SrcAddr | info.DstAddr, 0u);
      EXPECT_EQ(info.SrcAddr6, TIp6Address{});
      EXPECT_EQ(info.DstPort, 0);
      continue;
    }
    const auto &datagram = c.etherType == kEtherTypeIPv4 ? v4 : v6;
    EXPECT_EQ(info.FrameLen, int32_t(datagram.size()) + 14) << "counted as an Ethernet frame";
    if (c.etherType == kEtherTypeIPv4) {
      EXPECT_EQ(info.SrcAddr, 0x0200000Au);
    } else {
      EXPECT_EQ(info.SrcAddr6[15], 2);
    }
    EXPECT_EQ(info.IpProto, 17);
    EXPECT_EQ(info.SrcPort, 5353);
    EXPECT_EQ(info.DstPort, 53);
    EXPECT_EQ(info.PayloadLen, 18);
  }
}

// The time stamps a file gives are recorded as they are, except for
// microseconds out of their range, which stay within their second.
TEST_F(FrameDecoder, OutOfRangeMicrosecondsStayWithinTheirSecond) {
  std::vector<TCapturedFrame> recorded;
  // OnFrame gets each record's time stamp as seconds and nanoseconds, alongside the delivered
  // event.
  monitor.OnFrame = [&recorded](const TCapturedFrame &frame) { recorded.push_back(frame); };
  // Traced: 999999 µs becomes 999999000 ns. 1000000 and above are held at 999999000, so the second
  // stays the same. -1 becomes 0.
  struct Case {
    suseconds_t microseconds;
    int32_t nanoseconds;
  } cases[] = {
      {0, 0},
      {999999, 999999000},
      {1000000, 999999000},
      {2147484, 999999000},
      {4294967295, 999999000},
      {-1, 0},
  };
  const auto frame = EthernetFrame(kOurMac, kOtherMac, kEtherTypeArp, Filled(46));
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.microseconds) + " us");
    recorded.clear();
    delivered.clear();
    feed(frame, {}, {}, {1200000000, c.microseconds});
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].Seconds, 1200000000);
    EXPECT_EQ(recorded[0].Nanoseconds, c.nanoseconds);
    ASSERT_EQ(delivered.size(), 1u);
    // CaptureTime is built from the same held value, in whole microseconds, plus the local offset
    // in days from the bias in minutes, at 1440 minutes a day.
    EXPECT_NEAR(delivered[0].CaptureTime,
                DateTimeFromUnix(1200000000, c.nanoseconds / 1000, -GetTimeZoneBias() / 1440.0),
                1e-9);
  }
}

} // namespace
