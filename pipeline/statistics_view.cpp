/*
 * Keeps a copy of the traffic table's conversations and services in the form the statistics lists
 * show them, and makes their cell texts and numbers. Each Refresh measures the tick's length on
 * the wall clock or on the packets' clock, feeds the totals' growth to the rates and rebuilds the
 * summary. It then lets refreshTraffic copy only the conversations the table reported as touched
 * or replaced, while refreshServices compares every service row. Each refresh leaves a TListChange
 * per list that tells a view which rows were rebuilt, appended or changed, and in which columns.
 * Texts are made from the stored numbers only when a cell is asked for, through TextOf, NumberOf
 * and the free cell functions.
 */
#include "pipeline/statistics_view.h"

#include "base/date_time.h"
#include "packet/ip6_text.h"
#include "packet/names.h"
#include "packet/text_format.h"
#include "packet/text_separators.h"
#include "stats/traffic_class.h"

#include <algorithm>

namespace {

// One column's bit in TListChange::ChangedColumns; the column must be below 32 for the shift to be
// defined.
constexpr uint32_t bit(int32_t column) {
  return uint32_t(1) << column;
}
// Every bit set, so a span marked with it is redrawn in all columns.
constexpr uint32_t kAllColumns = ~uint32_t(0);

// The columns whose numbers differ between two copies of a row (rates are
// told apart: TListChange::RatesChanged).
uint32_t changedCounters(const TTrafficRow &was, const TTrafficRow &now) {
  return (was.BytesSent != now.BytesSent ? bit(kTrafficSendBytesColumn) : 0) |
         (was.BytesRecv != now.BytesRecv ? bit(kTrafficReceiveBytesColumn) : 0) |
         (was.PacketsSent != now.PacketsSent ? bit(kTrafficSendPackagesColumn) : 0) |
         (was.PacketsRecv != now.PacketsRecv ? bit(kTrafficReceivePackagesColumn) : 0) |
         (was.LastSeen != now.LastSeen ? bit(kLastSeenColumn) : 0);
}

// "14:03:07", local time as recorded.
std::string clockText(TDateTime value) {
  // A zero time shows as an empty cell.
  if (value == 0)
    return {};
  const DateTimeFields t = DecodeDateTime(value);
  std::string text;
  AppendClock(text, t.hour, t.minute, t.second, CurrentTextSeparators().time);
  return text;
}

// Rounds half up for non-negative values: 2.5 becomes 3 and 1535.6 becomes 1536.
int64_t rounded(double value) {
  return int64_t(value + 0.5);
}

uint32_t changedCounters(const TServiceInfo &was, const TServiceInfo &now) {
  // The Service column's text depends on port, protocol and name, so a change in any of the three
  // marks it.
  return (was.Port != now.Port || was.Protocol != now.Protocol || was.ServiceName != now.ServiceName
              ? bit(kServiceColumn)
              : 0) |
         (was.BytesSent != now.BytesSent ? bit(kServiceSendBytesColumn) : 0) |
         (was.BytesRecv != now.BytesRecv ? bit(kServiceReceiveBytesColumn) : 0) |
         (was.PacketsSent != now.PacketsSent ? bit(kServiceSendPackagesColumn) : 0) |
         (was.PacketsRecv != now.PacketsRecv ? bit(kServiceReceivePackagesColumn) : 0) |
         (was.Hosts != now.Hosts ? bit(kHostsColumn) : 0);
}

} // namespace

// Only numbers are copied; the remote host and program are kept apart by the view (remoteHosts_,
// conversationPrograms_).
TTrafficRow TrafficRowOf(const TTrafficInfo &conversation) {
  TTrafficRow row;
  row.LocalIP = conversation.LocalIP;
  row.RemoteIP = conversation.RemoteIP;
  row.Port = conversation.Port;
  row.Protocol = conversation.Protocol;
  row.PacketsSent = conversation.PacketsSent;
  row.PacketsRecv = conversation.PacketsRecv;
  row.BytesSent = conversation.BytesSent;
  row.BytesRecv = conversation.BytesRecv;
  row.FirstSeen = conversation.FirstSeen;
  row.LastSeen = conversation.LastSeen;
  return row;
}

bool IsTrafficNumberColumn(int32_t column) {
  // The rate columns count as number columns, but TrafficCellNumber gives 0 for them; their values
  // come from TStatisticsView::NumberOf.
  return column == kServicePortColumn ||
         (column >= kTrafficSendBytesColumn && column <= kTrafficAvg40Column);
}

bool IsServiceNumberColumn(int32_t column) {
  // Every column from send bytes to the end, rates included.
  return column >= kServiceSendBytesColumn && column < kServiceColumnCount;
}

int64_t TrafficCellNumber(const TTrafficRow &row, int32_t column) {
  switch (column) {
  case kServicePortColumn:
    return row.Port;
  case kTrafficSendBytesColumn:
    return row.BytesSent;
  case kTrafficReceiveBytesColumn:
    return row.BytesRecv;
  case kTrafficSendPackagesColumn:
    return row.PacketsSent;
  case kTrafficReceivePackagesColumn:
    return row.PacketsRecv;
  default:
    return 0;
  }
}

int64_t ServiceCellNumber(const TServiceInfo &service, int32_t column) {
  switch (column) {
  case kServiceSendBytesColumn:
    return service.BytesSent;
  case kServiceReceiveBytesColumn:
    return service.BytesRecv;
  case kServiceSendPackagesColumn:
    return service.PacketsSent;
  case kServiceReceivePackagesColumn:
    return service.PacketsRecv;
  case kHostsColumn:
    return service.Hosts;
  default:
    return 0;
  }
}

namespace {

std::string addressText(const TTrafficRow &row, uint32_t address, TIp6Addresses addresses) {
  // An "(others)" row shows a fixed text. An IPv4 key holds the address itself. An IPv6 key holds
  // an index into `addresses`, and an index not copied yet shows an empty cell.
  if (IsOthersKey(row.Protocol))
    return kOthersText;
  if (!IsIpv6Key(row.Protocol))
    return AddrToText(address);
  return address < addresses.size() ? Ip6ToText(addresses[address]) : std::string();
}

} // namespace

std::string TrafficCellText(const TTrafficRow &row, int32_t column, TIp6Addresses addresses) {
  switch (column) {
  case kSourceIpColumn:
    return addressText(row, row.LocalIP, addresses);
  case kDestIpColumn:
    return addressText(row, row.RemoteIP, addresses);
  case kPackageTypeColumn:
    return IPProtoName(KeyProtocol(row.Protocol));
  case kServiceNameColumn:
    return TTrafficClass::GetServiceName(row.Protocol, row.Port);
  default:
    // The later columns need what the view keeps: TStatisticsView::TrafficText.
    return IsTrafficNumberColumn(column) && column < kFirstNewTrafficColumn
               ? std::to_string(TrafficCellNumber(row, column))
               : std::string();
  }
}

std::string ServiceCellText(const TServiceInfo &service, int32_t column) {
  // An empty recorded name falls back to the name known for the protocol and port.
  if (column == kServiceColumn)
    return service.ServiceName.empty()
               ? TTrafficClass::GetServiceName(service.Protocol, service.Port)
               : service.ServiceName;
  // The service rate columns are left empty here; TStatisticsView::ServiceText fills them.
  return IsServiceNumberColumn(column) && column < kFirstNewServiceColumn
             ? std::to_string(ServiceCellNumber(service, column))
             : std::string();
}

TTrafficRowTexts TrafficRowTexts(const TTrafficRow &row, TIp6Addresses addresses) {
  TTrafficRowTexts texts;
  for (int32_t column = 0; column < kTrafficColumnCount; ++column)
    texts[size_t(column)] = TrafficCellText(row, column, addresses);
  return texts;
}

TServiceRowTexts ServiceRowTexts(const TServiceInfo &service) {
  TServiceRowTexts texts;
  for (int32_t column = 0; column < kServiceColumnCount; ++column)
    texts[size_t(column)] = ServiceCellText(service, column);
  return texts;
}

std::string RateText(double bytesPerSecond) {
  return SizeText(rounded(bytesPerSecond)) + "/s";
}

std::string RatesLine(const TRowRates &totals, double packetsPerSecond, const TRateTexts &texts) {
  // Packets per second are rounded and narrowed to int32 for CountText.
  return texts.SendRate + " " + RateText(totals.SendRate) + ", " + texts.ReceiveRate + " " +
         RateText(totals.RecvRate) + ", " + CountText(int32_t(rounded(packetsPerSecond))) + " " +
         texts.PacketsPerSecond + ", " + texts.Avg10 + " " + RateText(totals.Avg10) + ", " +
         texts.Avg40 + " " + RateText(totals.Avg40);
}

std::string SummaryText(const TServiceInfo &totals, const TSummaryTexts &texts) {
  return texts.BytesSent + " " + SizeText(totals.BytesSent) + ", " + texts.Received + " " +
         SizeText(totals.BytesRecv) + "\r\n" + texts.PackageSent + " " +
         CountText(totals.PacketsSent) + ", " + texts.Received + " " +
         CountText(totals.PacketsRecv);
}

std::string FoldedLine(uint64_t folded, uint32_t most, const TSummaryTexts &texts) {
  return texts.Folded + ": " + GroupDigits(std::to_string(folded)) + " (MaxConversations " +
         GroupDigits(std::to_string(most)) + ")";
}

void TListChange::MarkChanged(int32_t first, int32_t last, uint32_t columns) {
  // An empty span or no columns leaves the change as it is. Otherwise the span widens to cover
  // both and the columns are joined: [5,9] then (2,4) gives [2,9].
  if (first > last || columns == 0)
    return;
  FirstChanged = FirstChanged < 0 ? first : std::min(FirstChanged, first);
  LastChanged = std::max(LastChanged, last);
  ChangedColumns |= columns;
}

// After a clear, lastRefresh_ is a default time point, so the first wall-clock tick lasts 0
// seconds.
double TStatisticsView::tickSeconds(const TTrafficClass &table, TDateTime until) {
  const auto now = std::chrono::steady_clock::now();
  double seconds = lastRefresh_ == std::chrono::steady_clock::time_point{}
                       ? 0
                       : std::chrono::duration<double>(now - lastRefresh_).count();
  lastRefresh_ = now;
  // On the packets' clock the wall-clock reading is still stored but not used.
  if (packetTime_) {
    const TDateTime from = lastPacketTime_ != 0 ? lastPacketTime_ : table.EarliestCaptureTime();
    const TDateTime to = until != 0 ? until : table.LatestCaptureTime();
    // TDateTime differences are scaled by kSecondsPerDay. From 10:00:05 to 10:00:06 this gives 1
    // second, and no packets yet (to 0) gives 0. lastPacketTime_ only moves forward.
    seconds = to == 0 ? 0 : (to - from) * kSecondsPerDay;
    // A tick that ended on a second the packets have not reached yet is
    // followed by ticks of no time until they do.
    if (to > lastPacketTime_)
      lastPacketTime_ = to;
  }
  return seconds;
}

void TStatisticsView::Refresh(TTrafficClass &table, const TSummaryTexts &texts,
                              const TRateTexts &rateTexts, TDateTime until) {
  TServiceInfo totals;
  table.GetTotals(totals);
  const double seconds = tickSeconds(table, until);
  // On the packets' clock no time passes without packets: what came with
  // the stamps already seen joins the tick before.
  tickBegan_ = !packetTime_ || seconds > 0 || !ticked_;
  lastTickSeconds_ = seconds;
  // When no tick begins, the deltas added below join the previous tick. The first refresh after a
  // clear always begins one (ticked_ false), even of 0 seconds.
  if (tickBegan_) {
    rates_.BeginTick(seconds);
    serviceRates_.BeginTick(seconds);
    ticked_ = true;
  }
  // The rates get only what the totals grew since the last refresh. ClearTraffic zeroes
  // lastTotals_, so the first refresh after a clear adds the full totals.
  rates_.AddTotals(totals.BytesSent - lastTotals_.BytesSent,
                   totals.BytesRecv - lastTotals_.BytesRecv,
                   int64_t(totals.PacketsSent) + totals.PacketsRecv - lastTotals_.PacketsSent -
                       lastTotals_.PacketsRecv);
  lastTotals_ = totals;
  std::string summary = SummaryText(totals, texts);
  // The rates line appears once the table holds a conversation, and the folded line once some were
  // pushed out.
  if (table.TotTraffic() > 0)
    summary += "\r\n" + RatesLine(rates_.Totals(), rates_.PacketsPerSecond(), rateTexts);
  if (table.Folded() > 0)
    summary += "\r\n" + FoldedLine(table.Folded(), table.MaxConversations(), texts);
  // Lets the window skip redrawing a summary that is the same.
  summaryChanged_ = summary != summary_;
  if (summaryChanged_)
    summary_ = std::move(summary);
  // Both lists are refreshed after BeginTick, so their rate additions count in the tick just
  // begun.
  refreshTraffic(table);
  refreshServices(table);
}

// Only the conversations the table noted as touched are copied; the row
// order is copied when conversations were added, and the rows from the first
// one whose conversation moved on are announced as changed: a new key
// sorting before them shifts them down, the way the list always showed it.
void TStatisticsView::refreshTraffic(TTrafficClass &table) {
  TListChange &change = trafficChange_;
  change = TListChange{};
  const auto count = size_t(table.TotTraffic());
  int32_t kept = TrafficCount();
  // A table with fewer conversations than rows shown (cleared, or another table) drops every row;
  // with kept 0, all of the table's rows are announced as appended after the rebuild.
  if (size_t(kept) > count) {
    order_.clear();
    change.Rebuilt = true;
    kept = 0;
  }
  // A fresh copy is needed for a table not seen before, one cleared since (its Clears count
  // moved), or after a rebuild. Change tracking is switched on so that later refreshes take only
  // the touched conversations.
  const bool fresh = &table != table_ || table.Clears() != tableClears_ || change.Rebuilt;
  copiedAnew_ = fresh;
  if (fresh) {
    touched_.clear();
    replaced_.clear();
    table_ = &table;
    tableClears_ = table.Clears();
    table.TrackChanges(true);
    addresses6_.clear();
    traffic_.clear();
    remoteHosts_.clear();
    for (uint32_t index = 0; index < count; ++index) {
      const TTrafficInfo &conversation = table.TrafficByCreation(index);
      traffic_.emplace_back() = TrafficRowOf(conversation);
      // On a fresh copy each conversation's whole byte counts enter the rates as this tick's
      // traffic.
      rates_.Add(index, conversation.BytesSent, conversation.BytesRecv);
      if (!conversation.RemoteHost.empty())
        remoteHosts_[index] = conversation.RemoteHost;
    }
    // When kept is 0 this span is empty and MarkChanged ignores it.
    change.MarkChanged(0, kept - 1, kAllColumns);
  } else {
    // A number pushed out now names another conversation: it starts from
    // nothing, and what its old one carried since the last refresh is all
    // its "(others)" row gained in rates (the rest it showed already).
    table.TakeReplaced(replaced_);
    table.TakeChanged(touched_);
    const size_t known = traffic_.size();
    traffic_.grow_to(count);
    for (const TTrafficClass::TReplaced &replaced : replaced_) {
      TTrafficRow &was = traffic_[replaced.Index];
      // The old row's shown bytes are added negatively to its "(others)" row, cancelling the part
      // of that row's growth the rates already saw.
      rates_.Add(replaced.Others, -was.BytesSent, -was.BytesRecv);
      rates_.Forget(replaced.Index);
      // Zeroed so the touched loop below measures the new conversation from nothing.
      was = TTrafficRow{};
      remoteHosts_.erase(replaced.Index);
      conversationPrograms_.Forget(replaced.Index);
    }
    // A replacement can change any kept row's texts, so all of them are marked.
    if (!replaced_.empty())
      change.MarkChanged(0, kept - 1, kAllColumns);
    // Averages move with the clock, touched or not: every row's rates may
    // differ (a view redraws the rows it shows, whatever the span).
    change.RatesChanged = kept > 0;
    for (const uint32_t index : touched_) {
      const TTrafficInfo &conversation = table.TrafficByCreation(index);
      const TTrafficRow now = TrafficRowOf(conversation);
      // Rows at or past `known` are new this refresh. They are measured from zero, so their whole
      // counts are this tick's traffic, and they are not marked changed because they are announced
      // as appended.
      const TTrafficRow was = index < known ? traffic_[index] : TTrafficRow{};
      if (index < known)
        change.MarkChanged(0, kept - 1, changedCounters(was, now));
      rates_.Add(index, now.BytesSent - was.BytesSent, now.BytesRecv - was.BytesRecv);
      if (!conversation.RemoteHost.empty()) {
        std::string &host = remoteHosts_[index];
        // A new host name is announced only for rows already shown.
        if (host != conversation.RemoteHost && index < known)
          change.MarkChanged(0, kept - 1, bit(kRemoteHostColumn));
        host = conversation.RemoteHost;
      }
      traffic_[index] = now;
    }
  }

  const std::vector<TIp6Address> &addresses = table.Ip6Addresses().Addresses();
  // Only the tail the view lacks is appended; after a fresh copy addresses6_ is empty and the
  // whole list is taken. This relies on the table's list only growing between fresh copies.
  addresses6_.insert(addresses6_.end(), addresses.begin() + std::ptrdiff_t(addresses6_.size()),
                     addresses.end());
  if (fresh || count != order_.size() || !replaced_.empty()) {
    const std::vector<uint32_t> &order = table.KeyOrder();
    // kept never exceeds count here, since a shrink reset it to 0. From the first kept position
    // whose creation number differs, every row is marked: old [0,1,2,3,4] and new [0,1,5,2,3,4]
    // mark rows 2 to 4 in all columns and append row 5.
    const auto moved = std::mismatch(order_.begin(), order_.begin() + kept, order.begin()).first;
    change.MarkChanged(int32_t(moved - order_.begin()), kept - 1, kAllColumns);
    order_ = order;
  }
  // The rows from kept on are new.
  change.FirstAppended = kept;
  change.Appended = int32_t(count) - kept;
}

// Services are few (one per port in use at most): they are compared row by
// row.
void TStatisticsView::refreshServices(const TTrafficClass &table) {
  TListChange &change = serviceChange_;
  change = TListChange{};
  const int32_t count = table.TotService();
  // Same rule as the conversations: more rows than the table clears the list, and kept becomes 0.
  if (ServiceCount() > count) {
    services_.clear();
    change.Rebuilt = true;
  }
  const int32_t kept = ServiceCount();
  // The rows' rates move every tick, as the conversations' do.
  change.RatesChanged = count > 0;
  for (int32_t row = 0; row < kept; ++row) {
    const TServiceInfo &now = *table.GetService(row);
    TServiceInfo &shown = services_[size_t(row)];
    // Only rows whose numbers moved get their deltas added to the rates and are marked, each with
    // its exact row.
    const uint32_t columns = changedCounters(shown, now);
    if (columns != 0) {
      serviceRates_.Add(uint32_t(row), now.BytesSent - shown.BytesSent,
                        now.BytesRecv - shown.BytesRecv);
      change.MarkChanged(row, row, columns);
      shown = now;
    }
  }
  // New service rows enter the rates with their whole counts.
  for (int32_t row = kept; row < count; ++row) {
    services_.push_back(*table.GetService(row));
    serviceRates_.Add(uint32_t(row), services_.back().BytesSent, services_.back().BytesRecv);
  }
  change.FirstAppended = kept;
  change.Appended = count - kept;
}

std::string TStatisticsView::TextOf(uint32_t index, int32_t column) const {
  switch (column) {
  case kTrafficSendRateColumn:
  case kTrafficReceiveRateColumn:
  case kTrafficAvg10Column:
  case kTrafficAvg40Column:
    // Rate cells are formatted from the same rounded number NumberOf gives, so text and sort
    // agree.
    return RateText(double(NumberOf(index, column)));
  case kRemoteHostColumn: {
    const auto found = remoteHosts_.find(index);
    return found == remoteHosts_.end() ? std::string() : found->second;
  }
  case kFirstSeenColumn:
    return clockText(traffic_[index].FirstSeen);
  case kLastSeenColumn:
    return clockText(traffic_[index].LastSeen);
  case kProgramColumn: {
    return conversationPrograms_.Text(index, programs_);
  }
  default:
    // IPv6 rows take their addresses from the view's copy, not from the table.
    return TrafficCellText(traffic_[index], column, addresses6_);
  }
}

int64_t TStatisticsView::NumberOf(uint32_t index, int32_t column) const {
  // Columns without rates skip the rates lookup.
  if ((column < kTrafficSendRateColumn || column > kTrafficAvg40Column) &&
      column != kCurrentRateColumn)
    return TrafficCellNumber(traffic_[index], column);
  const TRowRates rates = rates_.Of(index);
  switch (column) {
  case kCurrentRateColumn:
    // Both directions are summed before rounding: 1.4 and 1.4 give 3, where rounding each first
    // would give 2.
    return rounded(rates.SendRate + rates.RecvRate);
  case kTrafficSendRateColumn:
    return rounded(rates.SendRate);
  case kTrafficReceiveRateColumn:
    return rounded(rates.RecvRate);
  case kTrafficAvg10Column:
    return rounded(rates.Avg10);
  case kTrafficAvg40Column:
    return rounded(rates.Avg40);
  default:
    return TrafficCellNumber(traffic_[index], column);
  }
}

std::string TStatisticsView::ServiceText(int32_t row, int32_t column) const {
  if (column == kServiceSendRateColumn || column == kServiceReceiveRateColumn)
    return RateText(double(ServiceNumber(row, column)));
  return ServiceCellText(Service(row), column);
}

// The rates are read even for columns that do not show them.
int64_t TStatisticsView::ServiceNumber(int32_t row, int32_t column) const {
  const TRowRates rates = serviceRates_.Of(uint32_t(row));
  if (column == kServiceSendRateColumn)
    return rounded(rates.SendRate);
  if (column == kServiceReceiveRateColumn)
    return rounded(rates.RecvRate);
  return ServiceCellNumber(Service(row), column);
}

void TStatisticsView::ClearTraffic() {
  // Clearing the clocks makes the next Refresh start with a tick of 0 seconds, measured from the
  // table's earliest capture on the packets' clock. With table_ null, the next refresh copies the
  // table anew. The services and their rates are kept.
  traffic_.clear();
  addresses6_.clear();
  remoteHosts_.clear();
  conversationPrograms_.Clear();
  programs_.clear();
  programRates_.Clear();
  programChange_ = TListChange{};
  // Rebuilt tells the program view to drop its rows before the next refresh reports new ones.
  programChange_.Rebuilt = true;
  rates_.Clear();
  lastTotals_ = TServiceInfo{};
  lastRefresh_ = {};
  lastPacketTime_ = 0;
  ticked_ = false;
  order_.clear();
  table_ = nullptr;
  trafficChange_ = TListChange{};
  trafficChange_.Rebuilt = true;
}
