/*
 * Tests RunFilter, which decides whether a packet passes a TIPFilter and, when it does, sends an
 * announcement and the output of the filter's handler chain to its OutProc. The fixture fixes the
 * text separators, rebuilds the handler table with exactly three built-in handlers, and points
 * filters at a sink whose items land in the global gItems. Each call through run clears gItems
 * first and checks that a refused packet wrote nothing. The cases cover protocol and ICMP-type
 * lists, exact address text, ports, program names, empty payloads, remembered return pairs shared
 * between copies, the announcement's timestamp, and FreeFilterLists on the global IPFilters table.
 */
#include "base/date_time.h"
#include "filters/builtin_handlers.h"
#include "filters/handler_table.h"
#include "filters/ip_filter.h"
#include "filters/return_pairs.h"
#include "packet/names.h"
#include "packet/text_format.h"
#include "packet/text_separators.h"

#include "tests/filters/filter_packets.h"
#include "tests/filters/output_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

// IP protocol numbers, compared against a packet's IpProto and the entries of a filter's Protos
// list.
constexpr uint8_t kTcp = 6, kUdp = 17, kIcmp = 1;

// The ports stay 0, so a filter with any port condition refuses these packets, as the first
// PortTests case relies on.
TFilterPacket icmp(uint8_t type) {
  TFilterPacket p = Ipv4Packet(kIcmp, addr(10, 0, 0, 2), 0, addr(10, 0, 0, 1), 0);
  p.IcmpMsgType = type;
  return p;
}

// 31 empty entries, then `type` in the last one.
std::vector<uint8_t> lastIcmpEntry(uint8_t type) {
  // The 255 matches the empty value listing() fills in. A match in index 31 passing shows that the
  // scan covers the whole array.
  std::vector<uint8_t> types(32, 255);
  types.back() = type;
  return types;
}

// Group 1 is the date and groups 2 to 5 the time, with the ':' that SetUp configures. Group 6 is
// the protocol name, and group 7 matches only for return traffic.
const std::regex
    kAnnouncement(R"(^(\d{8})-(\d\d):(\d\d):(\d\d)\.(\d{3}) - (\S+) (Return )?Package Got$)");

class RunFilterTest : public ::testing::Test {
protected:
  void SetUp() override {
    // TearDown restores the saved separators, so later suites do not inherit the fixed ':' that
    // kAnnouncement expects.
    saved_ = CurrentTextSeparators();
    SetTextSeparators(TextSeparators{".", ",", ":"});
    // Clearing before registering leaves FilterProcs holding exactly the built-ins at indices 0 to
    // 2, which allData and the chain test index directly.
    ClearFilterProcs();
    RegisterBuiltinHandlers();
    ASSERT_EQ(FilterProcCount, 3);
    // gItems is global and outlives each test, so it starts empty here.
    gItems.clear();
    filter_.OutProc = sink;
  }
  void TearDown() override {
    ClearFilterProcs();
    SetTextSeparators(saved_);
  }

  // AllProto -1 skips the protocol test, and nothing else is set, so every packet passes. With
  // FilterProcs[0] then [1], each pass yields seven items: three announcement items, three from
  // handler 0 and the hex dump from handler 1.
  static TIPFilter allData() {
    TIPFilter f;
    f.Name = "All Data";
    f.AllProto = -1;
    f.OutProc = sink;
    f.ProcCount = 2;
    f.Procs[0] = FilterProcs[0];
    f.Procs[1] = FilterProcs[1];
    return f;
  }
  // A filter that lists some protocols; `protos` fill the entries from the first on.
  static TIPFilter listing(std::initializer_list<uint8_t> protos) {
    TIPFilter f;
    f.AllProto = 0;
    // 255 marks an empty entry. A packet of protocol 255 therefore matches an unused slot and
    // passes even when nothing is listed.
    f.Protos.fill(255);
    f.IcmpTypes.fill(255);
    std::copy(protos.begin(), protos.end(), f.Protos.begin());
    f.OutProc = sink;
    return f;
  }
  // Runs `p` and checks that a failed test wrote nothing.
  bool run(TIPFilter &f, const TFilterPacket &p) {
    // Clearing here makes the size checks count only this call's output.
    gItems.clear();
    const bool passed = RunFilter(f, p);
    if (!passed) {
      EXPECT_TRUE(gItems.empty());
    }
    return passed;
  }

  TextSeparators saved_;
  TIPFilter filter_;
};

TEST_F(RunFilterTest, AllDataPassesEveryPacketAndAnnouncesBeforeItsHandlers) {
  TIPFilter f = allData();
  const TFilterPacket packets[] = {
      Ipv4Packet(kTcp, addr(10, 0, 0, 2), 1025, addr(10, 0, 0, 1), 80),
      Ipv4Packet(kUdp, addr(1, 2, 3, 4), 5000, addr(5, 6, 7, 8), 53, 0),
      icmp(8),
      Ipv4Packet(255, 0, 0, 0, 0, -1),
  };
  // The protocol-255 packet with payload length -1 shows that even odd packets get the full seven
  // items.
  for (const TFilterPacket &p : packets) {
    ASSERT_TRUE(run(f, p));
    ASSERT_EQ(gItems.size(), 7u);
    EXPECT_EQ(gItems[0], " ");
    EXPECT_EQ(gItems[1], "<C>12632256");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(gItems[2], m, kAnnouncement)) << gItems[2];
    EXPECT_EQ(m[6], IPProtoName(p.IpProto));
    // Group 7 unmatched shows this is not announced as return traffic.
    EXPECT_FALSE(m[7].matched);
    EXPECT_EQ(gItems[3], "<B>");
    EXPECT_EQ(gItems[4], "<C>8388608");
    EXPECT_NE(gItems[5].find(" PackLen="), std::string::npos);
    EXPECT_EQ(gItems[6], HexDumpText(p.Payload, p.PayloadLen));
  }
  EXPECT_EQ(f.Returns, nullptr); // ReturnPkg 0 needs no lists
}

// With no handlers, only the three announcement items are written: the blank, the colour and the
// announcement line.
TEST_F(RunFilterTest, FilterWithoutHandlersStillWritesTheAnnouncement) {
  TIPFilter f = listing({kUdp});
  ASSERT_TRUE(run(f, Ipv4Packet(kUdp, 1, 1, 2, 2)));
  ASSERT_EQ(gItems.size(), 3u);
  EXPECT_TRUE(std::regex_match(gItems[2], kAnnouncement)) << gItems[2];
}

// ProcCount stays 2 from allData. The four items are the three announcement items plus
// FilterProcs[2]'s digit line, and nothing comes from the empty row or the handler after it.
TEST_F(RunFilterTest, ChainStopsAtFirstEmptyRow) {
  TIPFilter f = allData();
  f.Procs[0] = FilterProcs[2];
  f.Procs[1] = TCustFilters{};
  f.Procs[2] = FilterProcs[1];
  ASSERT_TRUE(run(f, Ipv4Packet(kTcp, 1, 1, 2, 2)));
  ASSERT_EQ(gItems.size(), 4u);
  EXPECT_EQ(gItems[3], "[0123456789]");
}

TEST_F(RunFilterTest, ProtocolTest) {
  struct Case {
    const char *name;
    int32_t allProto;
    std::vector<uint8_t> protos;
    std::vector<uint8_t> icmpTypes; // from the first entry; the rest stay 255
    TFilterPacket packet;
    bool passes;
  };
  const TFilterPacket tcp = Ipv4Packet(kTcp, 1, 1, 2, 2);
  const TFilterPacket udp = Ipv4Packet(kUdp, 1, 1, 2, 2);
  const TFilterPacket proto255 = Ipv4Packet(255, 1, 1, 2, 2);
  // AllProto 1 still tests, since only -1 skips the check. A 254 accepts any ICMP type only in the
  // first IcmpTypes entry; in the second it counts for nothing, so type 0 fails. TCP passes a list
  // naming ICMP type 8 because the type list applies to ICMP alone.
  const Case cases[] = {
      {"-1 skips the test", -1, {}, {}, tcp, true},
      {"nothing listed rejects TCP", 0, {}, {}, tcp, false},
      {"nothing listed passes protocol 255", 0, {}, {}, proto255, true},
      {"listed TCP", 0, {kTcp}, {}, tcp, true},
      {"UDP not listed", 0, {kTcp}, {}, udp, false},
      {"any value but -1 tests", 1, {kTcp}, {}, udp, false},
      {"last entry counts", 0, {255, 255, 255, 255, 255, 255, 255, kUdp}, {}, udp, true},
      {"every ICMP type with 254", 0, {kIcmp}, {254}, icmp(13), true},
      {"listed ICMP type", 0, {kTcp, kIcmp}, {8}, icmp(8), true},
      {"echo reply when only echo listed", 0, {kIcmp}, {8}, icmp(0), false},
      {"last ICMP entry counts", 0, {kIcmp}, lastIcmpEntry(3), icmp(3), true},
      {"254 only counts first", 0, {kIcmp}, {8, 254}, icmp(0), false},
      {"ICMP types ignore other protocols", 0, {kTcp}, {8}, tcp, true},
  };
  for (const Case &c : cases) {
    // A fresh record per case keeps one case's entries from leaking into the next.
    TIPFilter f = listing({});
    f.AllProto = c.allProto;
    std::copy(c.protos.begin(), c.protos.end(), f.Protos.begin());
    std::copy(c.icmpTypes.begin(), c.icmpTypes.end(), f.IcmpTypes.begin());
    // With no other condition, the early refusal callers use to skip a
    // packet's record says the same.
    EXPECT_EQ(FilterRefusesProtocol(f, c.packet.IpProto, c.packet.IcmpMsgType), !c.passes)
        << c.name;
    EXPECT_EQ(run(f, c.packet), c.passes) << c.name;
  }
}

TEST_F(RunFilterTest, AddressTestIsExactDottedText) {
  struct Case {
    const char *condition;
    uint32_t packetAddr;
    bool passes;
  };
  // The text must equal the address written as four plain decimals, first octet first. Leading
  // zeros, signs, hex, spaces, wildcards, masks and extra or missing parts all fail.
  const Case cases[] = {
      {"10.0.0.1", addr(10, 0, 0, 1), true},
      {"10.0.0.1", addr(10, 0, 0, 10), false},
      {"10.0.0.10", addr(10, 0, 0, 1), false},
      {"1.0.0.10", addr(10, 0, 0, 1), false}, // byte order
      {"010.0.0.1", addr(10, 0, 0, 1), false},
      {"10.0.0.01", addr(10, 0, 0, 1), false},
      {" 10.0.0.1", addr(10, 0, 0, 1), false},
      {"10.0.0.1 ", addr(10, 0, 0, 1), false},
      {"10.0.0.1.", addr(10, 0, 0, 1), false},
      {"10.0.0", addr(10, 0, 0, 0), false},
      {"10.0.0.1.5", addr(10, 0, 0, 1), false},
      {"10.0.0.*", addr(10, 0, 0, 1), false},
      {"10.0.0.0/8", addr(10, 0, 0, 0), false},
      {"256.0.0.1", addr(0, 0, 0, 1), false},
      {"+10.0.0.1", addr(10, 0, 0, 1), false},
      {"0x0A.0.0.1", addr(10, 0, 0, 1), false},
      {"0.1.2.3", addr(0, 1, 2, 3), true},
      {"0.0.0.0", 0, true},
      {"255.255.255.255", addr(255, 255, 255, 255), true},
  };
  for (const Case &c : cases) {
    TIPFilter src = listing({});
    src.AllProto = -1;
    src.SIP = c.condition;
    EXPECT_EQ(run(src, Ipv4Packet(kTcp, c.packetAddr, 1, addr(9, 9, 9, 9), 2)), c.passes)
        << "SIP " << c.condition;
    TIPFilter dst = src;
    // A cleared text sets no condition, as the final step of the copy test shows.
    dst.SIP.clear();
    dst.DIP = c.condition;
    EXPECT_EQ(run(dst, Ipv4Packet(kTcp, addr(9, 9, 9, 9), 1, c.packetAddr, 2)), c.passes)
        << "DIP " << c.condition;
  }
}

TEST_F(RunFilterTest, BothAddressesMustMatch) {
  TIPFilter f = listing({});
  f.AllProto = -1;
  f.SIP = "10.0.0.2";
  f.DIP = "10.0.0.1";
  EXPECT_TRUE(run(f, Ipv4Packet(kTcp, addr(10, 0, 0, 2), 1, addr(10, 0, 0, 1), 2)));
  EXPECT_FALSE(run(f, Ipv4Packet(kTcp, addr(10, 0, 0, 1), 1, addr(10, 0, 0, 2), 2)));
  EXPECT_FALSE(run(f, Ipv4Packet(kTcp, addr(10, 0, 0, 2), 1, addr(10, 0, 0, 2), 2)));
}

// The text is read on each call: changing SIP takes effect at once, and a copy's text is
// independent of the record it came from.
TEST_F(RunFilterTest, ChangedAddressTextTakesEffectInTheSameRecordAndInCopies) {
  TIPFilter f = listing({});
  f.AllProto = -1;
  f.SIP = "10.0.0.1";
  const TFilterPacket from1 = Ipv4Packet(kTcp, addr(10, 0, 0, 1), 1, 2, 2);
  const TFilterPacket from2 = Ipv4Packet(kTcp, addr(10, 0, 0, 2), 1, 2, 2);
  EXPECT_TRUE(run(f, from1));
  f.SIP = "10.0.0.2";
  EXPECT_FALSE(run(f, from1));
  EXPECT_TRUE(run(f, from2));
  TIPFilter copy = f;
  copy.SIP = "10.0.0.01";
  EXPECT_FALSE(run(copy, from1));
  EXPECT_TRUE(run(f, from2));
  copy.SIP.clear();
  EXPECT_TRUE(run(copy, from1));
}

TEST_F(RunFilterTest, PortTests) {
  struct Case {
    const char *name;
    int32_t sport, dport;
    TFilterPacket packet;
    bool passes;
  };
  // A port condition of 0 is not tested, so setting only DPort checks only the destination. The
  // source condition is never matched against the destination port.
  const Case cases[] = {
      {"source port 80 rejects ICMP", 80, 0, icmp(8), false},
      {"source port 80 matches", 80, 0, Ipv4Packet(kTcp, 1, 80, 2, 1025), true},
      {"source port is not the destination", 80, 0, Ipv4Packet(kTcp, 1, 1025, 2, 80), false},
      {"destination port matches", 0, 443, Ipv4Packet(kTcp, 1, 1025, 2, 443), true},
      {"destination port differs", 0, 443, Ipv4Packet(kTcp, 1, 1025, 2, 80), false},
      {"both set, both match", 53, 5000, Ipv4Packet(kUdp, 1, 53, 2, 5000), true},
      {"both set, one differs", 53, 5000, Ipv4Packet(kUdp, 1, 53, 2, 5001), false},
  };
  for (const Case &c : cases) {
    TIPFilter f = listing({});
    f.AllProto = -1;
    f.SPort = c.sport;
    f.DPort = c.dport;
    EXPECT_EQ(run(f, c.packet), c.passes) << c.name;
  }
}

// A program condition compares the name of the packet's program in any
// case; a packet whose program is not known does not pass it.
TEST_F(RunFilterTest, ProgramTest) {
  struct Case {
    const char *condition;
    const char *program;
    bool passes;
  };
  // An empty condition passes any program. Otherwise the whole name must match ignoring case, so
  // "firefox-bin" fails and an unknown, empty program fails too.
  const Case cases[] = {
      {"", "", true},
      {"", "curl", true},
      {"firefox", "firefox", true},
      {"Firefox", "firefox", true},
      {"firefox", "firefox-bin", false},
      {"firefox", "", false},
      {"firefox", "curl", false},
  };
  for (const Case &c : cases) {
    TIPFilter f = allData();
    f.Program = c.condition;
    const TFilterPacketV2 packet = ExtendedRecordOf(Ipv4Packet(kTcp, 1, 1025, 2, 443));
    // This overload takes the extended record and the program name; passing nullptr as the third
    // argument works here.
    EXPECT_EQ(RunFilter(f, packet, nullptr, c.program), c.passes)
        << "condition \"" << c.condition << "\", program \"" << c.program << "\"";
  }
}

TEST_F(RunFilterTest, PayloadTestOnlyWithIgZeroOne) {
  struct Case {
    int32_t igZero;
    int32_t payloadLen;
    bool passes;
  };
  // Only IgZero 1 tests the payload, and it rejects only length 0. A length of -1 passes, as do
  // IgZero 0, 2 and -1.
  const Case cases[] = {{1, 0, false}, {1, 10, true}, {1, -1, true},
                        {0, 0, true},  {2, 0, true},  {-1, 0, true}};
  for (const Case &c : cases) {
    TIPFilter f = allData();
    f.IgZero = c.igZero;
    EXPECT_EQ(run(f, Ipv4Packet(kUdp, 1, 1, 2, 2, c.payloadLen)), c.passes)
        << "IgZero " << c.igZero << " PayloadLen " << c.payloadLen;
  }
}

TEST_F(RunFilterTest, ReturnTrafficOfARememberedDestinationPasses) {
  // Only TCP from 10.0.0.2 to port 80 would pass on its own.
  TIPFilter f = listing({kTcp});
  f.SIP = "10.0.0.2";
  f.DPort = 80;
  f.ReturnPkg = 1;
  f.Procs[0] = FilterProcs[0];
  f.ProcCount = 1;
  // Returns is created on the first pass that needs it, not when ReturnPkg is set.
  ASSERT_EQ(f.Returns, nullptr);

  ASSERT_TRUE(run(f, Ipv4Packet(kTcp, addr(10, 0, 0, 2), 1025, addr(10, 0, 0, 1), 80)));
  ASSERT_NE(f.Returns, nullptr);
  EXPECT_EQ(f.Returns->RetIPs(), std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(f.Returns->RetPorts(), std::vector<std::string>{"80"});

  // The reply fails protocol, address and port conditions, yet passes as
  // return traffic: its protocol alone must not turn it down early.
  EXPECT_FALSE(FilterRefusesProtocol(f, kUdp, 0));
  ASSERT_TRUE(run(f, Ipv4Packet(kUdp, addr(10, 0, 0, 1), 80, addr(10, 0, 0, 7), 5000)));
  // Six items: three for the announcement and three from FilterProcs[0], the only handler in this
  // chain.
  ASSERT_EQ(gItems.size(), 6u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(gItems[2], m, kAnnouncement)) << gItems[2];
  EXPECT_EQ(m[6], "UDP");
  EXPECT_TRUE(m[7].matched);
  EXPECT_EQ(gItems[3], "<B>");      // the chain runs for return packets too
  EXPECT_EQ(f.Returns->size(), 1u); // a return packet's destination is not remembered

  // Same address, other port: not remembered, and fails the filter's own tests.
  EXPECT_FALSE(run(f, Ipv4Packet(kTcp, addr(10, 0, 0, 1), 443, addr(10, 0, 0, 2), 1025)));
  // A remembered port from another address is no return packet either.
  EXPECT_FALSE(run(f, Ipv4Packet(kTcp, addr(10, 0, 0, 9), 80, addr(10, 0, 0, 2), 1025)));
}

// allData passes everything, so each packet's destination is offered. An identical address and
// port pair is skipped, while the same address with a new port, 8080, is added at the end.
TEST_F(RunFilterTest, RememberedPairsKeepTheirOrderWithoutDuplicates) {
  TIPFilter f = allData();
  f.ReturnPkg = 1;
  const uint32_t a = addr(192, 168, 1, 20), b = addr(8, 8, 8, 8);
  ASSERT_TRUE(run(f, Ipv4Packet(kTcp, 1, 1, a, 443)));
  ASSERT_TRUE(run(f, Ipv4Packet(kUdp, 1, 1, b, 53)));
  ASSERT_TRUE(run(f, Ipv4Packet(kTcp, 3, 3, a, 443))); // same pair again
  ASSERT_TRUE(run(f, Ipv4Packet(kTcp, 1, 1, a, 8080)));
  EXPECT_EQ(f.Returns->RetIPs(),
            (std::vector<std::string>{"192.168.1.20", "8.8.8.8", "192.168.1.20"}));
  EXPECT_EQ(f.Returns->RetPorts(), (std::vector<std::string>{"443", "53", "8080"}));
}

TEST_F(RunFilterTest, CopiesShareTheirRememberedPairs) {
  TIPFilter table = listing({kTcp});
  table.ReturnPkg = 1;
  // Returns is a shared_ptr, so the copy made next points at this same object, and the one already
  // present is kept rather than replaced.
  table.Returns = std::make_shared<TReturnPairs>();
  TIPFilter current = table;
  ASSERT_TRUE(run(current, Ipv4Packet(kTcp, addr(10, 0, 0, 2), 1025, addr(10, 0, 0, 1), 80)));
  // Learnt through the copy, known to the record it was copied from.
  EXPECT_TRUE(run(table, Ipv4Packet(kUdp, addr(10, 0, 0, 1), 80, addr(10, 0, 0, 2), 1025)));
  EXPECT_EQ(table.Returns->size(), 1u);
}

// IgZero applies to return traffic as well: the zero-length reply fails and the one-byte reply
// passes.
TEST_F(RunFilterTest, EmptyReturnPacketFailsWhenEmptyPayloadsAreIgnored) {
  TIPFilter f = listing({kTcp});
  f.ReturnPkg = 1;
  f.IgZero = 1;
  ASSERT_TRUE(run(f, Ipv4Packet(kTcp, addr(10, 0, 0, 2), 1025, addr(10, 0, 0, 1), 80)));
  EXPECT_FALSE(run(f, Ipv4Packet(kTcp, addr(10, 0, 0, 1), 80, addr(10, 0, 0, 2), 1025, 0)));
  EXPECT_TRUE(run(f, Ipv4Packet(kTcp, addr(10, 0, 0, 1), 80, addr(10, 0, 0, 2), 1025, 1)));
}

TEST_F(RunFilterTest, OnlyReturnPkgOneRemembers) {
  // Any ReturnPkg other than 1 leaves Returns null. The UDP reply then fails, because UDP is not
  // listed.
  for (int32_t value : {0, 2, -1}) {
    TIPFilter f = listing({kTcp});
    f.ReturnPkg = value;
    ASSERT_TRUE(run(f, Ipv4Packet(kTcp, addr(10, 0, 0, 2), 1025, addr(10, 0, 0, 1), 80)));
    EXPECT_EQ(f.Returns, nullptr) << value;
    EXPECT_FALSE(run(f, Ipv4Packet(kUdp, addr(10, 0, 0, 1), 80, addr(10, 0, 0, 2), 1025))) << value;
  }
}

// The announced time is the clock at the call, written with the configured
// time separator between hours, minutes and seconds only.
TEST_F(RunFilterTest, AnnouncementTimeIsNowWithTheTimeSeparator) {
  for (const std::string separator : {":", "#"}) {
    SetTextSeparators(TextSeparators{".", ",", separator});
    TIPFilter f = listing({kUdp});
    // The fixed-width digits-only form makes string order match time order, so EXPECT_LE can
    // bracket the announced time.
    auto stamp = [](const DateTimeFields &t) {
      char text[32];
      std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day,
                    t.hour, t.minute, t.second, t.millisecond);
      return std::string(text);
    };
    const std::string before = stamp(DecodeDateTime(LocalNow()));
    ASSERT_TRUE(run(f, Ipv4Packet(kUdp, 1, 1, 2, 2)));
    const std::string after = stamp(DecodeDateTime(LocalNow()));
    ASSERT_EQ(gItems.size(), 3u);
    // Both separators are literal in a regex, so they can be pasted into the pattern unescaped.
    const std::regex format("^(\\d{8})-(\\d\\d)" + separator + "(\\d\\d)" + separator +
                            "(\\d\\d)\\.(\\d{3}) - UDP Package Got$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(gItems[2], m, format)) << gItems[2];
    // Joining groups 1 to 5 yields the same 17-digit form as stamp, ready for comparison with
    // before and after.
    const std::string announced = m.str(1) + m.str(2) + m.str(3) + m.str(4) + m.str(5);
    EXPECT_LE(before, announced);
    EXPECT_LE(announced, after);
  }
}

// Runs without the fixture, directly on the global IPFilters table, and fills its first and last
// entries.
TEST(FreeFilterLists, ReleasesThePairsOfEveryTableEntry) {
  IPFilters[0].Returns = std::make_shared<TReturnPairs>();
  IPFilters[kMaxIPFilters - 1].Returns = std::make_shared<TReturnPairs>();
  // The extra shared_ptr keeps the pairs alive after the table drops them. Its size of 1 shows
  // FreeFilterLists releases references without emptying the shared object.
  const std::shared_ptr<TReturnPairs> held = IPFilters[0].Returns; // a current filter's copy
  held->Remember(1, 80);
  FreeFilterLists();
  for (const TIPFilter &f : IPFilters)
    EXPECT_EQ(f.Returns, nullptr);
  EXPECT_EQ(held->size(), 1u);
}

} // namespace
