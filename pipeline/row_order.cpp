#include "pipeline/row_order.h"

#include <algorithm>

namespace {

char lowerCase(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

void TRowOrder::SetSort(int32_t column, bool descending) {
  if (column == column_ && descending == descending_)
    return;
  column_ = column;
  descending_ = descending;
  stale_ = true;
  std::vector<double>().swap(numbers_);
  std::vector<std::string>().swap(texts_);
  std::vector<TAddressKey>().swap(addresses_);
}

bool TRowOrder::isAddressColumn() const {
  return column_ == kSourceIpColumn || column_ == kDestIpColumn;
}

bool TRowOrder::isTextColumn() const {
  return column_ == kPackageTypeColumn || column_ == kServiceNameColumn ||
         column_ == kRemoteHostColumn;
}

bool TRowOrder::isRateColumn() const {
  return column_ >= kTrafficSendRateColumn && column_ <= kTrafficAvg40Column;
}

void TRowOrder::setKey(const TStatisticsView &view, uint32_t index) {
  if (isAddressColumn()) {
    if (index >= addresses_.size())
      addresses_.resize(size_t(index) + 1);
    const TTrafficRow &row = view.RowOf(index);
    const uint32_t address = column_ == kSourceIpColumn ? row.LocalIP : row.RemoteIP;
    TAddressKey &key = addresses_[index];
    if (!IsIpv6Key(row.Protocol)) {
      key = {4, 0, __builtin_bswap32(address)}; // network order to its value
      return;
    }
    key = {6, 0, 0};
    if (const TIp6Address *bytes = view.Ip6AddressOf(address))
      for (int i = 0; i < 16; ++i)
        (i < 8 ? key.High : key.Low) = (i < 8 ? key.High : key.Low) << 8 | (*bytes)[size_t(i)];
    return;
  }
  if (!isTextColumn()) {
    if (index >= numbers_.size())
      numbers_.resize(size_t(index) + 1);
    const TTrafficRow &row = view.RowOf(index);
    numbers_[index] = column_ == kFirstSeenColumn  ? row.FirstSeen
                      : column_ == kLastSeenColumn ? row.LastSeen
                                                   : double(view.NumberOf(index, column_));
    return;
  }
  if (index >= texts_.size())
    texts_.resize(size_t(index) + 1);
  std::string &key = texts_[index];
  key = view.TextOf(index, column_);
  std::transform(key.begin(), key.end(), key.begin(), lowerCase);
}

// The chosen order, ties in creation order whichever way.
bool TRowOrder::before(uint32_t a, uint32_t b) const {
  if (isAddressColumn()) {
    if (addresses_[a] != addresses_[b])
      return descending_ ? addresses_[b] < addresses_[a] : addresses_[a] < addresses_[b];
  } else if (isTextColumn()) {
    const int order = texts_[a].compare(texts_[b]);
    if (order != 0)
      return descending_ ? order > 0 : order < 0;
  } else if (numbers_[a] != numbers_[b]) {
    return descending_ ? numbers_[a] > numbers_[b] : numbers_[a] < numbers_[b];
  }
  return a < b;
}

void TRowOrder::sortAll(const TStatisticsView &view) {
  const auto count = uint32_t(view.TrafficCount());
  rows_.resize(count);
  for (uint32_t index = 0; index < count; ++index) {
    rows_[index] = index;
    setKey(view, index);
  }
  std::sort(rows_.begin(), rows_.end(), [this](uint32_t a, uint32_t b) { return before(a, b); });
  stale_ = false;
}

void TRowOrder::Update(const TStatisticsView &view) {
  if (!Sorted()) {
    rows_.clear();
    recent_.clear();
    return;
  }
  recent_.emplace_back(view.RateClock(), view.Touched());
  // A copy anew gave every row its rates at once: all of them are recent.
  if (view.CopiedAnew())
    for (uint32_t index = 0; index < uint32_t(view.TrafficCount()); ++index)
      recent_.back().second.push_back(index);
  while (recent_.front().first < view.RateClock() - TTrafficRates::kLongestMemory - 1)
    recent_.pop_front();
  const auto count = uint32_t(view.TrafficCount());
  if (stale_ || view.CopiedAnew() || count < rows_.size()) {
    sortAll(view);
    return;
  }
  // The rows that may have moved: new, touched, or (a rate column) recently so.
  std::vector<bool> moved(count, false);
  std::vector<uint32_t> movers;
  const auto note = [&](uint32_t index) {
    if (index < count && !moved[index]) {
      moved[index] = true;
      movers.push_back(index);
    }
  };
  for (uint32_t index = uint32_t(rows_.size()); index < count; ++index)
    note(index);
  if (isRateColumn()) {
    for (const auto &[clock, tick] : recent_)
      for (const uint32_t index : tick)
        note(index);
  } else {
    for (const uint32_t index : view.Touched())
      note(index);
  }
  if (movers.empty())
    return;
  for (const uint32_t index : movers)
    setKey(view, index);
  std::erase_if(rows_, [&](uint32_t index) { return moved[index]; });
  const auto less = [this](uint32_t a, uint32_t b) { return before(a, b); };
  std::sort(movers.begin(), movers.end(), less);
  std::vector<uint32_t> merged;
  merged.reserve(count);
  std::merge(rows_.begin(), rows_.end(), movers.begin(), movers.end(), std::back_inserter(merged),
             less);
  rows_.swap(merged);
}

int32_t TRowOrder::RowOf(uint32_t index) const {
  const auto found = std::find(rows_.begin(), rows_.end(), index);
  return found == rows_.end() ? -1 : int32_t(found - rows_.begin());
}
