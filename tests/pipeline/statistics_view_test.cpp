// The statistics page as ticks bring it up to date: the summary, the rows'
// numbers and texts, and what each refresh reports as changed.
#include "pipeline/statistics_view.h"

#include "packet/text_separators.h"
#include "stats/traffic_class.h"
#include "tests/stats/stats_packets.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// ChangedColumns holds bit n for column n.
constexpr uint32_t bit(int column) {
  return uint32_t(1) << column;
}

// Builds texts from the view's rows, while tableTraffic and tableServices below build them
// straight from the table, so comparing the two checks that the view mirrors the table.
std::vector<TTrafficRowTexts> shownTraffic(const TStatisticsView &view) {
  std::vector<TTrafficRowTexts> rows;
  for (int32_t row = 0; row < view.TrafficCount(); ++row)
    rows.push_back(TrafficRowTexts(view.Traffic(row)));
  return rows;
}

std::vector<TServiceRowTexts> shownServices(const TStatisticsView &view) {
  std::vector<TServiceRowTexts> rows;
  for (int32_t row = 0; row < view.ServiceCount(); ++row)
    rows.push_back(ServiceRowTexts(view.Service(row)));
  return rows;
}

std::vector<TTrafficRowTexts> tableTraffic(TTrafficClass &table) {
  std::vector<TTrafficRowTexts> rows;
  for (int32_t row = 0; row < table.TotTraffic(); ++row)
    rows.push_back(TrafficRowTexts(TrafficRowOf(*table.GetTraffic(row))));
  return rows;
}

std::vector<TServiceRowTexts> tableServices(const TTrafficClass &table) {
  std::vector<TServiceRowTexts> rows;
  for (int32_t row = 0; row < table.TotService(); ++row)
    rows.push_back(ServiceRowTexts(*table.GetService(row)));
  return rows;
}

class StatisticsView : public ::testing::Test {
protected:
  // Fixed separators make the decimal point "." and the digit grouping ",", so texts like 1.50K
  // and 6,912 do not depend on the machine's settings.
  void SetUp() override { SetTextSeparators(TextSeparators{".", ",", ":"}); }
  // texts_ is passed on every refresh, so changing a language text shows at the next one.
  void refresh() { view_.Refresh(table_, texts_); }

  TTrafficClass table_;
  TSummaryTexts texts_;
  TStatisticsView view_;
};

TEST_F(StatisticsView, SummaryUsesShortSizesGroupedCountsAndTheLanguageTexts) {
  // 1536 bytes in 1234 packets sent, 20971520 bytes in 5678 packets received.
  for (int i = 0; i < 1233; ++i)
    table_.AddPacket(PortPacket(true, "10.0.0.1", 40000, "10.0.0.2", 80, 1));
  // 1233 one-byte packets plus one of 303 bytes make 1536 bytes (1.50K) in 1234 packets.
  table_.AddPacket(PortPacket(true, "10.0.0.1", 40000, "10.0.0.2", 80, 1536 - 1233));
  // 20971520 / 5678 = 3693, and the last packet carries the rest, 20971520 - 3693 * 5677 = 6359,
  // giving exactly 20.0M in 5678 packets.
  const int32_t each = 20971520 / 5678;
  for (int i = 0; i < 5677; ++i)
    table_.AddPacket(PortPacket(false, "10.0.0.2", 80, "10.0.0.1", 40000, each));
  table_.AddPacket(PortPacket(false, "10.0.0.2", 80, "10.0.0.1", 40000, 20971520 - each * 5677));

  // The first refresh spans no time yet: all of it counts as its second.
  refresh();
  // 6,912 packets/s is 1234 + 5678, all counted in the one second the first refresh stands for.
  const std::string rates = "Send Rate 1.50K/s, Receive Rate 20.0M/s, 6,912 packets/s, Avg 10s "
                            "20.0M/s, Avg 40s 20.0M/s";
  EXPECT_EQ(view_.Summary(), "Bytes Sent 1.50K, Received 20.0M\r\nPackage Sent 1,234, Received "
                             "5,678\r\n" +
                                 rates);
  EXPECT_TRUE(view_.SummaryChanged());
  refresh(); // nothing more came, and the first second has not passed
  EXPECT_FALSE(view_.SummaryChanged());

  // Only a language text changes here, yet the summary must still report a change and show "Recv"
  // in both lines.
  texts_.Received = "Recv";
  refresh();
  EXPECT_TRUE(view_.SummaryChanged());
  EXPECT_EQ(view_.Summary(),
            "Bytes Sent 1.50K, Recv 20.0M\r\nPackage Sent 1,234, Recv 5,678\r\n" + rates);
}

TEST_F(StatisticsView, OneConversationGivesOneRowAndTheTotalsAndItsService) {
  table_.AddPacket(PortPacket(true, "192.168.1.5", 40000, "10.1.2.3", 80, 100));
  table_.AddPacket(PortPacket(false, "10.1.2.3", 80, "192.168.1.5", 40000, 1500));
  refresh();
  // The row holds source, destination, protocol, port, service, bytes sent and received, then
  // packets sent and received. The service list starts with a TOTALS row ahead of http.
  EXPECT_EQ(shownTraffic(view_),
            (std::vector<TTrafficRowTexts>{
                {"192.168.1.5", "10.1.2.3", "TCP", "80", "http", "100", "1500", "1", "1"}}));
  EXPECT_EQ(shownServices(view_),
            (std::vector<TServiceRowTexts>{{"TOTALS", "100", "1500", "1", "1", "1"},
                                           {"http", "100", "1500", "1", "1", "1"}}));
  EXPECT_EQ(view_.TrafficChange().FirstAppended, 0);
  EXPECT_EQ(view_.TrafficChange().Appended, 1);
}

TEST_F(StatisticsView, OnlyTheCountersAPacketChangedAreReported) {
  table_.AddPacket(Conversation("10.0.0.1", "10.0.0.9", 80));
  refresh();
  // A second refresh with no new packets must report no changed rows in either list and no
  // appended rows.
  refresh();
  EXPECT_EQ(view_.TrafficChange().FirstChanged, -1) << "nothing changed";
  EXPECT_EQ(view_.ServiceChange().FirstChanged, -1) << "nothing changed";
  EXPECT_EQ(view_.TrafficChange().Appended, 0);

  table_.AddPacket(Conversation("10.0.0.1", "10.0.0.9", 80));
  refresh();
  // Only the sent counters of row 0 moved. In the service list both TOTALS (row 0) and http (row
  // 1) moved, so that span is 0..1.
  const uint32_t sent = bit(kTrafficSendBytesColumn) | bit(kTrafficSendPackagesColumn);
  EXPECT_EQ(view_.TrafficChange().FirstChanged, 0);
  EXPECT_EQ(view_.TrafficChange().LastChanged, 0);
  EXPECT_EQ(view_.TrafficChange().ChangedColumns, sent);
  EXPECT_EQ(view_.ServiceChange().FirstChanged, 0);
  EXPECT_EQ(view_.ServiceChange().LastChanged, 1);
  EXPECT_EQ(view_.ServiceChange().ChangedColumns,
            bit(kServiceSendBytesColumn) | bit(kServiceSendPackagesColumn));
  // Rates are told apart: they move with time, whatever the packets.
  EXPECT_TRUE(view_.TrafficChange().RatesChanged);
}

TEST_F(StatisticsView, NewKeySortingFirstRewritesTheRowsBelowAndAppendsOne) {
  table_.AddPacket(Conversation("10.0.0.1", "10.0.0.9", 80));
  table_.AddPacket(Conversation("10.0.0.1", "10.0.0.1", 80));
  refresh();
  table_.AddPacket(Conversation("10.0.0.1", "10.0.0.3", 443)); // sorts between them
  refresh();
  ASSERT_EQ(view_.TrafficCount(), 3);
  EXPECT_EQ(TrafficCellText(view_.Traffic(1), kDestIpColumn), "10.0.0.3");
  EXPECT_EQ(TrafficCellText(view_.Traffic(2), kDestIpColumn), "10.0.0.9");
  // Row 0 still shows the same conversation; row 1 now shows the new one.
  EXPECT_EQ(view_.TrafficChange().FirstChanged, 1);
  EXPECT_EQ(view_.TrafficChange().LastChanged, 1);
  EXPECT_EQ(view_.TrafficChange().FirstAppended, 2);
  EXPECT_EQ(view_.TrafficChange().Appended, 1);
}

// Whatever packets come between refreshes, the rows shown equal the table's,
// and every row whose texts changed lies in the span reported: a refresh
// copies only the conversations the table noted, so a missed note would
// leave a row stale.
TEST_F(StatisticsView, RowsFollowTheTableThroughManyRefreshesAndAClear) {
  std::mt19937 random(7);
  std::vector<TTrafficRowTexts> before;
  for (int round = 0; round < 30; ++round) {
    // Clearing the table at round 20 shrinks it below the view, which must then rebuild.
    if (round == 20)
      table_.Clear();
    // Up to 199 packets a round go to 200 possible remotes on ports 1 to 3, so rows both appear
    // and grow.
    const int packets = int(random() % 200);
    for (int k = 0; k < packets; ++k) {
      const std::string remote =
          "10.0." + std::to_string(random() % 4) + "." + std::to_string(random() % 50);
      table_.AddPacket(PortPacket(random() % 2 == 0, "10.9.0.1", 40000, remote,
                                  int32_t(1 + random() % 3), int32_t(60 + random() % 1400)));
    }
    refresh();
    const std::vector<TTrafficRowTexts> now = shownTraffic(view_);
    ASSERT_EQ(now, tableTraffic(table_)) << "round " << round;
    ASSERT_EQ(shownServices(view_), tableServices(table_)) << "round " << round;
    const TListChange &change = view_.TrafficChange();
    // Unless the list was rebuilt, appended rows start right after the old count. Every cell that
    // changed in an old row must lie inside FirstChanged..LastChanged, with its column's bit set.
    if (!change.Rebuilt) {
      EXPECT_EQ(change.FirstAppended, int32_t(before.size()));
      for (size_t row = 0; row < before.size(); ++row)
        for (int column = 0; column < kTrafficColumnCount; ++column)
          if (before[row][size_t(column)] != now[row][size_t(column)]) {
            EXPECT_LE(change.FirstChanged, int32_t(row)) << "round " << round;
            EXPECT_GE(change.LastChanged, int32_t(row)) << "round " << round;
            EXPECT_NE(change.ChangedColumns & bit(column), 0u) << "round " << round;
          }
    }
    before = now;
  }
}

TEST_F(StatisticsView, ListsWithMoreRowsThanTheTableAreRebuilt) {
  table_.AddPacket(Conversation("10.0.0.1", "10.0.0.2", 80));
  table_.AddPacket(Conversation("10.0.0.1", "10.0.0.3", 53));
  refresh();
  // After the clear the table has one conversation, while the view still has two rows.
  table_.Clear();
  table_.AddPacket(Conversation("10.0.0.1", "10.0.0.4", 22));
  refresh();
  EXPECT_TRUE(view_.TrafficChange().Rebuilt);
  EXPECT_TRUE(view_.ServiceChange().Rebuilt);
  ASSERT_EQ(view_.TrafficCount(), 1);
  EXPECT_EQ(TrafficCellText(view_.Traffic(0), kDestIpColumn), "10.0.0.4");
  ASSERT_EQ(view_.ServiceCount(), 2);
  // The service list keeps its TOTALS row, with ssh for port 22 as row 1.
  EXPECT_EQ(ServiceCellText(view_.Service(1), kServiceColumn), "ssh");
}

TEST_F(StatisticsView, StartClearsTheConversationRowsButKeepsTheServices) {
  table_.AddPacket(Conversation("10.0.0.1", "10.0.0.2", 80));
  refresh();
  view_.ClearTraffic();
  EXPECT_EQ(view_.TrafficCount(), 0);
  // The two service rows, TOTALS and http, stay.
  EXPECT_EQ(view_.ServiceCount(), 2);
  table_.AddPacket(Conversation("10.0.0.1", "10.0.0.3", 80));
  // The table still holds the first conversation, so this refresh must bring back both rows, not
  // only the new one.
  refresh();
  EXPECT_EQ(shownTraffic(view_), tableTraffic(table_));
}

} // namespace

namespace {

// Past the table's bound a conversation's number goes to a new one: the view
// starts that row anew, the "(others)" row shows what it took over, and its
// rate holds only bytes no earlier tick showed.
TEST_F(StatisticsView, ConversationsPushedOutGoToTheOthersRowWithoutARateSpike) {
  table_.SetMaxConversations(2);
  table_.Clear();
  view_.SetRatesFollowPacketTime(true);
  // Packet times are days from a base of 1.0, so the seconds passed in map to refresh ticks.
  const auto at = [](double seconds) { return 1.0 + seconds / 86400; };
  const auto sent = [&](const char *remote, int32_t bytes, double seconds) {
    table_.AddPacket(
        PortPacket(true, "10.0.0.1", 40000, remote, 80, bytes, kProtoTcp, at(seconds)));
  };
  struct Shown {
    std::string remote;
    int64_t bytes, sendRate;
    bool operator==(const Shown &) const = default;
  };
  const auto shown = [&] {
    std::vector<Shown> rows;
    for (int32_t row = 0; row < view_.TrafficCount(); ++row)
      rows.push_back({view_.TrafficText(row, kDestIpColumn),
                      view_.TrafficNumber(row, kTrafficSendBytesColumn),
                      view_.TrafficNumber(row, kTrafficSendRateColumn)});
    return rows;
  };
  sent("10.0.0.2", 100, 0);
  sent("10.0.0.3", 200, 0);
  refresh();
  sent("10.0.0.3", 50, 1);
  refresh();
  sent("10.0.0.4", 300, 2); // 10.0.0.2 was idle longest
  refresh();
  EXPECT_EQ(shown(), (std::vector<Shown>{
                         {"(others)", 100, 0}, {"10.0.0.3", 250, 0}, {"10.0.0.4", 300, 300}}));
  EXPECT_EQ(view_.TrafficText(0, kSourceIpColumn), "(others)");
  // The summary gains a line counting folded conversations and the bound.
  EXPECT_NE(view_.Summary().find("\r\nConversations folded into (others) rows: 1 "
                                 "(MaxConversations 2)"),
            std::string::npos)
      << view_.Summary();

  sent("10.0.0.2", 10, 3); // back, and 10.0.0.4 goes: 10.0.0.3 had a packet since
  refresh();
  EXPECT_EQ(shown(),
            (std::vector<Shown>{{"(others)", 400, 0}, {"10.0.0.2", 10, 10}, {"10.0.0.3", 250, 0}}));
  // The rows' sent bytes, 400 + 10 + 250 = 660, equal the table total of 100 + 200 + 50 + 300 +
  // 10, so folding neither lost nor double-counted bytes.
  int64_t rowsSent = 0;
  for (int32_t row = 0; row < view_.TrafficCount(); ++row)
    rowsSent += view_.Traffic(row).BytesSent;
  TServiceInfo totals;
  table_.GetTotals(totals);
  EXPECT_EQ(rowsSent, totals.BytesSent);
  EXPECT_EQ(shownTraffic(view_), tableTraffic(table_));
}

} // namespace
