// Rates from per-tick deltas: the last whole second's, and the 10 and 40
// second averages, on the wall clock or the packets' own time stamps.
#include "pipeline/rate_history.h"
#include "pipeline/statistics_view.h"
#include "pipeline/traffic_rates.h"

#include "stats/traffic_class.h"
#include "tests/stats/stats_packets.h"

#include <gtest/gtest.h>

namespace {

constexpr double kDay = 86400;

// `seconds` of ticks, each of `tickSeconds`, carrying `bytesPerSecond` sent
// on one row, then `idleSeconds` of ticks with nothing.
TTrafficRates steady(double bytesPerSecond, double seconds, double tickSeconds,
                     double idleSeconds = 0) {
  TTrafficRates rates;
  for (double t = 0; t < seconds - 1e-9; t += tickSeconds) {
    rates.BeginTick(tickSeconds);
    rates.Add(0, int64_t(bytesPerSecond * tickSeconds), 0);
  }
  for (double t = 0; t < idleSeconds - 1e-9; t += tickSeconds)
    rates.BeginTick(tickSeconds);
  return rates;
}

TEST(TrafficRates, WindowsOfASteadyAndAFallingRate) {
  const struct {
    const char *name;
    double seconds, tick, idle;
    double send, avg10, avg40; // expected, bytes per second
  } cases[] = {
      {"a second", 1, 1, 0, 1000, 1000, 1000},
      {"ten seconds", 10, 1, 0, 1000, 1000, 1000},
      {"a minute", 60, 1, 0, 1000, 1000, 1000},
      {"a minute in ticks of 2 s", 60, 2, 0, 1000, 1000, 1000},
      {"one tick of 10 s (a file read at once)", 10, 10, 0, 1000, 1000, 1000},
      {"then 5 s idle", 60, 1, 5, 0, 500, 875},
      {"then 20 s idle", 60, 1, 20, 0, 0, 500},
      {"then a minute idle", 60, 1, 60, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const TTrafficRates rates = steady(1000, c.seconds, c.tick, c.idle);
    const TRowRates row = rates.Of(0);
    EXPECT_NEAR(row.SendRate, c.send, 1);
    EXPECT_EQ(row.RecvRate, 0);
    // The sliding windows are estimated from two fixed ones: within a tenth.
    EXPECT_NEAR(row.Avg10, c.avg10, 100);
    EXPECT_NEAR(row.Avg40, c.avg40, 100);
    EXPECT_EQ(rates.Of(7).Avg40, 0) << "a row never touched";
  }
}

// A file's time stamps may lie ages apart: the windows after a gap of more
// than 2^32 of them count as they did before it.
TEST(TrafficRates, AClockOfAgesKeepsItsWindows) {
  constexpr double kYear = 365.25 * kDay;
  for (const double years : {1000.0, 1400.0, 100000.0}) {
    SCOPED_TRACE(std::to_string(int64_t(years)) + " years");
    TTrafficRates rates;
    rates.BeginTick(years * kYear);
    rates.Add(0, 500, 0);
    for (int second = 0; second < 60; ++second) {
      rates.BeginTick(1);
      rates.Add(0, 1000, 0);
    }
    const TRowRates row = rates.Of(0);
    EXPECT_EQ(row.SendRate, 1000);
    EXPECT_NEAR(row.Avg10, 1000, 100);
    EXPECT_NEAR(row.Avg40, 1000, 100);
  }
}

TEST(TrafficRates, ShortTicksAndCapturesCountAsTheirSecond) {
  TTrafficRates rates;
  rates.BeginTick(0.001);
  rates.Add(0, 500, 200);
  rates.AddTotals(500, 200, 3);
  EXPECT_EQ(rates.Of(0).SendRate, 500);
  EXPECT_EQ(rates.Of(0).RecvRate, 200);
  EXPECT_EQ(rates.Of(0).Avg10, 700);
  EXPECT_EQ(rates.Totals().SendRate, 500);
  EXPECT_EQ(rates.PacketsPerSecond(), 3);
}

// Ticks of any length: each shares its bytes among the seconds it spans by
// the time it spent in each, and the rate is that of the last whole second.
TEST(TrafficRates, TheRateIsThatOfTheLastWholeSecond) {
  const struct {
    const char *name;
    std::vector<std::pair<double, int64_t>> ticks; // seconds, bytes sent
    double send;
  } cases[] = {
      {"ticks on the seconds", {{1, 100}, {1, 200}, {1, 300}}, 300},
      {"ticks half a second off", {{0.5, 50}, {1, 100}, {1, 200}, {1, 300}}, 100 + 150},
      {"a last tick of part of a second", {{1, 100}, {1, 200}, {0.3, 30}}, 200},
      {"ticks of no time after the last", {{1, 100}, {1, 200}, {0, 0}, {0, 0}}, 200},
      {"one tick over four seconds", {{4, 4000}}, 1000},
      {"then two idle seconds", {{1, 100}, {1, 0}, {1, 0}}, 0},
      {"less than a second: what came so far", {{0.4, 40}}, 40},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TTrafficRates rates;
    for (const auto &[seconds, bytes] : c.ticks) {
      rates.BeginTick(seconds);
      if (bytes > 0) {
        rates.Add(0, bytes, 2 * bytes);
        rates.AddTotals(bytes, 0, bytes / 10);
      }
    }
    EXPECT_NEAR(rates.Of(0).SendRate, c.send, 0.01);
    EXPECT_NEAR(rates.Of(0).RecvRate, 2 * c.send, 0.01);
    EXPECT_NEAR(rates.Totals().SendRate, c.send, 0.01);
    EXPECT_NEAR(rates.PacketsPerSecond(), c.send / 10, 0.01);
  }
}

// A file of 100 packets of 1,000 bytes a second for 10 s, read through the
// table and the view as the tool reads it: ticks on the wall clock, the
// rates on the packets' time stamps.
TEST(TrafficRates, AFileOf100PacketsOf1000BytesASecondGives100000BytesASecond) {
  for (const int ticks : {1, 3, 10}) {
    SCOPED_TRACE(std::to_string(ticks) + " ticks while it is read");
    TTrafficClass table;
    TStatisticsView view;
    view.SetRatesFollowPacketTime(true);
    const TDateTime start = 45000;
    const int packets = 1000;
    for (int i = 0; i < packets; ++i) {
      const TDateTime at = start + (i / 100.0) / kDay;
      table.AddPacket(PortPacket(true, "10.0.0.1", 40000, "10.0.0.2", 443, 1000, kProtoTcp, at));
      if ((i + 1) % (packets / ticks) == 0)
        view.Refresh(table, {});
    }
    view.Refresh(table, {}); // the tool's last refresh after the end
    ASSERT_EQ(view.TrafficCount(), 1);
    // 1,000,000 bytes over the 9.99 s between the first and last stamps.
    EXPECT_NEAR(double(view.TrafficNumber(0, kTrafficAvg10Column)), 100000, 1000);
    EXPECT_NEAR(double(view.TrafficNumber(0, kTrafficAvg40Column)), 100000, 1000);
    EXPECT_EQ(view.TrafficText(0, kTrafficReceiveRateColumn), "0/s");
    if (ticks == 1)
      EXPECT_NEAR(view.TotalRates().SendRate, 100000, 1000);
  }
}

TEST(TrafficRates, ServiceRatesAndTheSummaryLine) {
  TTrafficClass table;
  TStatisticsView view;
  view.SetRatesFollowPacketTime(true);
  for (int i = 0; i < 200; ++i)
    table.AddPacket(PortPacket(i % 2 == 0, i % 2 == 0 ? "10.0.0.1" : "10.0.0.2", 40000,
                               i % 2 == 0 ? "10.0.0.2" : "10.0.0.1", 443, 1500, kProtoTcp,
                               45000 + (i / 100.0) / kDay));
  view.Refresh(table, {});
  ASSERT_EQ(view.ServiceCount(), 2); // the totals and https
  // 150,000 bytes each way over the 1.99 s the stamps span.
  EXPECT_NEAR(double(view.ServiceNumber(1, kServiceSendRateColumn)), 75377, 10);
  EXPECT_EQ(view.ServiceText(1, kServiceSendRateColumn),
            view.ServiceText(1, kServiceReceiveRateColumn));
  const std::string summary = view.Summary();
  // The averages: 300,000 bytes both ways over 1.99 s.
  EXPECT_EQ(summary.substr(summary.rfind("\r\n") + 2),
            "Send Rate 73.6K/s, Receive Rate 73.6K/s, 101 packets/s, Avg 10s 147K/s, Avg 40s "
            "147K/s");
}

} // namespace

namespace {

TEST(RateHistory, KeepsFiveMinutesAndATickWithoutTimeReplacesTheLastPoint) {
  TRateHistory history;
  for (int second = 1; second <= 400; ++second)
    history.Add(second, second, 2 * second);
  ASSERT_EQ(history.Points().size(), 301u);
  EXPECT_EQ(history.Points().front().Seconds, 100);
  EXPECT_EQ(history.Points().back().Receive, 800);
  history.Add(400, 7, 8); // the same time again: the last tick's, corrected
  ASSERT_EQ(history.Points().size(), 301u);
  EXPECT_EQ(history.Points().back().Send, 7);
  history.Clear();
  EXPECT_TRUE(history.Points().empty());
}

} // namespace
