#pragma once

#include "packet/packet_info.h"
#include "pipeline/traffic_rates.h"
#include "programs/program_table.h"
#include "stats/traffic_class.h"
#include "stats/traffic_info.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Columns of the conversation list, in display order.
enum ETrafficColumn {
  kSourceIpColumn,
  kDestIpColumn,
  kPackageTypeColumn,
  kServicePortColumn,
  kServiceNameColumn,
  kTrafficSendBytesColumn,
  kTrafficReceiveBytesColumn,
  kTrafficSendPackagesColumn,
  kTrafficReceivePackagesColumn,
  kTrafficSendRateColumn,
  kTrafficReceiveRateColumn,
  kTrafficAvg10Column,
  kTrafficAvg40Column,
  kRemoteHostColumn,
  kFirstSeenColumn,
  kLastSeenColumn,
  kProgramColumn,
  kTrafficColumnCount
};

// Columns of the service list, in display order.
enum EServiceColumn {
  kServiceColumn,
  kServiceSendBytesColumn,
  kServiceReceiveBytesColumn,
  kServiceSendPackagesColumn,
  kServiceReceivePackagesColumn,
  kHostsColumn,
  kServiceSendRateColumn,
  kServiceReceiveRateColumn,
  kServiceColumnCount
};

// The column captions. The first ones are not translated ("Sevice Port" is
// the caption users know); the later ones are these texts unless the
// language file has others (settings/interface_texts.h).
inline constexpr std::array<const char *, kTrafficColumnCount> kTrafficCaptions{
    "Source IP",    "Dest IP",       "Package Type",  "Sevice Port",      "Service Name",
    "Send Bytes",   "Receive Bytes", "Send Packages", "Receive Packages", "Send Rate",
    "Receive Rate", "Avg 10s",       "Avg 40s",       "Remote Host",      "First Seen",
    "Last Seen",    "Program"};
inline constexpr std::array<const char *, kServiceColumnCount> kServiceCaptions{
    "Service",          "Send Bytes", "Receive Bytes", "Send Packages",
    "Receive Packages", "Hosts",      "Send Rate",     "Receive Rate"};
// Columns of the programs list, in display order.
enum EProgramColumn {
  kProgramNameColumn,
  kProgramPidColumn,
  kProgramUserColumn,
  kProgramSendBytesColumn,
  kProgramReceiveBytesColumn,
  kProgramSendPackagesColumn,
  kProgramReceivePackagesColumn,
  kProgramConversationsColumn,
  kProgramSendRateColumn,
  kProgramReceiveRateColumn,
  kProgramListColumnCount
};
inline constexpr std::array<const char *, kProgramListColumnCount> kProgramCaptions{
    "Program",          "PID",           "User",
    "Send Bytes",       "Receive Bytes", "Send Packages",
    "Receive Packages", "Conversations", "Send Rate",
    "Receive Rate"};
bool IsProgramNumberColumn(int32_t column);

// Not a column of the list: both directions' current rate together, for
// sorting by how busy a conversation is now.
inline constexpr int32_t kCurrentRateColumn = kTrafficColumnCount;

// The first column each list gained after its original ones.
inline constexpr int32_t kFirstNewTrafficColumn = kTrafficSendRateColumn;
inline constexpr int32_t kFirstNewServiceColumn = kServiceSendRateColumn;

using TTrafficRowTexts = std::array<std::string, kTrafficColumnCount>;
using TServiceRowTexts = std::array<std::string, kServiceColumnCount>;

// The numbers a conversation row shows; its texts are made from them only
// when a row is shown or written out.
struct TTrafficRow : TTrafficCounts {
  TDateTime FirstSeen = 0;
  TDateTime LastSeen = 0;
};
TTrafficRow TrafficRowOf(const TTrafficInfo &conversation);

// The IPv6 addresses an IPv6 row's key numbers (TTrafficClass::Ip6Addresses).
using TIp6Addresses = std::span<const TIp6Address>;
// The text of one cell, as the lists show it; an IPv6 row's addresses come
// from `addresses`.
std::string TrafficCellText(const TTrafficRow &row, int32_t column, TIp6Addresses addresses = {});
std::string ServiceCellText(const TServiceInfo &service, int32_t column);
// The columns that show a number, and that number.
bool IsTrafficNumberColumn(int32_t column);
bool IsServiceNumberColumn(int32_t column);
int64_t TrafficCellNumber(const TTrafficRow &row, int32_t column);
int64_t ServiceCellNumber(const TServiceInfo &service, int32_t column);
// Every cell of a row.
TTrafficRowTexts TrafficRowTexts(const TTrafficRow &row, TIp6Addresses addresses);
// A row of an IPv4 conversation.
inline TTrafficRowTexts TrafficRowTexts(const TTrafficRow &row) {
  return TrafficRowTexts(row, {});
}
TServiceRowTexts ServiceRowTexts(const TServiceInfo &service);

// The interface texts the summary is made of.
struct TSummaryTexts {
  std::string BytesSent = "Bytes Sent";
  std::string Received = "Received";
  std::string PackageSent = "Package Sent";
  std::string Folded = "Conversations folded into (others) rows";
};
// Two lines joined by CR LF.
std::string SummaryText(const TServiceInfo &totals, const TSummaryTexts &texts);
// The summary's note once the table's bound pushed conversations out:
// "Conversations folded into (others) rows: 1,234 (MaxConversations 100,000)".
std::string FoldedLine(uint64_t folded, uint32_t most, const TSummaryTexts &texts);
// "1.50K/s": a rate in bytes per second, in the program's size text.
std::string RateText(double bytesPerSecond);
// The summary's third line: "Send Rate 1.50K/s, Receive Rate 12.0K/s, 40 packets/s,
// Avg 10s 10.2K/s, Avg 40s 9.00K/s" (the last whole second's, and both ways
// over about the last 10 and 40 seconds).
struct TRateTexts {
  std::string SendRate = "Send Rate";
  std::string ReceiveRate = "Receive Rate";
  std::string PacketsPerSecond = "packets/s";
  std::string Avg10 = "Avg 10s";
  std::string Avg40 = "Avg 40s";
};
std::string RatesLine(const TRowRates &totals, double packetsPerSecond, const TRateTexts &texts);

// What one refresh changed in a list, for a view to announce.
struct TListChange {
  bool Rebuilt = false;      // every row was removed first
  int32_t FirstAppended = 0; // rows from here on are new
  int32_t Appended = 0;
  // Rows kept whose texts may have changed lie in [FirstChanged,
  // LastChanged] (none when FirstChanged is -1), in the columns whose bits
  // are set in ChangedColumns.
  int32_t FirstChanged = -1;
  int32_t LastChanged = -1;
  uint32_t ChangedColumns = 0;
  // The rate columns of the rows kept may have changed, whatever the span
  // above says: averages move with time.
  bool RatesChanged = false;
  void MarkChanged(int32_t first, int32_t last, uint32_t columns);
};

// The statistics page as the lists show it, brought up to date tick by tick
// the way the lists are kept: rows appended, a list rebuilt only when it has
// more rows than its table. A refresh copies numbers only, and only those a
// packet touched since the last one, so it costs the same whatever the
// table's size; texts are made when a row is drawn. The window shows it
// through its models.
class TStatisticsView {
public:
  // Call under the lock that guards the table. A tick's rates divide by the
  // wall-clock time since the last refresh, or, after
  // SetRatesFollowPacketTime(true) (a file is read), by the time between the
  // packets' time stamps; there a tick ends at `until` when given (a
  // whole second of the packets' clock, before its first packet is counted),
  // else at the latest packet's.
  void Refresh(TTrafficClass &table, const TSummaryTexts &texts, const TRateTexts &rateTexts = {},
               TDateTime until = 0);
  void SetRatesFollowPacketTime(bool packetTime) { packetTime_ = packetTime; }
  // A start deletes the conversation rows (the service rows stay until the
  // next refresh overwrites them).
  void ClearTraffic();

  // Two lines joined by CR LF; empty before the first refresh.
  const std::string &Summary() const { return summary_; }
  int32_t TrafficCount() const { return int32_t(order_.size()); }
  int32_t ServiceCount() const { return int32_t(services_.size()); }
  // Row `row` of a list; the row must exist.
  const TTrafficRow &Traffic(int32_t row) const { return traffic_[order_[size_t(row)]]; }
  // Any cell of a row, the new columns too; TrafficCellText makes the others.
  std::string TrafficText(int32_t row, int32_t column) const {
    return TextOf(order_[size_t(row)], column);
  }
  // The same by the conversation's creation number (rows in another order).
  std::string TextOf(uint32_t index, int32_t column) const;
  int64_t NumberOf(uint32_t index, int32_t column) const;
  const TTrafficRow &RowOf(uint32_t index) const { return traffic_[index]; }
  const TIp6Address *Ip6AddressOf(uint32_t number) const {
    return number < addresses6_.size() ? &addresses6_[number] : nullptr;
  }
  // The creation number shown in key-order row `row`.
  uint32_t IndexAt(int32_t row) const { return order_[size_t(row)]; }
  // The conversations the last refresh copied, or whose program it learnt
  // (all of them when it copied
  // the table anew: TrafficChange().Rebuilt or FirstChanged 0 with every column).
  const std::vector<uint32_t> &Touched() const { return touched_; }
  bool CopiedAnew() const { return copiedAnew_; }
  std::string ServiceText(int32_t row, int32_t column) const;
  // The number a cell shows (bytes per second in a rate column).
  int64_t TrafficNumber(int32_t row, int32_t column) const {
    return NumberOf(order_[size_t(row)], column);
  }
  int64_t ServiceNumber(int32_t row, int32_t column) const;
  TRowRates TrafficRates(int32_t row) const { return rates_.Of(order_[size_t(row)]); }
  TRowRates RatesOf(uint32_t index) const { return rates_.Of(index); }
  // The rates of all traffic together, and the packets per second.
  TRowRates TotalRates() const { return rates_.Totals(); }
  double PacketsPerSecond() const { return rates_.PacketsPerSecond(); }
  double RateClock() const { return rates_.Clock(); }
  // What the IPv6 rows' keys number.
  TIp6Addresses Ip6Addresses() const { return addresses6_; }
  const TServiceInfo &Service(int32_t row) const { return services_[size_t(row)]; }
  // The programs behind the conversations, from the table of the live
  // capture; call under its lock right after Refresh.
  void RefreshPrograms(TProgramTable &programs);
  int32_t ProgramCount() const { return int32_t(programs_.size()); }
  const TProgramRow &Program(int32_t row) const { return programs_[size_t(row)]; }
  std::string ProgramText(int32_t row, int32_t column) const;
  int64_t ProgramNumber(int32_t row, int32_t column) const;
  // The programs list's rows of conversation `index` (creation number).
  bool HasProgram(uint32_t index, int32_t programRow) const {
    return conversationPrograms_.Has(index, programRow);
  }
  const TListChange &ProgramChange() const { return programChange_; }
  const TListChange &TrafficChange() const { return trafficChange_; }
  const TListChange &ServiceChange() const { return serviceChange_; }
  bool SummaryChanged() const { return summaryChanged_; }

private:
  void refreshTraffic(TTrafficClass &table);
  void refreshServices(const TTrafficClass &table);
  double tickSeconds(const TTrafficClass &table, TDateTime until);

  std::string summary_;
  bool summaryChanged_ = false;
  // The table copied from; a table cleared since, or another, is copied anew.
  const TTrafficClass *table_ = nullptr;
  uint32_t tableClears_ = 0;
  TChunkedVector<TTrafficRow> traffic_;            // by creation number
  std::vector<uint32_t> order_;                    // creation numbers in row order
  std::vector<TIp6Address> addresses6_;            // the table's, copied as it grows
  std::vector<uint32_t> touched_;                  // reused between refreshes
  std::vector<TTrafficClass::TReplaced> replaced_; // reused between refreshes
  std::vector<TServiceInfo> services_;
  TTrafficRates serviceRates_; // by service row
  TTrafficRates rates_;
  std::unordered_map<uint32_t, std::string> remoteHosts_; // by creation number, once named
  // By creation number, once a program is known (or it is known there is none).
  TConversationPrograms conversationPrograms_;
  std::vector<uint32_t> programChanged_; // reused between refreshes
  std::vector<TProgramRow> programs_;
  TTrafficRates programRates_;
  double lastTickSeconds_ = 0;
  bool tickBegan_ = false; // the last Refresh began a tick of the rates
  TListChange programChange_;
  bool packetTime_ = false;
  std::chrono::steady_clock::time_point lastRefresh_{};
  TDateTime lastPacketTime_ = 0;
  bool ticked_ = false; // a tick began since the last clear
  bool copiedAnew_ = false;
  TServiceInfo lastTotals_;
  TListChange trafficChange_;
  TListChange serviceChange_;
};
