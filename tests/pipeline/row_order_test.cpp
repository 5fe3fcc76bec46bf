// The sorted conversation list against a full sort made afresh after every
// tick, for each kind of column, both ways.
#include "pipeline/row_order.h"

#include "packet/ip6_text.h"
#include "stats/traffic_class.h"
#include "tests/stats/stats_packets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// An address as a number to compare: the version first, then the bytes.
std::tuple<int, std::string> addressOrder(const std::string &text) {
  uint32_t v4 = 0;
  if (TryTextToAddr(text, v4)) {
    const uint32_t value = __builtin_bswap32(v4);
    return {4, std::string{char(value >> 24), char(value >> 16), char(value >> 8), char(value)}};
  }
  TIp6Address v6{};
  TryTextToIp6(text, v6);
  return {6, std::string(v6.begin(), v6.end())};
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string text) {
  for (char &c : text)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What the rows must be: every conversation, sorted by what its cell shows.
std::vector<uint32_t> expectedOrder(const TStatisticsView &view, int32_t column, bool descending) {
  // Rows are conversation indices 0..TrafficCount-1; the sort below permutes them.
  std::vector<uint32_t> rows(size_t(view.TrafficCount()));
  for (uint32_t i = 0; i < rows.size(); ++i)
    rows[i] = i;
  const auto compare = [&](uint32_t a, uint32_t b) -> int {
    // Address columns compare by addressOrder, protocol and service names compare case-blind, and
    // every other column compares by the view's int64 number.
    if (column == kSourceIpColumn || column == kDestIpColumn) {
      const auto x = addressOrder(view.TextOf(a, column));
      const auto y = addressOrder(view.TextOf(b, column));
      return x < y ? -1 : y < x ? 1 : 0;
    }
    if (column == kPackageTypeColumn || column == kServiceNameColumn) {
      return lower(view.TextOf(a, column)).compare(lower(view.TextOf(b, column)));
    }
    const int64_t x = view.NumberOf(a, column), y = view.NumberOf(b, column);
    return x < y ? -1 : x > y ? 1 : 0;
  };
  // Equal cells fall back to ascending index in both directions, so there is one exact expected
  // order, and TRowOrder must break ties the same way.
  std::sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
    const int order = compare(a, b);
    if (order != 0)
      return descending ? order > 0 : order < 0;
    return a < b;
  });
  return rows;
}

// Reads the order's visible rows top to bottom as conversation indices.
std::vector<uint32_t> shown(const TRowOrder &order) {
  std::vector<uint32_t> rows;
  for (int32_t row = 0; row < order.size(); ++row)
    rows.push_back(order.IndexAt(row));
  return rows;
}

TEST(RowOrder, EachKindOfColumnKeepsAFullSortsOrderTickAfterTick) {
  // The remotes mix IPv4, IPv6 and a v4-mapped IPv6 address, chosen so that text order and numeric
  // order differ.
  const char *remotes[] = {"10.0.0.9", "10.0.0.10",   "9.255.0.1", "200.1.1.1",
                           "::1",      "2001:db8::2", "fe80::1",   "::ffff:10.0.0.1"};
  const int32_t ports[] = {22, 53, 80, 256, 443, 1024, 8080, 40000};
  const struct {
    const char *name;
    int32_t column;
  } columns[] = {
      {"addresses", kDestIpColumn},       {"protocol names", kPackageTypeColumn},
      {"ports", kServicePortColumn},      {"service names", kServiceNameColumn},
      {"bytes", kTrafficSendBytesColumn}, {"packets", kTrafficReceivePackagesColumn},
      {"a rate", kTrafficSendRateColumn}, {"an average", kTrafficAvg40Column},
  };
  for (const auto &c : columns) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (descending ? ", descending" : ""));
      // The fixed seed gives every column and direction the same packet stream.
      std::mt19937 random(7);
      TTrafficClass table;
      TStatisticsView view;
      view.SetRatesFollowPacketTime(true);
      TRowOrder order;
      order.SetSort(c.column, descending);
      double seconds = 0;
      for (int tick = 0; tick < 120; ++tick) {
        // Few packets a tick: most rows sit idle while the clock moves on, and
        // their averages fall without a packet of theirs.
        const int packets = tick % 7 == 3 ? 0 : int(random() % 6);
        for (int i = 0; i < packets; ++i) {
          const char *remote = remotes[random() % std::size(remotes)];
          const int32_t port = ports[random() % std::size(ports)];
          const bool send = random() % 2 == 0;
          const bool v6 = std::string(remote).find(':') != std::string::npos;
          const int32_t length = 60 + int32_t(random() % 1400);
          // Times are in days: a base of 45000 plus the elapsed seconds over 86400, with packets
          // 0.01 s apart inside a tick and ticks 1 s apart.
          const TDateTime at = 45000 + (seconds + i * 0.01) / 86400;
          // A sent packet runs from the local address and port 40000 to the remote's port, and a
          // received one runs back. A third of the IPv4 packets are UDP, so protocol names differ.
          TPacketInfo p = v6 ? Ip6Packet(send, send ? "2001:db8::10" : remote, send ? 40000 : port,
                                         send ? remote : "2001:db8::10", send ? port : 40000,
                                         length, kProtoTcp, at)
                             : PortPacket(send, send ? "10.0.0.1" : remote, send ? 40000 : port,
                                          send ? remote : "10.0.0.1", send ? port : 40000, length,
                                          random() % 3 == 0 ? kProtoUdp : kProtoTcp, at);
          table.AddPacket(p);
        }
        seconds += 1;
        view.Refresh(table, {});
        order.Update(view);
        // Each tick's incremental order must equal a full sort of the same view.
        ASSERT_EQ(shown(order), expectedOrder(view, c.column, descending)) << "tick " << tick;
      }
      // More than 40 rows by the end means the comparison covered a sizable list.
      EXPECT_GT(order.size(), 40);
    }
  }
}

TEST(RowOrder, TheKeyOrderShowsNoRowsOfItsOwnAndASortCanBeLeft) {
  TTrafficClass table;
  TStatisticsView view;
  table.AddPacket(Conversation("10.0.0.1", "10.0.0.9", 80));
  table.AddPacket(Conversation("10.0.0.1", "10.0.0.2", 443));
  view.Refresh(table, {});
  TRowOrder order;
  // With no sort set, the order holds no rows and reports itself unsorted.
  order.Update(view);
  EXPECT_FALSE(order.Sorted());
  EXPECT_EQ(order.size(), 0);
  // Descending by port: 443 (index 1) comes before 80 (index 0), and RowOf maps index 0 back to
  // row 1.
  order.SetSort(kServicePortColumn, true);
  order.Update(view);
  EXPECT_EQ(shown(order), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(order.RowOf(0), 1);
  // Column -1 leaves the sort, and the order is empty again.
  order.SetSort(-1, false);
  order.Update(view);
  EXPECT_EQ(order.size(), 0);
}

} // namespace

namespace {

// The rows a filter keeps, in the list's own order or sorted, tick by tick.
TEST(RowOrder, AFilterKeepsTheRowsWhoseAddressesOrServiceContainItsText) {
  const struct {
    const char *text;
    int32_t column;
  } cases[] = {
      {"10.0.0", -1}, {"2001:DB8", -1},       {"HTTPS", kTrafficSendBytesColumn},
      {"::1", -1},    {"nothing at all", -1}, {"9", kDestIpColumn},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " sorted by " + std::to_string(c.column));
    TTrafficClass table;
    TStatisticsView view;
    TRowOrder order;
    order.SetFilter(c.text);
    order.SetSort(c.column, true);
    const char *remotes[] = {"10.0.0.9", "192.168.0.1", "::1", "2001:db8::9"};
    const int32_t ports[] = {443, 80, 22};
    // Remotes cycle every 4 ticks and ports every 3, so the 12 ticks add 12 distinct
    // conversations, one per refresh.
    for (int tick = 0; tick < 12; ++tick) {
      const char *remote = remotes[tick % 4];
      const bool v6 = std::string(remote).find(':') != std::string::npos;
      const int32_t port = ports[tick % 3];
      table.AddPacket(v6 ? Ip6Packet(true, "2001:db8::10", 40000, remote, port, 60 + tick)
                         : PortPacket(true, "10.0.0.1", 40000, remote, port, 60 + tick));
      view.Refresh(table, {});
      order.Update(view);
      // What must show: the matching rows, in the chosen order.
      std::vector<uint32_t> expected;
      const std::string wanted = lower(c.text);
      // The expected rows are the view's own key order when unsorted, or a full descending sort,
      // kept where source, destination or service name contains the filter text case-blind.
      for (const uint32_t index :
           c.column < 0 ? [&] {
             std::vector<uint32_t> keyOrder;
             for (int32_t row = 0; row < view.TrafficCount(); ++row)
               keyOrder.push_back(view.IndexAt(row));
             return keyOrder;
           }()
                        : expectedOrder(view, c.column, true)) {
        bool match = false;
        for (const int32_t column : {kSourceIpColumn, kDestIpColumn, kServiceNameColumn})
          match = match || lower(view.TextOf(index, column)).find(wanted) != std::string::npos;
        if (match)
          expected.push_back(index);
      }
      ASSERT_EQ(shown(order), expected) << "tick " << tick;
    }
  }
}

} // namespace

namespace {

// A flood touches more rows than a tick moves: the rest follow in the next
// ticks, and new rows always appear at once.
TEST(RowOrder, RowsBeyondATicksShareMoveInTheNextTicks) {
  TTrafficClass table;
  TStatisticsView view;
  view.SetRatesFollowPacketTime(true);
  // The argument 3 limits how many already-known rows move in one Update, as the rest of this test
  // relies on.
  TRowOrder order(3);
  order.SetSort(kTrafficSendBytesColumn, true);
  // Twenty conversations with 100 bytes each tie, so they sit in index order.
  for (int i = 0; i < 20; ++i)
    table.AddPacket(PortPacket(true, "10.0.0.1", 40000, "10.0.1." + std::to_string(i), 80, 100));
  view.Refresh(table, {});
  order.Update(view);
  ASSERT_EQ(shown(order), expectedOrder(view, kTrafficSendBytesColumn, true));
  // Ten rows grow, in reverse order of their place; and one row is new.
  for (int i = 0; i < 10; ++i)
    table.AddPacket(
        PortPacket(true, "10.0.0.1", 40000, "10.0.1." + std::to_string(i), 80, 100 * (i + 1)));
  // Rows 0..9 grew by 100*(i+1), so row 9 (now 1100 bytes) must climb furthest. The new
  // conversation, index 20 with 5000 bytes, beats them all and must take row 0 at once.
  table.AddPacket(PortPacket(true, "10.0.0.1", 40000, "10.0.2.1", 80, 5000));
  view.Refresh(table, {});
  order.Update(view);
  EXPECT_EQ(order.size(), 21) << "the new row is there at once";
  EXPECT_EQ(order.IndexAt(0), 20u) << "and in its place";
  EXPECT_NE(shown(order), expectedOrder(view, kTrafficSendBytesColumn, true))
      << "three of the ten moved";
  // Ten moved rows at three per Update take this Update plus three more (3 + 3 + 3 + 1), after
  // which the order matches a full sort again.
  for (int tick = 0; tick < 3; ++tick) {
    view.Refresh(table, {});
    order.Update(view);
  }
  EXPECT_EQ(shown(order), expectedOrder(view, kTrafficSendBytesColumn, true));
}

} // namespace
