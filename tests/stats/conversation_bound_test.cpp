// The bound on the conversation table: which conversations go into the
// "(others)" rows, and that every count stays where the totals find it.
#include "stats/traffic_class.h"

#include "tests/stats/stats_packets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// "10.0.0.1 10.0.0.2 80 bytes" for a conversation, "(others) 80 bytes" for
// a service's row of pushed-out conversations.
std::string rowText(const TTrafficInfo &row) {
  // Sent plus received bytes, so a row's text doesn't depend on which direction the bytes went.
  const std::string counts = std::to_string(row.BytesSent + row.BytesRecv);
  // A Protocol value for which IsOthersKey holds marks a folded row. It has no addresses, so only
  // the port and counts are shown.
  if (IsOthersKey(row.Protocol))
    return std::string(kOthersText) + " " + std::to_string(row.Port) + " " + counts;
  return AddrToText(row.LocalIP) + " " + AddrToText(row.RemoteIP) + " " + std::to_string(row.Port) +
         " " + counts;
}

// A multiset, because row order isn't checked and two rows could read alike.
std::multiset<std::string> rows(TTrafficClass &table) {
  std::multiset<std::string> texts;
  for (int32_t i = 0; i < table.TotTraffic(); ++i)
    texts.insert(rowText(*table.GetTraffic(i)));
  return texts;
}

// The rows' sums against the totals, and every service row's counters
// against a table without a bound that counted the same packets (Hosts
// aside: a conversation that comes back after it went counts again).
void expectExact(TTrafficClass &bounded, const std::vector<TPacketInfo> &packets) {
  // The bound is applied at Clear, so Clear has to follow SetMaxConversations.
  TTrafficClass unbounded;
  unbounded.SetMaxConversations(0);
  unbounded.Clear();
  for (const TPacketInfo &p : packets)
    unbounded.AddPacket(p);
  // Summing every row, (others) rows included, must give the totals: folding moves counts between
  // rows but never drops them.
  TServiceInfo totals, sums;
  bounded.GetTotals(totals);
  for (int32_t i = 0; i < bounded.TotTraffic(); ++i) {
    const TTrafficInfo &row = *bounded.GetTraffic(i);
    sums.BytesSent += row.BytesSent;
    sums.BytesRecv += row.BytesRecv;
    sums.PacketsSent += row.PacketsSent;
    sums.PacketsRecv += row.PacketsRecv;
  }
  EXPECT_EQ(std::tie(sums.BytesSent, sums.BytesRecv, sums.PacketsSent, sums.PacketsRecv),
            std::tie(totals.BytesSent, totals.BytesRecv, totals.PacketsSent, totals.PacketsRecv));
  // Services are compared by index, so both tables must list them in the same order.
  ASSERT_EQ(bounded.TotService(), unbounded.TotService());
  for (int32_t i = 0; i < bounded.TotService(); ++i) {
    const TServiceInfo &a = *bounded.GetService(i);
    const TServiceInfo &b = *unbounded.GetService(i);
    EXPECT_EQ(std::tie(a.Port, a.BytesSent, a.BytesRecv, a.PacketsSent, a.PacketsRecv),
              std::tie(b.Port, b.BytesSent, b.BytesRecv, b.PacketsSent, b.PacketsRecv))
        << "service row " << i;
  }
}

// The bytes argument is the frame length, which rowText counts as bytes sent.
TPacketInfo to(std::string_view remote, int32_t port, int32_t bytes) {
  return PortPacket(true, "10.0.0.1", 40000, remote, port, bytes);
}

TEST(ConversationBound, TheLeastRecentlyActiveGoIntoTheirServicesOthersRow) {
  struct Case {
    const char *what;
    uint32_t bound;
    std::vector<TPacketInfo> packets;
    std::multiset<std::string> rows;
    uint64_t folded;
  };
  const Case cases[] = {
      {"under the bound nothing moves",
       3,
       {to("10.0.0.2", 80, 100), to("10.0.0.3", 80, 200), to("10.0.0.2", 80, 10)},
       {"10.0.0.1 10.0.0.2 80 110", "10.0.0.1 10.0.0.3 80 200"},
       0},
      {"a conversation active again is spared, the idle one goes",
       2,
       {to("10.0.0.2", 80, 100), to("10.0.0.3", 80, 200), to("10.0.0.2", 80, 10),
        to("10.0.0.4", 80, 300)},
       {"10.0.0.1 10.0.0.2 80 110", "10.0.0.1 10.0.0.4 80 300", "(others) 80 200"},
       1},
      {"one (others) row per service",
       2,
       {to("10.0.0.2", 80, 100), to("10.0.0.3", 443, 200), to("10.0.0.4", 80, 300),
        to("10.0.0.5", 443, 400)},
       {"10.0.0.1 10.0.0.4 80 300", "10.0.0.1 10.0.0.5 443 400", "(others) 80 100",
        "(others) 443 200"},
       2},
      {"a conversation pushed out that comes back starts anew, its past in (others)",
       2,
       {to("10.0.0.2", 80, 100), to("10.0.0.3", 80, 200), to("10.0.0.4", 80, 300),
        to("10.0.0.2", 80, 7)},
       {"10.0.0.1 10.0.0.4 80 300", "10.0.0.1 10.0.0.2 80 7", "(others) 80 300"},
       2},
      {"a bound of one keeps the newest",
       1,
       {to("10.0.0.2", 53, 100), to("10.0.0.3", 53, 200), to("10.0.0.4", 53, 300)},
       {"10.0.0.1 10.0.0.4 53 300", "(others) 53 300"},
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TTrafficClass table;
    // Clear must follow, since the bound takes effect only at the next Clear.
    table.SetMaxConversations(c.bound);
    table.Clear();
    for (const TPacketInfo &p : c.packets)
      table.AddPacket(p);
    EXPECT_EQ(rows(table), c.rows);
    // Folded counts conversations pushed out, not packets or bytes.
    EXPECT_EQ(table.Folded(), c.folded);
    expectExact(table, c.packets);
  }
}

TEST(ConversationBound, IPv4AndIPv6ConversationsOfAServiceShareItsOthersRow) {
  TTrafficClass table;
  table.SetMaxConversations(1);
  table.Clear();
  const std::vector<TPacketInfo> packets{
      Ip6Packet(true, "2001:db8::1", 40000, "2001:db8::2", 443, 100),
      to("10.0.0.2", 443, 200),
      Ip6Packet(true, "2001:db8::1", 40000, "2001:db8::3", 443, 300),
  };
  for (const TPacketInfo &p : packets)
    table.AddPacket(p);
  EXPECT_EQ(rows(table).count("(others) 443 300"), 1u);
  EXPECT_EQ(table.TotTraffic(), 2);
  expectExact(table, packets);
}

// Conversations pushed out leave the index as if never there: every key is
// found again by the one row that holds it, and none twice, however the
// removals shifted the probes.
TEST(ConversationBound, TheIndexFindsEveryKeptConversationAfterManyRemovals) {
  TTrafficClass table;
  table.SetMaxConversations(40);
  table.Clear();
  // A fixed seed makes the packet sequence, and any failure, repeat.
  std::mt19937 random(7);
  std::vector<TPacketInfo> packets;
  for (int i = 0; i < 5000; ++i) {
    const int remote = int(random() % 300);
    // A few busy conversations among many that come once or twice.
    const int host = remote < 200 ? remote : remote % 10;
    packets.push_back(to("10.1." + std::to_string(host / 250) + "." + std::to_string(host % 250),
                         80 + host % 3, 60 + i % 7));
    table.AddPacket(packets.back());
    // After each packet the number LastConversation reports must lead to a row with this packet's
    // remote address.
    const TTrafficInfo &counted = table.TrafficByCreation(table.LastConversation());
    ASSERT_EQ(counted.RemoteIP, packets.back().DstAddr) << "packet " << i;
  }
  std::set<std::tuple<uint32_t, uint16_t, uint16_t>> keys;
  int32_t conversations = 0;
  for (int32_t i = 0; i < table.TotTraffic(); ++i) {
    const TTrafficInfo &row = *table.GetTraffic(i);
    if (IsOthersKey(row.Protocol))
      continue;
    ++conversations;
    EXPECT_TRUE(keys.insert({row.RemoteIP, row.Port, row.Protocol}).second) << rowText(row);
  }
  // Far more than 40 distinct remotes came, so exactly 40 conversation rows remain.
  EXPECT_EQ(conversations, 40);
  EXPECT_GT(table.Folded(), 0u);
  expectExact(table, packets);
}

TEST(ConversationBound, ReadersLearnWhichNumbersWentToAnotherConversation) {
  TTrafficClass table;
  table.SetMaxConversations(2);
  table.Clear();
  // Recording is switched on before any packet, so every replacement from here on is kept until
  // taken.
  table.TrackChanges(true);
  table.AddPacket(to("10.0.0.2", 80, 100));
  table.AddPacket(to("10.0.0.3", 443, 200));
  std::vector<uint32_t> changed;
  std::vector<TTrafficClass::TReplaced> replaced;
  // Taking empties the lists, so the checks below see only what the later packets caused.
  table.TakeReplaced(replaced);
  table.TakeChanged(changed);
  EXPECT_TRUE(replaced.empty());

  table.AddPacket(to("10.0.0.4", 80, 300)); // takes 10.0.0.2's number 0
  EXPECT_EQ(table.LastReplaced(), 0u);
  EXPECT_EQ(table.LastConversation(), 0u);
  table.AddPacket(to("10.0.0.5", 80, 1)); // takes 10.0.0.3's number 1
  table.AddPacket(to("10.0.0.6", 80, 1)); // number 0 again: listed once
  table.TakeReplaced(replaced);
  ASSERT_EQ(replaced.size(), 2u);
  EXPECT_EQ(replaced[0].Index, 0u);
  EXPECT_EQ(rowText(table.TrafficByCreation(replaced[0].Others)), "(others) 80 400");
  EXPECT_EQ(replaced[1].Index, 1u);
  EXPECT_EQ(rowText(table.TrafficByCreation(replaced[1].Others)), "(others) 443 200");
  table.AddPacket(to("10.0.0.6", 80, 1));
  EXPECT_EQ(table.LastReplaced(), TTrafficClass::kNoConversation) << "a known conversation";
}

TEST(ConversationBound, TheBoundTakesEffectAtTheNextClear) {
  TTrafficClass table;
  EXPECT_EQ(table.MaxConversations(), TTrafficClass::kDefaultMaxConversations);
  table.SetMaxConversations(1);
  table.AddPacket(to("10.0.0.2", 80, 100));
  table.AddPacket(to("10.0.0.3", 80, 100));
  // The bound of one isn't used before the first Clear, so two conversations fold nothing.
  EXPECT_EQ(table.Folded(), 0u);
  table.Clear();
  EXPECT_EQ(table.MaxConversations(), 1u);
  table.AddPacket(to("10.0.0.2", 80, 100));
  table.AddPacket(to("10.0.0.3", 80, 100));
  EXPECT_EQ(table.Folded(), 1u);
  table.SetMaxConversations(0);
  table.Clear();
  // A bound of zero selects the default at Clear, and Clear also resets Folded to zero.
  EXPECT_EQ(table.MaxConversations(), TTrafficClass::kDefaultMaxConversations);
  EXPECT_EQ(table.Folded(), 0u);
}

} // namespace
