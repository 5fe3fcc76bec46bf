#include "pipeline/statistics_view.h"

#include "packet/ip6_text.h"
#include "packet/names.h"
#include "packet/text_format.h"
#include "stats/traffic_class.h"

#include <algorithm>

namespace {

constexpr uint32_t bit(int32_t column) {
  return uint32_t(1) << column;
}
constexpr uint32_t kAllColumns = ~uint32_t(0);

// The columns whose numbers differ between two copies of a row.
uint32_t changedCounters(const TTrafficRow &was, const TTrafficRow &now) {
  return (was.BytesSent != now.BytesSent ? bit(kTrafficSendBytesColumn) : 0) |
         (was.BytesRecv != now.BytesRecv ? bit(kTrafficReceiveBytesColumn) : 0) |
         (was.PacketsSent != now.PacketsSent ? bit(kTrafficSendPackagesColumn) : 0) |
         (was.PacketsRecv != now.PacketsRecv ? bit(kTrafficReceivePackagesColumn) : 0);
}

uint32_t changedCounters(const TServiceInfo &was, const TServiceInfo &now) {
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
  return row;
}

bool IsTrafficNumberColumn(int32_t column) {
  return column == kServicePortColumn ||
         (column >= kTrafficSendBytesColumn && column < kTrafficColumnCount);
}

bool IsServiceNumberColumn(int32_t column) {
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
    return IsTrafficNumberColumn(column) ? std::to_string(TrafficCellNumber(row, column))
                                         : std::string();
  }
}

std::string ServiceCellText(const TServiceInfo &service, int32_t column) {
  if (column == kServiceColumn)
    return service.ServiceName.empty()
               ? TTrafficClass::GetServiceName(service.Protocol, service.Port)
               : service.ServiceName;
  return IsServiceNumberColumn(column) ? std::to_string(ServiceCellNumber(service, column))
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

std::string SummaryText(const TServiceInfo &totals, const TSummaryTexts &texts) {
  return texts.BytesSent + " " + SizeText(totals.BytesSent) + ", " + texts.Received + " " +
         SizeText(totals.BytesRecv) + "\r\n" + texts.PackageSent + " " +
         CountText(totals.PacketsSent) + ", " + texts.Received + " " +
         CountText(totals.PacketsRecv);
}

void TListChange::MarkChanged(int32_t first, int32_t last, uint32_t columns) {
  if (first > last || columns == 0)
    return;
  FirstChanged = FirstChanged < 0 ? first : std::min(FirstChanged, first);
  LastChanged = std::max(LastChanged, last);
  ChangedColumns |= columns;
}

void TStatisticsView::Refresh(TTrafficClass &table, const TSummaryTexts &texts) {
  TServiceInfo totals;
  table.GetTotals(totals);
  std::string summary = SummaryText(totals, texts);
  summaryChanged_ = summary != summary_;
  if (summaryChanged_)
    summary_ = std::move(summary);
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
  if (size_t(kept) > count) {
    order_.clear();
    change.Rebuilt = true;
    kept = 0;
  }
  const bool fresh = &table != table_ || table.Clears() != tableClears_ || change.Rebuilt;
  if (fresh) {
    table_ = &table;
    tableClears_ = table.Clears();
    table.TrackChanges(true);
    addresses6_.clear();
    traffic_.clear();
    traffic_.reserve(count);
    for (uint32_t index = 0; index < count; ++index)
      traffic_.push_back(TrafficRowOf(table.TrafficByCreation(index)));
    change.MarkChanged(0, kept - 1, kAllColumns);
  } else {
    table.TakeChanged(touched_);
    const size_t known = traffic_.size();
    traffic_.resize(count);
    for (const uint32_t index : touched_) {
      const TTrafficRow now = TrafficRowOf(table.TrafficByCreation(index));
      if (index < known)
        change.MarkChanged(0, kept - 1, changedCounters(traffic_[index], now));
      traffic_[index] = now;
    }
  }
  const std::vector<TIp6Address> &addresses = table.Ip6Addresses().Addresses();
  addresses6_.insert(addresses6_.end(), addresses.begin() + std::ptrdiff_t(addresses6_.size()),
                     addresses.end());
  if (fresh || count != order_.size()) {
    const std::vector<uint32_t> &order = table.KeyOrder();
    const auto moved = std::mismatch(order_.begin(), order_.begin() + kept, order.begin()).first;
    change.MarkChanged(int32_t(moved - order_.begin()), kept - 1, kAllColumns);
    order_ = order;
  }
  change.FirstAppended = kept;
  change.Appended = int32_t(count) - kept;
}

// Services are few (one per port in use at most): they are compared row by
// row.
void TStatisticsView::refreshServices(const TTrafficClass &table) {
  TListChange &change = serviceChange_;
  change = TListChange{};
  const int32_t count = table.TotService();
  if (ServiceCount() > count) {
    services_.clear();
    change.Rebuilt = true;
  }
  const int32_t kept = ServiceCount();
  for (int32_t row = 0; row < kept; ++row) {
    const TServiceInfo &now = *table.GetService(row);
    TServiceInfo &shown = services_[size_t(row)];
    const uint32_t columns = changedCounters(shown, now);
    if (columns != 0) {
      change.MarkChanged(row, row, columns);
      shown = now;
    }
  }
  for (int32_t row = kept; row < count; ++row)
    services_.push_back(*table.GetService(row));
  change.FirstAppended = kept;
  change.Appended = count - kept;
}

void TStatisticsView::ClearTraffic() {
  traffic_.clear();
  addresses6_.clear();
  order_.clear();
  table_ = nullptr;
  trafficChange_ = TListChange{};
  trafficChange_.Rebuilt = true;
}
