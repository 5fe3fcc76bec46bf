// The raw engine's records as the capture helper streams them: what goes in
// comes out, record for record, however the pipe cuts the bytes, and a
// stream that breaks its own header is ended, never read past.
#include "capture/cooked_stream.h"

#include "savefile/pcap_format.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <net/if_arp.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each record's bytes and fields are copied here, so the checks can run after Take or Read has
// returned.
struct Seen {
  std::vector<uint8_t> Bytes;
  uint32_t WireLength = 0;
  sockaddr_ll From{};
  timespec Stamp{};
};

// Every record gets the same six address bytes and address length 6; only the packet type,
// hardware type and protocol change. The protocol is stored in network order, and expectTwoRecords
// compares it through htons.
sockaddr_ll fromOf(uint8_t type, uint16_t hardware, uint16_t protocol) {
  sockaddr_ll from{};
  from.sll_pkttype = type;
  from.sll_hatype = hardware;
  from.sll_protocol = htons(protocol);
  from.sll_halen = 6;
  std::memcpy(from.sll_addr, "\x02\x00\x00\x00\x00\x07", 6);
  return from;
}

// A datagram cut to the snap length (9,000 bytes long on the wire) and one
// whole, of both directions and versions.
std::string twoRecords() {
  // The header is made for 2001 bytes. The second record, 2001 bytes captured of 9000 on the wire,
  // sits exactly at that limit; the first is 40 of 40.
  std::string stream = CookedStreamHeader(2001);
  AppendCookedRecord(stream, std::vector<uint8_t>(40, 0x45), 40,
                     fromOf(PACKET_OUTGOING, ARPHRD_ETHER, ETH_P_IP), {1700000000, 123456789});
  AppendCookedRecord(stream, std::vector<uint8_t>(2001, 0x60), 9000,
                     fromOf(PACKET_HOST, ARPHRD_LOOPBACK, ETH_P_IPV6), {1700000001, 5});
  return stream;
}

// The visitor holds `seen` by reference, so the vector must outlive every Take or Read that is
// given it.
TPacketRing::TVisitor collect(std::vector<Seen> &seen) {
  return [&seen](std::span<const uint8_t> bytes, uint32_t wireLength, const sockaddr_ll &from,
                 const timespec &stamp) {
    seen.push_back({{bytes.begin(), bytes.end()}, wireLength, from, stamp});
  };
}

void expectTwoRecords(const std::vector<Seen> &seen) {
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Bytes, std::vector<uint8_t>(40, 0x45));
  EXPECT_EQ(seen[0].WireLength, 40u);
  EXPECT_EQ(seen[0].From.sll_pkttype, PACKET_OUTGOING);
  EXPECT_EQ(seen[0].From.sll_hatype, ARPHRD_ETHER);
  EXPECT_EQ(seen[0].From.sll_protocol, htons(ETH_P_IP));
  EXPECT_EQ(std::memcmp(seen[0].From.sll_addr, "\x02\x00\x00\x00\x00\x07", 6), 0);
  EXPECT_EQ(seen[0].Stamp.tv_sec, 1700000000);
  EXPECT_EQ(seen[0].Stamp.tv_nsec, 123456789);
  EXPECT_EQ(seen[1].Bytes.size(), 2001u);
  EXPECT_EQ(seen[1].WireLength, 9000u);
  EXPECT_EQ(seen[1].From.sll_pkttype, PACKET_HOST);
  EXPECT_EQ(seen[1].From.sll_hatype, ARPHRD_LOOPBACK);
  EXPECT_EQ(seen[1].From.sll_protocol, htons(ETH_P_IPV6));
}

TEST(CookedStream, RecordsComeOutWholeHoweverThePipeCutsThem) {
  const std::string stream = twoRecords();
  // Pieces of 1, 7 and 16 bytes cut inside the file header and the record headers, 1000 cuts
  // inside the 2001-byte body, and the last size feeds the stream in one piece. Every way of
  // cutting must yield the same two records.
  for (const size_t piece : {size_t(1), size_t(7), size_t(16), size_t(1000), stream.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    std::vector<Seen> seen;
    // With descriptor -1, bytes reach the reader only through Take.
    TCookedStreamReader reader(-1);
    for (size_t at = 0; at < stream.size(); at += piece) {
      const auto *bytes = reinterpret_cast<const uint8_t *>(stream.data()) + at;
      reader.Take({bytes, std::min(piece, stream.size() - at)}, collect(seen));
    }
    expectTwoRecords(seen);
    // Running out of the bytes handed to Take, between two records, does not end the stream.
    EXPECT_FALSE(reader.Ended());
  }
}

TEST(CookedStream, ThroughAPipeItEndsWhenTheWriterCloses) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string stream = twoRecords();
  ASSERT_EQ(write(ends[1], stream.data(), stream.size()), ssize_t(stream.size()));
  TCookedStreamReader reader(ends[0]);
  std::vector<Seen> seen;
  // 1 << 20 bounds what one Read takes. The result counts the records handed on: two, since the
  // whole stream is already in the pipe.
  EXPECT_EQ(reader.Read(1 << 20, collect(seen)), 2);
  EXPECT_FALSE(reader.Ended()) << "nothing more yet, and the writer is there";
  close(ends[1]);
  // End of file at a record boundary yields 0 records and ends the stream with an empty Error,
  // unlike the stream cut inside a record below.
  EXPECT_EQ(reader.Read(1 << 20, collect(seen)), 0);
  EXPECT_TRUE(reader.Ended());
  EXPECT_EQ(reader.Error(), "");
  expectTwoRecords(seen);
}

// Each damage is in the first record or the header: the reader ends at it
// with its reason and hands on nothing of it.
TEST(CookedStream, ADamagedStreamEndsWithItsReasonBeforeTheDamage) {
  const auto field = [](std::string &stream, size_t at, uint32_t value) {
    std::memcpy(stream.data() + at, &value, sizeof value);
  };
  // The first record header starts right after the file header. Its sub-second part is at +4, its
  // captured length at +8 and its wire length at +12, and those are the offsets the cases write
  // to.
  constexpr size_t kRecord = kPcapFileHeaderLen;
  const struct {
    const char *what;
    size_t at;
    uint32_t value;
    const char *reason;
  } cases[] = {
      {"another magic", 0, kPcapMicrosecondMagic, "its header"},
      {"another link type", 20, 1, "its header"},
      {"a snap length past any record", 16, 1u << 30, "its header"},
      {"no room for the cooked header", kRecord + 8, 15, "a record's header"},
      {"longer than the snap length", kRecord + 8, 2001 + 17, "a record's header"},
      {"shorter on the wire than captured", kRecord + 12, 40, "a record's header"},
      {"nanoseconds past a second", kRecord + 4, 1000000000, "a record's header"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string stream = twoRecords();
    // Traced for each case. A captured length of 15 is one short of the 16-byte cooked header.
    // 2001 + 17 is one more than 2001 bytes plus that header. A wire length of 40 is below the 56
    // bytes captured (40 + 16). 1000000000 nanoseconds is a whole second.
    field(stream, c.at, c.value);
    std::vector<Seen> seen;
    TCookedStreamReader reader(-1);
    reader.Take({reinterpret_cast<const uint8_t *>(stream.data()), stream.size()}, collect(seen));
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(reader.Ended());
    EXPECT_NE(reader.Error().find(c.reason), std::string::npos) << reader.Error();
  }
}

TEST(CookedStream, AStreamCutInsideARecordSaysSo) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string stream = twoRecords();
  // Cutting 100 bytes before the end lands inside the second record's 2001-byte body. The first
  // record is handed on; the second never is.
  const size_t cut = stream.size() - 100;
  ASSERT_EQ(write(ends[1], stream.data(), cut), ssize_t(cut));
  close(ends[1]);
  TCookedStreamReader reader(ends[0]);
  std::vector<Seen> seen;
  // Read is called until Ended, because the test does not fix how many calls it takes to reach the
  // end of file.
  while (!reader.Ended())
    reader.Read(1 << 20, collect(seen));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_NE(reader.Error().find("ends inside a record"), std::string::npos) << reader.Error();
}

} // namespace
