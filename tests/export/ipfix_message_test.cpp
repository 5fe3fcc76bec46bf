// IPFIX messages as RFC 7011 lays them out: the header's length, export
// time, sequence number and domain; templates first; records split over
// messages that each fit one datagram. And the exporter's flow times: the
// packets' Unix times, whatever the zone.
#include "export/ipfix_message.h"

#include "base/date_time.h"
#include "capture/pcap_binding.h"
#include "export/ipfix_exporter.h"
#include "tests/support/saved_environment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <time.h>
#include <vector>

namespace {

uint16_t be16(const std::string &bytes, size_t at) {
  return uint16_t(uint8_t(bytes[at]) << 8 | uint8_t(bytes[at + 1]));
}

uint32_t be32(const std::string &bytes, size_t at) {
  return uint32_t(be16(bytes, at)) << 16 | be16(bytes, at + 2);
}

// The sets of a message: {set id, records in it} with `recordBytes` per set id.
std::vector<std::pair<uint16_t, size_t>> setsOf(const std::string &message) {
  std::vector<std::pair<uint16_t, size_t>> sets;
  for (size_t at = 16; at + 4 <= message.size();) {
    const uint16_t id = be16(message, at);
    const uint16_t length = be16(message, at + 2);
    EXPECT_GE(length, 4u);
    const size_t perRecord = id == TIpfixEncoder::kIpv4Template ? 46 : id == 257 ? 70 : 1;
    sets.emplace_back(id, id == 2 ? 2 : (length - 4) / perRecord);
    if (id != 2)
      EXPECT_EQ((length - 4) % perRecord, 0u) << "set " << id;
    at += length;
  }
  return sets;
}

TEST(IpfixMessage, RecordsSplitIntoDatagramsWithTheirSequenceNumbers) {
  std::vector<TFlowRecord> records(100);
  for (size_t i = 0; i < records.size(); ++i)
    records[i].IpVersion = i % 3 == 0 ? 6 : 4;
  TIpfixEncoder encoder(42);
  const std::vector<std::string> messages = encoder.Encode(records, 1700000000, true);
  ASSERT_GT(messages.size(), 1u);
  uint32_t sequence = 0;
  size_t carried = 0;
  for (size_t m = 0; m < messages.size(); ++m) {
    SCOPED_TRACE(m);
    const std::string &message = messages[m];
    EXPECT_LE(message.size(), TIpfixEncoder::kMostMessageBytes);
    EXPECT_EQ(be16(message, 0), 10);
    EXPECT_EQ(be16(message, 2), message.size());
    EXPECT_EQ(be32(message, 4), 1700000000u);
    EXPECT_EQ(be32(message, 8), sequence) << "data records sent before this message";
    EXPECT_EQ(be32(message, 12), 42u);
    const auto sets = setsOf(message);
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.front().first == 2, m == 0) << "the templates go first, once";
    for (const auto &[id, count] : sets)
      if (id != 2) {
        sequence += uint32_t(count);
        carried += count;
      }
  }
  EXPECT_EQ(carried, records.size());
  EXPECT_EQ(encoder.Sequence(), 100u);

  // Later messages go on counting; templates alone make a message too.
  const std::vector<std::string> refresh = encoder.Encode({}, 1700000060, true);
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(be32(refresh[0], 8), 100u);
  EXPECT_EQ(setsOf(refresh[0]).size(), 1u);
  EXPECT_TRUE(encoder.Encode({}, 1700000061, false).empty());
}

// A flow's times are the Unix times of its packets, whatever the zone the
// engines' local stamps were taken in. The exporter is made over memory that
// held other bytes, as a heap block may: a member it leaves unset then shows.
TEST(IpfixExporter, FlowTimesAreThePacketsUnixTimesInAnyZone) {
  constexpr int64_t kUnixSeconds = 1700000000; // 2023-11-14 22:13:20 UTC
  {
    const SavedEnvironment saved({"TZ"});
    for (const char *zone : {"UTC", "EST5", "IST-5:30", "UTC-1"}) {
      SCOPED_TRACE(zone);
      SavedEnvironment::Put("TZ", zone);
      tzset();
      // As the engines stamp a packet: local days, shifted by the zone's offset.
      const TDateTime stamp = DateTimeFromUnix(kUnixSeconds, 250000, -GetTimeZoneBias() / 1440.0);
      alignas(TIpfixExporter) unsigned char memory[sizeof(TIpfixExporter)];
      std::memset(memory, 0xA5, sizeof memory);
      auto *exporter = new (memory) TIpfixExporter(TIpfixOptions{});
      EXPECT_EQ(exporter->UnixMilliseconds(stamp), uint64_t(kUnixSeconds) * 1000 + 250);
      exporter->~TIpfixExporter();
    }
  }
  tzset(); // the zone put back
}

} // namespace
